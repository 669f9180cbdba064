// The sysop chat on rows 19 to 24 of both screens.
#include "door/door.hpp"

namespace vel {

void Door::sysop_chat() {}

void Door::chat_line_end(bool) {}

}  // namespace vel
