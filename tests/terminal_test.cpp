// Drawing the local screen on a terminal, decoding the terminal's keys, raw mode, and the
// terminal console when it has no terminal to draw on.
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/key_decoder.hpp"
#include "platform/terminal_console.hpp"
#include "support/fake_clock.hpp"

namespace vel {
namespace {

// The printable part of renderer output: every ESC [ ... final sequence taken out.
std::string without_sequences(std::string_view out) {
  std::string text;
  // Copies what is not part of an escape sequence, in the order it was sent. An ESC without a [
  // after it is kept as text, and a sequence that never reaches its final byte swallows the rest
  // of the string.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      // Steps over both ESC and [ first, because [ is 0x5B and so lies in the range of final
      // bytes, which would end the scan at once.
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
      // The index rests on the final byte here, and the loop's own increment steps past it.
      continue;
    }
    text += out[i];
  }
  return text;
}

// The sequence takes the row first, while put_cell and goto_xy take the column first, so a cell
// put at (10, 5) is expected at cup(5, 10).
std::string cup(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

TEST(TerminalRenderer, FirstFrameDrawsEveryRow) {
  VirtualScreen screen;
  screen.put_cell(1, 1, 'A', 0x07);
  screen.put_cell(80, 24, 'Z', 0x07);
  screen.put_cell(1, 25, 0x10, 0x5B);
  TerminalRenderer renderer;
  std::string out = renderer.frame(screen);
  // The dump breaks its rows with newlines, where the renderer moves the cursor to column 1 of
  // each row, so the newlines go before the two are compared. They match only if the rows are
  // drawn from top to bottom with every cell sent once.
  std::string dump = screen.dump();
  std::erase(dump, '\n');
  EXPECT_EQ(without_sequences(out), dump);
  for (int row = 1; row <= 25; ++row) EXPECT_NE(out.find(cup(row, 1)), std::string::npos) << row;
}

TEST(TerminalRenderer, LaterFramesSendOnlyTheChangedCell) {
  VirtualScreen screen;
  TerminalRenderer renderer;
  // The first frame is the baseline: it draws everything, so what the next ones return is the
  // difference alone.
  renderer.frame(screen);
  EXPECT_EQ(renderer.frame(screen), "");
  screen.put_cell(10, 5, 'X', 0x1E);  // yellow on blue
  // Attribute 0x1E splits into background 1, blue, which is 44, and foreground 0xE, which is
  // bright (1) plus 6, yellow (33). The last move takes the terminal's cursor back from the drawn
  // cell to the screen's own, which put_cell leaves at the top left.
  EXPECT_EQ(renderer.frame(screen), cup(5, 10) + "\x1b[0;1;33;44mX" + cup(1, 1));
  EXPECT_EQ(renderer.frame(screen), "");
}

TEST(TerminalRenderer, NeighbouringCellsNeedOneMove) {
  VirtualScreen screen;
  TerminalRenderer renderer;
  renderer.frame(screen);
  screen.goto_xy(3, 2);
  for (char c : std::string("Hi!")) screen.write_char(static_cast<std::uint8_t>(c));
  // The colours are right already, and the terminal's cursor ends where the screen's is.
  EXPECT_EQ(renderer.frame(screen), cup(2, 3) + "Hi!");
}

TEST(TerminalRenderer, CursorIsLeftAtTheScreensCursorInScreenCoordinates) {
  VirtualScreen screen;
  TerminalRenderer renderer;
  renderer.frame(screen);
  screen.set_window(11, 3, 40, 10);
  screen.goto_xy(2, 3);
  // The window starts at column 11, row 3, so position (2, 3) inside it is column 11 + 2 - 1 = 12
  // and row 3 + 3 - 1 = 5. No cell has changed, yet the move must still be sent.
  EXPECT_EQ(renderer.frame(screen), cup(5, 12));
}

TEST(TerminalRenderer, PcColoursAsAnsi) {
  struct Case {
    std::uint8_t attr;
    std::string sgr;
  };
  // PC attributes and ANSI number the colours with red and blue swapped: PC 1 is blue (34) and PC
  // 4 is red (31). The top bit is blink, so 0x9F gives bright (1), blink (5), white (37) on blue
  // (44).
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},   {0x01, "\x1b[0;34;40m"},   {0x04, "\x1b[0;31;40m"},
      {0x06, "\x1b[0;33;40m"},   {0x08, "\x1b[0;1;30;40m"}, {0x0E, "\x1b[0;1;33;40m"},
      {0x5B, "\x1b[0;1;36;45m"}, {0x5E, "\x1b[0;1;33;45m"}, {0x36, "\x1b[0;33;46m"},
      {0x41, "\x1b[0;34;41m"},   {0x2C, "\x1b[0;1;31;42m"}, {0x9F, "\x1b[0;1;5;37;44m"},
  };
  for (const Case& c : cases) {
    VirtualScreen screen;
    // The whole screen gets an attribute that no case uses. Otherwise the colours could be right
    // already, as for 0x07, and the renderer would send no colour sequence to check.
    screen.set_attr(0x70);
    screen.clear_window();
    TerminalRenderer renderer;
    renderer.frame(screen);
    screen.put_cell(5, 3, 'c', c.attr);
    EXPECT_EQ(renderer.frame(screen), cup(3, 5) + c.sgr + "c" + cup(1, 1)) << int{c.attr};
  }
}

