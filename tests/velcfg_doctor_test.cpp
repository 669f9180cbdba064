// velcfg doctor, run in the module's directory as the door's user: a sound set-up is all well,
// and each broken one is named on its own line, with nothing changed by the checking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/records.hpp"
#include "support/door_user.hpp"
#include "support/node_files.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class VelcfgDoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(velcfg)) << velcfg << " is not built";
    test::write_node_files(module, game, 1);
    VisitorRecord visitor;
    visitor.set_name("Zed");
    test::write_file(module / "VELMAR.DAT",
                     std::string(visitor.bytes.begin(), visitor.bytes.end()));
    test::write_file(module / "VELMAR.LOG", "header\r\n");
  }

  test::ToolRun doctor(const std::vector<std::string>& words) {
    test::DoorUser user(dir.path());
    std::vector<std::string> args = {"doctor"};
    args.insert(args.end(), words.begin(), words.end());
    return test::run_tool(velcfg, args, module, user.in_child());
  }

  // Every file below the set-up: its bytes, mode and time stamp.
  std::map<fs::path, std::string> state() const {
    std::map<fs::path, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      all[entry.path()] = (entry.is_regular_file() ? test::read_file(entry.path()) : "") + "|" +
                          std::to_string(st.st_mode) + "|" + std::to_string(st.st_mtim.tv_sec) +
                          "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return all;
  }

  fs::path velcfg = test::built_tool("velcfg");
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(VelcfgDoctorTest, ASoundSetUpIsAllWell) {
  auto before = state();
  auto checked = doctor({"1", "--console", (dir.path() / "node1.sock").string()});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  auto lines = lines_of(checked.out);
  ASSERT_GE(lines.size(), 10u) << checked.out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("ok ", 0), 0u) << lines[i];
  }
  for (const std::string& named :
       {module.string(), std::string("VELCFG.DAT"), (game / "PLAYER.DAT").string(),
        (game / "LOGNOW.TXT").string(), (game / "INFO.1").string(), std::string("VELMAR.DAT"),
        std::string("VELMAR.LOG"), std::string("lock"), std::string("temporary"),
        (dir.path() / "node1.sock").string()}) {
    EXPECT_NE(checked.out.find(named), std::string::npos) << named << " in\n" << checked.out;
  }
  EXPECT_EQ(state(), before);
}

