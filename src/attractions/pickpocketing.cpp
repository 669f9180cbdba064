// Pickpocketing: the Thieves' booth of the Green Tent. A pocket full of gold, or the guards: a
// failure is trouble twice over and news, and on Hard it takes everything and ends the visit.
#include "attractions/booth_entries.hpp"
#include "attractions/green_tent.hpp"

// The caller's texts keep their original spelling ("GAURDS", "try not bump"): leave them so.

namespace vel {
namespace {

constexpr const char* closed = "  `0No one is around, try something else.";
constexpr std::int32_t purse = 10000;

constexpr ScoreRule scores[] = {
    {Difficulty::easy, 2, 5},
    {Difficulty::normal, 3, 2},
    {Difficulty::hard, 4, 0},
};

void caught(BoothRoom& room) {
  room.show_line("  `4GAURDS!!!`2");
  room.pause_more();
  room.show_line("  You've been caught! Looks like he saw that one coming, what with");
  room.show_line("  a troublemaker with the likes of you lurking around here.");
  room.new_lines(1);
}

}  // namespace

void pickpocketing(BoothRoom& room) {
  room.reset_scratch();
  room.heading("  `8 Thievery");
  if (room.visitor().get(VisitorRecord::green_tried) != 0) {
    room.show_line(closed);
    return room.pause_more();
  }
  room.show_line("  `2You see a dozen people standing around, looking at various things.");
  room.show_line("  Now is the time to make your move.");
  room.new_lines(2);
  room.show_line("  `0(`2You are warned, if you are not a good thief, don't bother`0)");
  room.new_lines(2);
  room.show("  `0Try your luck with this? `2[`0Y`2,`0N`2]");
  if (room.choose_key("YN") == 'N') return;

  room.heading("  `8Thievery");
  if (of_another_class(room, BoothClass::thief)) return refuse_class(room, BoothClass::thief);

  PlayerRecord& player = room.player();
  std::int32_t score = attempt_score(
      room, scores, player.get(player_field::skill_thief) + player.get(player_field::level));
  room.visitor().set(VisitorRecord::green_tried, 1);
  room.new_lines(2);
  room.save_visitor();  // the day's try is used up before the outcome is known

  room.show_line("  `2You sneak upon some unsuspecting fellow and try not bump him");
  room.show_line("  on accident as you slide your fingers in his pocket ...");
  room.pause_more();
  suspense_dots(room, "   `#Thieving `%");

  if (attempt_succeeds(score)) {
    player.add(player_field::gold, purse);
    room.show_line("  `0You managed to steal his pouch of gold!");
    room.new_lines(1);
    room.show_line("  `0(`%10000 Gold`0)");
    return room.pause_more();
  }

  room.raise_trouble();
  room.append_news({"  `0" + player.name() + " got beat up for `#attempted robbery!"});
  room.raise_trouble();
  std::optional<Difficulty> difficulty = room.difficulty();
  if (difficulty == Difficulty::hard) {
    player.set(player_field::gold, 0);
    player.set(player_field::gems, 0);
    caught(room);
    room.show_line("  You are dragged off by the gaurds and beaten to raw meat, all");
    room.show_line("  of your gold and gems are gone.");
    room.save_visitor();
    room.pause_more();
    room.end_visit();
  }
  if (difficulty == Difficulty::easy || difficulty == Difficulty::normal) {
    caught(room);
    room.show_line(" However, you managed to run off in time!");
  }
  room.show_line(closed);
  room.pause_more();
}

}  // namespace vel
