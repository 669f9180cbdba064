// velcfg on the visitor file, run as the sysop runs it beside running nodes: the listing of a file
// the module wrote names each player's day as the module will act on it, let-in opens the grounds
// again and changes nothing else, an unknown name changes nothing, and the visitor file's lock is
// honoured as a node honours it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "shell/helpers.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/process.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The players of the host game, by their record number in PLAYER.DAT.
const std::string al = "Al";
const std::string bob = "Bob";
const std::string cy = "Cy";
const std::string odd = "Ev\x1b[2J\x07\xE9";  // clears a terminal and rings its bell, if sent raw
const std::vector<std::string> players = {al, bob, cy, odd};

// A key sent when `text` appears after everything already answered.
struct Step {
  std::string text;
  std::string keys;
};

// Past the title to the grounds (a free gate, the sign declined).
const std::vector<Step> to_grounds = {
    {"MORE", "x"}, {"Look at the sign first", "n"}, {"Staring at the freaks", ""}};

// From the grounds into the Pink Tent, 10 gold for the mime, then his tassels: he bars the player
// from the tent, adds one trouble and ends the visit.
const std::vector<Step> donate_then_brawl = {
    {"Your command", "p"},
    {"MORE", "x"},
    {"Your command", "d"},
    {"Tear those stupid", "d"},
    {"MORE", "x"},
    {"How much shall you give?", "10\r"},
    {"MORE", "x"},
    {"Your command", "d"},
    {"Tear those stupid", "t"},
    {"MORE", "x"},
    {"MORE", "x"},
    {"MORE", "x"},
    {"Troublemaker!", ""},
    {"MORE", "x"},
};

const std::vector<Step> leave = {{"Your command", "q"}};

class VelcfgVisitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(velcfg)) << velcfg << " is not built";
    fs::create_directories(game);
    std::vector<PlayerRecord> records;
    for (const auto& name : players) records.push_back(test::sample_player(name));
    test::write_players(game, records);
    test::write_config(dir.path(), {.host_dir = game.string(), .logging_on = 0});
  }

  // One real visit of the player with that record number, on that node; the caller's output.
  std::string visit(int record_number, const std::vector<std::vector<Step>>& scripts,
                    int node = 1) {
    test::DropLines drop;
    drop.minutes = 30;
    drop.record_number = record_number;
    std::string number = std::to_string(node);
    test::write_file(game / ("INFO." + number), test::drop_file_text(drop));
    test::ChildProcess child(VELMARRO_BINARY, {number, game.string(), "--seed", "7"}, dir.path());
    std::size_t from = 0;
    for (const auto& script : scripts) {
      for (const Step& step : script) {
        bool seen = child.read_until(step.text, 20s, from);
        EXPECT_TRUE(seen) << "waiting for " << step.text << " in\n" << child.output.substr(from);
        if (!seen) return child.output;
        from = child.output.find(step.text, from) + step.text.size();
        if (!step.keys.empty()) child.send(step.keys);
      }
    }
    EXPECT_EQ(child.wait(20s), 0);
    return child.output;
  }

  // Today's records as the module leaves them: Al donated and brawled with the mime; Bob came
  // and left; Cy, already in trouble twice today at the Green Tent, brawled with the mime too, so
  // the exit step closed the grounds to him; the player with the odd name came and left. Cy's
  // earlier trouble is written into his record first, because every booth but the mime makes
  // trouble only on a roll. A record from an earlier day lies between them.
  void visit_all() {
    VisitorRecord earlier_cy;
    earlier_cy.set_name(cy);
    earlier_cy.set_last_date(today);
    earlier_cy.set_record_index(0);
    earlier_cy.set(VisitorRecord::in_town, 1);
    earlier_cy.set(VisitorRecord::green_tried, 1);
    earlier_cy.set_trouble_count(2);
    VisitorRecord old;
    old.set_name("Old");
    old.set_last_date("01-01-90");
    old.set_record_index(1);
    old.set(VisitorRecord::in_town, 0);
    old.set(VisitorRecord::mime_banned, 1);
    test::write_file(visitors, std::string(earlier_cy.bytes.begin(), earlier_cy.bytes.end()) +
                                   std::string(old.bytes.begin(), old.bytes.end()));

    // Cy's visit changes only his own record, so it goes on beside the others. Those that add a
    // record start one after another, each once the one before has added its own, so that the
    // records lie in the order of the visits; the rest of each visit goes on meanwhile.
    std::vector<std::thread> visits;
    visits.emplace_back([this] { visit(2, {to_grounds, donate_then_brawl}, 4); });
    const std::pair<int, const std::vector<Step>*> adding[] = {
        {0, &donate_then_brawl}, {1, &leave}, {3, &leave}};
    std::uintmax_t records = 2;
    for (const auto& adds : adding) {
      visits.emplace_back([this, adds] {
        visit(adds.first, {to_grounds, *adds.second}, adds.first + 1);
      });
      ++records;
      auto deadline = std::chrono::steady_clock::now() + 20s;
      std::error_code ec;
      while (fs::file_size(visitors, ec) < records * VisitorRecord::size &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    }
    for (auto& v : visits) v.join();
  }

  // velcfg with the locale the sysop's environment names (LC_ALL).
  test::ToolRun run(const std::vector<std::string>& args, const char* locale = "C.UTF-8") {
    return test::run_tool(velcfg, args, dir.path(), [locale] { ::setenv("LC_ALL", locale, 1); });
  }

  // The line of the listing that holds `needle`.
  static std::string line_with(const std::string& out, const std::string& needle) {
    std::size_t at = out.find(needle);
    if (at == std::string::npos) return "";
    std::size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return out.substr(start, out.find('\n', at) - start);
  }

  Bytes file() const { return test::read_bytes(visitors); }

  fs::path velcfg = test::built_tool("velcfg");
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path visitors = dir.path() / "VELMAR.DAT";
  std::string today = date_text(SystemClock().local_time());
};

bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

TEST_F(VelcfgVisitorsTest, ListingOfRealVisitsNamesEachDaysState) {
  visit_all();
  ASSERT_EQ(file().size(), 5u * VisitorRecord::size);

  auto listed = run({"visitors"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  SCOPED_TRACE(listed.out);

  std::string cy_line = line_with(listed.out, "\"Cy\"");
  EXPECT_EQ(cy_line.rfind("0  ", 0), 0u) << "record 0 comes first";
  EXPECT_TRUE(has(cy_line, "\"" + today + "\" today"));
  EXPECT_TRUE(has(cy_line, "closed for the day"));
  EXPECT_TRUE(has(cy_line, "barred from the Pink Tent"));
  EXPECT_TRUE(has(cy_line, "tried a Green Tent booth"));
  EXPECT_TRUE(has(cy_line, "donated to the mime 1 time"));
  EXPECT_TRUE(has(cy_line, "trouble 3"));

  std::string old_line = line_with(listed.out, "\"Old\"");
  EXPECT_EQ(old_line.rfind("1  ", 0), 0u);
  EXPECT_TRUE(has(old_line, "\"01-01-90\" (an earlier day: cleared at the next entry)"));

  std::string al_line = line_with(listed.out, "\"Al\"");
  EXPECT_EQ(al_line.rfind("2  ", 0), 0u);
  EXPECT_TRUE(has(al_line, "open;"));
  EXPECT_FALSE(has(al_line, "closed"));
  EXPECT_TRUE(has(al_line, "barred from the Pink Tent"));
  EXPECT_TRUE(has(al_line, "no booth tried"));
  EXPECT_TRUE(has(al_line, "donated to the mime 1 time"));
  EXPECT_TRUE(has(al_line, "trouble 1"));

  std::string bob_line = line_with(listed.out, "\"Bob\"");
  EXPECT_EQ(bob_line.rfind("3  ", 0), 0u);
  EXPECT_TRUE(has(bob_line, "open; no booth tried; trouble 0")) << bob_line;

  // The odd name is shown with its control bytes escaped and its letter as the player sees it
  // (code page 437's E9h is a theta), and no control byte reaches the terminal at all.
  std::string odd_line = line_with(listed.out, "\"Ev\\x1B[2J\\x07\u0398\"");
  EXPECT_EQ(odd_line.rfind("4  ", 0), 0u) << listed.out;
  for (char c : listed.out) {
    auto b = static_cast<std::uint8_t>(c);
    EXPECT_TRUE(c == '\n' || (b >= 0x20 && b != 0x7F)) << "raw byte " << int{b};
  }
  // A terminal that reads no UTF-8 gets every byte outside printable ASCII escaped.
  auto plain = run({"visitors"}, "C");
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(line_with(plain.out, "\"Ev\\x1B[2J\\x07\\xE9\"").rfind("4  ", 0), 0u) << plain.out;
  for (char c : plain.out) {
    auto b = static_cast<std::uint8_t>(c);
    EXPECT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7F)) << "raw byte " << int{b};
  }

  // --today leaves out the earlier day; --json gives the same records as objects, escaped.
  auto todays = run({"visitors", "--today", "--json"});
  ASSERT_EQ(todays.code, 0) << todays.err;
  EXPECT_EQ(todays.out.find("\"Old\""), std::string::npos) << todays.out;
  std::string cy_json = line_with(todays.out, "\"name\":\"Cy\"");
  for (std::string field :
       {"{\"index\":0,", "\"today\":true", "\"in_town\":0", "\"mime_banned\":1",
        "\"trouble_count\":3", "\"green_tried\":1", "\"donated_today\":1", "\"lady_tried\":0"}) {
    EXPECT_TRUE(has(cy_json, field)) << field << " in " << cy_json;
  }
  EXPECT_TRUE(has(todays.out,
                  "\"name\":\"Ev\\u001B[2J\\u0007\u0398\",\"name_bytes\":"
                  "\"45761B5B324A07E9\""))
      << todays.out;
  EXPECT_EQ(std::count(todays.out.begin(), todays.out.end(), '\n'), 4);
  EXPECT_EQ(todays.out.find('\x1b'), std::string::npos);
}

