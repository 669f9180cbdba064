// The caller's keys: what the common terminals send for their arrows, function and editing keys
// is never a key, at no kind of prompt; a lone ESC still is, after the timeout; DEL edits as
// Backspace does; CR, a lone LF, CR LF, CR NUL and LF CR are each one Enter.
#include "serial/caller_keys.hpp"

#include <gtest/gtest.h>

#include "attractions/booth_entries.hpp"
#include "shell/helpers.hpp"
#include "support/booth_fixture.hpp"
#include "support/door_access.hpp"

namespace vel {
namespace {

constexpr Millis ms(int n) {
  return Millis{n};
}

struct Sequence {
  const char* terminal;
  const char* key;
  const char* bytes;
};

// What the terminals send, from their documentation and terminfo entries.
constexpr Sequence sequences[] = {
    {"xterm", "Up", "\x1b[A"},
    {"xterm", "Down", "\x1b[B"},
    {"xterm", "Right", "\x1b[C"},
    {"xterm", "Left", "\x1b[D"},
    {"xterm", "Home", "\x1b[H"},
    {"xterm", "End", "\x1b[F"},
    {"xterm", "Up, application mode", "\x1bOA"},
    {"xterm", "Left, application mode", "\x1bOD"},
    {"xterm", "Home, application mode", "\x1bOH"},
    {"xterm", "End, application mode", "\x1bOF"},
    {"xterm", "F1", "\x1bOP"},
    {"xterm", "F2", "\x1bOQ"},
    {"xterm", "F3", "\x1bOR"},
    {"xterm", "F4", "\x1bOS"},
    {"xterm", "F5", "\x1b[15~"},
    {"xterm", "F6", "\x1b[17~"},
    {"xterm", "F7", "\x1b[18~"},
    {"xterm", "F8", "\x1b[19~"},
    {"xterm", "F9", "\x1b[20~"},
    {"xterm", "F10", "\x1b[21~"},
    {"xterm", "F11", "\x1b[23~"},
    {"xterm", "F12", "\x1b[24~"},
    {"xterm", "Insert", "\x1b[2~"},
    {"xterm", "Delete", "\x1b[3~"},
    {"xterm", "PgUp", "\x1b[5~"},
    {"xterm", "PgDn", "\x1b[6~"},
    {"xterm", "Ctrl-Up", "\x1b[1;5A"},
    {"xterm", "Shift-F1", "\x1b[1;2P"},
    {"xterm", "Ctrl-F5", "\x1b[15;5~"},
    {"xterm", "Shift-F1, old form", "\x1bO2P"},
    {"VT220", "Find", "\x1b[1~"},
    {"VT220", "Insert Here", "\x1b[2~"},
    {"VT220", "Remove", "\x1b[3~"},
    {"VT220", "Select", "\x1b[4~"},
    {"VT220", "Prev Screen", "\x1b[5~"},
    {"VT220", "Next Screen", "\x1b[6~"},
    {"VT220", "PF1", "\x1bOP"},
    {"VT220", "F6", "\x1b[17~"},
    {"VT220", "F11", "\x1b[23~"},
    {"VT220", "F12", "\x1b[24~"},
    {"Linux console", "F1", "\x1b[[A"},
    {"Linux console", "F2", "\x1b[[B"},
    {"Linux console", "F3", "\x1b[[C"},
    {"Linux console", "F4", "\x1b[[D"},
    {"Linux console", "F5", "\x1b[[E"},
    {"Linux console", "F6", "\x1b[17~"},
    {"Linux console", "F12", "\x1b[24~"},
    {"Linux console", "Home", "\x1b[1~"},
    {"Linux console", "End", "\x1b[4~"},
    {"Linux console", "Insert", "\x1b[2~"},
    {"Linux console", "Delete", "\x1b[3~"},
    {"Linux console", "PgUp", "\x1b[5~"},
    {"Linux console", "PgDn", "\x1b[6~"},
    {"Linux console", "Down", "\x1b[B"},
    {"PuTTY", "F1", "\x1b[11~"},
    {"PuTTY", "F2", "\x1b[12~"},
    {"PuTTY", "F3", "\x1b[13~"},
    {"PuTTY", "F4", "\x1b[14~"},
    {"PuTTY", "F5", "\x1b[15~"},
    {"PuTTY", "F10", "\x1b[21~"},
    {"PuTTY", "F12", "\x1b[24~"},
    {"PuTTY", "Home", "\x1b[1~"},
    {"PuTTY", "End", "\x1b[4~"},
    {"PuTTY", "Up", "\x1b[A"},
    {"PuTTY", "Right, application mode", "\x1bOC"},
    {"PuTTY", "F1, SCO keys", "\x1b[M"},
    {"PuTTY", "F12, SCO keys", "\x1b[X"},
    {"rxvt", "Shift-Insert", "\x1b[2$"},
    {"rxvt", "Ctrl-F1", "\x1b[11^"},
    {"rxvt", "Shift-Up", "\x1b[a"},
    {"rxvt", "Ctrl-Up", "\x1bOa"},
    {"ANSI-BBS", "Up", "\x1b[A"},
    {"ANSI-BBS", "Down", "\x1b[B"},
    {"ANSI-BBS", "Right", "\x1b[C"},
    {"ANSI-BBS", "Left", "\x1b[D"},
    {"ANSI-BBS", "Home", "\x1b[H"},
    {"ANSI-BBS", "End", "\x1b[K"},
    {"ANSI-BBS", "Insert", "\x1b[@"},
    {"ANSI-BBS", "PgUp", "\x1b[V"},
    {"ANSI-BBS", "PgDn", "\x1b[U"},
    {"ANSI-BBS", "F1", "\x1bOP"},
    {"ANSI-BBS", "F5", "\x1bOt"},
};

std::string name(const Sequence& s) {
  return std::string(s.terminal) + " " + s.key;
}

// Every key the decoder gives for `bytes` fed `gap` apart, then left idle for a long while.
std::string keys_of(const std::string& bytes, Millis gap = ms(0)) {
  CallerKeys decoder;
  Millis at{1000};
  std::string keys;
  for (char b : bytes) {
    decoder.feed(static_cast<std::uint8_t>(b), at);
    at += gap;
    while (auto k = decoder.take()) keys += static_cast<char>(*k);
  }
  decoder.idle(at + ms(10000));
  while (auto k = decoder.take()) keys += static_cast<char>(*k);
  return keys;
}

TEST(CallerKeysTest, NoSequenceOfTheCommonTerminalsIsAKey) {
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(name(s));
    EXPECT_EQ(keys_of(s.bytes), "");
    EXPECT_EQ(keys_of(s.bytes, ms(20)), "") << "split into bytes a little apart";
    EXPECT_EQ(keys_of(std::string("a") + s.bytes + "b" + s.bytes + s.bytes + "\r"), "ab\r");
  }
}

// How long a caller's ESC waits for the rest of a sequence: a quarter of a second, so that a
// sequence split by a slow link stays whole and a player's ESC still answers at once. Stated
// here on its own, so that a change to the decoder's wait is seen.
constexpr Millis caller_esc_wait{250};

TEST(CallerKeysTest, ALoneEscIsTheKeyOnceTheTimeoutHasPassed) {
  CallerKeys decoder;
  decoder.feed(0x1B, ms(1000));
  EXPECT_FALSE(decoder.has_key());
  EXPECT_EQ(decoder.deadline(), ms(1000) + caller_esc_wait);
  decoder.idle(ms(1000) + caller_esc_wait - ms(1));
  EXPECT_FALSE(decoder.has_key()) << "still waiting for the rest of a sequence";
  decoder.idle(ms(1000) + caller_esc_wait);
  EXPECT_EQ(decoder.take(), 0x1B);
  EXPECT_FALSE(decoder.deadline());

  // A byte after the timeout was typed on its own.
  EXPECT_EQ(keys_of("\x1b[", caller_esc_wait), "\x1b[");
  // ESC ESC: the first is the key at once, the second waits.
  EXPECT_EQ(keys_of("\x1b\x1b"), "\x1b\x1b");
  // ESC and a control: the ESC key, then the control.
  EXPECT_EQ(keys_of("\x1b\r"), "\x1b\r");
  // ESC and a letter together: both keys, the letter never lost.
  EXPECT_EQ(keys_of("\x1b"
                    "b"),
            "\x1b"
            "b");
}

TEST(CallerKeysTest, AnUnfinishedSequenceIsDroppedWhole) {
  // Cut off by a control, which is read afresh.
  EXPECT_EQ(keys_of("\x1b[1\r"), "\r");
  EXPECT_EQ(keys_of("\x1b[1;\x1b[Bx"), "x");
  // Left unfinished past the timeout: what comes later is typed on its own.
  CallerKeys decoder;
  for (char b : std::string("\x1b[1")) decoder.feed(static_cast<std::uint8_t>(b), ms(1000));
  decoder.idle(ms(1000) + caller_esc_wait);
  EXPECT_FALSE(decoder.has_key());
  EXPECT_FALSE(decoder.deadline());
  decoder.feed('5', ms(2000));
  EXPECT_EQ(decoder.take(), '5');
  // However long the parameters go on, they are no keys.
  EXPECT_EQ(keys_of("\x1b[" + std::string(5000, '1') + "~x"), "x");
}

TEST(CallerKeysTest, DelIsBackspaceAndTheEndOfLineIsOneEnter) {
  EXPECT_EQ(keys_of("ab\x7f"), "ab\b");
  EXPECT_EQ(keys_of("\r\n"), "\r");
  EXPECT_EQ(keys_of(std::string("\r\0", 2)), "\r");
  EXPECT_EQ(keys_of("\r\r\n\r"), "\r\r\r");
  EXPECT_EQ(keys_of("\n"), "\r") << "a lone LF is Enter";
  EXPECT_EQ(keys_of("\n\r"), "\r");
  EXPECT_EQ(keys_of("\n\n"), "\r\r");
  EXPECT_EQ(keys_of("\n\r\n"), "\r\r") << "LF CR is one Enter, the last LF another";
  EXPECT_EQ(keys_of("\r\n\n"), "\r\r");
  EXPECT_EQ(keys_of("\r\n\r"), "\r\r") << "CR LF is one Enter, the last CR another";
  EXPECT_EQ(keys_of("\rx\n"), "\rx\r");
  EXPECT_EQ(keys_of("\nx\r"), "\rx\r");
  EXPECT_EQ(keys_of("\r\x1b[A\n"), "\r\r") << "only right after the CR";
  EXPECT_EQ(keys_of("\n\x1b[A\r"), "\r\r") << "only right after the LF";
  EXPECT_EQ(keys_of("\x1b[1\nx"), "\rx") << "an LF cuts a sequence off and is Enter";
}

// The same sequences at the module's prompts, arriving as the caller types them.
class CallerPromptTest : public test::BoothTest {
 protected:
  void SetUp() override { begin(test::sample_player("Zed")); }
};

TEST_F(CallerPromptTest, NoSequenceMakesAChoiceGivesAnAnswerOrEntersACharacter) {
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(name(s));
    const std::string seq = s.bytes;

    // A menu: the mime's D, T and Q; Left (ESC [ D) must not donate. The menu is drawn once.
    h.line.sent.clear();
    type(seq + seq + "q");
    EXPECT_FALSE(play(mime_menu));
    EXPECT_EQ(h.line.sent.find("excited look"), std::string::npos);
    EXPECT_EQ(shown("Tear those stupid looking things off"), 1);

    // A yes or no question.
    type(seq + "n");
    EXPECT_EQ(choose_key(m, "YN"), 'N');

    // <MORE>: the key after the sequences is the one that answers it.
    type(seq + "xy" + seq);
    pause_more(m);
    EXPECT_EQ(h.door.get_key(), 'y');

    // A number typed at a line prompt: echoed and kept as typed, and nothing else.
    h.line.sent.clear();
    type("5" + seq + "0" + seq + "\r");
    EXPECT_EQ(h.door.read_line(), "50");
    EXPECT_EQ(h.line.sent, "50\r\n");

    // The chat: only the letter reaches the screens; a lone ESC, after a pause, ends it.
    h.line.sent.clear();
    h.console.fkey(2);
    h.line.incoming(seq + "a" + seq + "\x1b", h.clock.now() + ms(1));
    EXPECT_EQ(h.door.get_key(), key_after_chat);
    // The caller's colour, the letter, the ESC echoed, and the chat's end.
    std::string chat = h.line.sent;
    std::size_t yellow = chat.find("\x1b[1;33m");
    ASSERT_NE(yellow, std::string::npos) << chat;
    const std::string typed = "\x1b[1;33ma\x1b\x1b[0;37;40m";
    EXPECT_EQ(chat.substr(yellow, typed.size()), typed);
  }
}

