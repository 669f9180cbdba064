// The mime: the donation prompt and its number rules, three donations a day, and the brawl that
// writes the news and ends the visit.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

// Gives the opening shared by the menu and the donation screen: a form feed, three line breaks,
// the title and a rule. The rule is two spaces, then 36 pairs of "-=" and a closing "-", so 73
// characters wide. A change of one character here fails every test that compares a whole screen.
std::string screen_start(const std::string& title) {
  std::string rule = "`$  ";
  for (int i = 0; i < 36; ++i) rule += "-=";
  rule += "-";
  return "\f\r\n\r\n\r\n" + title + "\r\n" + rule + "\r\n\r\n\r\n";
}

// The pause line, which waits for a key. Each occurrence in an expected text must be matched by
// one key in the typed input. A backquote and the character after it do not appear in the plain
// text.
const std::string more = "\r\n  `0<`2MORE`0>`2\r\n\r\n";
const std::string title = "  `0Contributing to the circus";
const std::string prompt = "  `0How much shall you give? ";
// Built from title, more and prompt, so it must stay below them: globals of one source file are
// initialised in the order they are defined.
const std::string donation_screen =
    screen_start(title) +
    "  `2The mime gets an excited look on his face as you make a\r\n"
    "  gesture toward him.\r\n\r\n\r\n"
    "  `2You notice a sign on the wall saying that for tax reasons\r\n"
    "  they will not accept more `010000 `2gold.\r\n" +
    more + prompt;

enum class Answer { frown, tease, cheapskate, hefty };

// Each answer ends in a pause, which is why donate types a last space.
std::string answer_text(Answer a) {
  switch (a) {
    case Answer::frown:
      return "  `%\"`0Nah. I changed my mind.`%\"\r\n\r\n\r\n  `2The mime frowns.\r\n" + more;
    case Answer::tease:
      return "  `2Tease! You don't have that much, get lost!\r\n" + more;
    case Answer::cheapskate:
      return "  `%\"`0Here ya go, don't spend it all in one place!`%\"\r\n\r\n\r\n"
             "  `2The mime humbly smiles and walks off.\r\n\r\n"
             "  `%(`0Cheapskate`%)`2\r\n" +
             more;
    case Answer::hefty:
      return "  `%\"`0Here is a nice hefty donation for your cause!`%\"\r\n\r\n\r\n"
             "  `2The mime gets a giddy look on his face.\r\n" +
             more;
  }
  return "";
}

// Used to check that the other texts are absent. A new enumerator has to be added here by hand, or
// its text would go unchecked.
constexpr Answer all_answers[] = {Answer::frown, Answer::tease, Answer::cheapskate, Answer::hefty};

// donate only queues keys; the menu reads them when the test then calls play(mime_menu).
class MimeTest : public test::BoothTest {
 protected:
  // D at the mime, a key for the sign's pause, the answer, a key for the last pause.
  void donate(const std::string& answer) { type("D " + answer + "\r "); }
};

TEST_F(MimeTest, TheMenuScreenAndNevermind) {
  begin(sample_player("Zed"));
  type("q");
  EXPECT_FALSE(play(mime_menu));
  EXPECT_EQ(shown(screen_start(title) +
                  "  `2You look at the mime dressed up with wierd looking colored tassles\r\n"
                  "  hanging off his shirt and pants and his face is caked with makeup.\r\n\r\n"
                  "  He holds a black felt hat to you and beckons you to donate to the circus.\r\n"
                  "  You can't resist but to rip off those insane looking little colored\r\n"
                  "  tassles!\r\n\r\n\r\n"
                  "  `2[`0D`2] Donate some gold to the Velmarro\r\n"
                  "  `2[`0T`2] Tear those stupid looking things off his outfit\r\n"
                  "  `2[`0Q`2] Nevermind\r\n"
                  "\r\n   `2Your command`0,`2 Zed`2? "),
            1);
  // The screen must end at the command prompt: Nevermind shows no further text and asks for no
  // pause key.
  std::string plain = plain_sent();
  EXPECT_TRUE(plain.ends_with("\r\n   Your command, Zed? ")) << plain;
}

// The amount is kept even when the mime refuses it: 301 offered with 300 gold gives the tease,
// takes nothing, and still leaves 301 as donation_amount.
struct Offer {
  const char* answer;
  std::int32_t gold;
  Answer expected;
  std::int16_t amount;  // donation_amount afterwards
};

