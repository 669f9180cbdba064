// Axe throwing: the throw bar on both screens and its pace, and who wins.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"
#include "support/green_tent_players.hpp"

namespace vel {
namespace {

using test::more;
using test::news_entry;

constexpr const char* won = "  `%Congratulations! `2You did it! You win `%10000 `2gold!";
constexpr const char* lost =
    "  `2A mighty effort you gave, but you lost. Perhaps you need\r\n"
    "  to be more skilled in your profession to win this.";
constexpr const char* news_line = "  `0Zed won the `#Axe Throwing Competition!";
// Y, the two groups of warriors, the pause after the bar and the one after the result.
constexpr const char* whole_throw = "Y    ";

PlayerRecord contender(std::uint8_t class_id, std::int8_t skill) {
  PlayerRecord p = test::sample_player("Zed", 1234);
  p.set(player_field::class_id, class_id);
  p.set(player_field::skill_death_knight, skill);
  return p;
}

class AxeThrowingTest : public test::BoothTest {};

struct ResultCase {
  std::uint8_t class_id;
  std::int8_t skill;
  std::optional<std::uint32_t> draw;  // none: a sure winner draws nothing
  bool wins;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << "class " << int{c.class_id} << ", skill " << int{c.skill};
  if (c.draw) *os << ", draw " << *c.draw;
}

class AxeResult : public AxeThrowingTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(AxeResult, ASkilledDeathKnightAlwaysWinsAndTheDrawDecidesForOthers) {
  const ResultCase& c = GetParam();
  begin(contender(c.class_id, c.skill));
  if (c.draw) rolls({*c.draw});
  type(whole_throw);
  EXPECT_FALSE(play(axe_throwing));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(std::string(won) + "\r\n" + more), c.wins ? 1 : 0);
  EXPECT_EQ(shown(std::string(lost) + "\r\n" + more), c.wins ? 0 : 1);
  EXPECT_EQ(news(), c.wins ? news_entry(news_line) : "");
  EXPECT_EQ(h.door.player().get(player_field::gold), c.wins ? 1234 + 10000 : 1234);
  // Set before the throw, but not saved by the booth.
  EXPECT_EQ(m.visitor().get(VisitorRecord::green_tried), 1);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 0);
}

INSTANTIATE_TEST_SUITE_P(Skills, AxeResult,
                         testing::Values(ResultCase{1, 10, std::nullopt, true},
                                         ResultCase{1, 127, std::nullopt, true},
                                         ResultCase{1, 9, 0, true}, ResultCase{1, 9, 1, false},
                                         ResultCase{1, -5, 0, true},
                                         // Any class_id but a Mystic's or a Thief's competes.
                                         ResultCase{0, 9, 1, false},
                                         ResultCase{4, 10, std::nullopt, true},
                                         ResultCase{200, 3, 0, true}));

// The wait after each mark, from the pace table: by index, through the last index of a stretch.
std::vector<Millis> pace(std::initializer_list<std::pair<int, int>> stretches) {
  std::vector<Millis> waits;
  for (auto [last, ms] : stretches) {
    while (static_cast<int>(waits.size()) <= last) waits.push_back(Millis{ms});
  }
  return waits;
}

// Row 21 of the sysop's screen, columns 1 to 47, as each frame presented it, and when.
struct Frame {
  Millis at;
  std::string bar;
};

TEST_F(AxeThrowingTest, TheBarFillsWithDotsThenStarsAtItsOwnPace) {
  begin(contender(1, 10));
  type(whole_throw);
  std::vector<Frame> frames;
  h.console.on_present = [&](const VirtualScreen& screen) {
    frames.push_back({h.clock.now(), screen.row_text(21).substr(0, 47)});
  };
  h.clock.sleeps.clear();
  EXPECT_FALSE(play(axe_throwing));
  h.console.on_present = nullptr;

  // The sysop's screen: each mark shows before its wait, the stars covering the dots.
  std::vector<std::string> bars;
  for (int n = 1; n <= 43; ++n)
    bars.push_back("  [" + std::string(n, '.') + std::string(43 - n, ' ') + "]");
  for (int n = 1; n <= 43; ++n)
    bars.push_back("  [" + std::string(n, '*') + std::string(43 - n, '.') + "]");
  std::vector<std::string> seen;
  std::vector<Millis> first_at, last_at;
  for (const Frame& f : frames) {
    if (f.bar.rfind("  [", 0) != 0) continue;
    if (seen.empty() || seen.back() != f.bar) {
      seen.push_back(f.bar);
      first_at.push_back(f.at);
      last_at.push_back(f.at);
    }
    last_at.back() = f.at;
  }
  ASSERT_EQ(seen, bars);
  // From the first dot to the first star, and from there to the pause after the bar.
  EXPECT_EQ(first_at[43] - first_at[0], Millis{6800});
  EXPECT_EQ(last_at[85] - first_at[43], Millis{4525});

  std::vector<Millis> dot_waits = pace({{5, 300}, {15, 200}, {26, 150}, {37, 100}, {42, 50}});
  std::vector<Millis> star_waits = pace({{10, 200}, {20, 100}, {29, 75}, {42, 50}});
  ASSERT_EQ(h.clock.sleeps.size(), 86u);
  EXPECT_EQ(std::vector<Millis>(h.clock.sleeps.begin(), h.clock.sleeps.begin() + 43), dot_waits);
  EXPECT_EQ(std::vector<Millis>(h.clock.sleeps.begin() + 43, h.clock.sleeps.end()), star_waits);

  // The caller: the frame drawn at row 21, 43 dots from column 4, back, 43 stars over them.
  std::string d(43, '.'), s(43, '*');
  EXPECT_EQ(shown("  `0[`0]\r\n`%" + d + s + more), 1);
  std::size_t at = sent().find("[\x1b[21;47f");
  ASSERT_NE(at, std::string::npos);
  std::size_t dots_from = sent().find("\x1b[21;4f", at);
  ASSERT_NE(dots_from, std::string::npos);
  std::size_t stars_from = sent().find("\x1b[21;4f", dots_from + 1);
  ASSERT_NE(stars_from, std::string::npos);
  EXPECT_EQ(test::plain(sent().substr(dots_from, stars_from - dots_from)), d);
  EXPECT_NE(sent().find("\x1b[22;3f", stars_from), std::string::npos);
}

}  // namespace
}  // namespace vel