TEST_F(CallerPromptTest, ALoneEscAnswersAPromptAfterTheTimeout) {
  Millis typed = h.clock.now();
  type("\x1b");
  EXPECT_EQ(h.door.get_key(), 0x1B);
  EXPECT_GE(h.clock.now() - typed, caller_esc_wait);
  EXPECT_LT(h.clock.now() - typed, caller_esc_wait + ms(100));
}

TEST_F(CallerPromptTest, AnArrowRearmsInactivityAsAnyByteFromTheCaller) {
  h.line.incoming("\x1b[A", Millis{170'000});
  h.line.incoming("x", Millis{340'000});
  EXPECT_EQ(h.door.get_key(), 'x');
}

// What one rubout key leaves, at the donation prompt or in the chat: the bytes the caller was
// sent and the local screen.
struct Seen {
  std::string sent;
  std::string screen;
  std::int16_t amount = 0;
};

// A visit of its own for each rubout key, so that the two can be compared.
class RuboutVisit : public test::BoothTest {
 public:
  void TestBody() override {}
  Seen donate(char rubout) {
    begin(test::sample_player("Zed"));
    h.door.player().set(player_field::gold, 1000);
    type(std::string("D 55") + rubout + "00\r ");
    EXPECT_FALSE(play(mime_menu));
    return Seen{h.line.sent, screen_text(), m.donation_amount()};
  }
  Seen chat(char rubout) {
    begin(test::sample_player("Zed"));
    h.console.fkey(2);
    h.line.incoming(std::string("abc") + rubout + "d", h.clock.now() + ms(1));
    h.console.fkey(10, h.clock.now() + ms(1000));
    EXPECT_THROW(h.door.get_key(), ProgramEnd);
    EXPECT_EQ(DoorAccess::chat(h.door).chat_word, "abd");
    return Seen{h.line.sent, screen_text()};
  }
};

TEST(CallerRuboutTest, DelEditsTheDonationAndTheChatExactlyAsBackspace) {
  RuboutVisit bs_donation, del_donation, bs_chat, del_chat;
  Seen with_bs = bs_donation.donate('\b');
  Seen with_del = del_donation.donate('\x7f');
  EXPECT_EQ(with_bs.amount, 500) << "55, a rubout and 00";
  EXPECT_EQ(with_del.amount, 500);
  EXPECT_EQ(with_del.sent, with_bs.sent);
  EXPECT_EQ(with_del.screen, with_bs.screen);

  Seen chat_bs = bs_chat.chat('\b');
  Seen chat_del = del_chat.chat('\x7f');
  EXPECT_NE(chat_bs.screen.find("\xAF"
                                "abd "),
            std::string::npos)
      << chat_bs.screen;
  EXPECT_EQ(chat_del.sent, chat_bs.sent);
  EXPECT_EQ(chat_del.screen, chat_bs.screen);
}

// Every form of Enter the terminals and clients send, at a line input and at <MORE>: the line
// ends once, with what was typed, and the key typed after it is the next one.
struct EnterForm {
  const char* name;
  std::string bytes;
};
const EnterForm enter_forms[] = {
    {"CR", "\r"},      {"lone LF", "\n"}, {"CR LF", "\r\n"}, {"CR NUL", std::string("\r\0", 2)},
    {"LF CR", "\n\r"},
};

TEST_F(CallerPromptTest, EveryFormOfEnterEndsALineInputOnce) {
  for (const EnterForm& enter : enter_forms) {
    SCOPED_TRACE(enter.name);
    h.line.sent.clear();
    type("25" + enter.bytes + "z");
    EXPECT_EQ(h.door.read_line(), "25");
    EXPECT_EQ(h.line.sent, "25\r\n") << "nothing of the Enter shown as a key";
    EXPECT_EQ(h.door.get_key(), 'z') << "no second Enter";
  }
}

TEST_F(CallerPromptTest, EveryFormOfEnterAnswersOneMore) {
  for (const EnterForm& enter : enter_forms) {
    SCOPED_TRACE(enter.name);
    type(enter.bytes + "z");
    pause_more(m);
    EXPECT_EQ(h.door.get_key(), 'z') << "the rest of the Enter answered nothing";
  }
}

// Enter twice at the mime's amount: the first ends the amount, the second answers the <MORE>
// after it, whatever form they take.
TEST_F(CallerPromptTest, EveryFormOfEnterTwiceEndsTheAmountAndTheMoreAfterIt) {
  for (const EnterForm& enter : enter_forms) {
    SCOPED_TRACE(enter.name);
    type("5" + enter.bytes + enter.bytes + "z");
    EXPECT_EQ(h.door.read_line(), "5");
    pause_more(m);
    EXPECT_EQ(h.door.get_key(), 'z');
  }
}

}  // namespace
}  // namespace vel