TEST_F(VelcfgVisitorsTest, LetInOpensTheGroundsAgainAndChangesOnlyItsTwoBytes) {
  visit_all();
  EXPECT_TRUE(has(visit(2, {{{"MORE", "x"}, {"not in town", ""}, {"MORE", "x"}}}),
                  "must look for it tomorrow"));
  Bytes before = file();

  auto let = run({"let-in", cy});
  ASSERT_EQ(let.code, 0) << let.err;
  EXPECT_TRUE(has(let.out, "in_town 0 -> 1")) << let.out;
  EXPECT_TRUE(has(let.out, "trouble_count 3 -> 0")) << let.out;

  Bytes want = before;
  want[518] = 1;  // Cy is record 0: in_town
  want[520] = 0;  // trouble_count
  EXPECT_EQ(file(), want);
  EXPECT_FALSE(fs::exists(dir.path() / "VELMAR.DAX"));

  // Cy walks in today; still barred from the Pink Tent, which let-in leaves alone.
  std::string entered = visit(2, {to_grounds, {{"Your command", "p"}, {"MORE", "x"}}, leave});
  EXPECT_FALSE(has(entered, "not in town"));
}

TEST_F(VelcfgVisitorsTest, ResetClearsTheDayAsANewDayWould) {
  visit_all();
  Bytes before = file();
  auto reset = run({"reset", al});
  ASSERT_EQ(reset.code, 0) << reset.err;
  for (std::string change :
       {"mime_banned 1 -> 0", "trouble_count 1 -> 0", "donated_today 1 -> 0"}) {
    EXPECT_TRUE(has(reset.out, change)) << change << " in " << reset.out;
  }
  // Al is record 2: every day byte 0 but in_town, the date today; name and index as they were.
  Bytes want = before;
  std::size_t at = 2 * VisitorRecord::size;
  for (std::size_t offset : {512, 513, 514, 515, 519, 520, 521, 522, 523}) want[at + offset] = 0;
  want[at + 518] = 1;
  EXPECT_EQ(file(), want);

  // On the earlier day's record the date becomes today's as well.
  auto old = run({"reset", "Old"});
  ASSERT_EQ(old.code, 0) << old.err;
  EXPECT_TRUE(has(old.out, "last_date \"01-01-90\" -> \"" + today + "\"")) << old.out;
  VisitorRecord record;
  Bytes now = file();
  std::copy_n(now.begin() + VisitorRecord::size, VisitorRecord::size, record.bytes.begin());
  EXPECT_EQ(record.last_date(), today);
  EXPECT_EQ(record.get(VisitorRecord::in_town), 1);
  EXPECT_EQ(record.get(VisitorRecord::mime_banned), 0);
}

TEST_F(VelcfgVisitorsTest, UnknownNameChangesNothingAndListsTheNearOnes) {
  visit_all();
  Bytes before = file();
  struct Case {
    std::string name;
    std::string near;  // a near match the message names, or "" for none
  };
  for (const Case& c : {Case{"cy", "\"Cy\""}, Case{"BOB", "\"Bob\""}, Case{"Nobody", ""}}) {
    for (std::string command : {"let-in", "reset"}) {
      SCOPED_TRACE(command + " " + c.name);
      auto refused = run({command, c.name});
      EXPECT_EQ(refused.code, 2);
      EXPECT_TRUE(has(refused.err, "no visitor record is named \"" + c.name + "\"")) << refused.err;
      EXPECT_TRUE(has(refused.err, "nothing changed")) << refused.err;
      if (!c.near.empty()) {
        EXPECT_TRUE(has(refused.err, c.near)) << refused.err;
      }
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(file(), before);
      EXPECT_FALSE(fs::exists(dir.path() / "VELMAR.DAX"));
    }
  }
}

