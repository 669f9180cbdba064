// The line's layers: telnet and UTF-8 as byte translators, and the driver that puts them in
// front of a line.
#include "serial/line_filter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_driver.hpp"

namespace vel {
namespace {

using namespace std::string_literals;

// Takes ints so that codes above 127 can be listed without a narrowing error. The string keeps its
// length, so zero bytes inside it survive.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Telnet's command bytes. IAC comes before each command, and SB and SE enclose a subnegotiation.
constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
// The first four are options, named after WILL, WONT, DO or DONT; NOP and GA are commands that
// stand alone after IAC.
constexpr int ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, NOP = 241, GA = 249;

// One exchange: what the client sends, what is left of it for the program, and what the filter
// sends back to the client.
struct DecodeCase {
  const char* what;
  std::string from_client;
  std::string to_program;
  std::string answer;
};

// Each case starts just after the opening, in which the filter has offered ECHO and SGA and asked
// for TTYPE. That decides which requests need an answer: DO ECHO merely agrees to the offer, while
// DO TTYPE asks for something new and is refused.
TEST(TelnetFilterTest, ReadsTheClientsBytes) {
  // An answer is due only when a request changes something or must be refused. Take DONT ECHO,
  // DONT SGA, DO ECHO: the first two turn down the opening's offers and get silence, the third is
  // a fresh request and gets WILL ECHO. In the answers, the 1 after TTYPE asks the client to send
  // its type.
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
      {"the client's offers are refused, but its terminal type is asked for",
       bytes({IAC, WILL, NAWS, IAC, WILL, TTYPE, 'k'}), "k",
       bytes({IAC, DONT, NAWS, IAC, SB, TTYPE, 1, IAC, SE})},
      {"the terminal type is asked for once", bytes({IAC, WILL, TTYPE, IAC, WILL, TTYPE}), "",
       bytes({IAC, SB, TTYPE, 1, IAC, SE})},
      {"an offer repeated is refused once", bytes({IAC, WILL, NAWS, IAC, WILL, NAWS}), "",
       bytes({IAC, DONT, NAWS})},
      {"DO for what was offered is the agreement", bytes({IAC, DO, ECHO, IAC, DO, SGA}), "", ""},
      {"DO for anything else is refused once", bytes({IAC, DO, TTYPE, IAC, DO, TTYPE}), "",
       bytes({IAC, WONT, TTYPE})},
      {"DONT ECHO once it is on is acknowledged once",
       bytes({IAC, DO, ECHO, IAC, DONT, ECHO, IAC, DONT, ECHO}), "", bytes({IAC, WONT, ECHO})},
      {"DO ECHO after DONT ECHO turns it on again",
       bytes({IAC,  DO,  ECHO, IAC,  DO,  SGA,  IAC, DONT, ECHO, IAC, DO,
              ECHO, IAC, DO,   ECHO, IAC, DONT, SGA, IAC,  DO,   SGA}),
       "", bytes({IAC, WONT, ECHO, IAC, WILL, ECHO, IAC, WONT, SGA, IAC, WILL, SGA})},
      {"DONT in answer to the offer is a refusal, which needs no answer",
       bytes({IAC, DONT, ECHO, IAC, DONT, SGA, IAC, DO, ECHO}), "", bytes({IAC, WILL, ECHO})},
      {"WONT in answer to DO TERMINAL-TYPE needs no answer, a later offer is taken",
       bytes({IAC, WONT, TTYPE, IAC, WILL, TTYPE}), "",
       bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE})},
      {"WONT TERMINAL-TYPE once it is on is acknowledged",
       bytes({IAC, WILL, TTYPE, IAC, WONT, TTYPE, IAC, WONT, TTYPE}), "",
       bytes({IAC, SB, TTYPE, 1, IAC, SE, IAC, DONT, TTYPE})},
      {"only IAC SE ends a subnegotiation",
       bytes({IAC, SB, TTYPE, 'S', 'Q', IAC, SB, NAWS, 'B', 'S', IAC, SE, 'x', IAC, SE}), "x", ""},
      {"an undoubled FFh inside a subnegotiation is dropped",
       bytes({IAC, SB, NAWS, 0, IAC, 0, 'S', IAC, SE}), "", ""},
      {"a subnegotiation far too long is dropped whole",
       bytes({IAC, SB, NAWS}) + std::string(10000, 'B') + bytes({IAC, SE, 'k'}), "k", ""},
      {"WONT needs no answer", bytes({IAC, WONT, NAWS, 'q'}), "q", ""},
      {"CR then a command then LF", bytes({'\r', IAC, NOP, '\n'}), "\r\n", ""},
  };
  for (const auto& c : cases) {
    TelnetFilter filter;
    std::string opening;
    // The opening goes to a string of its own, so that the answer holds only replies. It must come
    // before the first decode, as the cases rest on the offers it makes.
    filter.opening(opening);
    std::string to_program, answer;
    // The filter sees one byte per call and must remember by itself where it stands in a command,
    // a subnegotiation or a CR LF pair.
    for (char b : c.from_client) filter.decode(static_cast<std::uint8_t>(b), to_program, answer);
    EXPECT_EQ(to_program, c.to_program) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
  }
}

