#pragma once
// Code page 437 and Unicode, both ways, and the one UTF-8 encoder and decoder: the screen, the
// caller's UTF-8 line, the system log, the status of a node and the tools all convert through
// these.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// CP437 byte to its Unicode code point (the PC's glyphs, 00h..1Fh included).
char32_t cp437_to_unicode(std::uint8_t c);
// The code page 437 byte of a Unicode character (below 80h the character itself); nullopt for a
// character code page 437 lacks.
std::optional<std::uint8_t> unicode_to_cp437(char32_t cp);
// The byte a screen drawn in glyphs shows: as unicode_to_cp437, and the PC's glyphs of 00h..1Fh
// and 7Fh (a smiley, an arrow) read back as those bytes.
std::optional<std::uint8_t> glyph_to_cp437(char32_t cp);

// Appends the UTF-8 form of a code point; one that is no character (a surrogate, past U+10FFFF)
// as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// Appends a byte of code page 437 text for a UTF-8 reader: below 80h (ASCII and the controls)
// the byte as it is, above it its letter.
void append_cp437_text(std::string& out, std::uint8_t c);

// UTF-8 read a byte at a time, strictly: no overlong forms, no surrogates, nothing past
// U+10FFFF. A byte that cannot go on a sequence cuts it short and is read as the start of the
// next.
class Utf8Decoder {
 public:
  struct Step {
    bool malformed = false;        // what came before this byte is no character
    std::optional<char32_t> code;  // a whole character ends with this byte
  };
  Step feed(std::uint8_t byte);
  void reset() { pending_ = 0; }

 private:
  char32_t code_ = 0;
  int pending_ = 0;                        // continuation bytes still to come
  std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range of the next continuation byte
};

// The UTF-8 character at text[i], i moved past it; nullopt (i unmoved) when the bytes there are
// not one.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i);

}  // namespace vel
