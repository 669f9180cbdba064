// The line's layers: telnet and UTF-8 as byte translators, and the driver that puts them in
// front of a line.
#include "serial/line_filter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.hpp"
#include "support/scripted_driver.hpp"

namespace vel {
namespace {

using namespace std::string_literals;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr int ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, NOP = 241, GA = 249;

struct DecodeCase {
  const char* what;
  std::string from_client;
  std::string to_program;
  std::string answer;
};

TEST(TelnetFilterTest, ReadsTheClientsBytes) {
  const DecodeCase cases[] = {
      {"plain keys", "abc", "abc", ""},
      {"IAC IAC is one FFh", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 0xFF, 'b'}), ""},
      {"CR LF is one CR", "a\r\nb", "a\rb", ""},
      {"CR NUL is one CR", "a\r"s + '\0' + "b", "a\rb", ""},
      {"CR CR is two", "\r\r\n", "\r\r", ""},
      {"a lone LF stays", "\nx", "\nx", ""},
      {"a NUL not after CR stays", "\0x"s, "\0x"s, ""},
      {"NOP and GA vanish", bytes({'a', IAC, NOP, IAC, GA, 'b'}), "ab", ""},
      {"window size subnegotiation vanishes",
       bytes({'a', IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE, 'b'}), "ab", ""},
      {"FFh inside a subnegotiation does not end it",
       bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 25, IAC, SE, 'z'}), "z", ""},
      {"the client's offers are refused", bytes({IAC, WILL, NAWS, IAC, WILL, TTYPE, 'k'}), "k",
       bytes({IAC, DONT, NAWS, IAC, DONT, TTYPE})},
      {"an offer repeated is refused once", bytes({IAC, WILL, NAWS, IAC, WILL, NAWS}), "",
       bytes({IAC, DONT, NAWS})},
      {"DO for what was offered is the agreement", bytes({IAC, DO, ECHO, IAC, DO, SGA}), "", ""},
      {"DO for anything else is refused once", bytes({IAC, DO, TTYPE, IAC, DO, TTYPE}), "",
       bytes({IAC, WONT, TTYPE})},
      {"DONT ECHO is acknowledged once", bytes({IAC, DONT, ECHO, IAC, DONT, ECHO}), "",
       bytes({IAC, WONT, ECHO})},
      {"WONT needs no answer", bytes({IAC, WONT, NAWS, 'q'}), "q", ""},
      {"CR then a command then LF", bytes({'\r', IAC, NOP, '\n'}), "\r\n", ""},
  };
  for (const auto& c : cases) {
    TelnetFilter filter;
    std::string opening;
    filter.opening(opening);
    std::string to_program, answer;
    for (char b : c.from_client) filter.decode(static_cast<std::uint8_t>(b), to_program, answer);
    EXPECT_EQ(to_program, c.to_program) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
  }
}

TEST(TelnetFilterTest, OffersEchoAndSuppressGoAheadAndDoublesFFh) {
  TelnetFilter filter;
  std::string out;
  filter.opening(out);
  EXPECT_EQ(out, bytes({IAC, WILL, ECHO, IAC, WILL, SGA}));
  const std::pair<int, std::string> cases[] = {
      {'A', "A"}, {0xFF, bytes({IAC, IAC})}, {0xFE, bytes({0xFE})}, {'\r', "\r"}, {0, "\0"s}};
  for (const auto& [program, line] : cases) {
    std::string sent;
    filter.encode(static_cast<std::uint8_t>(program), sent);
    EXPECT_EQ(sent, line) << program;
  }
}

TEST(Utf8FilterTest, SendsCodePage437AsUnicodeAndTheRestAsIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xDA\xC4\xBF", "┌─┐"},
      {"\xB3 \xC0\xD9", "│ └┘"},
      {"\x10", "\x10"},  // controls are the terminal's, not glyphs
      {"\x1b[1;36mHi\x1b[0m", "\x1b[1;36mHi\x1b[0m"},
      {"\xAF\xFE\xFF", "»■\xC2\xA0"},
  };
  for (const auto& [program, line] : cases) {
    Utf8Filter filter;
    std::string sent;
    for (char c : program) filter.encode(static_cast<std::uint8_t>(c), sent);
    EXPECT_EQ(sent, line) << program;
    std::string received, answer;
    for (char c : program) filter.decode(static_cast<std::uint8_t>(c), received, answer);
    EXPECT_EQ(received, program);
    EXPECT_EQ(answer, "");
  }
}

class FilteredDriverTest : public ::testing::Test {
 protected:
  FakeClock clock;
  test::ScriptedLine line{clock};

  std::unique_ptr<PortDriver> telnet_over_line() {
    return std::make_unique<FilteredDriver>(std::make_unique<test::ScriptedDriver>(line),
                                            std::make_unique<TelnetFilter>());
  }
};

TEST_F(FilteredDriverTest, OffersAtOpenAnswersAndHidesNegotiation) {
  Port port;
  port.select(telnet_over_line());
  ASSERT_TRUE(port.open(0, 64, 64));
  port.flush();
  EXPECT_EQ(line.sent, bytes({IAC, WILL, ECHO, IAC, WILL, SGA}));

  line.sent.clear();
  line.incoming(bytes({IAC, DO, ECHO, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}));
  EXPECT_FALSE(port.char_ready()) << "negotiation alone is no key";
  port.flush();
  EXPECT_EQ(line.sent, bytes({IAC, DONT, NAWS}));

  line.incoming("y\r\n");
  ASSERT_TRUE(port.char_ready());
  EXPECT_EQ(port.receive(), 'y');
  EXPECT_EQ(port.receive(), '\r');
  EXPECT_FALSE(port.char_ready()) << "the LF after CR is no second key";

  line.sent.clear();
  port.send(0xFF);
  port.send('x');
  port.flush();
  EXPECT_EQ(line.sent, bytes({IAC, IAC, 'x'}));
}

TEST_F(FilteredDriverTest, UnicodeOverTelnetStacks) {
  Port port;
  port.select(std::make_unique<FilteredDriver>(telnet_over_line(), std::make_unique<Utf8Filter>()));
  ASSERT_TRUE(port.open(0, 64, 64));
  line.sent.clear();
  port.send(0xC4);
  port.send('-');
  port.flush();
  EXPECT_EQ(line.sent, "─-");
}

}  // namespace
}  // namespace vel
