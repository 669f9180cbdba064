#pragma once
// How velcfg reads what the sysop types: numbers by one rule, player names in every form the
// sysop may have them, and texts for its messages that never fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velcfg {

// A number as an option's value: digits only (no sign, no blank), within [low, high].
std::optional<std::int64_t> option_number(std::string_view text, std::int64_t low,
                                          std::int64_t high);

// A player's name as given on the command line, as the record holds it: the listing's quoted
// form with its \xNN, \" and \\ escapes, or UTF-8 turned into code page 437 as a caller's
// UTF-8 input is, or else the bytes as they are. Empty with `error` set when a character has no
// code page 437 form.
std::optional<std::string> name_argument(std::string_view text, std::string& error);

// The file's MM-DD-YY date as ISO 8601 (years 80 to 99 are 19xx, the rest 20xx); a text that is
// not such a date comes back as it is.
std::string iso_date(const std::string& date);

// The current directory for a message; it may have been deleted under the program.
std::string current_dir_text();

}  // namespace velcfg
