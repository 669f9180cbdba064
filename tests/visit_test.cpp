// Whole visits, from the host game's start of the module to its return: the title, the gate, the
// grounds and tents, and the exit step on every ending. The caller, the sysop's keyboard and the
// clock are scripted; the files are real.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "shell/program.hpp"
#include "shell/records.hpp"
#include "support/caller_text.hpp"
#include "support/door_harness.hpp"
#include "support/fake_clock.hpp"
#include "support/process.hpp"
#include "support/scripted_random.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::count_shown;
using test::decode_caller;
using test::DoorHarness;
using test::Drawn;
using test::DropLines;
using test::expect_text;
using test::plain;
using test::read_bytes;
using test::read_file;
using test::sample_player;
using test::write_file;

// Drives run_program through whole visits with scripted keys, then compares the exact bytes sent
// to the caller, the local notices and the files left on disk. Visit sets up a module directory
// with its host game, run() plays one visit, and the readers load the results from disk. Several
// runs on one Visit share its files and clock, which is how the tests reach a second visit or the
// next day. Scripted booths report through two file-wide variables that each new Visit clears. The
// last test starts the built program as a child process instead.
const std::string separator = "`$  " + [] {
  std::string rule;
  // 36 pairs and the closing dash make a rule 73 characters wide.
  for (int i = 0; i < 36; ++i) rule += "-=";
  return rule + "-\r\n";
}();
const std::string more = "\r\n  `0<`2MORE`0>`2";
// The prompt holds the player's name, so the screens built from it match only for Zed. It must be
// defined above them, because these strings are initialised from top to bottom.
const std::string prompt = "\r\n   `2Your command`0,`2 Zed`2? ";
const std::string grounds_screen =
    "\f\r\n\r\n\r\n  `0*** `%Staring at the freaks `0***\r\n\r\n\r\n"
    "  `2You are standing near the gates, looking in awe as\r\n"
    "  everyone is walking around, and entering various booths.\r\n\r\n\r\n"
    "  `2[`0B`2] Go to the Blue Tent\r\n"
    "  `2[`0G`2] Go to the Green Tent\r\n"
    "  `2[`0P`2] Go to the Pink Tent\r\n"
    "  `2[`0Q`2] Get outta here\r\n" +
    prompt;
const std::string blue_menu = "\f\r\n\r\n\r\n  `0Checking out the Blue Tent\r\n" + separator +
                              "\r\n\r\n"
                              "  `2While everyone is rushing around, getting ready to put on the "
                              "next\r\n"
                              "  freak show, you decide what on what you should do.\r\n\r\n\r\n"
                              "  `2[`0S`2] Shave the Bearded Lady\r\n"
                              "  `2[`0L`2] Loosen the tent stakes\r\n"
                              "  `2[`0M`2] Stomp the midgets\r\n"
                              "  `2[`0X`2] Lace the Elephant food with Ex-Lax\r\n"
                              "  `2[`0Q`2] Get outta here\r\n" +
                              prompt;
const std::string not_in_town =
    "  `3The Velmarro is currently not in town, you must look for it tomorrow.\r\n";
const std::string walk_out = "    `#You walk out to the edge of town where the `$Velmarro\r\n";
const std::string deinit = "De-initializing Async Handler!";

// --- the order in which files are written -------------------------------------------------------

