// The tent stakes: once a day, a sneak up to a tent to bring it down on the show. Caught, the
// player faces the five guard bears one after the other and runs off or is mauled.
#include "attractions/booth_entries.hpp"

// The caller's texts keep their original spelling ("gaurd bears"): leave them so.

namespace vel {
namespace {

// Runs one attempt at the stakes, from the yes-or-no question to a payout, an escape or a mauling.
// tent_stakes spends the day's try, works out a stamina figure from the player's defence, a random
// draw and the difficulty, then draws whether the player is caught. An uncaught player gets the
// reward in tent_down. A caught one goes through the bears in caught, which either returns after
// the escape or hands over to mauled, and that ends the visit. Stamina lives only in this attempt
// and is not written to the player record.
constexpr const char* title = "  `0Loosening thy tent stakes";

// The guards in the order they attack, and the attacks they draw from.
constexpr const char* bear_names[] = {"George", "Fanny", "Butrous", "Serpico", "Horatio"};
constexpr const char* bear_attacks[] = {"Maul Slash", "Bearhug", "Groin Rip", "Head Crunch",
                                        "Body Splash"};

// What a maul takes besides the rest of the visit.
enum class Loss { nothing, gems, gold };
struct Risk {
  // Empty only in the fallback row; the rows of the table each name a setting.
  std::optional<Difficulty> difficulty;
  std::int32_t stamina_bonus;
  Loss maul_loss;
};
// Any other setting gets no bonus and loses nothing.
constexpr Risk risks[] = {{Difficulty::easy, 20, Loss::nothing},
                          {Difficulty::normal, 14, Loss::gems},
                          {Difficulty::hard, 1, Loss::gold}};
constexpr Risk unknown_risk = {std::nullopt, 0, Loss::nothing};

// With five bears the hits add up to 100 at most, so a player who starts with stamina above 100
// gets away whatever is drawn.
constexpr std::int32_t bear_hit = 20;
// The reward text in tent_down spells out 1500 itself, so a change here needs the same change
// there.
constexpr std::int32_t experience_for_success = 1500;

Risk risk_of(const BoothRoom& room) {
  for (const Risk& row : risks) {
    if (row.difficulty == room.difficulty()) return row;
  }
  return unknown_risk;
}

// Does not return, so callers need no code after it. The loss empties the whole field, not a share
// of it, and also picks the closing text.
[[noreturn]] void mauled(BoothRoom& room, Loss loss, const char* attack) {
  room.append_news(
      {"  `0" + room.player().name() + " got `4MAULED `2by some gaurd bears at the `$Velmarro`2!"});
  room.new_lines(2);
  room.show_line(std::string("  `#Arghglhhe.. `0that last `4") + attack + " `0was too much!");
  room.new_lines(2);
  room.raise_trouble();
  if (loss == Loss::nothing) {
    room.show_line("  `0(`%Luckily they didn't frisk you!`0)");
  } else {
    if (loss == Loss::gems) room.player().set(player_field::gems, 0);
    if (loss == Loss::gold) room.player().set(player_field::gold, 0);
    room.show_line("  `2The last thing you remember is seeing a 2-headed transvestite");
    room.show_line("  searching your pockets ...");
  }
  room.pause_more();
  // The exit procedures write the raised trouble count back.
  room.end_visit();
}

// Returns only if the player outlasts the bears. Stamina is a copy, so the hits counted here leave
// the defence field as it was.
void caught(BoothRoom& room, std::int32_t stamina, Loss loss) {
  room.show_line("  `#Oh no! You've been busted!");
  room.pause_more();
  room.show_line("  `%\"`3Get that `4HEATHEN!`%\"");
  room.new_lines(2);
  room.show_line("  `0One of the nearby bear trainers then points to YOU!");
  room.pause_more();
  // This round only announces the bears; the hits are drawn in the second loop.
  for (const char* bear : bear_names) {
    room.show_line(std::string("  `%") + bear + " `0shows up with an enraged look!");
    room.wait(Millis{200});
  }
  room.new_lines(2);
  room.show_line("  `!GULP!");
  room.pause_more();

  for (const char* bear : bear_names) {
    const char* attack = room.draw_from(bear_attacks);
    room.show(std::string("  `%") + bear + " `3attacks with a " + attack + " and");
    room.wait(Millis{150});
    // An even chance for each bear, drawn separately.
    if (room.random_below(2) == 1) {
      room.show_line(" `4hits!");
      stamina -= bear_hit;
      // Exactly 0 already counts as mauled. From 45, hits leave 25, 5 and -15, so the third one
      // ends the visit; from 40 the second does. The bears still to come are then skipped, and
      // this attack is the one named as the last.
      if (stamina <= 0) mauled(room, loss, attack);
    } else {
      room.show_line(" `%misses!");
    }
    room.wait(Millis{250});
  }

  room.heading("  `0Running for your life");
  room.show_line("  `0Woo Woo Hoooo! Woo Hoo!");
  room.new_lines(1);
  room.show_line("  `2You take off as fast as you can, hearing the growls of the");
  room.show_line("  enraged bears sent after you, chasing you close behind.");
  room.pause_more();
}

void tent_down(BoothRoom& room) {
  PlayerRecord& player = room.player();
  room.append_news({"  `0Thanks to " + player.name() + ", elephants went wild and trampled a dozen",
                    "  people at the `$Velmarro`2."});
  room.heading(title);
  room.show_line("  `2You rip out the stakes out from the ground and loosen them");
  room.show_line("  up real good.");
  room.pause_more();
  room.show_line("  `2You sit back and watch the show, noticing the little kids with");
  room.show_line("  with their mothers, wide-eyed and eating cotton candy. Too bad for");
  room.show_line("  them. Moments later the tent collapses on the show, people run off");
  room.show_line("  everywhere. Elephants get spooked and trample half the audience.");
  room.new_lines(2);
  room.show_line("  `0Hope you feel good about yourself.");
  room.pause_more();

  // Read once, so the gems added and the number shown are the same.
  const std::int16_t level = player.get(player_field::level);
  player.add(player_field::gems, level);
  player.add(player_field::experience, experience_for_success);
  room.show("  `2You find `%");
  room.show_number(level);
  room.show_line(" `2gems and you get `%1500 `2experience.");
  room.pause_more();
}

}  // namespace

void tent_stakes(BoothRoom& room) {
  room.reset_scratch();
  room.heading(title);
  room.show_line("  `2This can get pretty bloody, the circus gaurds are highly");
  room.show_line("  trained bears that get rewarded for mauling hoodlums like you.");
  room.new_lines(2);
  room.show("  `0Really loosen tent stakes? `2[`0Y`2,`0N`2]");
  // Declining comes before the try is marked, so it costs nothing and the player can come back the
  // same day.
  if (room.choose_key("YN") == 'N') return;

  if (room.visitor().get(VisitorRecord::stakes_tried)) {
    room.new_lines(3);
    room.show_line("  `0Some of the tents are already down, try something else!");
    return room.pause_more();
  }
  room.visitor().set(VisitorRecord::stakes_tried, 1);
  room.save_visitor();  // the day's try is used up even if the call drops now

  const Risk risk = risk_of(room);
  room.heading(title);
  // The draw adds 0 to 50. On normal, defence 10 and a draw of 30 give 10 + 30 + 14 = 54, which
  // survives two hits but not a third.
  const std::int32_t stamina = room.player().get(player_field::defence) +
                               static_cast<std::int32_t>(room.random_below(51)) +
                               risk.stamina_bonus;

  room.show_line("  `2You sneak up to a tent, and begin to loosen the stakes.");
  room.pause_more();
  room.show("  `2Loosening ");
  room.paced_dots();
  room.new_lines(1);
  room.pause_more();

  // The draw gives 1 to 5, and 3, 4 or 5 means caught: three chances in five. Stamina plays no
  // part in this, only in the fight after it.
  if (room.random_below(5) + 1 >= 3) return caught(room, stamina, risk.maul_loss);
  tent_down(room);
}

}  // namespace vel