TEST(TelnetFilterTest, OffersEchoAndSuppressGoAheadAndDoublesFFh) {
  TelnetFilter filter;
  std::string out;
  filter.opening(out);
  EXPECT_EQ(out, bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, TTYPE}));
  // FFh must be doubled because a single one would begin a command at the client. FEh, just below
  // it, shows that no other high byte is doubled.
  const std::pair<int, std::string> cases[] = {
      {'A', "A"}, {0xFF, bytes({IAC, IAC})}, {0xFE, bytes({0xFE})}, {'\r', "\r"}, {0, "\0"s}};
  for (const auto& [program, line] : cases) {
    std::string sent;
    filter.encode(static_cast<std::uint8_t>(program), sent);
    EXPECT_EQ(sent, line) << program;
  }
}

TEST(Utf8FilterTest, SendsCodePage437AsUnicodeAndTheRestAsIs) {
  // Each pair is read both ways, so it may only hold characters that survive the round trip. For
  // example C4h is U+2500 and goes out as E2 94 80; FFh is the no-break space and goes out as C2
  // A0.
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
    // The line's bytes go back through the same filter, several of them making one character for
    // the program.
    for (char c : line) filter.decode(static_cast<std::uint8_t>(c), received, answer);
    EXPECT_EQ(received, program) << "typed, the same characters come back";
    EXPECT_EQ(answer, "");
  }
}

