// The sysop chat: both sides typing in their colours on rows 19 to 24, word wrap, the two halves
// of the chat area, and what the interrupted key wait gets afterwards.
#include <gtest/gtest.h>

#include <ostream>

#include "support/door_access.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

constexpr Millis seconds(int s) {
  return Millis{s * 1000};
}

constexpr std::uint8_t grey_on_black = 0x07;
constexpr std::uint8_t light_cyan = 0x0B;
constexpr std::uint8_t yellow = 0x0E;
const std::string prompt = "\xAF";  // »
const std::string heading = " With a blinding FLASH! A higher power appears before you!";

class ChatTest : public test::SessionTest {
 protected:
  void SetUp() override {
    start();
    h.line.sent.clear();
  }

  // F2, then the sysop's keys; F10 a second later stops the program inside the chat, so the
  // chat area is still on the screen to be looked at.
  void chat_then_kick_off(const std::string& sysop_keys) {
    h.console.fkey(2);
    h.console.keys(sysop_keys);
    h.console.fkey(10, seconds(1));
    EXPECT_THROW(h.door.get_key(), ProgramEnd);
  }

  std::string row(int r) const { return h.console.screen().row_text(r); }
  static std::string padded(const std::string& text) {
    return text + std::string(VirtualScreen::columns - text.size(), ' ');
  }
};

TEST_F(ChatTest, OpensWithTheHeadingAndTheLocalHintOnRow19) {
  chat_then_kick_off("");
  EXPECT_EQ(row(19), padded(heading + "[ESC] to exit."));
  EXPECT_EQ(h.console.screen().cell(1, 19).attr, 0x30) << "black on cyan";
  EXPECT_EQ(h.console.screen().cell(80, 19).attr, 0x30);
  EXPECT_EQ(row(20).substr(0, 1), prompt);
  EXPECT_EQ(h.console.screen().cell(1, 20).attr, grey_on_black);
  EXPECT_NE(h.line.sent.find(heading), std::string::npos);
  EXPECT_EQ(h.line.sent.find("[ESC] to exit."), std::string::npos) << "local only";
}

TEST_F(ChatTest, SysopTypesInLightCyanAndTheCallerInYellow) {
  h.console.fkey(2);
  h.console.keys("Hi");
  h.line.incoming("Yo", seconds(1));
  h.console.fkey(10, seconds(2));
  EXPECT_THROW(h.door.get_key(), ProgramEnd);

  EXPECT_EQ(row(20).substr(0, 5), prompt + "HiYo");
  const VirtualScreen& screen = h.console.screen();
  EXPECT_EQ(screen.cell(2, 20).attr, light_cyan);
  EXPECT_EQ(screen.cell(3, 20).attr, light_cyan);
  EXPECT_EQ(screen.cell(4, 20).attr, yellow);
  EXPECT_EQ(screen.cell(5, 20).attr, yellow);
  EXPECT_NE(h.line.sent.find(prompt + "\x1b[1;36mHi\x1b[1;33mYo"), std::string::npos);
}

TEST_F(ChatTest, SysopTextIsLightCyanEvenWhenTheModuleLastUsedThatColour) {
  h.door.show("`!x");
  h.line.sent.clear();
  chat_then_kick_off("Hi");
  EXPECT_EQ(h.console.screen().cell(2, 20).attr, light_cyan);
  EXPECT_NE(h.line.sent.find(prompt + "\x1b[1;36mHi"), std::string::npos);
}

TEST_F(ChatTest, BlankStartsANewWordAndBackspaceShortensIt) {
  chat_then_kick_off("abc de\b");
  EXPECT_EQ(DoorAccess::chat(h.door).chat_word, "d");
}

struct WrapCase {
  const char* name;
  std::string typed;
  std::string row20;
  std::string row21;
};

void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatWrapTest : public ChatTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ChatWrapTest, TypingPastColumn75MovesTheWordToTheNextLine) {
  const WrapCase& c = GetParam();
  chat_then_kick_off(c.typed);
  EXPECT_EQ(row(20), padded(c.row20));
  EXPECT_EQ(row(21), padded(c.row21)) << "no prompt after a wrap";
}

