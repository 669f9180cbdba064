// Axe throwing: the Death Knights' booth of the Green Tent. Two groups of warriors throw, then the
// player's throw runs along a bar of dots and stars; a skilled Death Knight always wins.
#include "attractions/booth_entries.hpp"
#include "attractions/green_tent.hpp"

// The caller's texts keep their original spelling ("farther then"): leave them so.

namespace vel {
namespace {

constexpr const char* title = "  `0Axe Throwing Competition";
constexpr std::int32_t prize = 10000;
constexpr std::int8_t sure_winner_skill = 10;

// The marks come faster as the axe flies: the wait after each mark, by the mark's index, through
// the last index of each stretch.
struct Pace {
  int last_index;
  Millis wait;
};
constexpr Pace dot_pace[] = {
    {5, Millis{300}}, {15, Millis{200}}, {26, Millis{150}}, {37, Millis{100}}, {42, Millis{50}},
};
constexpr Pace star_pace[] = {
    {10, Millis{200}},
    {20, Millis{100}},
    {29, Millis{75}},
    {42, Millis{50}},
};
constexpr int marks = 43;
static_assert(std::end(dot_pace)[-1].last_index == marks - 1);
static_assert(std::end(star_pace)[-1].last_index == marks - 1);

// The bar's row and its first free column; the brackets stand on either side of the marks.
constexpr int bar_row = 21;
constexpr int first_mark_column = 4;
constexpr int closing_bracket_column = first_mark_column + marks;

void run_marks(BoothRoom& room, const char* mark, std::span<const Pace> pace) {
  room.goto_xy(first_mark_column, bar_row);
  for (int index = 0; index < marks; ++index) {
    room.show(mark);
    for (const Pace& p : pace) {
      if (index > p.last_index) continue;
      room.wait(p.wait);
      break;
    }
  }
}

}  // namespace

void axe_throwing(BoothRoom& room) {
  room.reset_scratch();
  room.heading(title);
  if (room.visitor().get(VisitorRecord::green_tried) != 0) {
    room.show_line("  `0'Tis closed.");
    return room.pause_more();
  }
  room.show_line("  `2You see someone pick up a huge axe and chuck it as far as he can");
  room.show_line("  make it fly. `%THUNK! `2It lands in a tree off in the horizon.");
  room.new_lines(2);
  room.show_line("  `2The object is to throw an axe farther then anyone else.");
  room.new_lines(1);
  room.show("  `0Try your luck with this? `2[`0Y`2,`0N`2]");
  if (room.choose_key("YN") == 'N') return;

  room.heading(title);
  if (of_another_class(room, BoothClass::death_knight)) {
    return refuse_class(room, BoothClass::death_knight);
  }
  // Not saved here: the record reaches the disk with the next save or at the end of the visit.
  room.visitor().set(VisitorRecord::green_tried, 1);

  room.show_line("  `2A group of hefty warriors chuck their axes and amongst them");
  room.show_line("  they find a `%winner`2.");
  room.pause_more();
  room.show_line("  `2Another group of hefty warriors chuck their axes and amongst");
  room.show_line("  them they find a `%winner`2.");
  room.pause_more();
  room.show_line("  `2You step up and give the toss everything you have without");
  room.show_line("  straining yourself.");
  room.new_lines(1);

  // The screen was cleared above, so the text so far has brought the cursor to the bar's row.
  room.show("  `0[");
  room.goto_xy(closing_bracket_column, bar_row);
  room.show_line("`0]");
  run_marks(room, "`%.", dot_pace);
  run_marks(room, "`%*", star_pace);
  room.goto_xy(3, bar_row + 1);
  room.pause_more();

  PlayerRecord& player = room.player();
  bool won = player.get(player_field::skill_death_knight) >= sure_winner_skill ||
             room.random_below(2) == 0;
  if (won) {
    room.append_news({"  `0" + player.name() + " won the `#Axe Throwing Competition!"});
    player.add(player_field::gold, prize);
    room.show_line("  `%Congratulations! `2You did it! You win `%10000 `2gold!");
    return room.pause_more();
  }
  room.show_line("  `2A mighty effort you gave, but you lost. Perhaps you need");
  room.show_line("  to be more skilled in your profession to win this.");
  room.pause_more();
}

}  // namespace vel