TEST_F(MimeTest, AnswersAtTheDonationPrompt) {
  // Leading spaces and a plus sign are accepted, but anything after the digits makes the answer
  // count as 0, so "12 " and "12a" get the frown. The answer turns from cheapskate to hefty at
  // 500, and having exactly the amount is enough. The 10000 on the sign is not enforced: 12000 is
  // taken.
  const Offer offers[] = {
      {"abc", 1000, Answer::frown, 0},
      {"", 1000, Answer::frown, 0},
      {"12 ", 1000, Answer::frown, 0},
      {"12a", 1000, Answer::frown, 0},
      {"0", 1000, Answer::frown, 0},
      {"300", 300, Answer::cheapskate, 300},
      {"301", 300, Answer::tease, 301},
      {"1", 0, Answer::tease, 1},
      {"499", 1000, Answer::cheapskate, 499},
      {"500", 1000, Answer::hefty, 500},
      {"500", 499, Answer::tease, 500},
      {"600", 600, Answer::hefty, 600},
      {"12000", 20000, Answer::hefty, 12000},
      {"32767", 40000, Answer::hefty, 32767},
      {"  +250", 1000, Answer::cheapskate, 250},
  };
  begin(sample_player("Zed"));
  for (const Offer& o : offers) {
    SCOPED_TRACE(std::string("answer \"") + o.answer + "\", gold " + std::to_string(o.gold));
    h.door.player().set(player_field::gold, o.gold);
    // Set back for each row, as the accepted rows would otherwise use up the three donations of
    // the day. It is saved too, so that the stored count can be compared after a refusal.
    m.visitor().set(VisitorRecord::donated_today, 1);
    save_visitor(m);
    // No row expects 7, so a donation_amount of 0 after "abc" shows that the prompt overwrote the
    // old value.
    m.accept_donation(7);
    // The counts below are for one row only, so the output of the rows before it has to go.
    h.line.sent.clear();
    donate(o.answer);
    EXPECT_FALSE(play(mime_menu));

    bool taken = o.expected == Answer::cheapskate || o.expected == Answer::hefty;
    EXPECT_EQ(shown(donation_screen), 1);
    EXPECT_EQ(shown(prompt + o.answer + "\r\n\r\n\r\n" + answer_text(o.expected)), 1);
    for (Answer other : all_answers) {
      if (other != o.expected) {
        EXPECT_EQ(shown(answer_text(other)), 0);
      }
    }
    EXPECT_EQ(m.donation_amount(), o.amount);
    EXPECT_EQ(h.door.player().get(player_field::gold), taken ? o.gold - o.amount : o.gold);
    EXPECT_EQ(m.visitor().get(VisitorRecord::donated_today), taken ? 2 : 1);
    EXPECT_EQ(stored_visitor().get(VisitorRecord::donated_today), taken ? 2 : 1);
  }
}

TEST_F(MimeTest, AnAmountOutOfRangeBringsTheWholeScreenBack) {
  // Numbers outside 0 to 32767 ask again instead of getting the frown. 32768 is the first one too
  // high; 70000 would become a believable 4464 if cut to 16 bits; the longest do not fit a signed
  // 64-bit integer.
  const char* answers[] = {
      "-5", "40000", "70000", "32768", "12345678901234567890", "-99999999999999999999999999"};
  begin(sample_player("Zed", 1000));
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    // Read anew each round, because every round ends in a donation of 100: six rounds take the
    // gold from 1000 to 400.
    std::int32_t gold = h.door.player().get(player_field::gold);
    m.visitor().set(VisitorRecord::donated_today, 0);
    m.accept_donation(7);
    h.line.sent.clear();
    // The space after the first return is for the sign's pause on the repeated screen, and the
    // last one for the pause after the thanks.
    type(std::string("D ") + answer + "\r 100\r ");
    EXPECT_FALSE(play(mime_menu));
    // The second screen follows the echoed answer directly, with no message or extra pause between
    // them.
    EXPECT_EQ(shown(donation_screen + answer + "\r\n" + donation_screen + "100\r\n"), 1);
    EXPECT_EQ(shown(donation_screen), 2);
    EXPECT_EQ(shown(answer_text(Answer::cheapskate)), 1);
    EXPECT_EQ(m.donation_amount(), 100);
    EXPECT_EQ(h.door.player().get(player_field::gold), gold - 100);
  }
}

TEST_F(MimeTest, AFourthDonationOfTheDayFindsNoMimeAlsoInALaterRun) {
  const std::string gone =
      "\r\n\r\n  `2As you turn to donate, you notice he isn't anywhere in sight.\r\n" + more;
  begin(sample_player("Zed", 1000));
  for (int i = 0; i < 3; ++i) {
    donate("10");
    EXPECT_FALSE(play(mime_menu));
  }
  EXPECT_EQ(shown(answer_text(Answer::cheapskate)), 3);
  EXPECT_EQ(h.door.player().get(player_field::gold), 970);

  h.line.sent.clear();
  type("D ");
  EXPECT_FALSE(play(mime_menu));
  EXPECT_EQ(shown(gone), 1);
  EXPECT_EQ(shown(donation_screen), 0);
  EXPECT_EQ(h.door.player().get(player_field::gold), 970);

  // A later run of the same day starts from the stored record.
  m.visitor() = VisitorRecord{};
  // Clears the 10 left by the third donation, so the last check shows that a refused visit sets no
  // amount.
  m.accept_donation(0);
  find_visitor(m);
  daily_reset(m);
  // The record in memory was emptied above, so a 3 here was read back from the store and survived
  // a daily reset on the same day.
  ASSERT_EQ(m.visitor().get(VisitorRecord::donated_today), 3);
  h.line.sent.clear();
  type("D ");
  EXPECT_FALSE(play(mime_menu));
  EXPECT_EQ(shown(gone), 1);
  EXPECT_EQ(shown(donation_screen), 0);
  EXPECT_EQ(h.door.player().get(player_field::gold), 970);
  EXPECT_EQ(m.donation_amount(), 0);
}