class WriteWatch {
 public:
  // One descriptor serves all the directories, so that writes in different directories come back
  // in one common order. The watches do not reach into subdirectories, and a directory inside a
  // watched one needs a watch of its own.
  explicit WriteWatch(const std::vector<fs::path>& dirs) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const auto& d : dirs) ::inotify_add_watch(fd_, d.c_str(), IN_MODIFY | IN_MOVED_TO);
  }
  ~WriteWatch() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // The files written since the last call, in order; repeated writes to one file count once. A
  // file written under a hidden temporary name and renamed into place is a write of its own name;
  // a file written before it has any name (a lock file, linked in whole) is none.
  std::vector<std::string> take() {
    std::vector<std::string> names;
    // The events are read in place through a cast, so the buffer needs the alignment of the event
    // struct.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // The descriptor is non-blocking: an empty queue makes read return -1, which ends the loop
      // instead of hanging the test.
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // An event about the watched directory itself has no name and len 0. Otherwise the name is
        // padded with null bytes, and the conversion stops at the first of them.
        std::string name = event->len ? event->name : "";
        // Only the modify event of a hidden name is dropped. The rename that follows arrives as
        // IN_MOVED_TO with the final name and is counted then.
        bool temporary =
            (event->mask & IN_MODIFY) && (name.starts_with('.') || name.starts_with('#'));
        // Only neighbouring repeats are merged: PLAYER.DAT, PLAYER.DAT, INFO.1, PLAYER.DAT becomes
        // three entries, which keeps a later second write visible.
        if (!temporary && (names.empty() || names.back() != name)) names.push_back(name);
        // len includes the padding, so this step lands exactly on the next event's header.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};

// --- a console that lets a test act at a given local notice -------------------------------------

class HookConsole final : public Console {
 public:
  // Only the keys come from the wrapped console, which is held by reference and must outlive this
  // object.
  explicit HookConsole(Console& keys) : keys_(keys) {}
  void attach(ConsoleMode mode) override { mode_ = mode; }
  ConsoleMode mode() const override { return mode_; }
  void present() override {}
  void beep() override {}
  bool key_waiting() override { return keys_.key_waiting(); }
  std::uint8_t read_key() override { return keys_.read_key(); }
  int input_fd() const override { return -1; }
  void notice(std::string_view line) override {
    // The line is stored before the hook runs, so a hook that looks at notices already finds it
    // there.
    notices.emplace_back(line);
    if (on_notice) on_notice(line);
  }
  // Counted rather than acted on, so that tests can demand exactly one restore for each run.
  void restore() override { ++restores; }

  int notice_count(const std::string& line) const {
    return static_cast<int>(std::count(notices.begin(), notices.end(), line));
  }

  std::vector<std::string> notices;
  std::function<void(std::string_view)> on_notice;
  int restores = 0;

 private:
  Console& keys_;
  ConsoleMode mode_ = ConsoleMode::before_line;
};

// --- booths a test can script -------------------------------------------------------------------

std::function<void(Module&)> booth_action;
// Holds tent letter and key of each booth in the order they ran, such as "BS" for the Blue Tent's
// S.
std::vector<std::string> booths_run;

// Tent and key are template arguments, so each pair gets a function of its own that knows its
// identity without captured data.
template <char TentLetter, char Key>
void scripted_booth(Module& m) {
  // The braces make a string of the two characters. With parentheses the first would be taken as a
  // repeat count.
  booths_run.push_back(std::string{TentLetter, Key});
  if (booth_action) booth_action(m);
}

// Covers each menu key of the three tents except Q, which leaves the tent and has no booth.
std::vector<Booth> all_booths() {
  return {
      {Tent::blue, 'S', scripted_booth<'B', 'S'>},  {Tent::blue, 'L', scripted_booth<'B', 'L'>},
      {Tent::blue, 'M', scripted_booth<'B', 'M'>},  {Tent::blue, 'X', scripted_booth<'B', 'X'>},
      {Tent::green, 'F', scripted_booth<'G', 'F'>}, {Tent::green, 'P', scripted_booth<'G', 'P'>},
      {Tent::green, 'A', scripted_booth<'G', 'A'>}, {Tent::pink, 'C', scripted_booth<'P', 'C'>},
      {Tent::pink, 'D', scripted_booth<'P', 'D'>}};
}

// --- one module directory with its host game ---------------------------------------------------

struct Settings {
  std::uint8_t logging_on = 1;
  std::uint16_t gate_cost = 500;
  std::uint8_t difficulty = 2;
  std::string host_dir = "game";
};

// Holds everything that outlasts a single run: files, line, clock and consoles. The booth list
// starts empty, so a booth key only redraws its menu until a test fills the list.
class Visit {
 public:
  Visit() {
    // Both variables are file-wide and would otherwise carry over from the test before.
    booth_action = nullptr;
    booths_run.clear();
    // The fixed time is what the expected log lines and dates spell out as 03-05-97 and 09:05.
    h.clock.local = LocalDateTime{1997, 3, 5, 9, 5};
    // Record 1 is the second one in PLAYER.DAT, which players() gives to Zed.
    drop.record_number = 1;
    h.write_drop(drop);
    players(1000);
    configure({});
  }
  // Some actions capture a test's local variables by reference, so none may stay behind once the
  // test is over.
  ~Visit() { booth_action = nullptr; }
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;

  void players(std::int32_t gold, const std::string& name = "Zed") {
    // Al comes first so that a write to the wrong record, or one that starts at the top of the
    // file, shows up.
    h.write_players({sample_player("Al", 77), sample_player(name, gold)});
  }
  void configure(const Settings& s) {
    test::write_config(h.dir.path(), {.host_dir = s.host_dir,
                                      .logging_on = s.logging_on,
                                      .gate_cost = s.gate_cost,
                                      .difficulty = s.difficulty});
  }
  // Zed's record as a previous run on `date` left it.
  void visitor(const std::string& date, std::int8_t trouble, std::uint8_t mime_banned) {
    VisitorRecord v;
    v.set_name("Zed");
    // Only a date equal to the clock's keeps the other values alive, since the module resets the
    // record on a new day.
    v.set_last_date(date);
    v.set(VisitorRecord::in_town, 1);
    v.set(VisitorRecord::mime_banned, mime_banned);
    v.set_trouble_count(trouble);
    // Replaces the whole file, so afterwards Zed's is its only record.
    write_file(h.dir.path() / "VELMAR.DAT", std::string(v.bytes.begin(), v.bytes.end()));
  }

  // One run of the module with the caller typing `keys`; the output of this run only.
  int run(const std::string& keys, const std::optional<std::vector<std::string>>& args = {}) {
    // The line keeps the output of all runs in one string. Remembering its length here lets sent()
    // return just the part that belongs to this run.
    start_of_run_ = h.line.sent.size();
    h.line.incoming(keys, h.clock.now());
    ScriptedRandom random;  // the shell itself draws nothing
    // Without explicit arguments the run gets the harness's usual command line.
    return run_program(args.value_or(h.args()),
                       ProgramEnv{h.clock, console, h.factory, random, booths});
  }
  std::string sent() const { return h.line.sent.substr(start_of_run_); }
  int shown(const std::string& text) const { return count_shown(sent(), text); }

  PlayerRecord stored_player(std::size_t index = 1) const {
    auto bytes = read_bytes(h.game_dir() / "PLAYER.DAT");
    PlayerRecord p;
    // The record is read at index times its size, so index 1 skips Al. The file must hold at least
    // index + 1 records.
    std::copy_n(bytes.begin() + static_cast<long>(index * PlayerRecord::size), PlayerRecord::size,
                p.bytes.begin());
    return p;
  }
  std::optional<VisitorRecord> stored_visitor() const {
    auto bytes = read_bytes(h.dir.path() / "VELMAR.DAT");
    // Demands exactly one record, so a duplicate added by mistake gives nullopt just as an empty
    // file does.
    if (bytes.size() != VisitorRecord::size) return std::nullopt;
    VisitorRecord v;
    std::copy(bytes.begin(), bytes.end(), v.bytes.begin());
    return v;
  }
  std::vector<std::string> log_lines() const {
    std::string text = read_file(h.dir.path() / "VELMAR.LOG");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      // A last line without its line end is still returned. start then passes the end of the text
      // and the loop stops.
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  bool module_file(const std::string& name) const { return fs::exists(h.dir.path() / name); }
  std::int32_t gold() const { return stored_player().get(player_field::gold); }

  // h must stay above console, which is built with a reference to h.console.
  DoorHarness h;
  HookConsole console{h.console};
  DropLines drop;
  std::vector<Booth> booths;

 private:
  std::size_t start_of_run_ = 0;
};

// --- a typical visit ----------------------------------------------------------------------------

TEST(VisitTest, TypicalVisitPaysTheFeeAndWritesEverythingBack) {
  Visit v;
  auto before = read_bytes(v.h.game_dir() / "PLAYER.DAT");
  // <MORE> under the title, no sign, pay; Blue Tent, <MORE>, the bearded lady's key (no booth
  // yet: the menu is drawn again), out of the tent, out of the grounds.
  EXPECT_EQ(v.run(" NYB SQQ"), 0);

  // 1000 gold less the fee of 500.
  PlayerRecord expected = sample_player("Zed", 500);
  EXPECT_EQ(v.stored_player().bytes, expected.bytes) << "only the fee changed";
  auto after = read_bytes(v.h.game_dir() / "PLAYER.DAT");
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + PlayerRecord::size, after.begin()))
      << "the other player's record is untouched";

  DropLines back = v.drop;
  // The minutes are the only difference allowed between the drop file the host wrote and the one
  // it gets back.
  back.minutes = 59;
  EXPECT_EQ(read_file(v.h.game_dir() / "INFO.1"), test::drop_file_text(back));

  auto visitor = v.stored_visitor();
  ASSERT_TRUE(visitor);
  EXPECT_EQ(visitor->name(), "Zed");
  EXPECT_EQ(visitor->last_date(), "03-05-97");
  EXPECT_EQ(visitor->get(VisitorRecord::in_town), 1);

  // The S key in the tent leaves no line of its own, since no booth ran. The list is compared
  // whole, so an extra line fails too.
  EXPECT_EQ(v.log_lines(), (std::vector<std::string>{
                               "*** Velmarro logfile created at 09:05 on 03-05-97. ***",
                               "03-05-97 09:05 Zed went into the Velmarro.",
                               "03-05-97 09:05 Zed entered the Blue Tent.",
                               "03-05-97 09:05 Zed exited IGM.",
                               "***",
                           }));
  // The lock files must be gone after a normal end, or the next run would have to wait for them.
  for (const char* lock : {"VELMAR.DAX", "VELCFG.DAX", "VELMAR.LOX"}) {
    EXPECT_FALSE(v.module_file(lock)) << lock;
  }

  EXPECT_EQ(v.shown("\f\r\n\r\n\r\n" + separator + " `0Velmarro IGM 2.0`3"), 1) << "the title";
  EXPECT_EQ(v.shown("  `2Look at the sign first before entering? `2[`0Y`2,`0N`2] \r\n\r\n" +
                    walk_out + "    `#are at, this will cost you `#500 Gold to enter.\r\n\r\n\r\n" +
                    "    `2Pay it`0? [`2Y`0,`2N`0]`2 " + grounds_screen),
            1);
  EXPECT_EQ(v.shown("\f\r\n\r\n\r\n  `2Checking out the `9Blue Tent\r\n" + separator +
                    "\r\n\r\n  `2You hastily move over to the `9Blue Tent `2to look and make fun "
                    "of all\r\n  all the freaks.\r\n" +
                    more + "\r\n\r\n" + blue_menu),
            1);
  EXPECT_EQ(v.shown(blue_menu), 2) << "a key without its booth draws the menu again";
  // Drawn once after the fee is paid and once more on leaving the tent.
  EXPECT_EQ(v.shown(grounds_screen), 2);
  EXPECT_EQ(v.console.restores, 1);
}

