/*
 * Converts between code page 437 bytes, Unicode code points and UTF-8. Two constant tables hold
 * the characters of 00h..1Fh and 80h..FFh; a third, made from the second at compile time and
 * sorted by code point, serves the way back by binary search. Going to Unicode has an answer for
 * every byte, while going back gives nullopt for what the code page lacks. The decoder keeps its
 * state from one byte to the next, so a sequence may be fed in pieces.
 */
#include "platform/cp437.hpp"

#include <algorithm>
#include <array>

namespace vel {

namespace {

// The PC's glyphs for the control range: 00h is a blank cell, shown as a space.
constexpr std::array<char16_t, 32> cp437_low = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Indexed by byte less 80h. No code point stands here twice, so each byte survives the trip to
// Unicode and back.
constexpr std::array<char16_t, 128> cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Code page 437 above 7Fh by Unicode character, for the way in.
struct Cp437Entry {
  char32_t unicode;
  std::uint8_t cp437;
};

constexpr std::array<Cp437Entry, 128> cp437_by_unicode = [] {
  std::array<Cp437Entry, 128> made{};
  for (std::size_t i = 0; i < made.size(); ++i) {
    // i = 0 makes {00C7h, 80h}. Made from cp437_high, so the two directions cannot come to
    // disagree.
    made[i] = {cp437_high[i], static_cast<std::uint8_t>(0x80 + i)};
  }
  // The search in unicode_to_cp437 needs ascending code points; byte order starts 00C7h, 00FCh,
  // 00E9h.
  std::sort(made.begin(), made.end(),
            [](const Cp437Entry& a, const Cp437Entry& b) { return a.unicode < b.unicode; });
  return made;
}();

}  // namespace

char32_t cp437_to_unicode(std::uint8_t c) {
  if (c < 0x20) return cp437_low[c];
  // 7Fh lies between the two tables and is in neither.
  if (c == 0x7F) return U'\u2302';
  if (c < 0x80) return c;
  return cp437_high[c - 0x80];
}

// Controls pass through as themselves, so 263Ah, the picture of 01h, is nullopt here and needs
// glyph_to_cp437.
std::optional<std::uint8_t> unicode_to_cp437(char32_t cp) {
  if (cp < 0x80) return static_cast<std::uint8_t>(cp);
  auto at = std::lower_bound(cp437_by_unicode.begin(), cp437_by_unicode.end(), cp,
                             [](const Cp437Entry& e, char32_t c) { return e.unicode < c; });
  // For an absent character the search stops at the next higher one: 00C8h lands on 00C9h (90h)
  // and must be refused.
  if (at == cp437_by_unicode.end() || at->unicode != cp) return std::nullopt;
  return at->cp437;
}

// Printable ASCII is tried first, so a space comes back as 20h and never as 00h, which shows the
// same blank.
std::optional<std::uint8_t> glyph_to_cp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<std::uint8_t>(cp);
  for (int b = 0; b < 0x20; ++b) {
    if (cp437_low[static_cast<std::size_t>(b)] == cp) return static_cast<std::uint8_t>(b);
  }
  if (cp == U'\u2302') return std::uint8_t{0x7F};
  if (cp < 0x80) return std::nullopt;  // a control, which no glyph is
  return unicode_to_cp437(cp);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  auto byte = [&](char32_t b) { out += static_cast<char>(static_cast<unsigned char>(b)); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    // 00E9h becomes C3h A9h: the top five bits, then the low six.
    byte(0xC0 | (cp >> 6));
    byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // 2588h becomes E2h 96h 88h.
    byte(0xE0 | (cp >> 12));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  } else {
    byte(0xF0 | (cp >> 18));
    byte(0x80 | ((cp >> 12) & 0x3F));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  }
}

void append_cp437_text(std::string& out, std::uint8_t c) {
  if (c < 0x80) {
    // Controls stay controls: 0Ah goes out as a line feed, not as the 25D9h that cp437_to_unicode
    // gives.
    out += static_cast<char>(c);
  } else {
    append_utf8(out, cp437_to_unicode(c));
  }
}

// One step can report both results: after C3h, the byte 41h sets malformed for the cut sequence
// and code to 'A'. A caller has to look at both.
Utf8Decoder::Step Utf8Decoder::feed(std::uint8_t byte) {
  Step step;
  if (pending_ > 0) {
    if (byte >= low_ && byte <= high_) {
      code_ = (code_ << 6) | (byte & 0x3Fu);
      // Only the second byte can have a narrowed range; later ones take the full 80h..BFh.
      low_ = 0x80;
      high_ = 0xBF;
      if (--pending_ == 0) step.code = code_;
      return step;
    }
    step.malformed = true;
    pending_ = 0;
  }
  // The ranges of the second byte keep out overlong forms, surrogates and what lies past
  // U+10FFFF.
  low_ = 0x80;
  high_ = 0xBF;
  if (byte < 0x80) {
    step.code = byte;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    // C0h and C1h are no leads: they could only spell characters below 80h.
    code_ = byte & 0x1Fu;
    pending_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_ = byte & 0x0Fu;
    pending_ = 2;
    // E0h A0h 80h is 0800h, the first that needs three bytes; EDh 9Fh BFh is D7FFh, the last
    // before the surrogates.
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_ = byte & 0x07u;
    pending_ = 3;
    // F0h 90h 80h 80h is 10000h and F4h 8Fh BFh BFh is 10FFFFh, the two ends of the four-byte
    // forms.
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    step.malformed = true;
  }
  return step;
}

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i) {
  Utf8Decoder decoder;
  for (std::size_t k = i; k < text.size(); ++k) {
    Utf8Decoder::Step step = decoder.feed(static_cast<std::uint8_t>(text[k]));
    // Tested before the code, or C3h 41h would return 'A' and pass over the broken C3h.
    if (step.malformed) return std::nullopt;
    if (step.code) {
      i = k + 1;
      return step.code;
    }
  }
  // The text ended within a sequence, or i was already at its end.
  return std::nullopt;
}

}  // namespace vel
