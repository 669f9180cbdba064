// velmarro-console as a sysop meets it first: its help, its refusals, and a terminal too small
// for the node's screen (80x24 at least), refused before any node is asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::Rows;
using test::sh_word;
using test::Tmux;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(VelmarroConsoleTest, HelpSaysWhatItDoesAndWrongWordsAreRefused) {
  test::TempDir dir;
  auto help = test::run_tool(VELMARRO_CONSOLE_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"Usage: velmarro-console PATH", "--console PATH", "Ctrl-]", "F10",
                           "80 columns by 24 rows"}) {
    EXPECT_TRUE(has(help.out, part)) << part << " in\n" << help.out;
  }
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"--hlep"}, {"a.sock", "b.sock"}}) {
    auto refused = test::run_tool(VELMARRO_CONSOLE_BINARY, words, dir.path());
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 2) << refused.err;
    EXPECT_TRUE(has(refused.err, "\nusage: velmarro-console PATH | DIR")) << refused.err;
  }
}

TEST(VelmarroConsoleTest, ATerminalSmallerThanTheScreenIsRefused) {
  auto binary = test::find_on_path("tmux");
  if (!binary) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  fs::path status = dir.path() / "status";
  Tmux t(*binary, dir.path() / "tmux.sock");
  // No node listens at the path: a console that asked one first would say so instead.
  std::string pane = sh_word(VELMARRO_CONSOLE_BINARY) + " " +
                     sh_word((dir.path() / "node1.sock").string()) + "; echo $? > " +
                     sh_word(status.string()) + "; sleep 30";
  // 80x24 is enough: the status line then goes to the window's title.
  ASSERT_EQ(t.run("new-session -d -x 79 -y 24 -s " + Tmux::session + " " + sh_word(pane)), 0);
  ASSERT_TRUE(t.wait_for([&](const Rows&) { return test::read_file(status) == "2\n"; }))
      << t.last_screen();
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    for (const auto& row : r) {
      if (has(row, "79x24") && has(row, "80x24")) return true;
    }
    return false;
  })) << t.last_screen();
}

}  // namespace
}  // namespace vel