TEST(VisitTest, EveryBoothKeyReachesItsBooth) {
  Visit v;
  v.booths = all_booths();
  // The space after B and P answers a MORE. The Green Tent shows its menu at once, so the space
  // after G is just a key the menu ignores.
  EXPECT_EQ(v.run(" NY"
                  "B SLMXQ"
                  "G FPAQ"
                  "P CDQ"
                  "Q"),
            0);
  EXPECT_EQ(booths_run,
            (std::vector<std::string>{"BS", "BL", "BM", "BX", "GF", "GP", "GA", "PC", "PD"}));
  EXPECT_EQ(v.shown("\f\r\n\r\n\r\n  `2Checking out the `0Green Tent\r\n" + separator +
                    "\r\n\r\n  `2You have reached a huge tent, several booths line the sides."
                    "\r\n\r\n\r\n  `2[`0F`2] Fire of Desire\r\n  `2[`0P`2] Pickpocket\r\n"
                    "  `2[`0A`2] Axe Throw Competition\r\n  `2[`0Q`2] Get outta here\r\n" +
                    prompt),
            4)
      << "drawn on entry and after each booth";
  EXPECT_EQ(v.shown("\f\r\n\r\n\r\n  `2Checking out the `#Pink Tent\r\n" + separator +
                    "\r\n\r\n  `2You shuffle in to the `#Pink Tent `2and check it out.\r\n" + more),
            1);
  // Once after the MORE, then again after C and after D.
  EXPECT_EQ(v.shown("\f\r\n\r\n\r\n  `2Checking out the `#Pink Tent\r\n" + separator +
                    "\r\n\r\n  `2Several people are buzzing about hastily.\r\n\r\n\r\n"
                    "  `2[`0C`2] Check out the pottery\r\n  `2[`0D`2] Donate to the Velmarro\r\n"
                    "  `2[`0Q`2] Ditch this place\r\n" +
                    prompt),
            3);
  EXPECT_EQ(v.log_lines().size(), 7u) << "header, entry, three tents, exit, ***";
}

