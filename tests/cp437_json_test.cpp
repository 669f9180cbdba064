// Code page 437 both ways, the one UTF-8 decoder, and the one JSON string writer.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.hpp"
#include "platform/json.hpp"
#include "record/cast_format.hpp"

namespace vel {
namespace {

TEST(Cp437TableTest, EveryByteComesBackFromItsCharacter) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // DEL's glyph is typed as DEL itself
    auto c = static_cast<std::uint8_t>(b);
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(c)), c) << std::hex << b;
  }
  for (char32_t ascii = 0; ascii < 0x80; ++ascii) {
    EXPECT_EQ(unicode_to_cp437(ascii), ascii);
  }
  EXPECT_FALSE(unicode_to_cp437(U'\u20AC')) << "the euro sign is not in code page 437";
  std::string text;
  for (char c : std::string("\x1b\xC4 caf\x82"))
    append_cp437_text(text, static_cast<std::uint8_t>(c));
  EXPECT_EQ(text, "\x1b\u2500 caf\u00e9") << "controls stay as they are, letters become UTF-8";
}

TEST(Utf8DecoderTest, OnlyWellFormedUtf8IsACharacter) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> code;
  };
  // Well-formed sequences as the Unicode standard's table of them has them, and the forms it
  // rules out: overlong, surrogates, past U+10FFFF, cut short, a stray continuation.
  const Case cases[] = {
      {"A", U'A'},
      {"\xC2\xBB", U'\u00BB'},
      {"\xE2\x94\x80", U'\u2500'},
      {"\xF0\x9F\x8E\xAA", U'\U0001F3AA'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
      {"\xC0\xAF", std::nullopt},
      {"\xE0\x80\xAF", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},
      {"\xF4\x90\x80\x80", std::nullopt},
      {"\xE2\x94", std::nullopt},
      {"\xE2\x94"
       "A",
       std::nullopt},
      {"\x80", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t i = 0;
    EXPECT_EQ(next_utf8(c.bytes, i), c.code);
    EXPECT_EQ(i, c.code ? c.bytes.size() : 0);
  }
  // A byte that cuts a sequence short begins the next.
  Utf8Decoder decoder;
  EXPECT_FALSE(decoder.feed(0xE2).code);
  Utf8Decoder::Step step = decoder.feed('x');
  EXPECT_TRUE(step.malformed);
  EXPECT_EQ(step.code, U'x');
}

TEST(JsonStringTest, EveryInputIsValidJsonThatGivesItsBytesBack) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (const std::string& bytes : {all, std::string("\"\\ \x7f"), std::string("\xFF\xFE"),
                                   std::string("caf\xC3\xA9 \xED\xA0\x80")}) {
    for (JsonStyle style : {JsonStyle{}, JsonStyle{.upper_hex = true, .short_escapes = false}}) {
      std::string json = json_string(bytes, style);
      for (char c : json) {
        EXPECT_FALSE(static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) << "no raw control";
      }
      auto back = parse_json(json);
      ASSERT_TRUE(back) << json;
      EXPECT_EQ(back->text, bytes);
    }
  }
}

TEST(JsonStringTest, ControlsAndStrayBytesAreEscaped) {
  EXPECT_EQ(json_string("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(json_string("\x1b\n\x7f"), "\"\\u001b\\n\\u007f\"");
  EXPECT_EQ(json_string("\x1b\n\x7f", {.upper_hex = true, .short_escapes = false}),
            "\"\\u001B\\u000A\\u007F\"");
  // A byte that is no UTF-8 (a node's text in code page 437, say) is never written raw, which
  // would make the whole text invalid JSON.
  EXPECT_EQ(json_string("\xC4 \xE9t\xE9"), "\"\\udcc4 \\udce9t\\udce9\"");
  EXPECT_EQ(json_string("\u00e9t\u00e9"), "\"\u00e9t\u00e9\"");
}

}  // namespace
}  // namespace vel