TEST(TerminalRenderer, Cp437ComesOutAsUtf8) {
  VirtualScreen screen;
  TerminalRenderer renderer;
  renderer.frame(screen);
  const std::string bytes = "\xDA\xC4\xBF\xB3\xC0\xD9\xAF\x10";
  int x = 1;
  for (char c : bytes) screen.put_cell(x++, 3, static_cast<std::uint8_t>(c), 0x07);
  EXPECT_EQ(without_sequences(renderer.frame(screen)), "┌─┐│└┘»►");
}

TEST(TerminalRenderer, InvalidateDrawsEverythingAgain) {
  VirtualScreen screen;
  TerminalRenderer renderer;
  std::string first = renderer.frame(screen);
  renderer.invalidate();
  // Without the invalidate an unchanged screen would give an empty frame.
  EXPECT_EQ(renderer.frame(screen), first);
}

std::string fkey(int n) {
  // The BIOS form is a zero byte and then the scan code, from 0x3B for F1 to 0x44 for F10. The
  // braces build the string from two chars, so the zero does not end it.
  return std::string{'\0', static_cast<char>(0x3A + n)};
}

// Feeds all the bytes as if they came at one moment, then takes out every key that is ready. With
// no bytes it only collects what an earlier idle call released.
std::string decode(KeyDecoder& decoder, std::string_view bytes, Millis at = Millis{0}) {
  for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), at);
  std::string out;
  while (decoder.has_key()) out += static_cast<char>(decoder.next());
  return out;
}

TEST(KeyDecoder, FunctionKeysOfEveryTerminalBecomeBiosKeys) {
  struct Case {
    std::string sequence;
    int key;
  };
  // The numbers before ~ have a gap: 15 is F5 but 17 is F6, so the key cannot be had by one
  // subtraction.
  const Case cases[] = {
      // xterm, tmux, screen, VT220
      {"\x1bOP", 1},
      {"\x1bOQ", 2},
      {"\x1bOR", 3},
      {"\x1bOS", 4},
      {"\x1b[11~", 1},
      {"\x1b[12~", 2},
      {"\x1b[13~", 3},
      {"\x1b[14~", 4},
      {"\x1b[15~", 5},
      {"\x1b[17~", 6},
      {"\x1b[18~", 7},
      {"\x1b[19~", 8},
      {"\x1b[20~", 9},
      {"\x1b[21~", 10},
      // with modifiers
      {"\x1b[1;2P", 1},
      {"\x1b[1;5S", 4},
      {"\x1b[15;2~", 5},
      {"\x1b[21;5~", 10},
      {"\x1bO2Q", 2},
      {"\x1b[11^", 1},
      {"\x1b[13$", 3},
      {"\x1b[19@", 8},
      // the Linux console
      {"\x1b[[A", 1},
      {"\x1b[[B", 2},
      {"\x1b[[C", 3},
      {"\x1b[[D", 4},
      {"\x1b[[E", 5},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(decode(decoder, c.sequence), fkey(c.key)) << c.sequence.substr(1);
  }
}

TEST(KeyDecoder, OtherSequencesAreSwallowedWhole) {
  const char* sequences[] = {
      "\x1b[A",    "\x1b[B",   "\x1b[C",   "\x1b[D",  "\x1bOA",        "\x1b[1;5C",
      "\x1b[H",    "\x1b[F",   "\x1b[2~",  "\x1b[3~", "\x1b[5~",       "\x1b[6~",
      "\x1b[16~",  "\x1b[23~", "\x1b[24~", "\x1bOM",  "\x1b[<0;10;5M", "\x1b[[F",
      "\x1bx",  // Alt-x
      "\x1b[200~",
  };
  for (const char* sequence : sequences) {
    KeyDecoder decoder;
    // The letters on both sides show that nothing of the sequence leaks out and that the decoder
    // is back to plain bytes straight after it.
    EXPECT_EQ(decode(decoder, std::string("a") + sequence + "b"), "ab") << sequence + 1;
  }
}

TEST(KeyDecoder, PlainBytesStayAsTheyAreExceptDelete) {
  KeyDecoder decoder;
  EXPECT_EQ(decode(decoder, "\r\n\t A~\x03\xC4"), "\r\n\t A~\x03\xC4");
  EXPECT_EQ(decode(decoder, "\x7f"), "\x08");
  // With no key left, next gives 0 instead of waiting.
  EXPECT_EQ(decoder.next(), 0);
}

