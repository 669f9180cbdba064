// The booth room: what a booth sees of the module and the door, played as a tent calls a booth.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

class BoothRoomTest : public test::BoothTest {};

// The pause waits for a key, so a test that plays this has to queue one first.
void heading_then_pause(BoothRoom& room) {
  room.heading("  `0A booth");
  room.pause_more();
}

TEST_F(BoothRoomTest, AHeadingIsTheScreenStartEveryBoothUses) {
  begin(sample_player("Zed"));
  type(" ");
  // play gives false when the booth function returns by itself and true when it leaves through
  // end_visit.
  EXPECT_FALSE(play(heading_then_pause));
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0A booth\r\n" + test::separator_rule +
                  "\r\n\r\n\r\n\r\n  `0<`2MORE`0>`2\r\n\r\n"),
            1);
}

// The visitor is saved before end_visit, because nothing after that call runs. The player has no
// save of its own here: the end of the visit stores it.
void trouble_and_leave(BoothRoom& room) {
  // The sum is computed as an int, so it is cast back to the signed byte the setter takes.
  room.visitor().set_trouble_count(static_cast<std::int8_t>(room.visitor().trouble_count() + 1));
  room.player().add(player_field::gold, room.random_below(10));
  room.append_news({"  `0" + room.player().name() + " did something."});
  room.save_visitor();
  room.end_visit();
}

TEST_F(BoothRoomTest, EndingTheVisitUnwindsAndWritesThePlayerBack) {
  begin(sample_player("Zed", 100));
  // The single roll answers random_below(10), so the gold goes from 100 to 107.
  rolls({7});
  EXPECT_TRUE(play(trouble_and_leave));
  EXPECT_EQ(stored_player().get(player_field::gold), 107);
  EXPECT_EQ(stored_visitor().trouble_count(), 1);
  EXPECT_EQ(news(), "  `0Zed did something.\r\n" + test::news_rule);
  EXPECT_TRUE(random.exhausted());
}

// Raising twice shows both the step and the stop: from 126 the first call reaches 127 and the
// second leaves it there.
void raise_trouble_twice(BoothRoom& room) {
  room.raise_trouble();
  room.raise_trouble();
  room.save_visitor();
}

// The count is a signed byte: it stops at 127 instead of turning negative, which would open the
// attraction again.
TEST_F(BoothRoomTest, TroubleRisesByOneAndStopsAtItsLargestValue) {
  begin(sample_player("Zed"));
  for (auto [before, after] :
       {std::pair<std::int8_t, std::int8_t>{0, 2}, {125, 127}, {126, 127}, {127, 127}, {-3, -1}}) {
    // Each case gets a fresh visit, so no count carries over from the one before.
    begin(sample_player("Zed"));
    m.visitor().set_trouble_count(before);
    EXPECT_FALSE(play(raise_trouble_twice));
    // A signed byte would be streamed as a character; as an int it prints as a number.
    EXPECT_EQ(stored_visitor().trouble_count(), after) << "from " << int{before};
  }
}

TEST_F(BoothRoomTest, TheDifficultyNamesOnlyTheThreeSettings) {
  // The index is the setting: 1, 2 and 3 name a difficulty, while 0 and 4 are the neighbours just
  // outside.
  const std::optional<Difficulty> expected[] = {std::nullopt, Difficulty::easy, Difficulty::normal,
                                                Difficulty::hard, std::nullopt};
  begin(sample_player("Zed"));
  auto difficulty = [this](std::uint8_t setting) {
    ConfigRecord config = m.config();
    config.set_difficulty(setting);
    m.use_config(config);
    return BoothRoom{m}.difficulty();
  };
  for (std::size_t setting = 0; setting < std::size(expected); ++setting) {
    EXPECT_EQ(difficulty(static_cast<std::uint8_t>(setting)), expected[setting]) << setting;
  }
  EXPECT_EQ(difficulty(255), std::nullopt);
}

void dots_between(BoothRoom& room) {
  room.show("a");
  room.paced_dots();
  room.show("b");
}

TEST_F(BoothRoomTest, PacedDotsAreThreeDotsEachAfterAHundredAndFiftyMilliseconds) {
  begin(sample_player("Zed"));
  // Drops sleeps recorded before the play, so that the exact comparison below sees only those of
  // the dots.
  h.clock.sleeps.clear();
  EXPECT_FALSE(play(dots_between));
  EXPECT_EQ(plain_sent(), "a...b");
  EXPECT_EQ(h.clock.sleeps, (std::vector<Millis>{Millis{150}, Millis{150}, Millis{150}}));
}

// Text and number beats leave the line open, so the first three join into one line; the number is
// the 42 handed to play.
constexpr Beat every_kind[] = {{Beat::text, "  `2Found `%"},
                               {Beat::number},
                               {Beat::line, " `2gems."},
                               {Beat::blank},
                               {Beat::pause},
                               {Beat::line, "  `0Done."}};

void play_every_kind(BoothRoom& room) {
  room.play(every_kind, 42);
}

TEST_F(BoothRoomTest, AScriptIsPlayedBeatByBeat) {
  begin(sample_player("Zed"));
  type(" ");
  EXPECT_FALSE(play(play_every_kind));
  EXPECT_EQ(shown("  `2Found `%42 `2gems.\r\n\r\n" + test::more + "\r\n\r\n  `0Done.\r\n"), 1);
}

constexpr const char* three_lines[] = {"  `2first", "  `2second", "  `2third"};

void show_one_drawn(BoothRoom& room) {
  room.show_line(room.draw_from(three_lines));
}

TEST_F(BoothRoomTest, ADrawFromATableRollsOverTheTablesWholeSize) {
  begin(sample_player("Zed"));
  // Rolls count from 0, so 2 is the last index of the three lines.
  rolls({2});
  EXPECT_FALSE(play(show_one_drawn));
  EXPECT_EQ(shown("  `2third\r\n"), 1);
  EXPECT_TRUE(random.exhausted());
  // A roll of 3 is beyond a draw below 3: the scripted rolls refuse it.
  rolls({3});
  EXPECT_THROW(play(show_one_drawn), std::logic_error);
}

}  // namespace
}  // namespace vel
