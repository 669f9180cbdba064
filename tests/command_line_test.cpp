// The module's command line: the options table, the built program refusing a bad command line
// before it touches a file, and the early ends a sysop must be able to find afterwards in the
// system log.
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/node_files.hpp"
#include "support/process.hpp"
#include "support/run_tool.hpp"
#include "support/side_by_side.hpp"
#include "support/system_log.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CommandLineTest, TakesEveryOptionAfterTheTwoParameters) {
  auto parsed = parse_command_line({"3", "/srv/game", "--seed", "4294967295", "--socket", "5",
                                    "--telnet", "--utf8", "--vt", "--console", "/run/node3.sock"});
  ASSERT_EQ(parsed.error, "");
  const CommandLine& line = parsed.line;
  EXPECT_EQ(line.parameters, (Words{"3", "/srv/game"}));
  EXPECT_EQ(line.seed, 4294967295u);
  EXPECT_EQ(line.socket_fd, 5);
  EXPECT_TRUE(line.telnet);
  EXPECT_TRUE(line.utf8);
  EXPECT_TRUE(line.vt);
  EXPECT_EQ(line.console_path, "/run/node3.sock");

  // The start-up's own cases are not the parser's: one parameter, or a node that is no number.
  EXPECT_EQ(parse_command_line({"1"}).line.parameters, Words{"1"});
  EXPECT_EQ(parse_command_line({"x", "dir"}).error, "");
  EXPECT_EQ(parse_command_line({"-1", "dir"}).line.parameters, (Words{"-1", "dir"}));
}

TEST(CommandLineTest, AValueMayFollowItsOptionAfterAnEqualsSign) {
  auto parsed = parse_command_line(
      {"3", "/srv/game", "--seed=5", "--console=/run/a=b.sock", "--socket", "7", "--telnet"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.line.seed, 5u);
  EXPECT_EQ(parsed.line.console_path, "/run/a=b.sock");
  EXPECT_EQ(parsed.line.socket_fd, 7);
  EXPECT_TRUE(parsed.line.telnet);
}

TEST(CommandLineTest, HelpVersionAndReplayAreCommandsOfTheirOwn) {
  for (const Words& words : {Words{"--help"}, Words{"-h"}, Words{"1", "GAME", "--help"}}) {
    EXPECT_TRUE(parse_command_line(words).line.help);
  }
  EXPECT_TRUE(parse_command_line({"-V"}).line.version);
  EXPECT_TRUE(parse_command_line({"--version"}).line.version);
  for (const Words& words :
       {Words{"--replay", "a.cast", "--fast"}, Words{"--replay=a.cast", "--fast"}}) {
    auto parsed = parse_command_line(words);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.line.replay_path, "a.cast");
    EXPECT_TRUE(parsed.line.replay_fast);
  }
  EXPECT_FALSE(parse_command_line({"--replay", "a.cast"}).line.replay_fast);
  // Every option of the table has a line of the help.
  std::string help = command_line_help();
  for (const auto& option : command_line_options()) {
    EXPECT_TRUE(has(help, std::string("  ") + option.name)) << option.name;
    EXPECT_STRNE(option.help, "") << option.name;
  }
}

TEST(CommandLineTest, UsageLineNamesEveryOptionOfTheTable) {
  std::string usage = command_line_usage();
  EXPECT_EQ(usage.rfind("velmarro NODE GAME_DIR ", 0), 0u) << usage;
  for (const auto& option : command_line_options()) {
    std::string shown = std::string("[") + option.name +
                        (option.value_name ? std::string(" ") + option.value_name : "") + "]";
    EXPECT_TRUE(has(usage, shown)) << shown << " in " << usage;
  }
}

// A bad command line: the words, and the word the refusal must name.
struct Refusal {
  Words words;
  std::string named;
};

const Refusal refusals[] = {
    {{"1", "GAME", "--telent"}, "--telent"},
    {{"1", "GAME", "--Seed", "7"}, "--Seed"},
    {{"1", "GAME", "-x"}, "-x"},
    {{"1", "GAME", "--seed"}, "--seed"},
    {{"1", "GAME", "--socket"}, "--socket"},
    {{"1", "GAME", "--console"}, "--console"},
    {{"1", "GAME", "--seed", "x"}, "\"x\""},
    {{"1", "GAME", "--seed", "4294967296"}, "4294967296"},
    {{"1", "GAME", "--seed", "7 "}, "--seed"},
    {{"1", "GAME", "--socket", "-1"}, "-1"},
    {{"1", "GAME", "--socket", "--telnet"}, "--socket"},
    {{"1", "GAME", "--console", ""}, "--console"},
    {{"--telnet", "1", "GAME"}, "--telnet"},
    {{"1", "--seed", "7", "GAME"}, "--seed"},
    {{"1", "GAME", "extra"}, "extra"},
    {{"1", "GAME", "--utf8", "seed", "5"}, "seed"},
    {{"1", "GAME", "--telnet=yes"}, "--telnet"},
    {{"1", "GAME", "--seed="}, "--seed"},
    {{"--replay", "a.cast", "--seed", "3"}, "--seed"},
    {{"--replay"}, "--replay"},
    {{"--replay", "--fast"}, "--replay"},
};