// --- the gate -----------------------------------------------------------------------------------

struct GateCase {
  const char* name;
  std::uint16_t fee;
  std::int32_t gold;
  const char* keys;
  // What PLAYER.DAT must hold after the run, whether the player paid, left or was thrown out.
  std::int32_t gold_after;
  bool let_in;
};

TEST(VisitTest, GatePaths) {
  // Negative gold would look like a huge sum in an unsigned comparison, and 70000 does not fit in
  // 16 bits, so the correct 69500 proves that the full width is used. Saying N to paying and N
  // again to quitting counts as agreeing to pay: 1000 becomes 500, while a player with 100 is
  // thrown out.
  const GateCase cases[] = {
      {"gold equal to the fee", 500, 500, " NYQ", 0, true},
      {"negative gold", 500, -1, " NY ", -1, false},
      {"negative gold, fee 1", 1, -100, " NY ", -100, false},
      {"gold beyond 16 bits", 500, 70000, " NYQ", 69500, true},
      {"N, then N at the quit question", 500, 1000, " NNNQ", 500, true},
      {"N, then N, too poor", 500, 100, " NNN ", 100, false},
      {"N, then Y", 500, 1000, " NNY", 1000, false},
      {"free gate", 0, 1000, " NQ", 1000, true},
      {"a fee the sign does not know", 75, 100, " NYQ", 25, true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    v.players(c.gold);
    // With logging off the module must not even create the log file, which is checked below.
    v.configure({.logging_on = 0, .gate_cost = c.fee});
    EXPECT_EQ(v.run(c.keys), 0);
    EXPECT_EQ(v.gold(), c.gold_after);
    EXPECT_EQ(v.shown(grounds_screen), c.let_in ? 1 : 0);
    EXPECT_TRUE(v.stored_visitor()) << "every end after find_visitor writes the visitor record";
    EXPECT_FALSE(v.module_file("VELMAR.LOG")) << "logging is off";

    // A fee of 0 skips the question, so the free case's keys go from the sign straight to the
    // grounds.
    bool paid_gate = c.fee != 0;
    EXPECT_EQ(v.shown(walk_out + "    `#are at, this will cost you `#" + std::to_string(c.fee) +
                      " Gold to enter.\r\n\r\n\r\n    `2Pay it`0? [`2Y`0,`2N`0]`2 "),
              paid_gate ? 1 : 0);
    // The three keys are the MORE under the title, no to the sign and no to paying. Only the last
    // of them opens the quit question.
    bool asked_to_quit = std::string(c.keys).substr(0, 3) == " NN";
    EXPECT_EQ(v.shown("`2 `0N\r\n\f\r\n\r\n\r\n\r\n   `%Leaving already?\r\n\r\n" + separator +
                      "\r\n\r\n\r\n   `2Really quit? [`0Y`2,`0N`2] "),
              asked_to_quit ? 1 : 0);
    // Two kinds of visit end outside the gate. The player who chose to quit sees no refusal, and
    // the one who is short of gold does.
    bool refused = !c.let_in && std::string(c.keys) != " NNY";
    EXPECT_EQ(v.shown("\r\n\r\n  `#Get lost, bum, before I murderize ya!\r\n\r\n\r\n"
                      "  `0(`2Come back when you have " +
                      std::to_string(c.fee) + " `2Gold`0)\r\n" + more),
              refused ? 1 : 0);
  }
}

// --- the sign -----------------------------------------------------------------------------------

struct SignCase {
  std::uint8_t logging_on;
  std::uint8_t difficulty;
  std::uint16_t gate_cost;
  const char* settings;  // from " `0Logging is " to the <MORE> that ends the sign
};

TEST(VisitTest, SignShowsOnlyTheValuesItKnows) {
  // A value without a text of its own prints its label alone, without a line end, so the next
  // label follows on the same line. With logging 2 and fee 75, "Logging is" runs into "Game Play",
  // and the MORE comes directly after "Gate Cost is".
  const SignCase cases[] = {
      {2, 2, 75, " `0Logging is  `0Game Play is set to Normal!\r\n `0Gate Cost is "},
      {1, 1, 0, " `0Logging is On!\r\n `0Game Play is set to Easy!\r\n `0Gate Cost is `%FREE!\r\n"},
      {0, 3, 500,
       " `0Logging is Off!\r\n `0Game Play is set to Hard!\r\n `0Gate Cost is 500 Gold!\r\n"},
      {1, 7, 1, " `0Logging is On!\r\n `0Game Play is set to  `0Gate Cost is 1 Gold!\r\n"},
      {1, 2, 50,
       " `0Logging is On!\r\n `0Game Play is set to Normal!\r\n `0Gate Cost is 50 Gold!\r\n"},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.settings);
    Visit v;
    v.configure({.logging_on = c.logging_on, .gate_cost = c.gate_cost, .difficulty = c.difficulty});
    // Y at the sign, <MORE> under it, then the gate (paid or free) and out of the grounds.
    EXPECT_EQ(v.run(c.gate_cost == 0 ? " Y Q" : " Y YQ"), 0);
    EXPECT_EQ(v.shown(std::string(" `0Velmarro IGM 2.0`3")), 2) << "the title and the sign";
    EXPECT_EQ(v.shown("  `2Look at the sign first before entering? `2[`0Y`2,`0N`2] \f\r\n\r\n\r\n" +
                      separator + " `0Velmarro IGM 2.0"),
              1);
    EXPECT_EQ(v.shown(separator + c.settings + more + "\r\n\r\n"), 1);
    // The gate charges a fee even if the sign has no text for it: 75 leaves 925.
    EXPECT_EQ(v.gold(), 1000 - c.gate_cost);
  }
}

