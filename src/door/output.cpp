// The caller's output as the module asks for it: through the colour writer, a page at a time.
#include <string>

#include "door/door_parts.hpp"

namespace vel {

void Door::show(std::string_view text) {
  writer().show(text);
}

void Door::show_line(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  writer().show(line);
  if (writer().count_line()) page_pause();
}

void Door::show_number(std::int32_t n) {
  show(std::to_string(n));
}

void Door::show_number_line(std::int32_t n) {
  show_line(std::to_string(n));
}

void Door::clear_screen() {
  writer().clear_screen();
}

void Door::goto_xy(int column, int row) {
  writer().goto_xy(column, row);
}

void Door::page_pause() {
  show("<More>");
  get_key();
  show("\b\b\b\b\b\b");
  show("      ");
  show("\b\b\b\b\b\b");
  clear_screen();
}

}  // namespace vel
