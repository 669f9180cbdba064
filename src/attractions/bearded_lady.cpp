// The bearded lady: once a day, a shave with the weapon the player carries. Weapon, level, luck and
// the difficulty make the score; a clean shave pays gems and a flirt, a failure costs charm and
// mostly the rest of the visit.
#include "attractions/booth_entries.hpp"

// The caller's texts keep their original spelling ("worse then"): leave them so.

namespace vel {
namespace {

constexpr const char* title = "  `0Shaving the Bearded Lady";

// What she hears while the player scrapes, one drawn per try.
constexpr const char* taunts[] = {
    "  `%\"`0Stand still, you worthless one-eyed FREAK!`%\"",
    "  `%\"`0Ayyyeeeeee! You'll look better with a 5 o'clock shadow!`%\"",
    "  `%\"`0Santa went out of style years back!`%\"",
};

// Added to the score by difficulty.
constexpr std::int32_t difficulty_bonus(Difficulty difficulty) {
  switch (difficulty) {
    case Difficulty::easy:
      return 8;
    case Difficulty::normal:
      return 5;
    case Difficulty::hard:
      break;
  }
  return 0;
}
constexpr std::int32_t score_needed = 15;
// Weapons and levels beyond this count for nothing.
constexpr std::int16_t best_counted = 12;
constexpr std::int16_t gems_dropped = 5;
constexpr std::int16_t hard_hit_points_floor = 15;

constexpr bool easy_or_normal(std::optional<Difficulty> difficulty) {
  return difficulty == Difficulty::easy || difficulty == Difficulty::normal;
}

std::int32_t counted(std::int16_t value) {
  return value >= 1 && value <= best_counted ? value : 0;
}

void shaved(BoothRoom& room) {
  room.show_line("  `3You laugh as you tug on her beard even harder. Finally, she");
  room.show_line("  submits to the pain and you shave her clean.");
  room.new_lines(2);
  room.show_line("  `3You swear you will gut her like a bloody stock pig if she");
  room.show_line("  tells on you.");
  room.pause_more();

  room.clear_screen();
  room.new_lines(3);
  room.show_line("  `0Good Work! As she tromps out of the room she drops 5 Gems!");
  room.player().add(player_field::gems, gems_dropped);
  room.separator_line('$');
  room.new_lines(2);
  room.show_line("  `2After looking at her, you think she looks somewhat sexy now.");
  room.new_lines(2);
  switch (room.player().get(player_field::sex)) {
    case 0:
      room.player().set(player_field::flirted_barmaid, 0);
      room.show_line("  `0You feel like flirting with the `#Barmaid`0.");
      break;
    case 5:
      room.player().set(player_field::flirted_bard, 0);
      room.show_line(" `0You feel like flirting with the Bard`0.");
      break;
    default:
      break;
  }
  room.pause_more();
}

void sat_on(BoothRoom& room) {
  PlayerRecord& player = room.player();
  room.append_news({"  `0" + player.name() + " got sat on by the `0Bearded Lady`2!"});
  room.show_line("  `#You are too weak for the likes of her!");
  room.new_lines(2);
  room.show_line("  `2She overpowers you and then rolls you over and sits on you.");
  room.pause_more();
  room.show_line("  You gasp and struggle and fight for air, my god she must weigh");
  room.show_line("  seven hundred pounds at least! You look and feel miserable.");
  room.new_lines(2);

  const std::optional<Difficulty> difficulty = room.difficulty();
  const std::int16_t charm = player.get(player_field::charm);
  if (easy_or_normal(difficulty) && charm >= 10) {
    player.add(player_field::charm, -1);
    room.show_line("  `0(`%You lose 1 charm!)");
    return room.pause_more();
  }
  if (easy_or_normal(difficulty)) {
    room.show_line("  `2You are too ugly to possibly look worse then you do now!");
    room.pause_more();
    room.new_lines(2);
    room.show_line("  `2As a matter of fact, you begin to look `0BETTER `2now!");
    player.add(player_field::charm, 1);
    room.new_lines(2);
    room.show_line("  `8Fade ...");
    room.raise_trouble();
    room.save_visitor();
    room.pause_more();
    room.end_visit();
  }
  if (difficulty == Difficulty::hard) {
    player.set(player_field::charm,
               charm > 0 ? static_cast<std::int16_t>(charm - 1) : std::int16_t{0});
    const std::int16_t hit_points = player.get(player_field::max_hit_points);
    player.set(player_field::max_hit_points, hit_points > hard_hit_points_floor + 1
                                                 ? static_cast<std::int16_t>(hit_points - 1)
                                                 : hard_hit_points_floor);
    room.show_line("  `0(You lose `%1 `0Charm and `%1 `0max hitpoint)");
    room.pause_more();
    room.raise_trouble();
    room.show_line("  `2Perhaps when your higher level? `8Darkness ...`2");
    room.save_visitor();
    room.pause_more();
    room.end_visit();
  }
  // Any other difficulty lets the player walk away.
}

}  // namespace

void bearded_lady(BoothRoom& room) {
  room.reset_scratch();
  room.heading(title);
  room.show("  `0Really shave her? She looks kind of BIG! `2[`0Y`2,`0N`2]");
  if (room.choose_key("YN") == 'N') return;

  if (room.visitor().get(VisitorRecord::lady_tried)) {
    room.new_lines(3);
    room.show_line("  `0The Bearded Lady is not around. Maybe she was fired because of you!");
    return room.pause_more();
  }
  room.visitor().set(VisitorRecord::lady_tried, 1);
  room.save_visitor();  // the day's try is used up even if the call drops now

  PlayerRecord& player = room.player();
  room.new_lines(2);
  room.show("  `2Without hesitation, you jump up and grab your`0 ");
  room.show_line(player.weapon_name() + "`2!");
  room.show_line("  You start to scrape her face with it.");
  room.pause_more();

  // An unknown difficulty forms no score at all, so not even the luck is drawn.
  std::int32_t attempt_score = 0;
  if (const std::optional<Difficulty> difficulty = room.difficulty()) {
    attempt_score = counted(player.get(player_field::weapon_number)) +
                    counted(player.get(player_field::level)) +
                    static_cast<std::int32_t>(room.random_below(11)) +
                    difficulty_bonus(*difficulty);
  }

  room.heading(title);
  room.show_line(room.draw_from(taunts));
  room.pause_more();

  if (attempt_score >= score_needed) return shaved(room);
  sat_on(room);
}

}  // namespace vel
