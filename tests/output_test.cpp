// Colour-coded output to the caller and the local screen.
#include <gtest/gtest.h>

#include "support/door_access.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

using test::DropLines;

// Each test runs a scripted session and compares the exact bytes recorded on the caller's line,
// and where it matters the cursor, cells and attribute of the local screen and the writer's state.
class OutputTest : public test::SessionTest {
 protected:
  // Empties the record first, so the result holds only the bytes of this one text; the writer's
  // colour state carries over from one call to the next.
  std::string shown(std::string_view text) {
    h.line.sent.clear();
    h.door.show(text);
    return h.line.sent;
  }
};

TEST_F(OutputTest, ColourCodesBecomeTheirAnsiSequences) {
  start();
  struct Case {
    const char* text;
    const char* sent;
  };
  // Codes that are no colour differ: `b and `B vanish, an unknown `x goes out whole, and a lone
  // backtick at the end stays. In "``1" the first backtick is text and the second opens the code.
  // A column code cut short sends nothing, not even the X after it.
  const Case cases[] = {
      {"`2Hi`0!", "\x1b[0;32mHi\x1b[1;32m!"},
      {"`1`3`4`5`6`7`8`9",
       "\x1b[0;34m\x1b[0;36m\x1b[0;31m\x1b[0;35m\x1b[0;33m\x1b[0;37m"
       "\x1b[1;30m\x1b[1;34m"},
      {"`!`@`#`$`%", "\x1b[1;36m\x1b[1;31m\x1b[1;35m\x1b[1;33m\x1b[1;37m"},
      {"`2a`2b", "\x1b[0;32mab"},  // the same colour twice goes out once
      {"`bA", "A"},
      {"`BA", "A"},
      {"abc`", "abc`"},
      {"``1", "`\x1b[0;34m"},
      {"`xY", "`xY"},
      {"`*4X", ""},
      {"`*4", ""},
  };
  for (const Case& c : cases) {
    // Forgets the colour the previous case left, so a case opening with that same colour would
    // still send its sequence.
    h.door.clear_screen();
    EXPECT_EQ(shown(c.text), c.sent) << c.text;
  }
}

TEST_F(OutputTest, ColumnCodeMovesOnTheCurrentRow) {
  start();
  // The code names only a column, so the sequence must be filled in with the row the cursor is on
  // now.
  int row = h.console.screen().where_y();
  EXPECT_EQ(shown("`*40X"), "\x1b[" + std::to_string(row) + ";40fX");
  EXPECT_EQ(h.console.screen().where_x(), 41);
  EXPECT_EQ(h.console.screen().where_y(), row);
  EXPECT_EQ(h.console.screen().cell(40, row).ch, 'X');
}

TEST_F(OutputTest, ClearScreenSendsFormFeedAndForgetsTheLastColour) {
  start();
  shown("`2a");
  h.line.sent.clear();
  h.door.clear_screen();
  EXPECT_EQ(h.line.sent, "\x0c");
  // The same colour goes out again, because the form feed made the writer forget it.
  EXPECT_EQ(shown("`2a"), "\x1b[0;32ma");
  EXPECT_EQ(DoorAccess::writer(h.door).state().line_counter, 1);
}

TEST_F(OutputTest, BackgroundsAboveSevenAreReducedByEight) {
  start();
  h.line.sent.clear();
  // 11 - 8 = 3, which is cyan and goes out as 46.
  DoorAccess::writer(h.door).set_background(11);
  EXPECT_EQ(h.line.sent, "\x1b[46m");
  EXPECT_EQ(DoorAccess::writer(h.door).state().current_background, 3);
  h.line.sent.clear();
  DoorAccess::writer(h.door).set_background(8);
  EXPECT_EQ(h.line.sent, "\x1b[40m");
  h.line.sent.clear();
  DoorAccess::writer(h.door).set_colours(0, 11);
  EXPECT_EQ(h.line.sent, "\x1b[0;30;46m");
  h.line.sent.clear();
  DoorAccess::writer(h.door).set_colours(14, 4);
  EXPECT_EQ(h.line.sent, "\x1b[1;33;41m");
  // Background 4 in the high half and foreground 14 in the low half: 4 * 16 + 14 = 0x4E.
  EXPECT_EQ(h.console.screen().attr(), 0x4E);
}

TEST_F(OutputTest, CursorSequencesGoOutRowFirst) {
  start();
  h.line.sent.clear();
  h.door.goto_xy(5, 12);
  DoorAccess::writer(h.door).clear_to_eol();
  EXPECT_EQ(h.line.sent, "\x1b[12;5f\x1b[K");
  // The line counter takes the row of the jump.
  EXPECT_EQ(DoorAccess::writer(h.door).state().line_counter, 12);
  EXPECT_EQ(h.console.screen().where_x(), 5);
  EXPECT_EQ(h.console.screen().where_y(), 12);
}

TEST_F(OutputTest, NumbersShowInPlainDecimal) {
  start();
  // The comma expression clears, shows and then yields the bytes. The lowest int is written as a
  // subtraction because 2147483648 does not fit in an int.
  EXPECT_EQ((h.line.sent.clear(), h.door.show_number(-2147483647 - 1), h.line.sent), "-2147483648");
  EXPECT_EQ((h.line.sent.clear(), h.door.show_number_line(0), h.line.sent), "0\r\n");
}

TEST_F(OutputTest, LocalModeSendsNothingButStillColoursTheLocalScreen) {
  DropLines drop;
  drop.comm_port = 0;
  start(drop);
  h.door.show("`4red");
  EXPECT_TRUE(h.line.sent.empty());
  EXPECT_TRUE(h.line.calls.empty()) << "no port operation in local mode";
  EXPECT_EQ(h.console.screen().attr() & 0x0F, 4);
}

TEST_F(OutputTest, PlainTextEmulationSendsNoColoursButCursorMoves) {
  DropLines drop;
  drop.emulation = "1";
  start(drop);
  EXPECT_EQ(shown("`2Hi"), "Hi");
  h.line.sent.clear();
  h.door.goto_xy(3, 4);
  EXPECT_EQ(h.line.sent, "\x1b[4;3f");
}

TEST_F(OutputTest, MorePromptComesAfterTheTwentyThirdLineEnd) {
  start();
  // The first key ends the wait below; the second stays queued to answer the <More> prompt.
  h.line.incoming("ab");
  h.door.get_key();  // a key wait sets the line count back
  for (int i = 0; i < 22; ++i) h.door.show_line("x");
  EXPECT_EQ(h.line.sent.find("<More>"), std::string::npos);
  h.line.sent.clear();
  h.door.show_line("last");
  // Six backspaces, six spaces and six backspaces wipe the six characters of <More> before the
  // form feed.
  EXPECT_EQ(h.line.sent, "last\r\n<More>\b\b\b\b\b\b      \b\b\b\b\b\b\x0c");
  EXPECT_EQ(DoorAccess::writer(h.door).state().line_counter, 1);
}

}  // namespace
}  // namespace vel