// A node holds the lock: velcfg waits for it and writes nothing meanwhile. A lock left behind by a
// crashed node is taken as stale, as a node takes it.
// A name with letters beyond ASCII, as a caller typing in code page 437 leaves it: listed as
// the player sees it, in JSON as text with its bytes beside it, and named back in either form.
TEST_F(VelcfgVisitorsTest, NamesBeyondAsciiAreShownAsPlayersSeeThem) {
  const std::string zoe = "Zo\x89 M\x81ller";  // CP437: e and u with diaereses
  VisitorRecord record;
  record.set_name(zoe);
  record.set_last_date(today);
  record.set(VisitorRecord::in_town, 0);
  record.set_trouble_count(3);
  test::write_file(visitors, std::string(record.bytes.begin(), record.bytes.end()));

  auto listed = run({"visitors"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "0  \"Zo\u00eb M\u00fcller\"")) << listed.out;
  auto plain = run({"visitors"}, "C");
  EXPECT_TRUE(has(plain.out, "0  \"Zo\\x89 M\\x81ller\"")) << plain.out;
  auto json = run({"visitors", "--json"}, "C");
  EXPECT_TRUE(
      has(json.out, "\"name\":\"Zo\u00eb M\u00fcller\",\"name_bytes\":\"5A6F89204D816C6C6572\""))
      << json.out;

  for (std::string typed : {"Zo\u00eb M\u00fcller", "\"Zo\\x89 M\\x81ller\""}) {
    SCOPED_TRACE(typed);
    test::write_file(visitors, std::string(record.bytes.begin(), record.bytes.end()));
    auto let_in = run({"let-in", typed});
    EXPECT_EQ(let_in.code, 0) << let_in.err;
    EXPECT_TRUE(has(let_in.out, "let in \"Zo\u00eb M\u00fcller\" (record 0)")) << let_in.out;
    VisitorRecord after;
    Bytes bytes = file();
    ASSERT_EQ(bytes.size(), VisitorRecord::size);
    std::copy(bytes.begin(), bytes.end(), after.bytes.begin());
    EXPECT_EQ(after.get(VisitorRecord::in_town), 1);
    EXPECT_EQ(after.name(), zoe);
  }
}

TEST_F(VelcfgVisitorsTest, LetInWaitsForTheVisitorFilesLock) {
  visit_all();
  Bytes before = file();
  Bytes want = before;
  want[518] = 1;
  want[520] = 0;
  fs::path lock = dir.path() / "VELMAR.DAX";

  test::write_file(lock, "");
  Bytes while_held;
  std::thread node([&] {
    std::this_thread::sleep_for(200ms);
    while_held = file();
    fs::remove(lock);
  });
  auto let = run({"let-in", cy});
  node.join();
  EXPECT_EQ(let.code, 0) << let.err;
  EXPECT_EQ(while_held, before) << "written while the lock was held";
  EXPECT_EQ(file(), want);
  EXPECT_FALSE(fs::exists(lock));

  test::write_file(lock, "");
  auto again = run({"reset", cy});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(has(again.out, "mime_banned 1 -> 0")) << again.out;
  EXPECT_FALSE(fs::exists(lock));
}

// Something other than a lock file at the lock's name: velcfg says so in one line and changes
// nothing, as a node stops rather than work unlocked.
TEST_F(VelcfgVisitorsTest, ALockNameHeldByADirectoryIsSaidAndNothingChanges) {
  visit_all();
  Bytes before = file();
  fs::path lock = dir.path() / "VELMAR.DAX";
  fs::create_directory(lock);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"visitors"}, {"let-in", cy}, {"reset", cy}}) {
    auto refused = run(args);
    EXPECT_EQ(refused.code, 1) << args[0];
    EXPECT_EQ(refused.err, "velcfg: VELMAR.DAX is not a lock file!\n") << args[0];
    EXPECT_EQ(file(), before) << args[0];
    EXPECT_TRUE(fs::is_directory(lock)) << args[0];
  }
}

TEST_F(VelcfgVisitorsTest, NoVisitorFileAndWrongArgumentsAreSaidPlainly) {
  auto listed = run({"visitors"});
  EXPECT_EQ(listed.code, 1);
  EXPECT_TRUE(has(listed.err, "no VELMAR.DAT")) << listed.err;
  auto let = run({"let-in", "Al"});
  EXPECT_EQ(let.code, 2);
  EXPECT_FALSE(fs::exists(visitors));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"let-in"}, {"reset", "a", "b"}, {"visitors", "--all"}}) {
    auto wrong = run(args);
    EXPECT_EQ(wrong.code, 2) << args[0];
    // What was wrong, then how the command is used.
    EXPECT_TRUE(has(wrong.err, "\nusage: velcfg " + args[0])) << wrong.err;
    EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 2) << wrong.err;
  }
}

}  // namespace
}  // namespace vel