// The rolls are drawn in this order, taunt first. The gold found is the roll plus one, so 0 pays 1
// and 98 pays 99.
struct Brawl {
  std::uint32_t taunt_roll;
  const char* taunt;
  std::uint32_t gold_roll;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Brawl.
void PrintTo(const Brawl& c, std::ostream* os) {
  *os << "taunt roll " << c.taunt_roll << ", gold roll " << c.gold_roll;
}

// Every brawl ends its visit, so each one has a session of its own.
class MimeBrawlTest : public MimeTest, public ::testing::WithParamInterface<Brawl> {};

TEST_P(MimeBrawlTest, PaysWhatItShowsWritesTheNewsAndEndsTheVisit) {
  const Brawl& b = GetParam();
  begin(sample_player("Zed", 1000));
  m.visitor().set_trouble_count(2);
  rolls({b.taunt_roll, b.gold_roll});
  // Four spaces for the four pauses: after the taunt, the jump, the gold and the throwing out.
  type("T    ");
  EXPECT_TRUE(play(mime_menu));

  std::int32_t found = static_cast<std::int32_t>(b.gold_roll) + 1;
  EXPECT_EQ(shown("   `2Your command`0,`2 Zed`2? \r\n\r\n" + std::string(b.taunt) + "\r\n" + more +
                  "  `2You jump on him, causing his gold stuffed hat to fall on the floor.\r\n"
                  "  However you are busy ripping his tacky outfit to shreds instead.\r\n" +
                  more + "  `2You found only `%" + std::to_string(found) +
                  " `2gold because everyone else was to busy hoarding up\r\n"
                  "  all the gold when you were tailoring the mime's outfit.\r\n" +
                  more +
                  "  Before you can blink, the bald weight lifter picks you up and chucks\r\n"
                  "  outside where you belong.\r\n\r\n"
                  "  `%(`0Troublemaker!`%)\r\n" +
                  more),
            1);
  // Read from the stored player, so the gold must have been saved by the time the visit ends: a
  // roll of 41 leaves 1042.
  EXPECT_EQ(stored_player().get(player_field::gold), 1000 + found);
  VisitorRecord stored = stored_visitor();
  EXPECT_EQ(stored.trouble_count(), 3);
  EXPECT_EQ(stored.get(VisitorRecord::mime_banned), 1);
  EXPECT_EQ(news(), test::news_entry("  `0Zed beat up a mime at the `$Velmarro!"));
  EXPECT_TRUE(random.exhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Taunts, MimeBrawlTest,
    ::testing::Values(Brawl{0, "  `%\"`0Eat this! Woo Hoo Hoo Woo!`%\"", 0},
                      Brawl{1, "  `%\"`0This isn't Halloween, lemme fix that!`%\"", 41},
                      Brawl{2, "  `%\"`0You aint so tough!`%\"", 98}));

// A news file that cannot be written stops the program: nothing of the brawl has been shown or
// drawn by then.
TEST_F(MimeTest, TheBrawlWritesItsNewsBeforeAnyText) {
  // Writes to this Linux device fail as if the disk were full; systems without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device";
  begin(sample_player("Zed", 1000));
  // The link cannot be created while a file of that name exists; removing a missing file is no
  // error.
  std::filesystem::remove(h.game_dir() / "LOGNOW.TXT");
  std::filesystem::create_symlink("/dev/full", h.game_dir() / "LOGNOW.TXT");
  // Taunt 0 is the one with "Woo Hoo", the text searched for below. The roll must still be unused
  // at the end.
  rolls({0});
  type("T    ");
  EXPECT_TRUE(play(mime_menu));
  // The prompt was shown, so the stop came after the menu and not before it.
  EXPECT_EQ(shown("   `2Your command`0,`2 Zed`2? "), 1);
  std::string plain = plain_sent();
  EXPECT_EQ(plain.find("Woo Hoo"), std::string::npos);
  EXPECT_EQ(plain.find("You jump on him"), std::string::npos);
  EXPECT_EQ(plain.find("Troublemaker"), std::string::npos);
  EXPECT_FALSE(random.exhausted());
}

}  // namespace
}  // namespace vel