// --- the grounds and the tents ------------------------------------------------------------------

TEST(VisitTest, SOnTheGroundsRedrawsAndLogsNothing) {
  Visit v;
  EXPECT_EQ(v.run(" NYSSQ"), 0);
  // One drawing on entry and one for each S.
  EXPECT_EQ(v.shown(grounds_screen), 3);
  auto lines = v.log_lines();
  // Header, entry, exit and the closing ***.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "03-05-97 09:05 Zed went into the Velmarro.");
  EXPECT_EQ(lines[2], "03-05-97 09:05 Zed exited IGM.");
}

TEST(VisitTest, LowerCaseKeysWorkAndOtherKeysAreIgnoredUnechoed) {
  Visit v;
  v.booths = all_booths();
  // z, x and 1 are tried on the grounds before b, and z once more before the final q. The spaces
  // answer the MORE in the blue and pink tents and are ignored in the green one.
  EXPECT_EQ(v.run(" ny"
                  "zx1b"
                  " s"
                  "q"
                  "g fq"
                  "p cq"
                  "zq"),
            0);
  EXPECT_EQ(booths_run, (std::vector<std::string>{"BS", "GF", "PC"}));
  EXPECT_EQ(v.gold(), 500);
  EXPECT_TRUE(plain(v.sent()).ends_with("Your command, Zed? ")) << "nothing echoed at the end";
  // Once on entry and once after each of the three tents.
  EXPECT_EQ(v.shown(grounds_screen), 4);
  // Three of the four screens are followed directly by the form feed of the next one, so an echoed
  // key in between would lower the count. The fourth is the last thing sent, which the check above
  // covers.
  EXPECT_EQ(v.shown(grounds_screen + "\f"), 3) << "z, x and 1 drew nothing";
}

TEST(VisitTest, ReenteringATentLogsItAgain) {
  Visit v;
  EXPECT_EQ(v.run(" NYG QG QQ"), 0);
  auto lines = v.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "03-05-97 09:05 Zed entered the Green Tent."),
            2);
}

TEST(VisitTest, BannedFromThePinkTentOnEveryTryWithoutALogLine) {
  Visit v;
  // The date is the clock's own day, so the daily reset does not lift the ban before the test
  // begins.
  v.visitor("03-05-97", 0, 1);
  v.booths = all_booths();
  EXPECT_EQ(v.run(" NYP P Q"), 0);
  const std::string refusal = "\f\r\n\r\n\r\n  `2Checking out the `#Pink Tent\r\n" + separator +
                              "\r\n\r\n  `2What? You think you can just waltz in there after "
                              "what you\r\n  did to that mime?\r\n" +
                              more + "\r\n\r\n" + grounds_screen;
  // Each P with its space gives the refusal, the MORE and the grounds again.
  EXPECT_EQ(v.shown(refusal), 2);
  EXPECT_TRUE(booths_run.empty());
  for (const auto& line : v.log_lines()) EXPECT_EQ(line.find("Pink"), std::string::npos) << line;
}

// --- the day: trouble closes the attraction until the next date ---------------------------------

TEST(VisitTest, ThreeTimesInTroubleClosesTheAttractionUntilTheNextDay) {
  Visit v;
  v.booths = all_booths();
  // The booth sets only the counter. The visit goes on through both Q keys, and the closing is
  // found in the record once the run has ended.
  booth_action = [](Module& m) { m.visitor().set_trouble_count(3); };
  EXPECT_EQ(v.run(" NYB SQQ"), 0);
  ASSERT_TRUE(v.stored_visitor());
  EXPECT_EQ(v.stored_visitor()->get(VisitorRecord::in_town), 0);
  EXPECT_EQ(v.gold(), 500);

  // Same date: turned away after the title, before the sign and the fee.
  EXPECT_EQ(v.run("  "), 0);
  // The two spaces of this run answer the MORE under the title and the one under the refusal.
  EXPECT_EQ(v.shown("\f\r\n\r\n\r\n" + separator + "\r\n\r\n" + not_in_town + more), 1);
  EXPECT_EQ(plain(v.sent()).find("Look at the sign"), std::string::npos);
  EXPECT_EQ(v.gold(), 500);

  // The next date: the daily reset opens it again.
  v.h.clock.local.day = 6;
  EXPECT_EQ(v.run(" NYQ"), 0);
  EXPECT_EQ(v.shown(not_in_town), 0);
  EXPECT_EQ(v.shown(grounds_screen), 1);
  EXPECT_EQ(v.stored_visitor()->get(VisitorRecord::in_town), 1);
  EXPECT_EQ(v.stored_visitor()->trouble_count(), 0);
  // The new day costs the fee again: 1000 less two times 500.
  EXPECT_EQ(v.gold(), 0);
}

TEST(VisitTest, APlayerWhoseNameHoldsBytesAbove7FhKeepsOneRecordAndTheirDay) {
  // Where char is signed these bytes are negative. A search that compares them with unsigned bytes
  // would miss the player's own record and add a second one, and the day's ban and closing would
  // be lost.
  for (const std::string name : {"Bea \xE9", "\x80", "\xFF"}) {
    Visit v;
    v.players(1000, name);
    v.booths = all_booths();
    booth_action = [](Module& m) {
      // Both values must survive into the second run, which shows that it found the first run's
      // record.
      m.visitor().set(VisitorRecord::mime_banned, 1);
      m.visitor().set_trouble_count(3);
    };
    EXPECT_EQ(v.run(" NYB SQQ"), 0);
    // The same date: closed for the day, and still barred.
    EXPECT_EQ(v.run("  "), 0);
    EXPECT_EQ(v.shown(not_in_town), 1) << name;
    EXPECT_EQ(plain(v.sent()).find("Look at the sign"), std::string::npos);
    auto visitor = v.stored_visitor();
    // stored_visitor() gives nothing unless the file holds exactly one record, so this also rules
    // out a duplicate.
    ASSERT_TRUE(visitor) << "one record: " << read_bytes(v.h.dir.path() / "VELMAR.DAT").size();
    EXPECT_EQ(visitor->name(), name);
    EXPECT_EQ(visitor->get(VisitorRecord::in_town), 0);
    EXPECT_EQ(visitor->get(VisitorRecord::mime_banned), 1);
  }
}

