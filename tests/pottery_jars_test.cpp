// The pottery jars: which jars the day's donations open, what each jar gives, and one jar a day.
#include <gtest/gtest.h>

#include <string>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

const std::string more = "\r\n  `0<`2MORE`0>`2\r\n\r\n";
const std::string prompt = "  `0Check out which Jar? ";

const std::string refusals[] = {
    "  `2You may only choose one if you have donated to the Velmarro!",
    "  `2Hands off! You may only choose `0ONE `2per day!",
    "  `2You are called a cheapskate, and told to donate more next time.",
    "  `3You are laughed at, and are told to donate some real money next time.",
};

// Everything from the prompt to the pause in one piece, so a match also proves that nothing was
// printed in between.
std::string refusal_text(int reason) {
  return prompt + "\r\n\r\n" + refusals[reason] + "\r\n" + more;
}

class PotteryTest : public test::BoothTest {
 protected:
  // Today's state as the jars see it.
  void today(std::uint8_t jar_taken, std::uint8_t donated_today, std::int16_t amount) {
    // Sets the three values the jars decide by. The sent text is cleared last, because the checks
    // count how often a text was shown and earlier rounds would add to the count.
    m.visitor().set(VisitorRecord::jar_taken, jar_taken);
    m.visitor().set(VisitorRecord::donated_today, donated_today);
    m.accept_donation(amount);
    h.line.sent.clear();
  }
  // Which refusal the jar gave, -1 for none.
  int refusal() const {
    // A reason counts only if its whole text was shown exactly once. A refusal printed twice
    // therefore gives -1 too, which is why the opening tests also check the flag and the rolls.
    int found = -1;
    for (int reason = 0; reason < 4; ++reason) {
      if (shown(refusal_text(reason)) == 1) found = reason;
    }
    return found;
  }
};

TEST_F(PotteryTest, TheTableOfJarsAndQuit) {
  begin(sample_player("Zed"));
  // This state would open every jar, so an unchanged flag and player record afterwards are due to
  // the Q alone.
  today(0, 1, 500);
  PlayerRecord before = h.door.player();
  type("q");
  EXPECT_FALSE(play(pottery_jars));
  std::string rule = "`$  ";
  // 36 pairs and a final dash make a rule of 73 characters.
  for (int i = 0; i < 36; ++i) rule += "-=";
  rule += "-";
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0Examining the pottery\r\n" + rule + "\r\n\r\n\r\n" +
                  "  `2Several mimes are strolling about, strutting their stuff in front\r\n"
                  "  of a long table which has every type of clay jar strewn about.\r\n\r\n"
                  "  `2You have an urge to see what is inside them.\r\n\r\n\r\n"
                  "  `2[`01`2] Black Jar     " +
                  " `2[`04`2] Grey Jar\r\n"
                  "  `2[`02`2] Brown Jar     " +
                  " `2[`05`2] Red Jar\r\n"
                  "  `2[`03`2] Blue Jar      " +
                  " `2[`06`2] Yellow Jar\r\n"
                  "  `2[`0Q`2] Quit\r\n\r\n" +
                  prompt),
            1);
  std::string plain = plain_sent();
  // Nothing may follow the prompt: the Q is not echoed and brings no pause.
  EXPECT_TRUE(plain.ends_with("\r\n  Check out which Jar? ")) << plain;
  EXPECT_EQ(m.visitor().get(VisitorRecord::jar_taken), 0);
  EXPECT_EQ(h.door.player().bytes, before.bytes);
}

struct Refusal {
  std::uint8_t jar_taken;
  std::uint8_t donated_today;
  std::int16_t amount;
  const char* keys;  // every jar here gives the same reason
  int reason;
};

TEST_F(PotteryTest, RefusalsByTheDaysDonations) {
  // A jar already taken outranks the other reasons, even with no donation. The order of the other
  // checks differs by jar: with nothing donated and 50 offered, jars 1 and 5 look at the amount
  // first and give 3, while the rest miss the donation first and give 0. Amounts from 1 to 100 are
  // too small for each jar, and from 101 to 409 jars 4 and 6 still refuse with 2. An offer of
  // 32767 does not stand in for a donation.
  const Refusal cases[] = {
      {1, 1, 500, "123456", 1}, {1, 0, 0, "123456", 1},     {0, 0, 0, "123456", 0},
      {0, 0, 50, "15", 3},      {0, 0, 50, "2346", 0},      {0, 1, 1, "123456", 3},
      {0, 1, 100, "123456", 3}, {0, 1, 101, "46", 2},       {0, 1, 409, "46", 2},
      {0, 3, 100, "123456", 3}, {0, 0, 32767, "123456", 0},
  };
  begin(sample_player("Zed"));
  // One copy serves all the cases, since no refusal may change the player.
  PlayerRecord before = h.door.player();
  for (const Refusal& c : cases) {
    for (const char* key = c.keys; *key != '\0'; ++key) {
      SCOPED_TRACE("jar " + std::string(1, *key) + ", taken " + std::to_string(c.jar_taken) +
                   ", donated " + std::to_string(c.donated_today) + ", amount " +
                   std::to_string(c.amount));
      today(c.jar_taken, c.donated_today, c.amount);
      // The space answers the MORE pause after the refusal.
      type(std::string(1, *key) + " ");
      EXPECT_FALSE(play(pottery_jars));
      EXPECT_EQ(refusal(), c.reason);
      EXPECT_EQ(m.visitor().get(VisitorRecord::jar_taken), c.jar_taken);
      EXPECT_EQ(h.door.player().bytes, before.bytes);
    }
  }
}

