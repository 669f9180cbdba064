// The grounds and the three tents: hotkey menus drawn afresh after every choice.
#include "shell/menus.hpp"

#include <span>
#include <string>

#include "door/door.hpp"
#include "shell/helpers.hpp"
#include "shell/log_news.hpp"

namespace vel {

namespace {

using Lines = std::span<const char* const>;

// The module keeps only the pointer it is given as the area, so the names must be literals that
// last the whole run.
constexpr const char* grounds_area = "the grounds";

// What sets one tent apart from the others; visit_tent runs the same steps over it. The pointers
// and spans refer to the constant arrays below, so a TentScreens owns nothing.
struct TentScreens {
  Tent tent;
  const char* log_entry;
  const char* entrance_title;
  Lines entrance_text;
  const char* menu_title;
  Lines menu_text;
  // The lines shown, the keys accepted and the booths looked up all come from this one list. It
  // must hold an entry with leave_key: without one, visit_tent would offer no key that leaves its
  // loop.
  std::span<const MenuEntry> entries;
};

constexpr const char* blue_entrance[] = {
    "  `2You hastily move over to the `9Blue Tent `2to look and make fun of all",
    "  all the freaks.",
};
constexpr const char* blue_text[] = {
    "  `2While everyone is rushing around, getting ready to put on the next",
    "  freak show, you decide what on what you should do.",
};
// Each key stands twice, as the character that is matched and within the coloured brackets of its
// line, so both must change together. The last string is the booth's name in the figures; Q runs
// no booth and has none.
constexpr MenuEntry blue_entries[] = {
    {'S', "  `2[`0S`2] Shave the Bearded Lady", "bearded_lady"},
    {'L', "  `2[`0L`2] Loosen the tent stakes", "tent_stakes"},
    {'M', "  `2[`0M`2] Stomp the midgets", "midget_brawl"},
    {'X', "  `2[`0X`2] Lace the Elephant food with Ex-Lax", "elephant_food"},
    {'Q', "  `2[`0Q`2] Get outta here"},
};
// The menu's title is in one colour, the entrance's in two.
constexpr TentScreens blue{
    Tent::blue,    " entered the Blue Tent.",        "  `2Checking out the `9Blue Tent",
    blue_entrance, "  `0Checking out the Blue Tent", blue_text,
    blue_entries};

constexpr const char* green_entrance[] = {
    "  `2You hastily move over to the `0Green Tent `2to look and make fun of all",
    "  all the freaks.",
};
constexpr const char* green_text[] = {
    "  `2You have reached a huge tent, several booths line the sides.",
};
constexpr MenuEntry green_entries[] = {
    {'F', "  `2[`0F`2] Fire of Desire", "fire_of_desire"},
    {'P', "  `2[`0P`2] Pickpocket", "pickpocketing"},
    {'A', "  `2[`0A`2] Axe Throw Competition", "axe_throwing"},
    {'Q', "  `2[`0Q`2] Get outta here"},
};
constexpr TentScreens green{
    Tent::green,    " entered the Green Tent.",          "  `2Checking out the `0Green Tent",
    green_entrance, "  `2Checking out the `0Green Tent", green_text,
    green_entries};

// Shared by the entrance, the menu and the screen that turns a banned visitor away.
constexpr const char* pink_title = "  `2Checking out the `#Pink Tent";
constexpr const char* pink_entrance[] = {
    "  `2You shuffle in to the `#Pink Tent `2and check it out.",
};
constexpr const char* pink_text[] = {
    "  `2Several people are buzzing about hastily.",
};
constexpr MenuEntry pink_entries[] = {
    {'C', "  `2[`0C`2] Check out the pottery", "pottery_jars"},
    {'D', "  `2[`0D`2] Donate to the Velmarro", "mime"},
    {'Q', "  `2[`0Q`2] Ditch this place"},
};
constexpr const char* pink_refusal[] = {
    "  `2What? You think you can just waltz in there after what you",
    "  did to that mime?",
};
constexpr TentScreens pink{
    Tent::pink,  " entered the Pink Tent.", pink_title, pink_entrance, pink_title, pink_text,
    pink_entries};

void show_lines(Module& m, Lines lines) {
  for (const char* line : lines) m.door().show_line(line);
}

// Every tent screen starts the same way: cleared, a title, the separator.
void tent_heading(Module& m, const char* title) {
  m.door().clear_screen();
  new_lines(m, 3);
  m.door().show_line(title);
  separator_line(m, '$');
  new_lines(m, 2);
}

// A key whose booth has not been wired in just draws the menu again. What the booth did is
// counted for the node's figures, told from the player's record before and after.
void run_booth(Module& m, Tent tent, const MenuEntry& entry) {
  // The first booth wired with this tent, this key and a function runs, and the search ends there.
  // An entry with a null function is passed over like one that does not match.
  for (const Booth& booth : m.booths()) {
    if (booth.tent != tent || booth.key != entry.key || !booth.run) continue;
    // A copy, because the booth changes the door's player record in place and outcome_of needs the
    // state from before it ran.
    const PlayerRecord before = m.door().player();
    m.enter_booth(entry.text);
    // An entry without a figure name is counted under its key, as a view of that one character
    // inside the entry.
    std::string_view name =
        entry.figure ? std::string_view(entry.figure) : std::string_view(&entry.key, 1);
    // A booth can end the whole run by throwing ProgramEnd. It is counted here first, as an ended
    // visit if the end was orderly and as interrupted otherwise, then thrown on so that
    // run_program still sees it and runs the exit procedures.
    try {
      booth.run(m);
    } catch (const ProgramEnd& end) {
      m.leave_booth();
      m.count_booth(name, end.kind == EndKind::orderly ? BoothOutcome::ended_visit
                                                       : BoothOutcome::interrupted);
      throw;
    }
    m.leave_booth();
    m.count_booth(name, outcome_of(before, m.door().player()));
    return;
  }
}

// Keeps the order of the menu: the blue tent gives "SLMXQ".
std::string keys_of(std::span<const MenuEntry> entries) {
  std::string keys;
  for (const MenuEntry& entry : entries) keys += entry.key;
  return keys;
}

// Pink is returned after the switch, so that every path returns a value while the switch still
// names each tent.
const TentScreens& screens_of(Tent tent) {
  switch (tent) {
    case Tent::blue:
      return blue;
    case Tent::green:
      return green;
    case Tent::pink:
      break;
  }
  return pink;
}

const char* area_of(Tent tent) {
  switch (tent) {
    case Tent::blue:
      return "Blue Tent";
    case Tent::green:
      return "Green Tent";
    case Tent::pink:
      break;
  }
  return "Pink Tent";
}

// Shows the entrance once, then draws the menu again after each booth until the leave key. The log
// entry and the count come before the first screen, so a visit that ends early is in both.
void visit_tent(Module& m, const TentScreens& tent) {
  const std::string keys = keys_of(tent.entries);
  m.enter_area(area_of(tent.tent));
  log_activity(m, m.visitor().name() + tent.log_entry);
  m.count_tent(tent.tent);
  tent_heading(m, tent.entrance_title);
  show_lines(m, tent.entrance_text);
  pause_more(m);
  for (;;) {
    tent_heading(m, tent.menu_title);
    show_lines(m, tent.menu_text);
    new_lines(m, 2);
    for (const MenuEntry& entry : tent.entries) m.door().show_line(entry.text);
    command_prompt(m);
    char key = choose_key(m, keys);
    if (key == leave_key) {
      // grounds_menu sets its area only once, before its loop, so the tent has to put it back or
      // the status would go on naming the tent.
      m.enter_area(grounds_area);
      return;
    }
    // The keys within a tent differ, so at most one entry matches and one booth runs for a key.
    for (const MenuEntry& entry : tent.entries) {
      if (entry.key == key) run_booth(m, tent.tent, entry);
    }
  }
}

}  // namespace

std::span<const MenuEntry> tent_menu(Tent tent) {
  return screens_of(tent).entries;
}

// Returns only on Q, after which run_program ends the session. An end of the program inside a tent
// passes through here as an exception.
void grounds_menu(Module& m) {
  Door& d = m.door();
  m.enter_area(grounds_area);
  for (;;) {
    d.clear_screen();
    new_lines(m, 3);
    d.show_line("  `0*** `%Staring at the freaks `0***");
    new_lines(m, 2);
    d.show_line("  `2You are standing near the gates, looking in awe as");
    d.show_line("  everyone is walking around, and entering various booths.");
    new_lines(m, 2);
    d.show_line("  `2[`0B`2] Go to the Blue Tent");
    d.show_line("  `2[`0G`2] Go to the Green Tent");
    d.show_line("  `2[`0P`2] Go to the Pink Tent");
    d.show_line("  `2[`0Q`2] Get outta here");
    command_prompt(m);
    // S is accepted although no line on the screen offers it.
    switch (choose_key(m, "BGPSQ")) {
      case 'B':
        blue_tent(m);
        break;
      case 'G':
        green_tent(m);
        break;
      case 'P':
        pink_tent(m);
        break;
      case 'Q':
        return;
      default:
        break;  // S: the grounds are simply drawn again
    }
  }
}

void blue_tent(Module& m) {
  visit_tent(m, blue);
}

void green_tent(Module& m) {
  visit_tent(m, green);
}

void pink_tent(Module& m) {
  // Tested at every try, so a ban set during this run counts from the next one. It stands before
  // visit_tent, so a refused visitor is neither logged nor counted as a visit and the area stays
  // the grounds.
  if (m.visitor().get(VisitorRecord::mime_banned) != 0) {
    tent_heading(m, pink_title);
    show_lines(m, pink_refusal);
    pause_more(m);
    return;
  }
  visit_tent(m, pink);
}

}  // namespace vel
