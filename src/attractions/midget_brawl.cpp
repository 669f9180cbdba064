// The midget brawl: once a day, a crowd of circus midgets provoked and fought round by round until
// one side is knocked out.
#include "attractions/booth_entries.hpp"

// The caller's texts keep their original spelling ("pissed of", "to happy"): leave them so.

namespace vel {
namespace {

// --- texts ---------------------------------------------------------------------------------------

constexpr Beat line(const char* text) {
  return {Beat::line, text};
}
constexpr Beat blank{Beat::blank};
constexpr Beat pause{Beat::pause};

constexpr const char* stomping_title = "  `0Stomping the midgets!";

constexpr Beat sizing_them_up[] = {
    line("  `2You look around across the tent and see a wild bunch of them resting on"),
    line("  on break. Some of them sitting, some laughing. You think to yourself how"),
    line("  how fun it would be stomp them or swing them wildly through the air!"),
    pause,
};

// The keys printed here must match the "1234Q" that provoke accepts and the cases of its switch.
constexpr Beat provocation_menu[] = {
    line("  `2[`01`2] Spit on one"),  line("  `2[`02`2] Throw a brick at one"),
    line("  `2[`03`2] Pull Hair"),    line("  `2[`04`2] Puke in face"),
    line("  `2[`0Q`2] Forget this!"),
};

constexpr Beat spit[] = {
    line("  `0Hocccckk.... Snrrrtttt...."),
    blank,
    line("  `2You grind and snort up all the phlegm you saved up all day ..."),
    pause,
    line("  `0Pitttoooo ...   `!SPLAT!"),
    pause,
    line("  `2Before you now stands one pissed of circus midget with one huge puddle"),
    line("  of green snot dripping of face. All of his buddies stop what they were"),
    line("  doing and stand up and stare at you."),
};
constexpr Beat brick[] = {
    line("  `2You look around, and find a brick lying on the ground. You pick it"),
    line("  up and simply chuck it across the room. It lands on one of the midgets"),
    line("  heads and cracks his skull wide open!"),
    pause,
    line("  He staggers around a bit, holding his wound, then passed out in puddle"),
    line("  blood. Shortly after, everyone gets up and charges you!"),
};
constexpr Beat pull_hair[] = {
    line("  `0Hi guys, how's it hangin?"),
    blank,
    line("  `2You ask as you walk up beside them, they seem not to care all that"),
    line("  about your company."),
    pause,
    line("  `0I'll fix that. `2You think to yourself."),
    blank,
    line("  `2A minute later you grab someone's pony tail and tug on it as hard"),
    line("  as possible. The midget shrieks in horror as you completely rip off"),
    line("  his scalp."),
    pause,
    line("  `2His agonizing cries of pain motivate his buddies to jump on you"),
    line("  and everyone begins to swing wildly!"),
};
constexpr Beat puke[] = {
    line("  `2You start to regret all the greasy funnel cakes and all the processed"),
    line("  meats you ate. You begin to get a churning, tumbling, tightening feeling"),
    line("  in your stomach. As you walk up to the midgets, you start going faster"),
    line("  and closer as some of your bile begins to wash the back of your throat."),
    line("  Eventually you begin to hoark all over one."),
    pause,
    line("  `0Hoargglrghra.. Whooolrgglhrra.. `#BURP `0Gruppppp .."),
    pause,
    line("  `%SPLASH! SPLASH!"),
    pause,
    line("  `2They don't look to happy about what you just did!"),
};

// The last line stops in mid-sentence on purpose: drunk_midgets carries on with "stirred up", the
// number of midgets and the rest, then plays drunk_gulp.
constexpr Beat drunk_warning[] = {
    line("  `2Oh No!! The circus midgets have been `#DRINKING `2all day! They look"),
    line("  very tough now! They feel like they are superman, sitting on top of the"),
    line("  world! They won't know better, or when to run off, you have now just"),
};
constexpr Beat drunk_gulp[] = {blank, line("  `!GULP!!"), pause};

// These four letters appear in three places that must agree: this menu, the "CGHB" in
// choose_attack and the keys of the attacks table.
constexpr Beat attack_menu[] = {
    line("  `2[`0C`2] Close-Line some!"),
    line("  `2[`0G`2] Grab some and swing 'em around!"),
    line("  `2[`0H`2] Headbash a few!"),
    line("  `2[`0B`2] `!Berserk! `0(More defenceless!)"),
};

constexpr Beat close_line_text[] = {
    line("  `2You back up into the canvas edge of the tent as far as you can go"),
    line("  without breaking the tent, then you lunge forward with the nice boost"),
    line("  and extend both of your arms outward, close fisted."),
};
constexpr Beat grab_text[] = {
    line("  `0HAhahaH! `2You scream with laughter as you grab of one his legs and"),
    line("  swing him around in circles over and over and over, eventually letting"),
    line("  him fly head first into a pile of his other friends!"),
};
constexpr Beat headbash_text[] = {
    line("  `0Yeeeeee! Heeehee! `2You scream even harder with laughter this time"),
    line("  as you grab a pair and smash their heads together, just hearing the"),
    line("  cracking sound makes you thirsty for more `4BLOOD`0!"),
    blank,
    blank,
    line("  `%CRUNCH `0... `%CRACK `0..."),
};
constexpr Beat berserker_text[] = {
    line("  `2You begin to sweat profusely, you feel like fire of rage burn through"),
    line("  your veins. You roar a mighty one, and swat at the twitching vein"),
    line("  on your forehead. You rip the shirt off your back into shreds and"),
    line("  crumble it with your bare hands! You feel `0UNSTOPPABLE!`2"),
    pause,
    line("  You begin violently swinging in a hastened rage, leaving yourself"),
    line("  open to easy attacks. You throw a midget here, another there and"),
    line("  and another here. You crumble one's head with your bare hands."),
    line("  A couple midgets try to run off but you grab them off and pull"),
    line("  them back in!"),
};

constexpr Beat midgets_regroup[] = {
    blank,
    blank,
    line("  `2After you finish taking some of them out this round, they regroup and"),
    line("  begin to charge you!"),
    blank,
};

// --- tables --------------------------------------------------------------------------------------

constexpr const char* midget_attacks[] = {
    "Ankle Bite",  "Knee Smash", "Toe Pull",    "Uppercut",    "Dropkick",
    "Tackle",      "Bodyslam",   "Pile Driver", "Figure-Four", "Aussie Leglock",
    "Nerve Pinch", "Body Punch", "Slap",        "Tongue Rip",  "Cartwheel Kick",
};

// The die the player's charges are rolled with, by strength (never below 0 by then).
struct AttackDie {
  // The bound is inclusive: strength 20 still rolls the 2-sided die, and 21 moves on to the
  // 3-sided one.
  std::int16_t strength_up_to;
  std::uint32_t die;
};
// Rows must stay in rising order of strength, because attack_die_for takes the first one that
// fits. With {899, 9} at the top, nearly everyone would roll a 9-sided die.
constexpr AttackDie attack_dice[] = {
    {20, 2}, {40, 3}, {80, 4}, {100, 5}, {199, 6}, {299, 7}, {399, 8}, {899, 9},
};
// Used for strength 900 and up, past the last row of attack_dice.
constexpr std::uint32_t strongest_die = 10;

// A charge's power sets the range of its hit roll; a low roll hits.
struct HitRange {
  std::uint32_t power;
  std::uint32_t range;
};
// With hits_below at 50, a smaller range means better odds: power 2 hits on 50 rolls of 100, power
// 10 on 50 of 68.
constexpr HitRange hit_ranges[] = {
    {2, 100}, {3, 90}, {4, 85}, {5, 80}, {6, 75}, {7, 73}, {8, 71}, {9, 70}, {10, 68},
};
// Covers the powers that have no row: 1, the lowest plain roll, and 11 and 12, which only a
// berserk charge with the 10-sided die can reach.
constexpr std::uint32_t other_range = 90;
constexpr std::uint32_t hits_below = 50;
// Berserk charges need a lower roll but gain berserk_power. A die roll of 2 hits on 50 of 100 when
// calm; berserk makes it power 4, which hits on 40 of 85.
constexpr std::uint32_t berserk_hits_below = 40;
constexpr std::uint32_t berserk_power = 2;

// Condition lost for each midget attack that hits. Going berserk doubles it, which is the "More
// defenceless" of the menu.
constexpr std::int32_t damage = 2;
constexpr std::int32_t berserk_damage = 4;

// A page of charges or attacks ends on its tenth line.
constexpr int page_lines = 10;

constexpr std::int32_t experience_per_midget = 100;
constexpr std::int32_t gold_per_midget = 1000;

// --- the brawl -----------------------------------------------------------------------------------

struct Brawl {
  std::int32_t midgets_left = 0;
  // Kept apart from midgets_left because victory pays for the whole crowd, when midgets_left is
  // already 0.
  std::int32_t midgets_start = 0;
  std::int32_t condition_max = 0;
  std::int32_t condition = 0;
  bool drunk = false;
  // The two marks are doubles so that odd maximums are not rounded: a condition_max of 15 gives
  // 7.5 and 11.25.
  double half_mark = 0;
  double three_quarter_mark = 0;
  std::uint32_t attack_die = 0;
  // Set by the berserk attack and not cleared again, so it colours every later round of the same
  // brawl.
  bool berserk = false;
  std::int16_t round_number = 1;
  // Shared by charge and midgets_charge; each sets it back to 0 before its own loop, so pages do
  // not carry over from one side's turn to the other's.
  int line_counter = 0;
};

// Counts a line of charges or attacks; true when it starts a new page.
bool next_line(Brawl& brawl) {
  if (++brawl.line_counter < page_lines) return false;
  brawl.line_counter = 0;
  return true;
}

bool agrees_to_brawl(BoothRoom& room) {
  room.heading(stomping_title);
  room.show("  `0Really stomp them? `2[`0Y`2,`0N`2]");
  return room.choose_key("YN") == 'Y';
}

Brawl draw_brawl(BoothRoom& room) {
  Brawl brawl;
  std::int32_t level = room.player().get(player_field::level);
  // Gives 1 to 40 plus the level. At level 3 the draw runs from 4 to 43, and the next check lifts
  // 4 to 13 up to 15.
  brawl.midgets_left = static_cast<std::int32_t>(room.random_below(40)) + 1 + level;
  // Below 14, not below 15: a group of exactly 14 stays 14.
  if (brawl.midgets_left < 14) brawl.midgets_left = 15;
  brawl.midgets_start = brawl.midgets_left;
  // Gives 10 to 16 plus the level, so a level 3 player starts with 13 to 19.
  brawl.condition_max = static_cast<std::int32_t>(room.random_below(7)) + 10 + level;
  brawl.condition = brawl.condition_max;
  brawl.drunk = room.random_below(2) == 1;
  // Both marks come from the maximum, before drunk_midgets can take a point, so they stay fixed
  // for the whole brawl.
  brawl.half_mark = static_cast<double>(brawl.condition_max) * 0.5;
  brawl.three_quarter_mark = static_cast<double>(brawl.condition_max) * 0.75;
  return brawl;
}

// The provocation menu and its screen; false when the player thinks better of it.
bool provoke(BoothRoom& room, const Brawl& brawl) {
  room.show("  `0How do you want to start this?");
  room.new_lines(2);
  room.play(provocation_menu);
  room.command_prompt();
  char key = room.choose_key("1234Q");
  // Backing out returns before any fight, but midget_brawl has already saved the day's try, so the
  // player cannot come back for another one today.
  if (key == 'Q') {
    room.new_lines(2);
    room.show_line("  `0You take a second thought about things and rationalize.");
    room.pause_more();
    return false;
  }
  room.heading("  `0Provoking a fight!");
  switch (key) {
    case '1':
      room.play(spit);
      break;
    case '2':
      room.play(brick);
      break;
    case '3':
      room.play(pull_hair);
      break;
    // Key 4 lands here: Q has returned above, and choose_key was given no other keys.
    default:
      room.play(puke);
      break;
  }
  room.new_lines(1);
  room.show("  `0(Press any key to fight `%");
  room.show_number(brawl.midgets_left);
  room.show_line(" `0pissed off circus midgets)");
  room.pause_more();
  return true;
}

void drunk_midgets(BoothRoom& room, Brawl& brawl) {
  // Only condition drops, not condition_max, so a drunken crowd rules out "Not a scratch!" from
  // round one: with a maximum of 12 the player starts at 11, "A little hurt".
  brawl.condition -= 1;
  room.play(drunk_warning);
  room.show("  stirred up `4");
  room.show_number(brawl.midgets_left);
  room.show_line(" `2drunken, angry, mis-behaved midgets!");
  room.play(drunk_gulp);
}

// Returns the number of sides, at least 2, which charge passes to random_below.
std::uint32_t attack_die_for(std::int16_t strength) {
  for (const AttackDie& row : attack_dice) {
    if (strength <= row.strength_up_to) return row.die;
  }
  return strongest_die;
}

std::uint32_t hit_range_for(std::uint32_t power) {
  // Looks for an exact power, unlike the strength table, so the order of these rows does not
  // matter.
  for (const HitRange& row : hit_ranges) {
    if (row.power == power) return row.range;
  }
  return other_range;
}

void take_strength(BoothRoom& room, Brawl& brawl) {
  PlayerRecord& player = room.player();
  // Writes the 0 back to the player's record, not just to a local copy, so a negative strength
  // stays raised after the brawl.
  if (player.get(player_field::strength) <= 0) player.set(player_field::strength, 0);
  // Read once before the fight and kept for all rounds. Strength 50, for example, gives a 4-sided
  // die throughout.
  brawl.attack_die = attack_die_for(player.get(player_field::strength));
}

// --- the four attacks ----------------------------------------------------------------------------

void close_line_screen(BoothRoom& room) {
  room.heading(stomping_title);
  room.play(close_line_text);
}

void grab_screen(BoothRoom& room) {
  room.heading(stomping_title);
  room.play(grab_text);
}

void headbash_screen(BoothRoom& room) {
  room.heading(stomping_title);
  room.play(headbash_text);
}

void berserker_screen(BoothRoom& room) {
  room.heading("  `0BERSERKER!");
  room.play(berserker_text);
}

// One row per menu choice. Close-Line, Grab and Headbash differ only in their word and screen; the
// odds and damage change through goes_berserk alone.
struct Attack {
  char key;
  const char* word;  // in every charge line
  void (*screen)(BoothRoom&);
  bool goes_berserk;
};
constexpr Attack attacks[] = {
    {'C', "`%Close-Line", close_line_screen, false},
    {'G', "`%Grab 'n' Toss", grab_screen, false},
    {'H', "`%Headbash", headbash_screen, false},
    {'B', "`%BERSERKER FURY", berserker_screen, true},
};

// --- a round -------------------------------------------------------------------------------------

void show_condition(BoothRoom& room, const Brawl& brawl) {
  room.show("  `0Your condition: ");
  double condition = static_cast<double>(brawl.condition);
  // The exact match comes first, since a full condition would also pass the three-quarter test.
  // With a maximum of 20, 15 to 19 is a little hurt, 10 to 14 injured and anything lower bleeding.
  if (brawl.condition == brawl.condition_max) {
    room.show_line(" `0Not a scratch!");
  } else if (condition >= brawl.three_quarter_mark) {
    room.show_line(" `2A little hurt, you are still tough!");
  } else if (condition >= brawl.half_mark) {
    room.show_line(" `6Injured somewhat, you can still take 'em!");
  } else {
    room.show_line(" `4Blood is streaming from your forehead ...");
  }
}

// Returns a reference into the constant attacks table, so it stays valid after the call and fight
// can hold on to it for the round.
const Attack& choose_attack(BoothRoom& room, const Brawl& brawl) {
  room.show("  `0Midgets left`2: `%");
  room.show_number_line(brawl.midgets_left);
  show_condition(room, brawl);
  room.show("  `0Round #: ");
  room.show_number_line(brawl.round_number);
  room.new_lines(2);
  room.play(attack_menu);
  room.command_prompt();
  char key = room.choose_key("CGHB");
  for (const Attack& attack : attacks) {
    if (attack.key == key) return attack;
  }
  // Every key in "CGHB" has a row, so this is reached only if the two fall out of step; it then
  // picks Close-Line.
  return attacks[0];
}

// One charge at each midget standing when the round began.
void charge(BoothRoom& room, Brawl& brawl, const Attack& attack) {
  // Copied because hits lower midgets_left during the loop. Fifteen midgets always get fifteen
  // charges, and as each fells one at most, the count cannot drop below 0.
  std::int32_t charges = brawl.midgets_left;
  brawl.line_counter = 0;
  for (std::int32_t i = 0; i < charges; ++i) {
    if (next_line(brawl)) {
      room.pause_more();
      room.clear_screen();
      room.new_lines(3);
    }
    // Power runs from 1 to the number of sides. attack_die starts at 0, so take_strength must have
    // run before the first charge.
    std::uint32_t power = room.random_below(brawl.attack_die) + 1;
    if (brawl.berserk) power += berserk_power;
    std::uint32_t roll = room.random_below(hit_range_for(power));
    room.show("  `0You charge a midget with your ");
    room.show(attack.word);
    room.show(" `0and `%...");
    // Strength 50 rolling a 3 when calm has a range of 90: rolls 0 to 49 hit and 50 to 89 miss.
    if (roll < (brawl.berserk ? berserk_hits_below : hits_below)) {
      room.show_line("`4HIT!");
      brawl.midgets_left -= 1;
    } else {
      room.show_line("`%MISS!");
    }
  }
}

// Declared early because midgets_charge calls it. The noreturn mark lets that loop treat a
// knock-out as its end, with no return or flag to pass back to fight.
[[noreturn]] void defeat(BoothRoom& room);

// Every midget still standing attacks once; a knock-out ends the visit there.
void midgets_charge(BoothRoom& room, Brawl& brawl) {
  room.play(midgets_regroup);
  room.show("  `0(`%");
  room.show_number(brawl.midgets_left);
  room.show_line(" remain`0)");
  brawl.line_counter = 0;
  room.pause_more();
  // Nothing in this loop changes midgets_left, so it can serve as the bound directly, unlike in
  // charge.
  for (std::int32_t i = 0; i < brawl.midgets_left; ++i) {
    if (next_line(brawl)) {
      room.pause_more();
      room.clear_screen();
      room.new_lines(2);
      room.pause_more();
    }
    // The attack's name is only for show; hit and damage do not depend on it.
    const char* name = room.draw_from(midget_attacks);
    room.show("  `0A midget attacks with a(n)");
    room.show(std::string(" `%") + name + " `0and `%...");
    // One of two values: 1 misses and skips the damage, 0 hits.
    if (room.random_below(2) == 1) {
      room.show_line("`%MISSES!");
      continue;
    }
    room.show_line("`4HITS!");
    // A condition of 12 lasts for six hits when calm but only three when berserk.
    brawl.condition -= brawl.berserk ? berserk_damage : damage;
    // Tested with <= because a hit can jump past 0: a condition of 3 becomes -1 after a berserk
    // hit.
    if (brawl.condition <= 0) defeat(room);
  }
  room.pause_more();
}

// --- the end of the brawl ------------------------------------------------------------------------

void victory(BoothRoom& room, const Brawl& brawl) {
  room.append_news({"  `0The circus midgets got beat up! `$" + room.player().name() +
                    " `0was seen fleeing from the crime scene."});
  room.show_line("  `0Hooray! Hooray! You managed to somehow knock them all out!");
  room.pause_more();
  room.show_line("  `%100 `0Experience and `%1000 `0Gold for each midget comes to ...");
  room.new_lines(1);
  room.show("  `0A Grand Total of `%");
  // Paid on the starting crowd: 15 midgets bring 1500 experience and 15000 gold. The text above
  // states the rates as 100 and 1000, so change it along with the constants.
  std::int32_t experience = brawl.midgets_start * experience_per_midget;
  std::int32_t gold = brawl.midgets_start * gold_per_midget;
  room.player().add(player_field::experience, experience);
  room.player().add(player_field::gold, gold);
  room.show_number(experience);
  room.show(" `0Experience and `%");
  room.show_number(gold);
  room.show(" `0Gold!");
  room.new_lines(2);
  room.pause_more();
}

void defeat(BoothRoom& room) {
  // Posted before the difficulty is looked at, so the news goes out for either outcome.
  room.append_news({"  `0" + room.player().name() + " got knocked out by some angered midgets."});
  room.new_lines(3);
  room.show_line("  `#Umpmglhgph ...");
  room.new_lines(1);
  // On Hard the gold is lost and in_town cleared, without raise_trouble; the other branch raises
  // trouble and leaves the gold alone.
  if (room.difficulty() == Difficulty::hard) {
    room.visitor().set(VisitorRecord::in_town, 0);
    room.player().set(player_field::gold, 0);
    room.show_line("  `4DEFEAT! `0You fool, you pick a fight and lose!");
    room.pause_more();
    room.show_line("  `2The last thing you remember is being frisked and being dragged off");
    room.show_line("  somewhere, being forced to do something you don't wanna do.");
  } else {
    // Any difficulty but Hard, even one the configuration never names, is let off lightly.
    room.raise_trouble();
    room.show_line("  `4DEFEAT! `0You fool, you pick a fight and lose!");
    room.pause_more();
    room.show_line("  `2Remarkably all your belongings are still there.");
  }
  room.pause_more();
  // defeat is declared noreturn, so this must stay the last call and must not come back.
  room.end_visit();
}

void fight(BoothRoom& room, Brawl& brawl) {
  // The loop has no condition of its own: it ends through the return on victory, or inside
  // midgets_charge when defeat ends the visit.
  for (;; ++brawl.round_number) {
    room.heading("  `%Stomping the midgets!");
    // Victory is found at the top of the next pass, so its text appears under a fresh heading
    // rather than below the charge lines.
    if (brawl.midgets_left == 0) return victory(room, brawl);
    const Attack& attack = choose_attack(room, brawl);
    // Only ever switched on. A player who picks B and then C in the next round still charges with
    // berserk odds and takes 4 per hit.
    if (attack.goes_berserk) brawl.berserk = true;
    attack.screen(room);
    room.pause_more();
    charge(room, brawl, attack);
    // Skips the midgets' turn, which would otherwise announce that 0 remain; the continue still
    // raises round_number, then the top of the loop calls victory.
    if (brawl.midgets_left == 0) {
      room.pause_more();
      continue;
    }
    midgets_charge(room, brawl);
  }
}

}  // namespace

void midget_brawl(BoothRoom& room) {
  room.reset_scratch();
  // Saying no here costs nothing, as the day's try is not marked until further down.
  if (!agrees_to_brawl(room)) return;
  if (room.visitor().get(VisitorRecord::midgets_tried)) {
    room.new_lines(3);
    room.show_line("  `0Some of the midgets are in the hospital now, thanks to you!");
    return room.pause_more();
  }
  room.visitor().set(VisitorRecord::midgets_tried, 1);
  room.save_visitor();  // the day's brawl is used up even if the player backs out now
  room.new_lines(2);

  // Drawn before provoke, which shows the number of midgets in its closing line.
  Brawl brawl = draw_brawl(room);
  room.play(sizing_them_up);
  if (!provoke(room, brawl)) return;
  // Comes after provoke, so a player who backs out does not hear of the drinking, and before
  // fight, so the lost point already shows in round one.
  if (brawl.drunk) drunk_midgets(room, brawl);
  take_strength(room, brawl);
  fight(room, brawl);
}

}  // namespace vel