TEST(Utf8FilterTest, TypedCharactersBecomeCodePage437AndTheRestIsDropped) {
  // Broken input costs only its own bytes, and the next plain character must still arrive. In C3
  // "x" the C3 waits for a continuation byte, "x" is none, so C3 is dropped and "x" kept. C0 AF
  // would spell "/" in more bytes than it needs, and such forms are refused.
  const DecodeCase cases[] = {
      {"é is 82h", "caf\xC3\xA9", "caf\x82", ""},
      {"box lines and blocks", "╔═╗█▓½", "\xC9\xCD\xBB\xDB\xB2\xAB", ""},
      {"the euro sign is not in code page 437", "a€b", "ab", ""},
      {"neither is a character beyond the BMP",
       "a\xF0\x9F\x98\x80"
       "b",
       "ab", ""},
      {"a sequence cut short by a plain byte", "\xC3x\xE2\x82y", "xy", ""},
      {"a stray continuation byte", "\x80\xBFz", "z", ""},
      {"an overlong form", "\xC0\xAF\xE0\x80\xAFz", "z", ""},
      {"a UTF-16 surrogate", "\xED\xA0\x80z", "z", ""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5\x80z", "z", ""},
      {"an escape sequence passes", "\x1b[A", "\x1b[A", ""},
  };
  for (const auto& c : cases) {
    Utf8Filter filter;
    std::string to_program, answer;
    for (char b : c.from_client) filter.decode(static_cast<std::uint8_t>(b), to_program, answer);
    EXPECT_EQ(to_program, c.to_program) << c.what;
  }
}

TEST(TelnetFilterTest, TheReportedTerminalTypeChoosesHowTheScreenIsCleared) {
  struct Case {
    std::string reply;  // the client's answer to DO TERMINAL-TYPE
    TerminalKind kind;
  };
  // The client agrees to tell its type, then tells it; the 0 after TTYPE marks the name that
  // follows as the reply.
  auto type_is = [](const std::string& name) {
    return bytes({IAC, WILL, TTYPE, IAC, SB, TTYPE, 0}) + name + bytes({IAC, SE});
  };
  // Case does not matter, and a known name may carry a suffix after a dash, as in xterm-256color.
  // It must not simply run on: xtermish is no xterm. An unknown name, or a refusal to tell one,
  // leaves the bbs way of clearing.
  const Case cases[] = {
      {type_is("XTERM"), TerminalKind::vt},
      {type_is("xterm-256color"), TerminalKind::vt},
      {type_is("VT100"), TerminalKind::vt},
      {type_is("vt220"), TerminalKind::vt},
      {type_is("LINUX"), TerminalKind::vt},
      {type_is("screen.xterm-256color"), TerminalKind::vt},
      {type_is("tmux-256color"), TerminalKind::vt},
      {type_is("putty"), TerminalKind::vt},
      {type_is("rxvt-unicode-256color"), TerminalKind::vt},
      {type_is("ANSI"), TerminalKind::bbs},
      {type_is("ansi-bbs"), TerminalKind::bbs},
      {type_is("syncterm"), TerminalKind::bbs},
      {type_is("PCANSI"), TerminalKind::bbs},
      {type_is("UNKNOWN"), TerminalKind::bbs},
      {type_is("xtermish"), TerminalKind::bbs},
      {type_is("xterm" + bytes({IAC, IAC})), TerminalKind::bbs},  // FFh is part of the name
      {bytes({IAC, WONT, TTYPE}), TerminalKind::bbs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    TelnetFilter filter;
    std::string out, to_program;
    filter.opening(out);
    // The filter is settling from the opening until the client has told its type or refused to.
    EXPECT_TRUE(filter.settling());
    for (char b : c.reply) filter.decode(static_cast<std::uint8_t>(b), to_program, out);
    EXPECT_FALSE(filter.settling());
    EXPECT_EQ(filter.terminal(), c.kind);
    std::string sent;
    // Only the form feed depends on the terminal: vt gets the clear sequence, bbs the byte itself.
    // The newline below must be the same for both.
    filter.encode(0x0C, sent);
    EXPECT_EQ(sent, c.kind == TerminalKind::vt ? std::string(vt_clear) : "\f");
    sent.clear();
    filter.encode('\n', sent);
    EXPECT_EQ(sent, "\n");
  }
}

TEST(VtFilterTest, ClearsWithTheVtSequenceAndPassesEveryOtherByte) {
  VtFilter filter;
  std::string sent, received, answer;
  // All 256 values go through one filter in a row, so a byte that upset the handling of a later
  // one would show as well.
  for (int c = 0; c < 256; ++c) filter.encode(static_cast<std::uint8_t>(c), sent);
  std::string want;
  for (int c = 0; c < 256; ++c) {
    if (c == 0x0C) {
      want += "\x1b[H\x1b[2J";
    } else {
      want += static_cast<char>(c);
    }
  }
  EXPECT_EQ(sent, want);
  // Only the outgoing direction translates: a form feed typed by the caller reaches the program as
  // it is.
  filter.decode(0x0C, received, answer);
  EXPECT_EQ(received, "\f");
}

LineSetup small_line() {
  LineSetup line;
  line.receive_buffer = 64;
  line.transmit_buffer = 64;
  return line;
}

// A scripted line under a hand-driven clock. The clock is declared first because the line is built
// with it, and members are made in the order they are declared.
class FilteredDriverTest : public ::testing::Test {
 protected:
  FakeClock clock;
  test::ScriptedLine line{clock};

  // The filtering driver owns both the driver below it and the filter, while the line stays with
  // the fixture, so a test can still read what was sent after the port has taken the driver.
  std::unique_ptr<PortDriver> telnet_over_line() {
    return std::make_unique<FilteredDriver>(std::make_unique<test::ScriptedDriver>(line),
                                            std::make_unique<TelnetFilter>());
  }
};

TEST_F(FilteredDriverTest, OffersAtOpenAnswersAndHidesNegotiation) {
  Port port;
  port.select(telnet_over_line());
  ASSERT_EQ(port.open(small_line()), 0);
  port.flush_within(Millis::max());
  EXPECT_EQ(line.sent, bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, TTYPE}));

  line.sent.clear();
  // Three things at once: DO ECHO agrees to the offer, WILL NAWS is an offer to refuse, and the
  // window size is dropped. Only the refusal may go out.
  line.incoming(bytes({IAC, DO, ECHO, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}));
  EXPECT_FALSE(port.char_ready()) << "negotiation alone is no key";
  port.flush_within(Millis::max());
  EXPECT_EQ(line.sent, bytes({IAC, DONT, NAWS}));

  // The CR is handed over at once, without waiting to see what follows; the LF is swallowed when
  // it comes.
  line.incoming("y\r\n");
  ASSERT_TRUE(port.char_ready());
  EXPECT_EQ(port.receive().byte, 'y');
  EXPECT_EQ(port.receive().byte, '\r');
  EXPECT_FALSE(port.char_ready()) << "the LF after CR is no second key";

  line.sent.clear();
  port.send(0xFF);
  port.send('x');
  port.flush_within(Millis::max());
  // The doubling happens between port and line: the program sent two bytes, the line carries
  // three.
  EXPECT_EQ(line.sent, bytes({IAC, IAC, 'x'}));
}

