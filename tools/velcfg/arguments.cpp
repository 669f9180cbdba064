/*
 * Checks and converts the words of a command line: numbers within a range, and player names turned
 * into the bytes a record holds. Two further helpers make text for display, a date and the current
 * directory. The functions share no state; a refused word comes back as nullopt, and for a name
 * the reason is put in error.
 */
#include "velcfg/arguments.hpp"

#include <cstdio>
#include <filesystem>

#include "door/number.hpp"
#include "platform/cp437.hpp"

namespace velcfg {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The listing's escapes: true when `text` held one, with the bytes in `out`.
bool unescape(std::string_view text, std::string& out) {
  bool escaped = false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Taking a doubled backslash first leaves the "x41" after it as plain text. A backslash that
    // starts no complete escape is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      out += text[++i];
      escaped = true;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
      // "\x82" becomes 8 * 16 + 2 = 130, a single byte; the skip of 3 and the loop's own step pass
      // its four characters.
      out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      i += 3;
      escaped = true;
    } else {
      out += text[i];
    }
  }
  return escaped;
}

}  // namespace

std::optional<std::int64_t> option_number(std::string_view text, std::int64_t low,
                                          std::int64_t high) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Digits alone are let through, so a sign, a blank or a trailing letter is refused before the
    // range is looked at.
    if (c < '0' || c > '9') return std::nullopt;
  }
  return vel::parse_number_in(text, low, high);
}

std::optional<std::string> name_argument(std::string_view text, std::string& error) {
  // The listing's form, quotes optional.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  std::string out;
  // One escape anywhere means the whole text is taken as record bytes, with no conversion from
  // UTF-8.
  if (unescape(text, out)) return out;
  bool wide = false;
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    // next_utf8 moves i on, which is why the loop has no step of its own.
    auto cp = vel::next_utf8(text, i);
    if (!cp) return std::string(text);  // not UTF-8: the record's own bytes, typed raw
    wide = wide || *cp >= 0x80;
    auto byte = vel::unicode_to_cp437(*cp);
    if (!byte) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*cp));
      error = std::string("the name holds ") + hex +
              ", a character code page 437 has not, so no record can be named so";
      return std::nullopt;
    }
    out += static_cast<char>(*byte);
  }
  // Text wholly below 0x80 is returned as typed.
  return wide ? out : std::string(text);
}

std::string iso_date(const std::string& date) {
  auto digits = [&](std::size_t at) {
    return hex_digit(date[at]) >= 0 && hex_digit(date[at]) < 10 && hex_digit(date[at + 1]) >= 0 &&
           hex_digit(date[at + 1]) < 10;
  };
  // The size is tested first, so the indexes after it, and those in digits, stay inside the
  // string. Text of another shape comes back unchanged.
  if (date.size() != 8 || date[2] != '-' || date[5] != '-' || !digits(0) || !digits(3) ||
      !digits(6))
    return date;
  // Years 80 to 99 count as 19xx and 00 to 79 as 20xx: "03-09-94" becomes "1994-03-09". Month and
  // day are not checked for range.
  std::string century = date[6] >= '8' ? "19" : "20";
  return century + date.substr(6, 2) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2);
}

std::string current_dir_text() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  // On failure the result is a phrase for a message, not a path that can be opened.
  if (ec) return "the current directory (" + ec.message() + ")";
  return dir.string();
}

}  // namespace velcfg