TEST(CommandLineTest, RefusesEachBadLineNamingTheWord) {
  for (const auto& r : refusals) {
    auto parsed = parse_command_line(r.words);
    EXPECT_TRUE(has(parsed.error, r.named)) << r.named << ": " << parsed.error;
  }
}

// What the refusal says of a word: an unknown one is unknown wherever it stands, a known option
// before the two parameters is misplaced, and a single dash before a letter is an option too.
TEST(CommandLineTest, TheRefusalSaysWhatIsWrongWithTheWord) {
  struct Said {
    Words words;
    std::string error;
  };
  for (const Said& c : {
           Said{{"--telent"}, "unknown option --telent"},
           Said{{"--telent", "1", "GAME"}, "unknown option --telent"},
           Said{{"-v", "1", "GAME"}, "unknown option -v"},
           Said{{"--seed", "5", "1", "GAME"},
                "--seed comes before NODE and GAME_DIR; options follow them"},
           Said{{"1", "GAME", "--telnet=yes"}, "--telnet takes no value, not \"yes\""},
       }) {
    EXPECT_EQ(parse_command_line(c.words).error, c.error);
  }
}

// A host game and a configured module directory, and what they hold, to see that nothing is
// touched.
class CommandLineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_node_files(module, game);
    // Old stamps show a file rewritten with the same bytes.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file())
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - 24h);
    }
  }

  // Every file below the two directories: its bytes and its time stamp.
  std::map<fs::path, std::pair<std::string, fs::file_time_type>> files() const {
    std::map<fs::path, std::pair<std::string, fs::file_time_type>> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename() == "log.sock") continue;
      all[entry.path()] = {entry.is_regular_file() ? test::read_file(entry.path()) : "",
                           fs::last_write_time(entry.path())};
    }
    return all;
  }

  Words with_game(Words words) const {
    for (auto& w : words) {
      if (w == "GAME") w = game.string();
    }
    return words;
  }

  // The built program in the module's directory, its system log caught; nullopt when the
  // namespace for the catch cannot be made here.
  std::optional<test::ToolRun> run(const Words& words) {
    auto result = test::run_tool(VELMARRO_BINARY, with_game(words), module, log.in_child());
    if (result.code == test::SystemLogCatcher::no_namespace) return std::nullopt;
    return result;
  }

  // The one system log line that holds every part.
  static bool logged(const std::vector<std::string>& lines, const Words& parts) {
    for (const auto& line : lines) {
      bool all = true;
      for (const auto& part : parts) all = all && has(line, part);
      if (all) return true;
    }
    return false;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  test::SystemLogCatcher log{dir.path()};
};

TEST_F(CommandLineProcessTest, ABadCommandLineIsOneLineAndExitTwoAndTouchesNothing) {
  auto before = files();
  for (const auto& r : refusals) {
    std::string traced;
    for (const auto& w : r.words) traced += "[" + w + "] ";
    SCOPED_TRACE(traced);
    auto result = run(r.words);
    if (!result) GTEST_SKIP() << "no mount namespace for catching the system log";
    EXPECT_EQ(result->code, 2);
    EXPECT_EQ(result->out, "");
    // One line naming the word, then the usage line of the command it meant.
    std::string first = result->err.substr(0, result->err.find('\n'));
    EXPECT_EQ(first.rfind("velmarro: ", 0), 0u) << result->err;
    EXPECT_TRUE(has(first, r.named)) << result->err;
    std::string rest = result->err.substr(first.size() + 1);
    std::string usage = r.words[0] == "--replay" ? "usage: velmarro --replay FILE [--fast]"
                                                 : "usage: velmarro NODE GAME_DIR [--seed N]";
    EXPECT_EQ(rest.rfind(usage, 0), 0u) << result->err;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << result->err;
    EXPECT_TRUE(logged(log.take(), {r.named})) << "no system log line naming " << r.named;
    EXPECT_EQ(files(), before);
  }
}

