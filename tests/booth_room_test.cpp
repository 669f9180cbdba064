// The booth room: what a booth sees of the module and the door, played as a tent calls a booth.
#include <gtest/gtest.h>

#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

class BoothRoomTest : public test::BoothTest {};

void heading_then_pause(BoothRoom& room) {
  room.heading("  `0A booth");
  room.pause_more();
}

TEST_F(BoothRoomTest, AHeadingIsTheScreenStartEveryBoothUses) {
  begin(sample_player("Zed"));
  type(" ");
  EXPECT_FALSE(play(heading_then_pause));
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0A booth\r\n" + test::separator_rule +
                  "\r\n\r\n\r\n\r\n  `0<`2MORE`0>`2\r\n\r\n"),
            1);
}

void trouble_and_leave(BoothRoom& room) {
  room.visitor().set_trouble_count(static_cast<std::int8_t>(room.visitor().trouble_count() + 1));
  room.player().add(player_field::gold, room.random_below(10));
  room.append_news({"  `0" + room.player().name() + " did something."});
  room.save_visitor();
  room.end_visit();
}

TEST_F(BoothRoomTest, EndingTheVisitUnwindsAndWritesThePlayerBack) {
  begin(sample_player("Zed", 100));
  rolls({7});
  EXPECT_TRUE(play(trouble_and_leave));
  EXPECT_EQ(stored_player().get(player_field::gold), 107);
  EXPECT_EQ(stored_visitor().trouble_count(), 1);
  EXPECT_EQ(news(), "  `0Zed did something.\r\n" + test::news_rule);
  EXPECT_TRUE(random.exhausted());
}

}  // namespace
}  // namespace vel