// --- the endings --------------------------------------------------------------------------------

struct Ending {
  const char* name;
  std::function<void(Visit&)> act;  // inside a booth, after it changed both records
  // Queued with the other keys before the run starts, and left empty where the ending needs no
  // key.
  const char* keys_after;
  int code;
  // True where the ending also zeroes two fields of the player's record.
  bool emergency_save;
  const char* notice;  // the local message that tells this ending apart
  int minutes = 60;    // the time limit of the drop file
};

TEST(VisitTest, EveryEndingAfterTheVisitorIsFoundWritesPlayerThenVisitor) {
  // For the time limit, 170 seconds pass in a visit of 2 minutes, which is 120 seconds. The
  // inactivity case does nothing at all: no keys are left after the booth, so the module waits
  // until it gives up.
  const Ending endings[] = {
      {"the player leaves", [](Visit&) {}, "QQ", 0, false, nullptr},
      {"end_module", [](Visit&) { end_module(); }, "", 0, false, nullptr},
      {"carrier loss", [](Visit& v) { v.h.line.drop_carrier_at(v.h.clock.now()); }, "", 0, true,
       "Carrier Dropped, returning TO BBS."},
      // Past the time limit of the drop file but not yet at the inactivity limit.
      {"time limit", [](Visit& v) { v.h.clock.advance(Seconds{170}); }, "", 0, true,
       "(*** Time limit exceeded ***)", 2},
      {"inactivity", [](Visit&) {}, "", 0, true, "Keyboard Timeout!"},
      {"F10", [](Visit& v) { v.h.console.fkey(10, v.h.clock.now()); }, "", 0, false,
       sysop_end_notice},
      {"failed send", [](Visit& v) { v.h.line.fail_send_after(v.h.line.send_count); }, "", 0, false,
       "Failed TO PutChar!"},
      {"I/O error stop", [](Visit&) { DosFile::open("NOWHERE.DAT", DosFile::Mode::read); }, "", 2,
       false, "Runtime error 2 at open NOWHERE.DAT."},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    Visit v;
    v.drop.minutes = e.minutes;
    // The constructor has already written a drop file, so the changed minutes need a second write.
    v.h.write_drop(v.drop);
    v.booths = all_booths();
    WriteWatch watch({v.h.dir.path(), v.h.game_dir()});
    std::vector<std::string> written;
    booth_action = [&](Module& m) {
      m.door().player().add(player_field::gold, 7);
      m.visitor().set(VisitorRecord::lady_tried, 1);
      // Throws away the writes made up to this point, such as those for the fee and the log entry,
      // so that the list below holds only what the ending wrote. Both records are changed first,
      // so an ending that does not return from act still has something to save.
      watch.take();
      e.act(v);
    };
    EXPECT_EQ(v.run(std::string(" NYB S") + e.keys_after), e.code);
    written = watch.take();
    // The session end writes the player and the drop file. The exit step then writes the player
    // again, the visitor and the log. WriteWatch merges neighbouring repeats only, so the second
    // PLAYER.DAT stays in the list.
    EXPECT_EQ(written, (std::vector<std::string>{"PLAYER.DAT", "INFO.1", "PLAYER.DAT", "VELMAR.DAT",
                                                 "VELMAR.LOG"}));

    // 1000 less the fee of 500, plus the 7 added in the booth.
    PlayerRecord expected = sample_player("Zed", 507);
    if (e.emergency_save) {
      expected.set(player_field::emergency_clear_1, 0);
      expected.set(player_field::emergency_clear_2, 0);
    }
    EXPECT_EQ(v.stored_player().bytes, expected.bytes);
    EXPECT_EQ(v.stored_visitor()->get(VisitorRecord::lady_tried), 1);
    auto lines = v.log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The exit line is followed only by ***, so it is the last but one.
    EXPECT_EQ(lines[lines.size() - 2], "03-05-97 09:05 Zed exited IGM.");
    EXPECT_EQ(lines.back(), "***");
    EXPECT_EQ(v.console.notice_count(deinit), 1) << "the session ends once";
    if (e.notice) {
      EXPECT_EQ(v.console.notice_count(e.notice), 1);
    }
    EXPECT_FALSE(v.h.line.is_open);
    EXPECT_EQ(v.console.restores, 1);
  }
}