// The subnegotiations that once ended early, in one read and byte by byte: the only key is the
// byte that stands after the first IAC SE.
TEST_F(FilteredDriverTest, NothingInsideASubnegotiationBecomesAKey) {
  const std::pair<std::string, std::string> cases[] = {
      {bytes({IAC, SB, TTYPE, 'S', 'Q', IAC, SB, NAWS, 'B', 'S', IAC, SE, 'x', IAC, SE}), "x"},
      {bytes({IAC, SB, NAWS, 0, 255, 0, 'S', IAC, SE}), ""},
  };
  for (const auto& [from_client, keys] : cases) {
    // The result must not depend on how the bytes are grouped on arrival, so each case also comes
    // with 10 ms between bytes.
    for (bool split : {false, true}) {
      SCOPED_TRACE(split ? "byte by byte" : "in one read");
      Port port;
      port.select(telnet_over_line());
      ASSERT_EQ(port.open(small_line()), 0);
      if (split) {
        for (char b : from_client) {
          clock.advance(Millis{10});
          line.incoming(std::string(1, b), clock.now());
        }
      } else {
        line.incoming(from_client, clock.now());
      }
      std::string received;
      // A hundred steps of 10 ms give the port a full second to hand over all it will, so a stray
      // key that came late would be caught too.
      for (int i = 0; i < 100; ++i) {
        clock.advance(Millis{10});
        while (port.char_ready()) received += static_cast<char>(port.receive().byte);
      }
      EXPECT_EQ(received, keys);
    }
  }
}

TEST_F(FilteredDriverTest, UnicodeOverTelnetStacks) {
  Port port;
  // The order of the layers matters: UTF-8 sits next to the program and telnet next to the line,
  // so that telnet sees the bytes that really go out.
  port.select(std::make_unique<FilteredDriver>(telnet_over_line(), std::make_unique<Utf8Filter>()));
  ASSERT_EQ(port.open(small_line()), 0);
  line.sent.clear();
  port.send(0xC4);
  port.send('-');
  port.flush_within(Millis::max());
  // C4h leaves the UTF-8 layer as E2 94 80. None of these is FFh, so telnet passes them unchanged,
  // and so it does the dash.
  EXPECT_EQ(line.sent, "─-");
}

// --- a client that sends requests and reads nothing --------------------------------------------

std::string toggles(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    // Each of the four commands reverses what is in force, so none can be skipped as a repeat and
    // each calls for an answer of three bytes. A round asks for 12 bytes of answers and ends with
    // both options on again.
    out += bytes({IAC, DONT, ECHO, IAC, DO, ECHO, IAC, DONT, SGA, IAC, DO, SGA});
  }
  return out;
}

