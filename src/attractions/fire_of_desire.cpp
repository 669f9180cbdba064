// The Fire of Desire: the Mystics' booth of the Green Tent. For a fee, put out a bonfire with the
// mind; the skill, the level and the difficulty decide, and success pays one of three rewards.
#include "attractions/booth_entries.hpp"
#include "attractions/green_tent.hpp"

// The caller's texts keep their original spelling ("some your gold"): leave them so.

namespace vel {
namespace {

constexpr const char* title = "  `0The Fire of Desire";
constexpr const char* closed = "  `0It's not open right now, try something else.";
constexpr std::int32_t fee = 1000;

constexpr ScoreRule scores[] = {
    {Difficulty::easy, 2, 5},
    {Difficulty::normal, 3, 3},
    {Difficulty::hard, 4, 0},
};

struct Reward {
  const char* text;
  void (*grant)(PlayerRecord&);
};
constexpr Reward rewards[] = {
    {"  The young man hands over `%10000 `2gold!",
     [](PlayerRecord& p) { p.add(player_field::gold, 10000); }},
    {"  The young man hands over `%20 `2gems!",
     [](PlayerRecord& p) { p.add(player_field::gems, 20); }},
    // The skill is a signed byte: the gain stops at 127.
    {"  The young man increases your Mystic Skills by `%3`2!",
     [](PlayerRecord& p) { p.add(player_field::skill_mystic, 3); }},
};

// Part of the fee comes back after a failure; on Hard nothing does.
struct Refund {
  Difficulty difficulty;
  const char* text;
  std::int32_t gold;
};
constexpr Refund refunds[] = {
    {Difficulty::easy, "  `2Since ya gave a sporting challenge I'll give you half your gold back!",
     500},
    {Difficulty::normal,
     "  `2Since ya gave a sporting challenge I'll give you some your gold back!", 200},
};

}  // namespace

void fire_of_desire(BoothRoom& room) {
  room.reset_scratch();
  room.heading(title);
  if (room.visitor().get(VisitorRecord::green_tried) != 0) {
    room.show_line(closed);
    return room.pause_more();
  }
  room.show_line("  `2You step up to a booth with a huge bonfire in the middle. The ");
  room.show_line("  object is to put it out with your mental powers.");
  room.new_lines(2);
  room.show("  `0Try your luck with this? `2[`0Y`2,`0N`2]");
  if (room.choose_key("YN") == 'N') return;

  room.heading(title);
  if (of_another_class(room, BoothClass::mystic)) return refuse_class(room, BoothClass::mystic);

  PlayerRecord& player = room.player();
  std::int32_t score = attempt_score(
      room, scores, player.get(player_field::skill_mystic) + player.get(player_field::level));

  room.show_line("  `2The young man at the booth taps his cane on a wooden box");
  room.show_line("  and tells you that if you can complete this feat, you will");
  room.show_line("  feel your wealth grow stronger. However, this will cost ");
  room.show_line("  a considerable amount to try this.");
  room.pause_more();
  room.show("  `0This will cost you `%1000 `0gold, pay it? [Y,N] ");
  if (room.choose_key("YN") == 'N') return;
  if (player.get(player_field::gold) < fee) {
    room.new_lines(2);
    room.show_line("  `2You do not have enough gold for this, come back later.");
    return room.pause_more();
  }

  player.add(player_field::gold, -fee);
  room.visitor().set(VisitorRecord::green_tried, 1);
  room.new_lines(2);
  room.save_visitor();  // the day's try is paid for before the outcome is known

  room.show_line("  `2You hand over the money with a smile on your face, this is");
  room.show_line("  going to be so easy you mumble to yourself.");
  room.new_lines(1);
  room.show_line("  You step up to the blazing fire, everyone in the area hushes as");
  room.show_line("  you approach, they begin to stare at you wide-eyed.");
  room.pause_more();
  room.show_line("  You concentrate very, very deep, thinking of all your past lessons.");
  room.show_line("  Blocking everything else out, your eyes are shut tight, and the");
  room.show_line("  vein on your forehead begins to bulge. Your face begins to shake.");
  room.pause_more();
  suspense_dots(room, "   `#Twitching `%");

  if (attempt_succeeds(score)) {
    room.append_news({"  `0" + player.name() + " put out the `#Fire of Desire!"});
    room.show_line("  `0After a long deep intense session, you managed to put it out!");
    room.pause_more();
    const Reward& reward = room.draw_from(rewards);
    room.show_line(reward.text);
    reward.grant(player);
    return room.pause_more();
  }

  room.show_line("  `2After a long deep intense session, you struggle very hard");
  room.show_line("  and have no choice but to give up, everyone laughs at you!");
  room.pause_more();
  for (const Refund& refund : refunds) {
    if (refund.difficulty != room.difficulty()) continue;
    room.show_line(refund.text);
    player.add(player_field::gold, refund.gold);
  }
  room.pause_more();
}

}  // namespace vel
