// The elephant food, played through its room: the day's try, told before any question, and
// Nimbus's reaction by the two draws, with the caller's keys and every draw scripted.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

const std::string& rule = test::separator_rule;
using test::more;
// The longest path, eating and then working, shows six pauses, so these blanks are more than
// enough for every path and the shorter ones leave some unread.
const std::string keys = "Y          ";  // yes, then any key at every pause
const std::string question = "\f\r\n\r\n\r\n  `0Lacing the Elephants food with Exlax\r\n" + rule +
                             "\r\n\r\n\r\n  `0Really do this? [`2Y`0,`2N`0] ";
// Ends without a line end because the reaction continues the same line; that is why both leaves
// and eats begin with a blank. The tests join the pieces and look for them as one unbroken run of
// output.
const std::string lacing =
    "\r\n\r\n  `2After buying some laxitives you slip it in the elephants food.\r\n" + more +
    "\r\n\r\n  `2You wait around and watch the elephants eat the slop.\r\n" + more +
    "\r\n\r\n  `0Nimbus `2takes a sniff at his food and ...";
const std::string leaves = " `0sniffs some more and leaves.\r\n" + more;
const std::string eats =
    " `%EATS IT!\r\n" + more +
    "\r\n\r\n"
    "  `2The elephant's stomach starts to make some ungodly noise unlike\r\n"
    "  you have never heard before. It is so loud the entire circus stops\r\n"
    "  to see what is going on.\r\n" +
    more +
    "\r\n\r\n"
    "  `2The elephant begins to twitch and you see it's hind legs quiver ...\r\n";
const std::string stands_back = "  `2It stands back, and nothing else happens.\r\n" + more;
const std::string works =
    "\r\n\r\n"
    "  `0Oh my! That was an awful lot of stuff you put in his food!\r\n"
    "\r\n\r\n"
    "  `2You look up and see it flail around on it's hind legs as it\r\n"
    "  it starts to go crazy, dropping everywhere, spraying the crowd.\r\n" +
    more +
    "\r\n\r\n"
    "  `2Eventually it makes a hideous squeal and drops over stiff.\r\n"
    "\r\n"
    "  `0You gain `%1000 `0Experience.\r\n"
    "\r\n"
    "  `0(Don't try this at home!)\r\n" +
    more;
const std::string suspect_news =
    test::news_entry("  `0Zed `2is suspected of lacing the elephant's food with laxitives!");

PlayerRecord elephant_player(std::int32_t experience) {
  PlayerRecord p = sample_player("Zed");
  p.set(player_field::experience, experience);
  return p;
}

class ElephantFoodTest : public test::BoothTest {};

// The flag is set by hand after begin, and the single key typed answers only the pause after the
// message.
TEST_F(ElephantFoodTest, AUsedUpDayIsToldBeforeAnyQuestion) {
  begin(elephant_player(100));
  m.visitor().set(VisitorRecord::elephant_tried, 1);
  type(" ");
  EXPECT_FALSE(play(elephant_food));
  // The last form feed sits at position 0, so the screen was cleared once and nothing was sent
  // before that.
  EXPECT_EQ(sent().rfind('\f'), 0u);  // one screen only
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0None of the elephants are around.\r\n" + more + "\r\n\r\n"),
            1);
  EXPECT_EQ(plain_sent().find("Really"), std::string::npos);
  EXPECT_EQ(h.door.player().get(player_field::experience), 100);
}

// Both the record in memory and the stored one are checked, so a refusal neither marks the day nor
// saves a mark.
TEST_F(ElephantFoodTest, NoAtTheQuestionLeavesTheDayUntouched) {
  begin(elephant_player(100));
  type("N");
  EXPECT_FALSE(play(elephant_food));
  EXPECT_EQ(shown(question), 1);
  EXPECT_EQ(m.visitor().get(VisitorRecord::elephant_tried), 0);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::elephant_tried), 0);
  EXPECT_EQ(plain_sent().find("laxitives"), std::string::npos);
}

// The order matters: the mark is stored before the first draw, so a visit that breaks off during
// the scene cannot be repeated for a better draw the same day.
TEST_F(ElephantFoodTest, TheTryIsSavedBeforeAnythingIsDrawn) {
  begin(elephant_player(100));
  type(keys);
  // No draw is scripted, so the first one stops the booth where it stands.
  EXPECT_THROW(play(elephant_food), std::logic_error);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::elephant_tried), 1);
  EXPECT_EQ(shown(question + lacing), 1);
}

// One row of the reaction table. The second draw is listed only where the elephant eats, since a 0
// or 2 on the first ends the scene.
struct ReactionCase {
  std::vector<std::uint32_t> draws;  // does he eat (of 3), does it work (of 2)
  std::int32_t experience, experience_after;
  std::string reaction;
  bool in_the_news;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReactionCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ReactionCase& c, std::ostream* os) {
  *os << "draws";
  for (auto d : c.draws) *os << ' ' << d;
  *os << ", experience " << c.experience;
}

class ElephantReaction : public ElephantFoodTest,
                         public testing::WithParamInterface<ReactionCase> {};

TEST_P(ElephantReaction, OnlyTheFirstDrawOfEachWorks) {
  const ReactionCase& c = GetParam();
  begin(elephant_player(c.experience));
  type(keys);
  for (auto d : c.draws) rolls({d});
  EXPECT_FALSE(play(elephant_food));
  // Catches a draw that was scripted but not made; one made without a script throws instead.
  // Together they fix the exact number of draws for each path.
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(question + lacing + c.reaction), 1);
  // The eating text must appear in every case but the leaving ones, which guards against both
  // reactions being shown.
  EXPECT_EQ(plain_sent().find("EATS IT") != std::string::npos, c.reaction != leaves);
  EXPECT_EQ(h.door.player().get(player_field::experience), c.experience_after);
  EXPECT_EQ(news(), c.in_the_news ? suspect_news : "");
  EXPECT_EQ(m.visitor().trouble_count(), 0);
  EXPECT_EQ(m.visitor().get(VisitorRecord::elephant_tried), 1);
}

// A draw of 1 is the one that counts each time. In the last row 2147483000 + 1000 would pass the
// largest 32-bit value, so experience stops at 2147483647 although the text still promises 1000.
INSTANTIATE_TEST_SUITE_P(Cases, ElephantReaction,
                         testing::Values(ReactionCase{{0}, 100, 100, leaves, false},
                                         ReactionCase{{2}, 100, 100, leaves, false},
                                         ReactionCase{{1, 0}, 100, 100, eats + stands_back, false},
                                         ReactionCase{{1, 1}, 100, 1100, eats + works, true},
                                         ReactionCase{
                                             {1, 1}, 2147483000, 2147483647, eats + works, true}));

}  // namespace
}  // namespace vel