// The filter after its opening and the client's agreement to it, the terminal type told.
struct Agreed {
  TelnetFilter filter;
  std::string waiting, to_program;
  Agreed() {
    filter.opening(waiting);
    feed(bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, TTYPE}) +
         bytes({IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE}));
    // The opening and the request for the type are dropped, so from here on the string holds only
    // answers to what a test feeds.
    waiting.clear();
  }
  // Answers are added to those already waiting and never taken away, as on a line whose client
  // reads nothing. A test plays the client's reading by clearing the string.
  void feed(const std::string& from_client) {
    for (char b : from_client) filter.decode(static_cast<std::uint8_t>(b), to_program, waiting);
  }
};

TEST(TelnetFilterTest, ARequestForWhatIsInForceGetsNoAnswer) {
  for (int option = 0; option < 256; ++option) {
    SCOPED_TRACE(option);
    Agreed a;
    auto o = static_cast<char>(option);
    // After the agreement, ECHO and SGA are on at the filter's side and TTYPE at the client's;
    // every other option is off at both.
    bool ours = option == ECHO || option == SGA;
    bool his = option == TTYPE;
    // Asks for exactly the state that holds, for both sides. For ECHO that is DO, as it is on
    // here, then WONT, as it is off at the client: FF FD 01 FF FC 01. For an unused option it is
    // DONT and WONT.
    std::string in_force = std::string{'\xFF', ours ? '\xFD' : '\xFE', o} +
                           std::string{'\xFF', his ? '\xFB' : '\xFC', o};
    // Sent twice, so that neither the first request nor its repeat may draw an answer. Answering
    // such requests could set two ends replying to each other without end.
    a.feed(in_force + in_force);
    EXPECT_EQ(a.waiting, "");
    EXPECT_EQ(a.filter.ours_on(static_cast<std::uint8_t>(option)), ours);
  }
}

TEST(TelnetFilterTest, AnswersWaitingStayWithinTheirBound) {
  Agreed a;
  // 40000 requests would make 120000 bytes of answers if nothing held them back.
  a.feed(toggles(10000));
  const std::size_t bound = TelnetFilter::max_waiting_answers;
  EXPECT_LE(a.waiting.size(), bound);
  // One round of toggles is worth 12 bytes, so the gap left below the bound must be smaller than a
  // round.
  EXPECT_GT(a.waiting.size(), bound - 12) << "answered up to the bound";
  // Each toggle answered in turn, whole commands only.
  const std::string answers =
      bytes({IAC, WONT, ECHO, IAC, WILL, ECHO, IAC, WONT, SGA, IAC, WILL, SGA});
  ASSERT_EQ(a.waiting.size() % 3, 0u);
  for (std::size_t i = 0; i < a.waiting.size(); i += 3) {
    // The answers repeat every 12 bytes. At i = 15 the remainder is 3, so IAC WILL ECHO is due.
    EXPECT_EQ(a.waiting.substr(i, 3), answers.substr(i % answers.size(), 3)) << i;
  }

  // Past the bound: a demand to stop is obeyed, unanswered; a request to start is dropped and
  // changes nothing; neither adds to what waits.
  const std::string full = a.waiting;
  a.feed(bytes({IAC, DONT, ECHO}));
  EXPECT_FALSE(a.filter.ours_on(ECHO));
  a.feed(bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, NAWS, IAC, DO, NAWS}));
  // DO ECHO would have to be answered with WILL ECHO. With no room for that, the option has to
  // stay off, or the client would not know that it is on.
  EXPECT_FALSE(a.filter.ours_on(ECHO));
  EXPECT_EQ(a.waiting, full);
  EXPECT_EQ(a.to_program, "");

  // Once the line has taken them, requests are answered again, as they come.
  a.waiting.clear();
  a.feed(bytes({IAC, DO, ECHO, IAC, DO, ECHO, IAC, WILL, NAWS}));
  EXPECT_TRUE(a.filter.ours_on(ECHO));
  // The first DO ECHO is answered and the second is then already in force. The WILL NAWS dropped
  // above did not count as refused, so this one still gets its DONT.
  EXPECT_EQ(a.waiting, bytes({IAC, WILL, ECHO, IAC, DONT, NAWS}));
}

}  // namespace
}  // namespace vel