const std::string x70(70, 'x');
INSTANTIATE_TEST_SUITE_P(
    Chat, ChatWrapTest,
    ::testing::Values(
        // The blank is at column 72; "wor" fills columns 73 to 75 and moves down whole.
        WrapCase{"after_a_blank", x70 + " wordy", prompt + x70 + " ", "wordy"},
        // No blank on the line: the line simply goes on below.
        WrapCase{"no_blank", std::string(80, 'y'), prompt + std::string(74, 'y'),
                 std::string(6, 'y')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ChatTest, CrOnRow24ClearsTheUpperHalfAndGoesOnAtRow19) {
  // Rows 20 and 21 get text, CR on row 21 jumps to row 22 (clearing 22 to 24), then 23 and 24.
  chat_then_kick_off("one\rtwo\r\r\rz\rq");
  EXPECT_EQ(row(19), padded(prompt + "q"));
  EXPECT_EQ(row(21), padded("")) << "cleared (row 20 holds the kick-off message)";
  EXPECT_EQ(row(22), padded(prompt));
  EXPECT_EQ(row(23), padded(prompt));
  EXPECT_EQ(row(24), padded(prompt + "z"));
  // Both screens: CR echoed on row 24, rows 19 to 21 cleared, the prompt at row 19.
  const std::string jump =
      "z\r\x1b[19;1f\x1b[K\x1b[20;1f\x1b[K\x1b[21;1f\x1b[K\x1b[19;1f" + prompt + "q";
  EXPECT_NE(h.line.sent.find(jump), std::string::npos);
}

TEST_F(ChatTest, EscClearsTheChatAreaAndTheKeyWaitGets03h) {
  h.door.goto_xy(1, 5);
  h.door.show("`$kept");
  h.console.fkey(2);
  h.console.keys("one\rtwo\x1b");
  EXPECT_EQ(h.door.get_key(), 0x03);
  EXPECT_FALSE(DoorAccess::chat(h.door).in_chat);
  EXPECT_EQ(row(5).substr(0, 4), "kept") << "rows 1 to 18 keep what was shown";
  EXPECT_EQ(h.console.screen().cell(1, 5).attr, yellow);
  for (int r = 19; r <= 24; ++r) {
    for (int c = 1; c <= VirtualScreen::columns; ++c) {
      const Cell& cell = h.console.screen().cell(c, r);
      ASSERT_EQ(cell.ch, ' ') << c << "," << r;
      ASSERT_EQ(cell.attr, grey_on_black) << c << "," << r;
    }
  }
  EXPECT_TRUE(
      h.line.sent.ends_with("\x1b[0;37;40m\x1b[19;1f\x1b[K\x1b[20;1f\x1b[K\x1b[21;1f\x1b[K"
                            "\x1b[22;1f\x1b[K\x1b[23;1f\x1b[K\x1b[24;1f\x1b[K"));
}

TEST_F(ChatTest, ChatDuringReadLineLeavesAFullStop) {
  h.line.incoming("ab");
  h.console.fkey(2, seconds(1));
  h.console.keys("hello\x1b", seconds(1));
  h.line.incoming("c\r", seconds(2));
  EXPECT_EQ(h.door.read_line(), "ab.c");
}

TEST_F(ChatTest, F2InsideTheChatStartsNoSecondChat) {
  h.console.fkey(2);
  h.console.keys("a");
  h.console.fkey(2);
  h.console.keys("b\x1b");
  h.line.incoming("z", seconds(1));
  EXPECT_EQ(h.door.get_key(), 0x03);
  EXPECT_EQ(h.door.get_key(), 'z') << "one ESC ended the only chat";
  EXPECT_NE(h.line.sent.find("ab\x1b"), std::string::npos);
  EXPECT_EQ(h.line.sent.find(heading), h.line.sent.rfind(heading));
}

}  // namespace
}  // namespace vel