TEST_F(CommandLineProcessTest, TheStartUpsEarlyEndsHaveTheirCodesAndLeaveASystemLogLine) {
  auto usage = run({"1"});
  if (!usage) GTEST_SKIP() << "no mount namespace for catching the system log";
  EXPECT_EQ(usage->code, command_line_refused);
  EXPECT_TRUE(has(usage->err, "Proper usage for this file is :")) << usage->err;
  EXPECT_TRUE(logged(log.take(), {"fewer than two parameters"}));

  auto before = files();
  auto not_a_number = run({"one", "GAME"});
  EXPECT_EQ(not_a_number->code, static_cast<int>(StartFailure::node));
  EXPECT_EQ(not_a_number->out, "") << "nothing for a caller";
  EXPECT_EQ(not_a_number->err.rfind("velmarro: ", 0), 0u) << not_a_number->err;
  EXPECT_TRUE(has(not_a_number->err, "\"one\"")) << not_a_number->err;
  auto lines = log.take();
  EXPECT_TRUE(logged(lines, {"\"one\"", "not a number"})) << joined(lines);
  EXPECT_EQ(files(), before);
}

// The ends of a run that a sysop finds in the system log: each names its cause and the file.
TEST_F(CommandLineProcessTest, EveryEarlyEndNamesItsCauseAndFile) {
  // Each case on a host game, a module and a system log of its own, all at once.
  struct Site {
    test::TempDir dir;
    fs::path module = dir.path() / "module";
    fs::path game = dir.path() / "game";
    test::SystemLogCatcher log{dir.path()};
  };
  struct Case {
    const char* what;
    std::function<void(const Site&)> arrange;
    Words words;
    int code;
    std::function<Words(const Site&)> logged_parts;
    bool pauses = false;  // ends after a <MORE>, which the caller answers
  };
  const Case cases[] = {
      {"no drop file",
       [](const Site&) {},
       {"2", "GAME"},
       static_cast<int>(StartFailure::no_drop_file),
       [](const Site& s) {
         return Words{"drop file", (s.game / "INFO.2").string()};
       }},
      {"no configuration",
       [](const Site& s) { fs::remove(s.module / "VELCFG.DAT"); },
       {"1", "GAME"},
       static_cast<int>(StartFailure::no_config),
       [](const Site& s) { return Words{"no VELCFG.DAT in " + s.module.string()}; },
       true},
      {"a short configuration",
       [](const Site& s) { test::write_file(s.module / "VELCFG.DAT", "short"); },
       {"1", "GAME"},
       100,
       [](const Site&) { return Words{"Runtime error 100 at read VELCFG.DAT."}; }},
      {"no serial device",
       [](const Site& s) {
         test::DropLines serial;
         serial.fossil = false;
         serial.comm_port = 8;
         test::write_file(s.game / "INFO.1", test::drop_file_text(serial));
       },
       {"1", "GAME"},
       static_cast<int>(StartFailure::line),
       [](const Site& s) {
         return Words{"COM8", "/dev/ttyS7", (s.game / "INFO.1").string()};
       }},
      {"a line 9 out of range",
       [](const Site& s) {
         test::DropLines bad;
         bad.comm_port = 9;
         test::write_file(s.game / "INFO.1", test::drop_file_text(bad));
       },
       {"1", "GAME"},
       static_cast<int>(StartFailure::bad_drop_file),
       [](const Site& s) {
         return Words{"line 9", "is 9", (s.game / "INFO.1").string()};
       }},
      {"no player file",
       [](const Site& s) { fs::remove(s.game / "PLAYER.DAT"); },
       {"1", "GAME"},
       2,
       [](const Site&) { return Words{"Runtime error 2 at open PLAYER.DAT."}; }},
  };
  std::vector<std::unique_ptr<Site>> sites;
  for (const auto& c : cases) {
    sites.push_back(std::make_unique<Site>());
    test::write_node_files(sites.back()->module, sites.back()->game);
    c.arrange(*sites.back());
  }
  std::atomic<bool> no_namespace{false};
  test::side_by_side(std::size(cases), [&](std::size_t i) {
    const Case& c = cases[i];
    Site& site = *sites[i];
    SCOPED_TRACE(c.what);
    Words words = c.words;
    for (auto& w : words) {
      if (w == "GAME") w = site.game.string();
    }
    // The caller's line stays open, so each end is the program's own, not a hang-up.
    test::ChildProcess child(VELMARRO_BINARY, words, site.module, site.log.in_child());
    if (c.pauses && child.read_until("MORE", 20s)) child.send("x");
    int code = child.wait(20s);
    if (code == test::SystemLogCatcher::no_namespace) {
      no_namespace = true;
      return;
    }
    EXPECT_EQ(code, c.code);
    auto lines = site.log.take();
    EXPECT_TRUE(logged(lines, c.logged_parts(site))) << joined(lines);
  });
  if (no_namespace) GTEST_SKIP() << "no mount namespace";
}

}  // namespace
}  // namespace vel
