// The one recogniser of the terminals' key sequences, and the overview's keys read through it.
#include "platform/key_sequences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overview/keys.hpp"

namespace vel {
namespace {

using Kind = KeySequences::Kind;

// The events for `bytes` fed at one moment, written as: b<byte> s<sequence> e a<byte>.
std::string events_of(KeySequences& reader, const std::string& bytes, Millis at) {
  std::string out;
  for (char c : bytes) {
    // One byte can bring more than one event: a "[" fed after the wait gives both "e" and "b[", so
    // every event of the feed is written, in order.
    for (const KeySequences::Event& e : reader.feed(static_cast<std::uint8_t>(c), at)) {
      switch (e.kind) {
        case Kind::byte:
          out += "b" + std::string(1, static_cast<char>(e.byte));
          break;
        case Kind::sequence:
          // The leading ESC is left out to keep the expected strings readable. The text must not
          // be empty here, since substr(1) would throw; a sequence too long to keep its text needs
          // a loop of its own.
          out += "s" + std::string(e.text.substr(1)) + "|";
          break;
        case Kind::escape:
          out += "e";
          break;
        case Kind::alt:
          out += "a" + std::string(1, static_cast<char>(e.byte));
          break;
      }
    }
  }
  return out;
}

TEST(KeySequencesTest, SequencesArriveWholeAndEverythingElseAsItCame) {
  struct Case {
    const char* bytes;
    const char* events;
  };
  // Every case is fed at one moment, so the bytes alone decide. In the fourth, the second ESC
  // settles the first as a lone escape and then begins the arrow sequence itself.
  const Case cases[] = {
      {"x\x1b[Ay", "bxs[A|by"},
      {"\x1bOP\x1b[15;5~", "sOP|s[15;5~|"},
      {"\x1b[[E\x1b[2$\x1bO2P", "s[[E|s[2$|sO2P|"},
      {"\x1b\x1b[B", "es[B|"},
      {"\x1bq", "aq"},
      {"\x1b[1\r", "b\r"},  // a control cuts the sequence off and is read afresh
      {"\x1b[1\x1b[C", "s[C|"},
  };
  for (const Case& c : cases) {
    KeySequences reader(Millis{250});
    // The message starts at the second byte, which keeps the raw ESC that opens most cases out of
    // the terminal showing a failure.
    EXPECT_EQ(events_of(reader, c.bytes, Millis{0}), c.events) << c.bytes + 1;
    // No deadline may remain, because each case ends with nothing half read.
    EXPECT_FALSE(reader.deadline());
  }
}

TEST(KeySequencesTest, EachReaderWaitsItsOwnTimeForTheRestOfASequence) {
  // Two waits show that the time comes from the constructor and is no fixed figure.
  for (Millis wait : {Millis{250}, Millis{50}}) {
    KeySequences reader(wait);
    EXPECT_EQ(events_of(reader, "\x1b", Millis{1000}), "");
    EXPECT_EQ(reader.deadline(), Millis{1000} + wait);
    // The wait ends exactly at the deadline: with 250 ms from 1000, idle gives nothing at 1249 and
    // the escape at 1250.
    EXPECT_FALSE(reader.idle(Millis{1000} + wait - Millis{1}));
    auto settled = reader.idle(Millis{1000} + wait);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->kind, Kind::escape);
    // A byte after the wait settles the ESC first and is then its own.
    EXPECT_EQ(events_of(reader, "\x1b", Millis{2000}), "");
    // The "[" comes just as the wait is over, so it must not join the ESC into a sequence.
    EXPECT_EQ(events_of(reader, "[", Millis{2000} + wait), "eb[");
  }
}

TEST(KeySequencesTest, ATooLongSequenceIsStillReadToItsEnd) {
  KeySequences reader(Millis{250});
  // With ESC, "[" and "~" around the digits, this is three bytes over the longest text kept.
  const std::string long_one = "\x1b[" + std::string(KeySequences::longest, '1') + "~";
  std::string out;
  for (char c : long_one + "x") {
    for (const KeySequences::Event& e : reader.feed(static_cast<std::uint8_t>(c), Millis{0})) {
      // A digit that leaked out as a key would show as itself, and a sequence that kept its text
      // as a small "s".
      out += e.kind == Kind::sequence ? (e.text.empty() ? "S" : "s") : std::string(1, c);
    }
  }
  EXPECT_EQ(out, "Sx") << "one sequence, too long to keep its text, then the key";
}

TEST(KeySequencesTest, ResetDropsAHalfReadSequence) {
  KeySequences reader(Millis{250});
  EXPECT_EQ(events_of(reader, "\x1b[1", Millis{0}), "");
  reader.reset();
  EXPECT_FALSE(reader.deadline());
  // Without the reset, this "A" would have ended the sequence begun by ESC [ 1.
  EXPECT_EQ(events_of(reader, "A", Millis{1}), "bA");
}

using overview::Key;

std::vector<Key> overview_keys(const std::string& bytes, Millis gap) {
  overview::KeyReader reader;
  std::vector<Key> keys;
  Millis at{1000};
  for (char c : bytes) {
    for (Key k : reader.feed(static_cast<std::uint8_t>(c), at)) keys.push_back(k);
    // The gap passes after each byte, so a gap of 0 is a single burst and 200 ms is slow typing.
    at += gap;
  }
  return keys;
}

TEST(OverviewKeysTest, ALoneEscTakesNoKeyAfterItWithIt) {
  for (Millis gap : {Millis{0}, Millis{10}, Millis{200}}) {
    SCOPED_TRACE(gap.count());
    // The recogniser reads ESC and a letter in one burst as alt, yet the overview must still act
    // on the letter: "j" is down, "k" is up.
    EXPECT_EQ(overview_keys("\x1bjk", gap), (std::vector<Key>{Key::down, Key::up}));
    EXPECT_EQ(overview_keys("\x1b\rq", gap), (std::vector<Key>{Key::enter, Key::quit}));
    EXPECT_EQ(overview_keys("\x1b\x1bj", gap), (std::vector<Key>{Key::down}));
  }
  // Arrows come in two forms, ESC [ and ESC O, and both must give the same keys.
  EXPECT_EQ(overview_keys("\x1b[B\x1bOA\x1b[A\x1bOB", Millis{0}),
            (std::vector<Key>{Key::down, Key::up, Key::up, Key::down}));
  // The closing "j" proves that keys are still read after the ignored sequences.
  EXPECT_EQ(overview_keys("\x1b[C\x1b[5~\x1bOPj", Millis{0}), (std::vector<Key>{Key::down}))
      << "other sequences do nothing";
}

}  // namespace
}  // namespace vel