// How long the sysop's ESC waits for the rest of a sequence: a local terminal sends a sequence
// at once, so a twentieth of a second is plenty. Stated here on its own, so that a change to the
// decoder's wait is seen.
constexpr Millis local_esc_wait{50};

TEST(KeyDecoder, LoneEscapeAfterTheTimeout) {
  KeyDecoder decoder;
  EXPECT_EQ(decode(decoder, "\x1b", Millis{1000}), "");
  // One millisecond short of the wait the ESC is still held, as a sequence could follow; at
  // exactly 50 ms it becomes a key.
  decoder.idle(Millis{1000} + local_esc_wait - Millis{1});
  EXPECT_FALSE(decoder.has_key());
  decoder.idle(Millis{1000} + local_esc_wait);
  EXPECT_EQ(decode(decoder, ""), "\x1b");
}

TEST(KeyDecoder, KeyTypedAfterTheTimeoutFollowsAnEscape) {
  KeyDecoder decoder;
  decoder.feed(0x1B, Millis{0});
  // No idle call comes between, so feed itself must see that 60 ms have passed and release the ESC
  // first. Had the x come at once, the pair would be Alt-x and be swallowed.
  EXPECT_EQ(decode(decoder, "x", local_esc_wait + Millis{10}), "\x1bx");
}

TEST(KeyDecoder, EscapeEscape) {
  KeyDecoder decoder;
  // The second ESC proves the first was a key by itself, and then opens a sequence of its own,
  // here a swallowed cursor key.
  EXPECT_EQ(decode(decoder, "\x1b\x1b[A"), "\x1b");
  EXPECT_EQ(decode(decoder, "\x1b\x1b"), "\x1b");
  decoder.idle(Millis{100});
  EXPECT_EQ(decode(decoder, ""), "\x1b");
}

TEST(KeyDecoder, UnfinishedSequencesAreDropped) {
  KeyDecoder decoder;
  EXPECT_EQ(decode(decoder, "\x1b[1;"), "");
  // An unfinished sequence that times out gives no keys at all, not even its ESC, unlike a lone
  // ESC.
  decoder.idle(Millis{100});
  EXPECT_EQ(decode(decoder, "q", Millis{100}), "q");
  EXPECT_EQ(decode(decoder, "\x1b[1\r", Millis{200}), "\r");  // a control cannot be in one
}

TEST(RawMode, EntersRawModeAndRestoresTheTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  {
    RawMode raw;
    ASSERT_TRUE(raw.enter(slave));
    termios now{};
    ASSERT_EQ(::tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | INLCR | IXON), 0u);
    // A minimum of 0 lets a read return without a key, where the caller's line wants a minimum of
    // 1.
    EXPECT_EQ(now.c_cc[VMIN], 0);
    raw.leave();
    ASSERT_EQ(::tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    // Entered again and not left, so that the destructor has to give the modes back.
    ASSERT_TRUE(raw.enter(slave));
  }  // and on leaving scope
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  RawMode not_a_terminal;
  EXPECT_FALSE(not_a_terminal.enter(-1));
  ::close(slave);
  ::close(master);
}

TEST(TerminalConsole, StdioModeHasNoKeyboard) {
  FakeClock clock;
  TerminalConsole console{clock};
  console.attach(ConsoleMode::stdio);
  EXPECT_EQ(console.mode(), ConsoleMode::stdio);
  EXPECT_EQ(console.input_fd(), -1);
  EXPECT_FALSE(console.key_waiting());
  EXPECT_EQ(console.read_key(), 0);
  // A second restore must do no harm.
  console.restore();
  console.restore();
}

TEST(TerminalConsole, BeforeTheLineNoticesGoToStandardError) {
  FakeClock clock;
  TerminalConsole console{clock};
  EXPECT_EQ(console.mode(), ConsoleMode::before_line);
  ::testing::internal::CaptureStderr();
  console.notice("The INFO.* file was ** NOT ** found!!!");
  // The notice is turned from code page 437 into UTF-8 and ended with a newline.
  console.notice("\xDA\xC4\xBF");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The INFO.* file was ** NOT ** found!!!\n┌─┐\n");
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

TEST(SameTerminal, TellsTheSameDeviceFromAnother) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  std::string slave = ::ptsname(master);
  // Two opens of one path give different descriptor numbers, so the match has to come from the
  // device behind them.
  int a = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  int b = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  int null = ::open("/dev/null", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(same_terminal(a, b));
  EXPECT_FALSE(same_terminal(a, null));
  EXPECT_FALSE(same_terminal(a, -1));
  ::close(a);
  ::close(b);
  ::close(null);
  ::close(master);
}

}  // namespace
}  // namespace vel