struct Opening {
  std::uint8_t donated_today;
  std::int16_t amount;
  const char* keys;
};

// 0 passes both amount checks: a donation made in an earlier run of the day leaves 0 in this one.
TEST_F(PotteryTest, JarsTheDaysDonationsOpen) {
  // The limits meet those of the refusals: 101 opens jars 1, 2, 3 and 5, and 410 is the first
  // amount that opens 4 and 6 as well.
  const Opening cases[] = {
      {1, 101, "1235"},     {1, 409, "1235"}, {1, 410, "123456"},
      {2, 32767, "123456"}, {1, 0, "123456"}, {3, 0, "123456"},
  };
  begin(sample_player("Zed"));
  for (const Opening& c : cases) {
    for (const char* key = c.keys; *key != '\0'; ++key) {
      SCOPED_TRACE("jar " + std::string(1, *key) + ", donated " + std::to_string(c.donated_today) +
                   ", amount " + std::to_string(c.amount));
      today(0, c.donated_today, c.amount);
      // An opened jar takes exactly two rolls, the gain and then the luck; exhausted() below fails
      // if one is left over.
      rolls({0, 0});
      // A find in jar 5 has two pauses, one after the potion and one after the gain, so it needs a
      // second key.
      type(std::string(1, *key) + (*key == '5' ? "  " : " "));
      EXPECT_FALSE(play(pottery_jars));
      EXPECT_EQ(refusal(), -1);
      EXPECT_EQ(shown("  `2You find nothing."), 0);
      EXPECT_EQ(m.visitor().get(VisitorRecord::jar_taken), 1);
      EXPECT_TRUE(random.exhausted());
    }
  }
  // The flag reaches the disk with the next save of the visitor record, not here.
  EXPECT_EQ(stored_visitor().get(VisitorRecord::jar_taken), 0);
}

// One jar opened with given rolls: the field it changes, that field's value before and after, and
// the text shown.
struct Find {
  char key;
  std::uint32_t gain_roll;
  std::uint32_t luck_roll;
  I16Field field;
  std::int16_t start;
  std::int16_t after;
  std::string texts;  // everything after the prompt
};

TEST_F(PotteryTest, WhatEachJarGives) {
  const std::string defence = "\r\n  `%(`0Defense went up by ";
  // The gain is the roll plus a base: jars 1, 2, 3 and 5 add 1, so a roll of 9 gives 10, and jars
  // 4 and 6 add 21, so a roll of 4 gives 25. In the third row 32765 + 10 stops at 32767, yet the
  // text still says 10 gems.
  const Find finds[] = {
      {'1', 9, 0, player_field::gems, 100, 110, "  `2You find `%10 `2gems.\r\n" + more},
      {'1', 0, 9, player_field::gems, 100, 101, "  `2You find `%1 `2gems.\r\n" + more},
      {'1', 9, 3, player_field::gems, 32765, 32767, "  `2You find `%10 `2gems.\r\n" + more},
      {'2', 4, 9, player_field::defence, 100, 105,
       "  `2You find a clear potion, after you drink it, you feel more\r\n  defensive.\r\n" +
           defence + "5`%)\r\n" + more},
      {'3', 7, 7, player_field::defence, 100, 108,
       "  `2You find a yellow potion, after you drink it, you feel more\r\n  defensive.\r\n" +
           defence + "8`%)\r\n" + more},
      {'4', 0, 9, player_field::strength, 100, 121,
       "  `2You find a clear potion, after you drink it, you feel\r\n  stronger.\r\n"
       "\r\n  `%(`0Strength went up by 21`%)\r\n" +
           more},
      {'4', 4, 3, player_field::strength, 100, 125,
       "  `2You find a clear potion, after you drink it, you feel\r\n  stronger.\r\n"
       "\r\n  `%(`0Strength went up by 25`%)\r\n" +
           more},
      {'5', 9, 5, player_field::max_hit_points, 100, 110,
       "  `2You find a red potion and drink it. You feel great!\r\n" + more +
           "  `2You gain `%10 `2max hit points.\r\n" + more},
      {'6', 0, 0, player_field::forest_fights, 100, 121,
       "  `2You find a purple potion, after you drink it, you feel\r\n"
       "  SUPER! You feel like stomping the forest!.\r\n" +
           more},
      {'6', 4, 9, player_field::forest_fights, 100, 125,
       "  `2You find a purple potion, after you drink it, you feel\r\n"
       "  SUPER! You feel like stomping the forest!.\r\n" +
           more},
  };
  begin(sample_player("Zed"));
  for (const Find& f : finds) {
    SCOPED_TRACE("jar " + std::string(1, f.key) + ", gain roll " + std::to_string(f.gain_roll) +
                 ", luck " + std::to_string(f.luck_roll));
    today(0, 1, 500);
    h.door.player().set(f.field, f.start);
    // The expected record is a copy with one field changed, so comparing all bytes also catches a
    // jar that touches something else.
    PlayerRecord expected = h.door.player();
    expected.set(f.field, f.after);
    rolls({f.gain_roll, f.luck_roll});
    type(std::string(1, f.key) + (f.key == '5' ? "  " : " "));
    EXPECT_FALSE(play(pottery_jars));
    EXPECT_EQ(shown(prompt + "\r\n\r\n" + f.texts), 1);
    EXPECT_EQ(h.door.player().bytes, expected.bytes);
    EXPECT_EQ(m.visitor().get(VisitorRecord::jar_taken), 1);
    EXPECT_TRUE(random.exhausted());
    if (f.key == '6') {
      // The forest fights gained are not shown.
      std::string gained = std::to_string(f.after - f.start);
      // today() cleared the line, so the search covers this jar's text alone.
      EXPECT_EQ(plain_sent().find(gained), std::string::npos);
    }
  }
}