TEST(VisitTest, AnEndBeforeTheVisitorIsFoundWritesNoModuleFile) {
  struct Early {
    const char* name;
    std::function<void(Visit&)> prepare;
    std::vector<std::string> args;
    // Null where the ending gives no local notice to look for.
    const char* notice;
    int code;
  };
  const Early cases[] = {
      {"usage", [](Visit&) {}, {"1"}, "Proper usage for this file is :", command_line_refused},
      {"missing drop file",
       [](Visit& v) { fs::remove(v.h.game_dir() / "INFO.1"); },
       {},
       "The INFO.* file was ** NOT ** found!!!",
       static_cast<int>(StartFailure::no_drop_file)},
      {"missing VELCFG.DAT",
       [](Visit& v) { fs::remove(v.h.dir.path() / "VELCFG.DAT"); },
       {},
       nullptr,
       static_cast<int>(StartFailure::no_config)},
  };
  for (const Early& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    c.prepare(v);
    auto player_before = read_bytes(v.h.game_dir() / "PLAYER.DAT");
    // Covers the module's directory only. The host game lies in a subdirectory that the watch does
    // not reach, so PLAYER.DAT is compared byte by byte instead.
    WriteWatch watch({v.h.dir.path()});
    // An empty list stands for the usual command line, so this table cannot describe a run without
    // arguments.
    EXPECT_EQ(v.run(" ", c.args.empty() ? std::nullopt : std::optional(c.args)), c.code);
    EXPECT_TRUE(watch.take().empty()) << "nothing written in the module's directory";
    for (const char* name : {"VELMAR.DAT", "VELMAR.LOG", "VELMAR.DAX", "VELMAR.LOX"}) {
      EXPECT_FALSE(v.module_file(name)) << name;
    }
    EXPECT_EQ(read_bytes(v.h.game_dir() / "PLAYER.DAT"), player_before);
    if (c.notice) {
      EXPECT_EQ(v.console.notice_count(c.notice), 1);
    }
  }
}

TEST(VisitTest, MissingConfigurationAtStartTellsTheSysopToRunTheConfigurationProgram) {
  Visit v;
  fs::remove(v.h.dir.path() / "VELCFG.DAT");
  EXPECT_EQ(v.run(" "), static_cast<int>(StartFailure::no_config));
  EXPECT_EQ(v.shown("  `!Tell your sysop to run VELCFG.EXE ! Exiting ...\r\n" + more), 1);
  // The clock records the requested sleeps, so the pause can be checked without looking at real
  // time.
  EXPECT_NE(std::find(v.h.clock.sleeps.begin(), v.h.clock.sleeps.end(), Millis{1000}),
            v.h.clock.sleeps.end());
  EXPECT_EQ(plain(v.sent()).find("Velmarro IGM"), std::string::npos) << "no title";
}

// A clock that lets a test act at the first wait of a lock poll.
class PollHookClock final : public Clock {
 public:
  // Passes each call on to the fake clock, which it borrows, so time still moves for the module
  // while the hook watches.
  explicit PollHookClock(FakeClock& inner) : inner_(inner) {}
  Millis now() const override { return inner_.now(); }
  void sleep(Millis duration) override { inner_.sleep(duration); }
  // A lock's poll waits for the lock file's release, up to 50 ms.
  void wait_readable(std::span<const int> fds, Millis timeout) override {
    // The hook is taken out before it is called, so it fires once even if its own work leads to
    // another poll.
    if (timeout == Millis{50} && on_poll) std::exchange(on_poll, nullptr)();
    inner_.wait_readable(fds, timeout);
  }
  LocalDateTime local_time() const override { return inner_.local_time(); }

  std::function<void()> on_poll;

 private:
  FakeClock& inner_;
};

TEST(VisitTest, ConfigurationGoneBeforeItIsReadNamesTheInstaller) {
  Visit v;
  // A lock left behind by a crashed node holds up the visitor file; while the module polls it,
  // the configuration file goes away.
  write_file(v.h.dir.path() / "VELMAR.DAX", "");
  PollHookClock clock(v.h.clock);
  clock.on_poll = [&] { fs::remove(v.h.dir.path() / "VELCFG.DAT"); };
  v.h.line.incoming(" ");
  ScriptedRandom random;
  // run() would hand the module the harness's plain clock, so the program is started directly with
  // the hooked one.
  EXPECT_EQ(run_program(v.h.args(), ProgramEnv{clock, v.console, v.h.factory, random, {}}),
            static_cast<int>(StartFailure::no_config));

  EXPECT_EQ(count_shown(v.h.line.sent, std::string(" `0Velmarro IGM 2.0")), 1)
      << "the early test passed";
  EXPECT_EQ(
      count_shown(v.h.line.sent,
                  separator + "\r\n  `3Tell your Sysop to run `%VINST.EXE`3! Exiting ..." + more),
      1);
  EXPECT_NE(std::find(v.h.clock.sleeps.begin(), v.h.clock.sleeps.end(), Millis{3500}),
            v.h.clock.sleeps.end());
  EXPECT_TRUE(v.stored_visitor()) << "the visitor had been found";
  EXPECT_FALSE(v.module_file("VELMAR.LOG")) << "the configuration was never read";
}

TEST(VisitTest, AnIoErrorInsideTheExitStepStopsItThere) {
  Visit v;
  // The exit step tests the configured host directory, but writes to the command line's.
  fs::create_directories(v.h.dir.path() / "host");
  // The file may be empty, since it is there only for the exit step's test of the configured
  // directory. The player's real record stays in the command line's directory.
  write_file(v.h.dir.path() / "host" / "PLAYER.DAT", "");
  v.configure({.host_dir = "host"});
  // Three troubles would set in_town to 0 if the record were written at the end. Finding it still
  // at 1 shows that the write never happened.
  v.visitor("03-05-97", 3, 0);
  // Once the session has ended, the player file cannot be opened any more.
  v.console.on_notice = [&](std::string_view line) {
    // This notice marks the end of the session, after its own write of the player file. Acting
    // earlier would break the session end instead of the exit step.
    if (line != deinit) return;
    fs::remove(v.h.game_dir() / "PLAYER.DAT");
    // With a directory in the file's place the open fails with error 5, access denied. A file
    // merely missing would give error 2.
    fs::create_directory(v.h.game_dir() / "PLAYER.DAT");
  };
  EXPECT_EQ(v.run(" NYQ"), dos_error::access_denied);

  EXPECT_EQ(v.console.notice_count("Runtime error 5 at open PLAYER.DAT."), 1);
  EXPECT_EQ(v.console.notice_count(deinit), 1) << "the session is not ended twice";
  EXPECT_EQ(v.stored_visitor()->get(VisitorRecord::in_town), 1)
      << "the visitor record was not written after the error";
  auto lines = v.log_lines();
  EXPECT_EQ(lines.back(), "03-05-97 09:05 Zed went into the Velmarro.") << "no exit logged";
  EXPECT_EQ(v.console.restores, 1);
}