TEST_F(VelcfgDoctorTest, EachBrokenSetUpIsNamedOnItsOwnLine) {
  auto drop_with = [&](const std::function<void(test::DropLines&)>& change) {
    return [this, change] {
      test::DropLines d;
      change(d);
      test::write_file(game / "INFO.1", test::drop_file_text(d));
    };
  };
  auto old = [](const fs::path& p) {
    test::write_file(p, "");
    fs::last_write_time(p, fs::file_time_type::clock::now() - 2h);
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> words;    // after "doctor"
    std::vector<std::string> in_line;  // the words of the one line that names the fault
  };
  const Case cases[] = {
      {"module directory read-only",
       [&] { fs::permissions(module, fs::perms(0555)); },
       {},
       {module.string(), "not writable"}},
      {"no configuration", [&] { fs::remove(module / "VELCFG.DAT"); }, {}, {"no VELCFG.DAT"}},
      {"short configuration",
       [&] { test::write_file(module / "VELCFG.DAT", "short"); },
       {},
       {"VELCFG.DAT", "holds 5 of its 164 bytes"}},
      {"bad difficulty",
       [&] {
         auto bytes = test::read_file(module / "VELCFG.DAT");
         bytes[163] = 7;
         test::write_file(module / "VELCFG.DAT", bytes);
       },
       {},
       {"difficulty is 7"}},
      {"no host directory", [&] { fs::remove_all(game); }, {}, {game.string(), "does not exist"}},
      {"host directory read-only",
       [&] { fs::permissions(game, fs::perms(0555)); },
       {},
       {game.string(), "not writable"}},
      {"no player file", [&] { fs::remove(game / "PLAYER.DAT"); }, {}, {"no PLAYER.DAT"}},
      {"player file read-only",
       [&] { fs::permissions(game / "PLAYER.DAT", fs::perms(0444)); },
       {},
       {"PLAYER.DAT", "cannot be read and written"}},
      {"torn player file",
       [&] { test::write_file(game / "PLAYER.DAT", test::read_file(game / "PLAYER.DAT") + "x"); },
       {},
       {"PLAYER.DAT", "237 bytes", "whole number"}},
      {"no news file", [&] { fs::remove(game / "LOGNOW.TXT"); }, {}, {"no LOGNOW.TXT"}},
      {"news file read-only",
       [&] { fs::permissions(game / "LOGNOW.TXT", fs::perms(0444)); },
       {},
       {"LOGNOW.TXT", "not writable"}},
      {"no drop file", [] {}, {"2"}, {"node 2", "INFO.2", "cannot be read"}},
      {"short drop file",
       [&] {
         std::string text = test::drop_file_text(test::DropLines{});
         test::write_file(game / "INFO.1", text.substr(0, text.rfind("CLEAN")));
       },
       {"1"},
       {"node 1", "13 lines"}},
      {"minutes not a number and an odd keyword",
       [&] {
         std::string text = test::drop_file_text(test::DropLines{});
         text.replace(text.find("RIP NO"), 6, "RIP MAYBE");
         text.replace(text.find("FAIRY NO\r\n60"), 12, "FAIRY NO\r\nsoon");
         test::write_file(game / "INFO.1", text);
       },
       {"1"},
       {"node 1", "line 5 \"soon\" is not a number"}},
      {"record beyond the player file",
       drop_with([](test::DropLines& d) { d.record_number = 5; }),
       {"1"},
       {"node 1", "record 5", "PLAYER.DAT holds 1"}},
      {"line 9 out of range",
       drop_with([](test::DropLines& d) { d.comm_port = 9; }),
       {"1"},
       {"node 1", "line 9 is 9"}},
      {"local line with a FOSSIL driver",
       drop_with([](test::DropLines& d) { d.comm_port = 0; }),
       {"1"},
       {"node 1", "line 9 is 0", "FOSSIL"}},
      {"a serial device that cannot be opened",
       drop_with([](test::DropLines& d) {
         d.fossil = false;
         d.comm_port = 8;
       }),
       {"1"},
       {"node 1", "/dev/ttyS7"}},
      {"torn visitor file",
       [&] { test::write_file(module / "VELMAR.DAT", std::string(524 + 100, '\0')); },
       {},
       {"VELMAR.DAT", "torn record", "100 bytes"}},
      {"log read-only",
       [&] { fs::permissions(module / "VELMAR.LOG", fs::perms(0444)); },
       {},
       {"VELMAR.LOG", "not writable"}},
      {"stale visitor lock",
       [&] { old(module / "VELMAR.DAX"); },
       {},
       {(module / "VELMAR.DAX").string(), "old", "no node runs"}},
      {"stale news lock", [&] { old(game / "LOGNOW.TXX"); }, {}, {(game / "LOGNOW.TXX").string()}},
      {"stray temporary drop file",
       [&] { old(game / ".INFO.3.a1B2c3"); },
       {},
       {(game / ".INFO.3.a1B2c3").string(), "node 3"}},
      {"no directory for the console",
       [] {},
       {"--console", (dir.path() / "run" / "node1.sock").string()},
       {(dir.path() / "run").string(), "does not exist",
        "install -d -o root -g games -m 3770 " + (dir.path() / "run").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto before = state();
    auto checked = doctor(c.words);
    EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
    bool named = false;
    for (const auto& line : lines_of(checked.out)) {
      if (line.rfind("WRONG ", 0) != 0) continue;
      bool all = true;
      for (const auto& part : c.in_line) all = all && line.find(part) != std::string::npos;
      named = named || all;
    }
    EXPECT_TRUE(named) << checked.out;
    EXPECT_EQ(state(), before) << "the doctor changed something";
    // A fresh sound set-up for the next case.
    std::error_code ec;
    fs::permissions(module, fs::perms(0755), ec);
    fs::permissions(game, fs::perms(0755), ec);
    fs::remove_all(module, ec);
    fs::remove_all(game, ec);
    SetUp();
  }
}

TEST_F(VelcfgDoctorTest, WrongWordsAreRefused) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"x"}, {"256"}, {"-1"}, {"--console"}, {"--all"}}) {
    auto refused = doctor(words);
    EXPECT_EQ(refused.code, 2) << words[0];
    EXPECT_NE(refused.err.find(words[0]), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace vel
