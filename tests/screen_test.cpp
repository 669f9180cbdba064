// The local screen: teletype writing in a window, and the ANSI interpreter fed with transcripts.
#include "platform/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/cp437.hpp"

namespace vel {
namespace {

// Calls write_char directly, so the text bypasses the ANSI interpreter and tests the screen's own
// handling of control characters.
void write(VirtualScreen& screen, std::string_view text) {
  for (char c : text) screen.write_char(static_cast<std::uint8_t>(c));
}

// The characters of a row from column `first` on, `count` of them.
std::string row_part(const VirtualScreen& screen, int row, int first, int count) {
  // Columns count from 1 but string offsets from 0. row_text holds one CP437 byte per cell, so
  // column and offset differ by exactly one. The coordinates here are those of the whole screen,
  // whatever window is set.
  return screen.row_text(row).substr(static_cast<std::size_t>(first - 1),
                                     static_cast<std::size_t>(count));
}

TEST(VirtualScreen, WritesInTheCurrentColourAndAdvances) {
  VirtualScreen screen;
  screen.set_attr(0x1E);
  screen.write_char('A');
  EXPECT_EQ(screen.cell(1, 1), (Cell{'A', 0x1E}));
  // The neighbouring cell keeps the default 0x07, since set_attr affects later writes and
  // recolours nothing already there.
  EXPECT_EQ(screen.cell(2, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(screen.where_x(), 2);
  EXPECT_EQ(screen.where_y(), 1);
}

TEST(VirtualScreen, CarriageReturnLineFeedAndBackspace) {
  VirtualScreen screen;
  // After ABC the cursor is in column 4, two backspaces bring it to 2, and X replaces B. On the
  // second row Y leaves it in column 2, so three backspaces are more than it can take, and Z
  // replaces Y.
  write(screen, "ABC\b\bX\r\nY\b\b\bZ");
  EXPECT_EQ(row_part(screen, 1, 1, 4), "AXC ");  // backspace moves back without erasing
  EXPECT_EQ(row_part(screen, 2, 1, 2), "Z ");    // and stops at the left edge
  EXPECT_EQ(screen.where_x(), 2);
  EXPECT_EQ(screen.where_y(), 2);
  write(screen, "\n");  // a line feed alone keeps the column
  EXPECT_EQ(screen.where_x(), 2);
  EXPECT_EQ(screen.where_y(), 3);
}

TEST(VirtualScreen, BellWritesNothing) {
  VirtualScreen screen;
  write(screen, "a\ab");
  EXPECT_EQ(row_part(screen, 1, 1, 3), "ab ");
}

TEST(VirtualScreen, WrapsAtTheWindowsRightEdge) {
  VirtualScreen screen;
  // The arguments are left, top, right and bottom, edges included, so this window is 10 columns by
  // 8 rows. Setting it puts the cursor at its own 1,1, which is screen cell 11,3.
  screen.set_window(11, 3, 20, 10);
  EXPECT_EQ(screen.where_x(), 1);
  EXPECT_EQ(screen.where_y(), 1);
  write(screen, "ABCDEFGHIJKL");
  // Reading from column 10 to 21 takes in one cell on either side of the window, so a character
  // spilling over an edge would show.
  EXPECT_EQ(row_part(screen, 3, 10, 12), " ABCDEFGHIJ ");
  EXPECT_EQ(row_part(screen, 4, 10, 4), " KL ");
  EXPECT_EQ(screen.where_x(), 3);
  EXPECT_EQ(screen.where_y(), 2);
}

TEST(VirtualScreen, WritingTheLastCellOfTheWindowScrollsAtOnce) {
  VirtualScreen screen;
  screen.set_window(1, 1, 5, 2);
  // The ten letters exactly fill the 5 by 2 window. The scroll comes with the j, not with the next
  // character: abcde is lost, fghij moves up, and the cursor waits on an empty bottom row.
  write(screen, "abcdefghij");
  EXPECT_EQ(row_part(screen, 1, 1, 6), "fghij ");
  EXPECT_EQ(row_part(screen, 2, 1, 6), "      ");
  EXPECT_EQ(screen.where_x(), 1);
  EXPECT_EQ(screen.where_y(), 2);
}

TEST(VirtualScreen, LineFeedAtTheBottomScrollsOnlyTheWindow) {
  VirtualScreen screen;
  // These three markers lie just outside the window set below and must survive its scrolling.
  screen.put_cell(1, 1, 'T', 0x07);   // above the window
  screen.put_cell(21, 3, 'R', 0x07);  // beside it
  screen.put_cell(1, 25, 'S', 0x5B);  // below it
  screen.set_window(1, 2, 20, 4);
  write(screen, "one\r\ntwo\r\nthree");
  // The colour changes after the text is written and before the scroll, so the blank line brought
  // in can be told from older cells, which are 0x07.
  screen.set_attr(0x17);
  write(screen, "\r\n");
  EXPECT_EQ(row_part(screen, 2, 1, 5), "two  ");
  EXPECT_EQ(row_part(screen, 3, 1, 5), "three");
  EXPECT_EQ(row_part(screen, 4, 1, 5), "     ");
  EXPECT_EQ(screen.cell(20, 4), (Cell{' ', 0x17}));  // the new line in the current colour
  EXPECT_EQ(screen.cell(21, 4), (Cell{' ', 0x07}));
  EXPECT_EQ(screen.cell(1, 1).ch, 'T');
  EXPECT_EQ(screen.cell(21, 3).ch, 'R');
  EXPECT_EQ(screen.cell(1, 25), (Cell{'S', 0x5B}));
  EXPECT_EQ(screen.where_x(), 1);
  EXPECT_EQ(screen.where_y(), 3);
}

TEST(VirtualScreen, GotoIsWindowRelativeAndIgnoresPositionsOutside) {
  VirtualScreen screen;
  screen.set_window(11, 3, 20, 10);
  screen.goto_xy(2, 3);
  // The window is 10 wide and 8 high, so 11 and 9 are one too far and 0 is one too few. A bad
  // position leaves the cursor at 2,3; it is not clamped to the nearest edge.
  for (auto [column, row] : {std::pair{11, 1}, {0, 1}, {1, 9}, {1, 0}}) {
    screen.goto_xy(column, row);
    EXPECT_EQ(screen.where_x(), 2) << column << "," << row;
    EXPECT_EQ(screen.where_y(), 3) << column << "," << row;
  }
  screen.write_char('X');
  // cell() takes screen coordinates: window column 2 is 11 + 2 - 1 = 12, and window row 3 is 3 + 3
  // - 1 = 5.
  EXPECT_EQ(screen.cell(12, 5).ch, 'X');
}

TEST(VirtualScreen, ClearToEndOfLineStopsAtTheWindowEdgeInTheCurrentColour) {
  VirtualScreen screen;
  screen.put_cell(11, 1, 'E', 0x07);
  screen.set_window(1, 1, 10, 24);
  write(screen, "ABCDEF");
  screen.goto_xy(3, 1);
  screen.set_attr(0x4F);
  // Clearing starts with the cursor's own cell, so columns 3 to 10 go and B in column 2 stays. The
  // cursor does not move.
  screen.clear_to_eol();
  EXPECT_EQ(screen.cell(2, 1), (Cell{'B', 0x07}));
  for (int x = 3; x <= 10; ++x) EXPECT_EQ(screen.cell(x, 1), (Cell{' ', 0x4F})) << x;
  EXPECT_EQ(screen.cell(11, 1).ch, 'E');
  EXPECT_EQ(screen.where_x(), 3);
}

TEST(VirtualScreen, ClearWindowHomesAndLeavesTheRestAlone) {
  VirtualScreen screen;
  screen.put_cell(1, 25, 'S', 0x5B);
  // The window stops at row 24, which keeps row 25 out of reach of clearing.
  screen.set_window(1, 1, 80, 24);
  write(screen, "text\r\nmore");
  screen.set_attr(0x1F);
  screen.clear_window();
  EXPECT_EQ(screen.cell(1, 1), (Cell{' ', 0x1F}));
  EXPECT_EQ(screen.cell(80, 24), (Cell{' ', 0x1F}));
  EXPECT_EQ(screen.cell(1, 25), (Cell{'S', 0x5B}));
  EXPECT_EQ(screen.where_x(), 1);
  EXPECT_EQ(screen.where_y(), 1);
}

TEST(VirtualScreen, ForegroundAndBackgroundChangeTheirHalves) {
  VirtualScreen screen;
  // The foreground is the low four bits, brightness included, and the background the high four.
  // From 0x07 the steps give 0x0E, 0x5E and 0x51; going from 14 to 1 must also drop the bright
  // bit.
  screen.set_foreground(14);
  EXPECT_EQ(screen.attr(), 0x0E);
  screen.set_background(5);
  EXPECT_EQ(screen.attr(), 0x5E);
  screen.set_foreground(1);
  EXPECT_EQ(screen.attr(), 0x51);
}

TEST(VirtualScreen, DumpIsTwentyFiveLinesOfUtf8) {
  VirtualScreen screen;
  write(screen, "\xDA\xC4\xBF Hi");
  // Byte 0x10 is below the space but is stored as a glyph, and comes out of dump() as an arrow.
  screen.put_cell(1, 25, 0x10, 0x5B);
  std::string dump = screen.dump();
  std::string blank_row = std::string(80, ' ') + "\n";
  std::string expected = "┌─┐ Hi" + std::string(74, ' ') + "\n";
  for (int row = 2; row <= 24; ++row) expected += blank_row;
  expected += "►" + std::string(79, ' ') + "\n";
  EXPECT_EQ(dump, expected);
  // dump() translates to UTF-8, while row_text() returns the raw CP437 bytes: six written and 74
  // blanks make 80.
  EXPECT_EQ(screen.row_text(1), "\xDA\xC4\xBF Hi" + std::string(74, ' '));
}

TEST(VirtualScreen, EveryChangeRaisesDirty) {
  VirtualScreen screen;
  // The screen raises the flag and its user lowers it, so the test clears it before each change. A
  // cursor move counts as a change even though no cell differs.
  screen.dirty = false;
  screen.write_char('a');
  EXPECT_TRUE(screen.dirty);
  screen.dirty = false;
  screen.goto_xy(5, 5);
  EXPECT_TRUE(screen.dirty);
  screen.dirty = false;
  screen.put_cell(70, 25, '9', 0x5E);
  EXPECT_TRUE(screen.dirty);
}

TEST(Cp437, GlyphsAsUnicode) {
  struct Case {
    std::uint8_t byte;
    char32_t code_point;
  };
  const Case cases[] = {
      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x10, U'\u25BA'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
      {'A', U'A'},       {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'},
      {0xAF, U'\u00BB'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBF, U'\u2510'}, {0xC0, U'\u2514'},
      {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437_to_unicode(c.byte), c.code_point) << std::hex << int{c.byte};
  }
}

TEST(Cp437, Utf8Encoding) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  // One code point for each UTF-8 length, from one byte to four.
  const Case cases[] = {
      {U'A', "A"},
      {U'\u00BB', "\xC2\xBB"},
      {U'\u2500', "\xE2\x94\x80"},
      {U'\U0001F3AA', "\xF0\x9F\x8E\xAA"},
  };
  for (const Case& c : cases) {
    // The string starts non-empty to show that append_utf8 adds to what is there.
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.bytes);
  }
}

class Ansi : public ::testing::Test {
 protected:
  // The interpreter takes one byte at a time and keeps its place in a sequence between calls, so a
  // sequence need not arrive in a single feed.
  void feed(std::string_view bytes) {
    for (char c : bytes) ansi.feed(static_cast<std::uint8_t>(c));
  }
  // Column first and relative to the window, whereas the position sequences name the row first.
  std::pair<int, int> cursor() const { return {screen.where_x(), screen.where_y()}; }

  // The screen must be declared before the interpreter, which is constructed on it and writes to
  // it; members are initialised in order of declaration.
  VirtualScreen screen;
  AnsiInterpreter ansi{screen};
};

TEST_F(Ansi, PositionsRowThenColumnWithDefaults) {
  struct Case {
    std::string sequence;
    int column;
    int row;
  };
  // A parameter left out or given as 0 counts as 1, so "[;7H" is row 1, column 7.
  const Case cases[] = {
      {"\x1b[5;10H", 10, 5}, {"\x1b[2;3f", 3, 2}, {"\x1b[H", 1, 1},
      {"\x1b[;7H", 7, 1},    {"\x1b[4H", 1, 4},   {"\x1b[0;0H", 1, 1},
  };
  for (const Case& c : cases) {
    // Starting from a cleared screen with the cursor at 40,12 means that an ignored sequence would
    // put the X there and fail, and that no X is left over from the case before.
    feed("\x1b[2J\x1b[12;40H" + c.sequence + "X");
    EXPECT_EQ(screen.cell(c.column, c.row).ch, 'X') << c.sequence.substr(1);
  }
}

TEST_F(Ansi, PositionIsWindowRelativeAndOutsideIsIgnored) {
  screen.set_window(11, 3, 40, 10);
  feed("\x1b[2;4H");
  EXPECT_EQ(cursor(), (std::pair{4, 2}));
  // The window is 30 columns by 8 rows, so row 9 and column 31 are each just outside.
  feed("\x1b[9;1H\x1b[1;31H");
  EXPECT_EQ(cursor(), (std::pair{4, 2}));
  feed("Q");
  EXPECT_EQ(screen.cell(14, 4).ch, 'Q');
}

TEST_F(Ansi, CursorMovesStopAtTheWindowEdges) {
  screen.set_window(1, 1, 80, 24);
  feed("\x1b[5;10H\x1b[3A");
  EXPECT_EQ(cursor(), (std::pair{10, 2}));
  // The first move reaches row 1; the others find nothing further to climb and stop there.
  feed("\x1b[A\x1b[0A\x1b[7A");
  EXPECT_EQ(cursor(), (std::pair{10, 1}));
  feed("\x1b[30B");
  EXPECT_EQ(cursor(), (std::pair{10, 24}));
  // A huge count must end at the right edge like any other.
  feed("\x1b[99999999C");
  EXPECT_EQ(cursor(), (std::pair{80, 24}));
  feed("\x1b[D");
  EXPECT_EQ(cursor(), (std::pair{79, 24}));
  feed("\x1b[100D");
  EXPECT_EQ(cursor(), (std::pair{1, 24}));
}

// The door's colour sequences: a foreground table value v below 100 is ESC "[0;" v "m", above
// 100 ESC "[1;" v-100 "m"; backgrounds are ESC "[" b "m".
TEST_F(Ansi, ForegroundSequencesGiveThePcColours) {
  // Indexed by PC colour. The PC order swaps red with blue and yellow with cyan against ANSI, so
  // PC colour 1, blue, is 34.
  const int foreground_table[16] = {30,  34,  32,  36,  31,  35,  33,  37,
                                    130, 134, 132, 136, 131, 135, 133, 137};
  for (int colour = 0; colour < 16; ++colour) {
    int v = foreground_table[colour];
    std::string sequence =
        v < 100 ? "\x1b[0;" + std::to_string(v) + "m" : "\x1b[1;" + std::to_string(v - 100) + "m";
    feed("\x1b[45m" + sequence);
    EXPECT_EQ(screen.attr() & 0x0F, colour) << colour;
    // Attribute 0 also resets the background; attribute 1 leaves it.
    EXPECT_EQ(screen.attr() >> 4, v < 100 ? 0 : 5) << colour;
  }
}

TEST_F(Ansi, BackgroundSequencesKeepTheForeground) {
  const int background_table[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int colour = 0; colour < 8; ++colour) {
    // Bright yellow is 14, so with code 44, PC blue, the attribute becomes 1 << 4 | 14 = 0x1E.
    feed("\x1b[1;33m\x1b[" + std::to_string(background_table[colour]) + "m");
    EXPECT_EQ(screen.attr(), colour << 4 | 14) << colour;
  }
}

TEST_F(Ansi, GraphicRenditionCases) {
  struct Case {
    std::string sequence;
    std::uint8_t attr;
  };
  // Reverse swaps the finished colours, whatever the order of the codes: "0;7;31" is red on black
  // turned round, 0x40. Code 22 takes away brightness but keeps the hue, and blink, code 5, leaves
  // the attribute unchanged.
  const Case cases[] = {
      {"\x1b[0;32m", 0x02},       {"\x1b[1;32m", 0x0A},         {"\x1b[1;33m", 0x0E},
      {"\x1b[0;34;41m", 0x41},    {"\x1b[1;36;45m", 0x5B},      {"\x1b[1m\x1b[35m", 0x0D},
      {"\x1b[1;31m\x1b[m", 0x07}, {"\x1b[1;31m\x1b[22m", 0x04}, {"\x1b[0;5;32m", 0x02},
      {"\x1b[0;32;44;7m", 0x21},  {"\x1b[0;7;31m", 0x40},       {"\x1b[0;7;27m", 0x07},
  };
  for (const Case& c : cases) {
    ansi.reset();
    // An odd colour is set on the screen itself, so the leading "[0m" has to bring back 0x07
    // before the case begins.
    screen.set_attr(0x5E);
    feed("\x1b[0m" + c.sequence + "Z");
    EXPECT_EQ(screen.attr(), c.attr) << c.sequence.substr(1);
    EXPECT_EQ(screen.cell(screen.where_x() - 1, screen.where_y()), (Cell{'Z', c.attr}));
  }
}

TEST_F(Ansi, EraseInLine) {
  struct Case {
    std::string sequence;
    std::string kept;  // columns 1..6 afterwards
  };
  // The cursor is in column 3, and its own cell is erased in each mode: 0 or nothing clears from
  // it onwards, 1 up to and including it, 2 the whole line.
  const Case cases[] = {
      {"\x1b[K", "AB    "}, {"\x1b[0K", "AB    "}, {"\x1b[1K", "   DEF"}, {"\x1b[2K", "      "}};
  for (const Case& c : cases) {
    feed("\x1b[0m\x1b[2J\x1b[0mABCDEF\x1b[1;3H\x1b[44m" + c.sequence);
    EXPECT_EQ(row_part(screen, 1, 1, 6), c.kept) << c.sequence.substr(1);
    EXPECT_EQ(cursor(), (std::pair{3, 1}));
  }
  // Erased cells take the current colours.
  EXPECT_EQ(screen.cell(80, 1), (Cell{' ', 0x17}));
}

TEST_F(Ansi, EraseInDisplayAndFormFeedStayInTheWindow) {
  for (std::string clear : {"\x1b[2J", "\x0c"}) {
    screen.put_cell(1, 25, 'S', 0x5B);
    screen.set_window(1, 1, 80, 24);
    feed("hello\r\nworld\x1b[44m" + clear);
    EXPECT_EQ(screen.row_text(1), std::string(80, ' '));
    EXPECT_EQ(screen.row_text(2), std::string(80, ' '));
    EXPECT_EQ(screen.cell(80, 24), (Cell{' ', 0x17}));
    EXPECT_EQ(screen.cell(1, 25), (Cell{'S', 0x5B}));
    EXPECT_EQ(cursor(), (std::pair{1, 1}));
    feed("\x1b[0m");
  }
}

TEST_F(Ansi, EraseBelowAndAboveTheCursor) {
  // From row 2, column 2, "[J" takes the "wo" and the row below. "[1J" further down takes the row
  // above and "tw", leaving the o.
  feed("one\r\ntwo\r\nsix\x1b[2;2H\x1b[J");
  EXPECT_EQ(row_part(screen, 1, 1, 3), "one");
  EXPECT_EQ(row_part(screen, 2, 1, 3), "t  ");
  EXPECT_EQ(row_part(screen, 3, 1, 3), "   ");
  feed(
      "\x1b[2J"
      "one\r\ntwo\r\nsix\x1b[2;2H\x1b[1J");
  EXPECT_EQ(row_part(screen, 1, 1, 3), "   ");
  EXPECT_EQ(row_part(screen, 2, 1, 3), "  o");
  EXPECT_EQ(row_part(screen, 3, 1, 3), "six");
}

TEST_F(Ansi, SaveAndRestoreCursor) {
  feed("\x1b[3;4H\x1b[s\x1b[10;10Hx\x1b[uX");
  EXPECT_EQ(screen.cell(4, 3).ch, 'X');
}

// A sequence of 64 bytes is read; one byte more and it is dropped whole, none of it shown.
TEST_F(Ansi, OverLongSequenceIsDroppedWhole) {
  // ESC and the bracket are 2 bytes, the zeros 57 and "5;10H" 5, which makes 64. The leading zeros
  // do not change the row, still 5.
  feed("\x1b[" + std::string(57, '0') + "5;10HX");
  EXPECT_EQ(screen.cell(10, 5).ch, 'X');
  feed("\x1b[H\x1b[2J\x1b[" + std::string(58, '0') + "5;10HX");
  EXPECT_EQ(screen.cell(10, 5).ch, ' ');
  // The cursor was homed first, so after the dropped sequence the X lands at 1,1.
  EXPECT_EQ(screen.row_text(1), "X" + std::string(79, ' '));
}

TEST_F(Ansi, SixteenParametersAreReadSeventeenDropTheSequence) {
  std::string fifteen_zeros;
  for (int i = 0; i < 15; ++i) fifteen_zeros += "0;";
  // Fifteen zeros and the 32 make sixteen parameters; the next feed adds one more zero. The "[0m"
  // before it restores 0x07, so a 32 that still took effect would show as green.
  feed("\x1b[" + fifteen_zeros + "32m");
  EXPECT_EQ(screen.attr(), 0x02);
  feed("\x1b[0m\x1b[" + fifteen_zeros + "0;32mA");
  EXPECT_EQ(screen.attr(), 0x07);
  EXPECT_EQ(screen.row_text(1), "A" + std::string(79, ' '));
}

TEST_F(Ansi, UnknownAndPrivateSequencesShowNothing) {
  // The last of these ends in m like a colour sequence, but its colon makes it unknown, so the
  // attribute must stay 0x07.
  feed("\x1b[?25h\x1b[6n\x1b[=3h\x1b[1 q\x1b[2:3mA");
  EXPECT_EQ(screen.row_text(1), "A" + std::string(79, ' '));
  EXPECT_EQ(screen.attr(), 0x07);
}

TEST_F(Ansi, AbandonedSequences) {
  feed("\x1b[5\x1b[2;2HX");  // ESC starts again
  EXPECT_EQ(screen.cell(2, 2).ch, 'X');
  feed("\x1b[H\x1b[5;5\x18Y");  // CAN abandons it
  EXPECT_EQ(screen.cell(1, 1).ch, 'Y');
  feed("\x1b[H\x1bxZ");  // not a sequence: the ESC is dropped, the byte shown
  EXPECT_EQ(row_part(screen, 1, 1, 3), "xZ ");
}

TEST_F(Ansi, BellIsCountedAndNotShown) {
  feed("a\a\ab");
  // take_beeps hands over the count and sets it back to zero, so a bell is reported once.
  EXPECT_EQ(ansi.take_beeps(), 2);
  EXPECT_EQ(ansi.take_beeps(), 0);
  EXPECT_EQ(row_part(screen, 1, 1, 3), "ab ");
}

TEST_F(Ansi, OtherBytesGoToTheScreen) {
  // Carriage return and line feed act as controls, but 0x10 and 0x01 are written as characters.
  // The last lands at the start of row 2 and leaves the cursor at 2,2.
  feed("\xC4\x10\r\n\x01");
  EXPECT_EQ(screen.cell(1, 1).ch, 0xC4);
  EXPECT_EQ(screen.cell(2, 1).ch, 0x10);
  EXPECT_EQ(screen.cell(1, 2).ch, 0x01);
  EXPECT_EQ(cursor(), (std::pair{2, 2}));
}

}  // namespace
}  // namespace vel