TEST(VisitTest, TheRuntimeErrorLineReachesTheSysopAfterTheScreenIsGone) {
  struct ModeCase {
    int comm_port;
    bool keys_from_sysop;
    bool on_stderr;  // the caller's streams are never written to
  };
  // With port 0 the visit is local: the keys come from the sysop's console and the error line must
  // reach stderr. With port 1 the caller types on the line, and stderr must stay free of it.
  for (const ModeCase& c : {ModeCase{0, true, true}, ModeCase{1, false, false}}) {
    SCOPED_TRACE(c.comm_port);
    Visit v;
    v.drop.comm_port = c.comm_port;
    v.h.write_drop(v.drop);
    v.booths = all_booths();
    booth_action = [](Module&) { DosFile::open("NOWHERE.DAT", DosFile::Mode::read); };
    const std::string keys = " NYB S";
    if (c.keys_from_sysop) v.h.console.keys(keys);
    // The capture spans the run alone and is closed before the checks, so that it does not swallow
    // their messages.
    testing::internal::CaptureStderr();
    int code = v.run(c.keys_from_sysop ? "" : keys);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, dos_error::file_not_found);
    const std::string line = "Runtime error 2 at open NOWHERE.DAT.";
    EXPECT_EQ(err.find(line + "\n") != std::string::npos, c.on_stderr) << err;
    bool on_screen = false;
    // Screen rows count from 1, so the last one is included.
    for (int row = 1; row <= VirtualScreen::rows; ++row) {
      on_screen = on_screen || v.console.screen().row_text(row).find(line) != std::string::npos;
    }
    EXPECT_TRUE(on_screen);
    EXPECT_EQ(v.console.notice_count(line), 1);
  }
}

TEST(VisitTest, TheSerialLayerClosesALineTheSessionEndLeftOpen) {
  Visit v;
  v.booths = all_booths();
  // The drop file cannot be written back: the session end stops before closing the line.
  booth_action = [&](Module&) {
    // A directory in place of INFO.1 cannot be written as a file. The failure is reported with the
    // same notice as a missing drop file.
    fs::remove(v.h.game_dir() / "INFO.1");
    fs::create_directory(v.h.game_dir() / "INFO.1");
    end_module();
  };
  EXPECT_EQ(v.run(" NYB S"), 0);
  EXPECT_EQ(v.console.notice_count("The INFO.* file was ** NOT ** found!!!"), 1);
  // The session end stopped before its final notice, so the single close counted below did not
  // come from a completed session end.
  EXPECT_EQ(v.console.notice_count(deinit), 0);
  EXPECT_EQ(std::count(v.h.line.calls.begin(), v.h.line.calls.end(), "close"), 1);
  EXPECT_FALSE(v.h.line.is_open);
  EXPECT_EQ(v.log_lines().back(), "***") << "the exit step still ran";
}

// --- the built program --------------------------------------------------------------------------

TEST(VisitTest, TheBuiltProgramRunsAVisitOverItsStandardStreams) {
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  DropLines drop;
  drop.record_number = 1;
  write_file(game / "INFO.1", test::drop_file_text(drop));
  test::write_players(game, {sample_player("Al", 77), sample_player("Zed", 5000)});
  // The host directory is given here as a full path, where the scripted visits use the relative
  // name "game".
  test::write_config(dir.path(), {.host_dir = game.string(), .gate_cost = 500});

  test::ChildProcess child(VELMARRO_BINARY, {"1", game.string(), "--seed", "1"}, dir.path());
  // Each key is sent only after its prompt has arrived, so that no key can be taken by an earlier
  // question. The time is real here, and 20 seconds is the limit for each step.
  ASSERT_TRUE(child.read_until("MORE", 20s)) << child.output;
  child.send(" ");
  ASSERT_TRUE(child.read_until("Look at the sign first", 20s)) << child.output;
  child.send("n");
  ASSERT_TRUE(child.read_until("Pay it", 20s)) << child.output;
  child.send("y");
  ASSERT_TRUE(child.read_until("Your command", 20s)) << child.output;
  child.send("q");
  EXPECT_EQ(child.wait(20s), 0);

  EXPECT_NE(plain(child.output).find("Staring at the freaks"), std::string::npos);
  auto bytes = read_bytes(game / "PLAYER.DAT");
  // Must stop the test if it fails, since the copy below reads the second record without checking
  // the size.
  ASSERT_EQ(bytes.size(), 2 * PlayerRecord::size);
  PlayerRecord zed;
  std::copy_n(bytes.begin() + PlayerRecord::size, PlayerRecord::size, zed.bytes.begin());
  // 5000 less the fee of 500. Comparing all the bytes shows that nothing else in the record
  // changed.
  EXPECT_EQ(zed.bytes, sample_player("Zed", 4500).bytes);
  auto visitors = read_bytes(dir.path() / "VELMAR.DAT");
  ASSERT_EQ(visitors.size(), VisitorRecord::size);
  VisitorRecord visitor;
  std::copy(visitors.begin(), visitors.end(), visitor.bytes.begin());
  EXPECT_EQ(visitor.name(), "Zed");
  std::string log = read_file(dir.path() / "VELMAR.LOG");
  EXPECT_NE(log.find(" Zed exited IGM.\r\n***\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vel
