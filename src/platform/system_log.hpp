#pragma once
// The system log (syslog, ident velmarro): the one place a sysop of a headless BBS can look
// afterwards. Lines are UTF-8 text; a node's lines are marked with its number.
#include <string_view>

namespace vel {

void system_log(std::string_view node, std::string_view line);

}  // namespace vel
