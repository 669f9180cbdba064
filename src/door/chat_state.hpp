#pragma once
// The sysop's chat, as far as a Door keeps it between keys.
#include <string>

namespace vel {

struct ChatState {
  bool in_chat = false;
  std::string chat_word;  // the word being typed, carried to the next line when it wraps
  int chat_word_column = 0;
};

}  // namespace vel
