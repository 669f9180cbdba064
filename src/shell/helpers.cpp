/*
 * Small helpers for the door screen: blank lines, key prompts, a separator, and date and time as
 * text.
 */
#include "shell/helpers.hpp"

#include <algorithm>
#include <cstdio>

#include "door/door.hpp"
#include "shell/module.hpp"

namespace vel {

namespace {

// Only a..z change; every other byte is compared as it is.
std::uint8_t upper_case(std::uint8_t c) {
  // Lower and upper case letters lie 32 apart in ASCII: 'a' is 97 and 'A' is 65.
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c;
}

}  // namespace

void new_lines(Module& m, int count) {
  for (int i = 0; i < count; ++i) m.door().show_line("");
}

char choose_key(Module& m, std::string_view allowed) {
  // Only the first 255 allowed keys count.
  std::string_view keys = allowed.substr(0, std::min<std::size_t>(allowed.size(), 255));
  for (;;) {
    std::uint8_t key = upper_case(m.door().get_key());
    bool accepted = false;
    for (char c : keys) {
      if (upper_case(static_cast<std::uint8_t>(c)) == key) accepted = true;
    }
    // Other keys are dropped without a word, so an empty list would accept none and keep asking.
    if (!accepted) continue;
    // The test still runs the inactivity watchdog; a key typed ahead stays for the next wait.
    m.door().key_waiting();
    // The key comes back in upper case, so callers compare with 'Y', not 'y'.
    return static_cast<char>(key);
  }
}

void pause_more(Module& m) {
  m.door().show_line("");
  m.door().show("  `0<`2MORE`0>`2");
  m.door().get_key();
  new_lines(m, 2);
}

void command_prompt(Module& m) {
  m.door().show_line("");
  m.door().show("   `2Your command`0,`2 " + m.door().player().name() + "`2? ");
}

void separator_line(Module& m, char colour) {
  std::string line = "`";
  line += colour;
  line += "  ";
  // 36 pairs and a last dash make 73 characters, 75 columns with the indent.
  for (int i = 0; i < 36; ++i) line += "-=";
  line += "-";
  m.door().show_line(line);
}

std::string date_text(const Clock& clock) {
  return date_text(clock.local_time());
}

std::string time_text(const Clock& clock) {
  return time_text(clock.local_time());
}

std::string date_text(const LocalDateTime& now) {
  // Adding 100 keeps a negative remainder in 0 to 99: 2005 gives 5, and -1 gives 99.
  int year = ((now.year % 100) + 100) % 100;
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", now.month, now.day, year);
  return text;
}

std::string time_text(const LocalDateTime& now) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d", now.hour, now.minute);
  return text;
}

}  // namespace vel