struct Empty {
  char key;
  std::uint32_t luck_roll;
};

TEST_F(PotteryTest, AJarThatHoldsNothingStillUsesUpTheDay) {
  // Luck is not a simple threshold: jar 1 is empty on 4 but holds gems on 3 and 9 in the table
  // above. Jar 3 is the one listed twice, empty on 8 and on 9 and full on 7.
  const Empty empties[] = {{'1', 4}, {'2', 6}, {'3', 8}, {'3', 9}, {'4', 2}, {'5', 4}, {'6', 1}};
  begin(sample_player("Zed"));
  for (const Empty& e : empties) {
    SCOPED_TRACE("jar " + std::string(1, e.key) + ", luck " + std::to_string(e.luck_roll));
    today(0, 1, 500);
    PlayerRecord before = h.door.player();
    // The gain is rolled even when the jar turns out empty. Skipping that roll would leave one
    // unused here and shift the later draws of a seeded visit.
    rolls({0, e.luck_roll});
    // One space is enough for jar 5 too, because its second pause comes only with a find.
    type(std::string(1, e.key) + " ");
    EXPECT_FALSE(play(pottery_jars));
    EXPECT_EQ(shown(prompt + "\r\n\r\n  `2You find nothing.\r\n" + more), 1);
    EXPECT_EQ(h.door.player().bytes, before.bytes);
    EXPECT_EQ(m.visitor().get(VisitorRecord::jar_taken), 1);
    EXPECT_TRUE(random.exhausted());

    // The second try skips today(), so the flag set by the empty jar is still there. No rolls are
    // queued, as the refusal comes before any draw.
    h.line.sent.clear();
    type(std::string(1, e.key) + " ");
    EXPECT_FALSE(play(pottery_jars));
    EXPECT_EQ(refusal(), 1);
  }
}

// The jars judge the last amount offered at the mime, whether the mime took it or not.
TEST_F(PotteryTest, TheLastAmountOfferedAtTheMimeDecides) {
  begin(sample_player("Zed", 20));
  // The offer of 50 is not counted as a donation, as the check below confirms, but the amount
  // stays behind for the jars.
  type("D 50\r ");
  EXPECT_FALSE(play(mime_menu));
  ASSERT_EQ(m.visitor().get(VisitorRecord::donated_today), 0);
  for (char key : std::string("123456")) {
    SCOPED_TRACE(std::string("jar ") + key);
    h.line.sent.clear();
    type(std::string(1, key) + " ");
    EXPECT_FALSE(play(pottery_jars));
    // The same split as in the refusal table for 50 offered and nothing donated.
    EXPECT_EQ(refusal(), key == '1' || key == '5' ? 3 : 0);
  }

  // Two donations taken: the second, smaller one replaces the amount the jars see.
  h.door.player().set(player_field::gold, 1000);
  type("D 500\r ");
  EXPECT_FALSE(play(mime_menu));
  type("D 50\r ");
  EXPECT_FALSE(play(mime_menu));
  h.line.sent.clear();
  // The earlier 500 would have opened jar 4; the 50 that replaced it is below 101, so the reason
  // is 3.
  type("4 ");
  EXPECT_FALSE(play(pottery_jars));
  EXPECT_EQ(refusal(), 3);

  // An answer of 0 sets the amount to 0, which opens every jar.
  type("D 0\r ");
  EXPECT_FALSE(play(mime_menu));
  EXPECT_EQ(m.donation_amount(), 0);
  rolls({0, 0});
  h.line.sent.clear();
  // Jar 6 is among the strictest, needing 410 or more, so its opening shows that 0 skips both
  // amount limits. The donations counted earlier still satisfy the check for having donated.
  type("6 ");
  EXPECT_FALSE(play(pottery_jars));
  EXPECT_EQ(refusal(), -1);
  EXPECT_EQ(m.visitor().get(VisitorRecord::jar_taken), 1);
  EXPECT_TRUE(random.exhausted());
}

}  // namespace
}  // namespace vel
