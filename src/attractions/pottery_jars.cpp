// The pottery jars: once a day, after a donation to the mime, one of six jars for gems or a potion.
// The size of the last amount offered to the mime decides which jars the player may open.
#include "attractions/booth_entries.hpp"

// The caller's texts keep their original spelling ("the forest!."): leave them so.

namespace vel {
namespace {

constexpr const char* intro_lines[] = {
    "  `2Several mimes are strolling about, strutting their stuff in front",
    "  of a long table which has every type of clay jar strewn about.",
    "",
    "  `2You have an urge to see what is inside them.",
    "",
    "",
};

// Two columns; the left entries are padded so that the right ones line up.
struct MenuRow {
  const char* left;
  const char* right;
};
constexpr MenuRow menu_rows[] = {
    {"  `2[`01`2] Black Jar     ", " `2[`04`2] Grey Jar"},
    {"  `2[`02`2] Brown Jar     ", " `2[`05`2] Red Jar"},
    {"  `2[`03`2] Blue Jar      ", " `2[`06`2] Yellow Jar"},
};

// The refusals, by reason code.
constexpr const char* refusals[] = {
    "  `2You may only choose one if you have donated to the Velmarro!",
    "  `2Hands off! You may only choose `0ONE `2per day!",
    "  `2You are called a cheapskate, and told to donate more next time.",
    "  `3You are laughed at, and are told to donate some real money next time.",
};

// `end` closes a jar's list of checks.
enum class Check : std::uint8_t { end, taken, none, small, modest };

struct CheckRule {
  Check check;
  std::uint8_t reason;
  // The range of the last amount offered, for the two amount checks.
  std::int16_t low;
  std::int16_t high;
};
constexpr CheckRule check_rules[] = {
    {Check::taken, 1, 0, 0},
    {Check::none, 0, 0, 0},
    {Check::small, 3, 1, 100},
    {Check::modest, 2, 101, 409},
};

// The gain is random_below(draw) + base.
struct Gain {
  std::uint32_t draw;
  std::int16_t base;
};
// A luck roll from `from` to `to` finds nothing.
struct Nothing {
  std::uint32_t from;
  std::uint32_t to;
};

// What an opened jar shows after its first line, if it has one; the number is the gain.
constexpr Beat gems_found[] = {
    {Beat::text, "  `2You find `%"}, {Beat::number}, {Beat::line, " `2gems."}, {Beat::pause}};
constexpr Beat defence_rises[] = {{Beat::line, "  defensive."},
                                  {Beat::blank},
                                  {Beat::text, "  `%(`0Defense went up by "},
                                  {Beat::number},
                                  {Beat::line, "`%)"},
                                  {Beat::pause}};
constexpr Beat strength_rises[] = {{Beat::line, "  stronger."},
                                   {Beat::blank},
                                   {Beat::text, "  `%(`0Strength went up by "},
                                   {Beat::number},
                                   {Beat::line, "`%)"},
                                   {Beat::pause}};
constexpr Beat hit_points_rise[] = {{Beat::pause},
                                    {Beat::text, "  `2You gain `%"},
                                    {Beat::number},
                                    {Beat::line, " `2max hit points."},
                                    {Beat::pause}};
// The forest fights gained are never shown.
constexpr Beat forest_fights_rise[] = {{Beat::line, "  SUPER! You feel like stomping the forest!."},
                                       {Beat::pause}};

struct Jar {
  char key;
  Check checks[4];
  Gain gain;
  Nothing nothing;
  I16Field field;
  const char* first_line;  // none for the gems
  std::span<const Beat> then;
};

constexpr Jar jars[] = {
    {'1',
     {Check::taken, Check::small, Check::none},
     {10, 1},
     {4, 4},
     player_field::gems,
     nullptr,
     gems_found},
    {'2',
     {Check::taken, Check::none, Check::small},
     {5, 1},
     {6, 6},
     player_field::defence,
     "  `2You find a clear potion, after you drink it, you feel more",
     defence_rises},
    {'3',
     {Check::taken, Check::none, Check::small},
     {8, 1},
     {8, 9},
     player_field::defence,
     "  `2You find a yellow potion, after you drink it, you feel more",
     defence_rises},
    {'4',
     {Check::taken, Check::none, Check::small, Check::modest},
     {5, 21},
     {2, 2},
     player_field::strength,
     "  `2You find a clear potion, after you drink it, you feel",
     strength_rises},
    {'5',
     {Check::taken, Check::small, Check::none},
     {10, 1},
     {4, 4},
     player_field::max_hit_points,
     "  `2You find a red potion and drink it. You feel great!",
     hit_points_rise},
    {'6',
     {Check::taken, Check::none, Check::small, Check::modest},
     {5, 21},
     {1, 1},
     player_field::forest_fights,
     "  `2You find a purple potion, after you drink it, you feel",
     forest_fights_rise},
};

constexpr std::uint32_t luck_draw = 10;

void refuse_jar(BoothRoom& room, std::uint8_t reason);
bool holds(BoothRoom& room, const CheckRule& rule);
const CheckRule& rule_for(Check check);

}  // namespace

void pottery_jars(BoothRoom& room) {
  room.reset_scratch();
  room.heading("  `0Examining the pottery");
  for (const char* line : intro_lines) room.show_line(line);
  for (const MenuRow& row : menu_rows) {
    room.show(row.left);
    room.show_line(row.right);
  }
  room.show("  `2[`0Q`2] Quit");
  room.new_lines(2);
  room.show("  `0Check out which Jar? ");
  char key = room.choose_key("123456Q");

  for (const Jar& jar : jars) {
    if (jar.key != key) continue;
    for (Check check : jar.checks) {
      if (check == Check::end) break;
      const CheckRule& rule = rule_for(check);
      if (holds(room, rule)) return refuse_jar(room, rule.reason);
    }

    // The day's jar is used up whatever it holds; both draws are made in any case.
    room.visitor().set(VisitorRecord::jar_taken, 1);
    auto gain = static_cast<std::int16_t>(room.random_below(jar.gain.draw) + jar.gain.base);
    std::uint32_t luck = room.random_below(luck_draw);
    room.new_lines(2);
    if (luck >= jar.nothing.from && luck <= jar.nothing.to) {
      room.show_line("  `2You find nothing.");
      return room.pause_more();
    }

    room.player().add(jar.field, gain);  // saturates at the field's limit
    if (jar.first_line) room.show_line(jar.first_line);
    return room.play(jar.then, gain);
  }
}

namespace {

void refuse_jar(BoothRoom& room, std::uint8_t reason) {
  if (reason >= std::size(refusals)) return;
  room.new_lines(2);
  room.show_line(refusals[reason]);
  room.pause_more();
}

bool holds(BoothRoom& room, const CheckRule& rule) {
  switch (rule.check) {
    case Check::taken:
      return room.visitor().get(VisitorRecord::jar_taken) != 0;
    case Check::none:
      return room.visitor().get(VisitorRecord::donated_today) == 0;
    default: {
      std::int16_t amount = room.donation_amount();
      return amount >= rule.low && amount <= rule.high;
    }
  }
}

const CheckRule& rule_for(Check check) {
  for (const CheckRule& rule : check_rules) {
    if (rule.check == check) return rule;
  }
  return check_rules[0];
}

}  // namespace
}  // namespace vel
