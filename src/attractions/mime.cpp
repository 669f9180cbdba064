// The mime: up to three donations a day, which open the pottery jars, or a brawl over his
// tassels that bars the player from the tent and ends the visit.
#include "attractions/booth_entries.hpp"

// The caller's texts keep their original spelling ("wierd", "tassles"): leave them so.

namespace vel {
namespace {

constexpr const char* title = "  `0Contributing to the circus";

constexpr const char* menu_lines[] = {
    "  `2You look at the mime dressed up with wierd looking colored tassles",
    "  hanging off his shirt and pants and his face is caked with makeup.",
    "",
    "  He holds a black felt hat to you and beckons you to donate to the circus.",
    "  You can't resist but to rip off those insane looking little colored",
    "  tassles!",
    "",
    "",
    "  `2[`0D`2] Donate some gold to the Velmarro",
    "  `2[`0T`2] Tear those stupid looking things off his outfit",
    "  `2[`0Q`2] Nevermind",
};

constexpr std::uint8_t donations_per_day = 3;
constexpr std::int64_t largest_amount = 32767;
constexpr std::int16_t hefty_amount = 500;

constexpr const char* out_of_sight =
    "  `2As you turn to donate, you notice he isn't anywhere in sight.";
constexpr const char* too_much = "  `2Tease! You don't have that much, get lost!";

constexpr const char* taunts[] = {
    "  `%\"`0Eat this! Woo Hoo Hoo Woo!`%\"",
    "  `%\"`0This isn't Halloween, lemme fix that!`%\"",
    "  `%\"`0You aint so tough!`%\"",
};

void mime_donate(BoothRoom& room);
[[noreturn]] void mime_brawl(BoothRoom& room);

}  // namespace

void mime_menu(BoothRoom& room) {
  room.heading(title);
  for (const char* line : menu_lines) room.show_line(line);
  room.command_prompt();
  char key = room.choose_key("DTQ");
  if (key == 'D') mime_donate(room);
  if (key == 'T') mime_brawl(room);
}

namespace {

// The donation screen comes again until the answer is an amount the mime will consider. Anything
// that is not a number is 0.
std::int16_t ask_amount(BoothRoom& room) {
  for (;;) {
    room.heading(title);
    room.show_line("  `2The mime gets an excited look on his face as you make a");
    room.show_line("  gesture toward him.");
    room.new_lines(2);
    room.show_line("  `2You notice a sign on the wall saying that for tax reasons");
    room.show_line("  they will not accept more `010000 `2gold.");
    room.pause_more();
    room.show("  `0How much shall you give? ");
    std::int64_t amount = BoothRoom::number(room.read_line()).value_or(0);
    if (amount >= 0 && amount <= largest_amount) return static_cast<std::int16_t>(amount);
  }
}

void mime_donate(BoothRoom& room) {
  VisitorRecord& visitor = room.visitor();
  if (visitor.get(VisitorRecord::donated_today) >= donations_per_day) {
    room.new_lines(2);
    room.show_line(out_of_sight);
    return room.pause_more();
  }

  std::int16_t amount = ask_amount(room);
  // Kept even when the mime gets nothing: the jars judge the last amount offered.
  room.set_donation_amount(amount);
  room.new_lines(2);

  if (amount == 0) {
    room.show_line("  `%\"`0Nah. I changed my mind.`%\"");
    room.new_lines(2);
    room.show_line("  `2The mime frowns.");
    return room.pause_more();
  }
  if (amount > room.player().get(player_field::gold)) {
    room.show_line(too_much);
    return room.pause_more();
  }

  visitor.set(VisitorRecord::donated_today,
              static_cast<std::uint8_t>(visitor.get(VisitorRecord::donated_today) + 1));
  room.player().add(player_field::gold, -amount);
  if (amount < hefty_amount) {
    room.show_line("  `%\"`0Here ya go, don't spend it all in one place!`%\"");
    room.new_lines(2);
    room.show_line("  `2The mime humbly smiles and walks off.");
    room.new_lines(1);
    room.show_line("  `%(`0Cheapskate`%)`2");
  } else {
    room.show_line("  `%\"`0Here is a nice hefty donation for your cause!`%\"");
    room.new_lines(2);
    room.show_line("  `2The mime gets a giddy look on his face.");
  }
  room.save_visitor();
  room.pause_more();
}

[[noreturn]] void mime_brawl(BoothRoom& room) {
  // The news goes out before anything is shown, so a dropped call cannot keep it quiet.
  room.append_news({"  `0" + room.player().name() + " beat up a mime at the `$Velmarro!"});
  room.visitor().set(VisitorRecord::mime_banned, 1);
  room.reset_scratch();

  const char* taunt = room.draw_from(taunts);
  room.new_lines(2);
  room.show_line(taunt);
  room.pause_more();
  room.show_line("  `2You jump on him, causing his gold stuffed hat to fall on the floor.");
  room.show_line("  However you are busy ripping his tacky outfit to shreds instead.");

  std::int32_t found = static_cast<std::int32_t>(room.random_below(99)) + 1;
  room.player().add(player_field::gold, found);
  room.pause_more();
  room.show("  `2You found only `%");
  room.show_number(found);
  room.show(" `2gold because everyone else");
  room.show_line(" was to busy hoarding up");
  room.show_line("  all the gold when you were tailoring the mime's outfit.");
  room.pause_more();

  room.show_line("  Before you can blink, the bald weight lifter picks you up and chucks");
  room.show_line("  outside where you belong.");
  room.new_lines(1);
  room.show_line("  `%(`0Troublemaker!`%)");
  room.raise_trouble();
  room.save_visitor();
  room.pause_more();
  room.end_visit();
}

}  // namespace
}  // namespace vel
