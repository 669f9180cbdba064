// The sysop chat on rows 19 to 24 of both screens: the sysop in light cyan, the caller in
// yellow, words wrapped at column 75, the two halves of the area taking turns.
#include <string>

#include "door/door_parts.hpp"

namespace vel {

namespace {
constexpr const char* prompt = "\xAF";  // »
constexpr int wrap_column = 75;
}  // namespace

void Door::sysop_chat() {
  VirtualScreen& screen = console().screen();
  goto_xy(1, 19);
  writer().set_colours(0, 11);
  show(" With a blinding FLASH! A higher power appears before you!");
  for (char c : std::string_view("[ESC] to exit.")) screen.write_char(static_cast<std::uint8_t>(c));
  writer().clear_to_eol();
  writer().set_colours(7, 0);
  writer().clear_lines(1, 20, 24);
  goto_xy(1, 20);
  show(prompt);
  // set_colours leaves the last foreground as it was; had the module last used light cyan, the
  // sysop would type in grey.
  writer().forget_foreground();
  writer().set_foreground(11);

  bool last_side_caller = false;
  chat_.chat_word_column = 0;
  chat_.chat_word.clear();
  std::uint8_t key = 0;
  do {
    key = get_key();
    if (key_from_caller_ != last_side_caller) {
      writer().set_foreground(key_from_caller_ ? 14 : 11);
      last_side_caller = key_from_caller_;
    }
    show(std::string(1, static_cast<char>(key)));
    if (key == key_backspace) {
      show(" \b");
      if (!chat_.chat_word.empty()) chat_.chat_word.pop_back();
    } else if (key == key_cr) {
      if (screen.where_y() > 23) {
        chat_line_end(false);
      } else {
        show("\n");
        if (screen.where_y() == 22) chat_line_end(false);
        show(prompt);
      }
      chat_.chat_word_column = 0;
      chat_.chat_word.clear();
    } else if (key == ' ') {
      chat_.chat_word_column = screen.where_x();
      chat_.chat_word.clear();
    } else {
      if (chat_.chat_word.size() < 255) chat_.chat_word += static_cast<char>(key);
    }
    if (screen.where_x() > wrap_column) {
      if (chat_.chat_word_column == 0) {
        chat_line_end(true);
      } else {
        while (screen.where_x() > chat_.chat_word_column) show("\b \b");
        chat_line_end(true);
        show(chat_.chat_word);
      }
    }
  } while (key != key_escape);
  writer().set_colours(7, 0);
  writer().clear_lines(1, 19, 24);
  // The interrupted screen's next colour code must go out again over the chat's grey.
  writer().forget_foreground();
}

void Door::chat_line_end(bool wrapped) {
  VirtualScreen& screen = console().screen();
  if (screen.where_y() == 24) {
    writer().clear_lines(1, 19, 21);
    goto_xy(1, 19);
    show(prompt);
  } else if (wrapped) {
    show_line("");
  }
  if (screen.where_y() == 22) {
    writer().clear_lines(1, 22, 24);
    goto_xy(1, 22);
  }
}

}  // namespace vel
