// The README's first command on a real terminal: tools/demo makes its sandbox, runs a local
// visit that tmux plays as the sysop, and reports what changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;
using test::any_row_has;
using test::Rows;
using test::sh_word;
using test::Tmux;

// tools/demo with `options` in an 80x25 tmux pane, held until "wait-for -S go", what the
// terminal was sent going to `log`; "demo-done" shows once it has ended.
void start_demo(const Tmux& t, const test::TempDir& dir, const std::string& options,
                const std::filesystem::path& log) {
  std::filesystem::path bin_dir = std::filesystem::path(VELMARRO_BINARY).parent_path();
  std::string demo = "VELMARRO_BIN=" + sh_word(bin_dir.string()) + " " +
                     sh_word(std::string(VELMARRO_SOURCE_DIR) + "/tools/demo") + " --dir " +
                     sh_word((dir.path() / "sandbox").string()) + " " + options +
                     "; echo demo-done; sleep 60";
  std::string pane = sh_word(t.binary()) + " -S " + sh_word(t.socket()) + " wait-for go; " + demo;
  ASSERT_EQ(
      t.run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " + sh_word(pane) +
            " \\; pipe-pane -t " + Tmux::session + " " + sh_word("cat > " + sh_word(log.string()))),
      0);
}

TEST(DemoTmux, PlaysAShortVisitInTheSandbox) {
  auto binary = test::find_on_path("tmux");
  if (!binary) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  Tmux t(*binary, dir.path() / "tmux.sock");
  std::filesystem::path log = dir.path() / "terminal.log";
  start_demo(t, dir, "--seed 5", log);

  // The credits box stands for half a second: the pane is watched from the first moment, and
  // what the terminal was sent backs up a capture that came too late.
  std::string rule;
  for (int i = 0; i < 33; ++i) rule += "\u2500";
  const std::string top = "\u250c" + rule + "\u2510";
  ASSERT_EQ(t.run("wait-for -S go"), 0);
  bool box_captured = t.wait_for(
      [&](const Rows& r) { return any_row_has(r, top) || any_row_has(r, "<MORE>"); }, 20s);
  bool box_seen = any_row_has(t.last, top) || test::read_file(log).find(top) != std::string::npos;
  EXPECT_TRUE(box_captured && box_seen) << t.last_screen();

  auto send = [&](const std::string& keys) { t.run("send-keys -t " + Tmux::session + " " + keys); };
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "<MORE>"); }))
      << t.last_screen();
  EXPECT_TRUE(test::has(t.last[24], "VLM 2.0")) << t.last_screen();
  EXPECT_TRUE(test::has(t.last[24], "Node 1 Local")) << t.last_screen();
  send("Enter");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "Look at the sign first"); }))
      << t.last_screen();
  send("n");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "Pay it? [Y,N]"); }))
      << t.last_screen();
  send("y");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return any_row_has(r, "*** Staring at the freaks ***") && any_row_has(r, "[Q] Get outta here");
  })) << t.last_screen();
  EXPECT_TRUE(test::has(t.last[24], "Node 1 Local")) << t.last_screen();
  send("q");
  // Back in the shell: the report names the gold the gate took.
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "demo-done"); }, 20s))
      << t.last_screen();
  std::string report = test::read_file(log);
  EXPECT_NE(report.find("gold"), std::string::npos) << t.last_screen();
  EXPECT_NE(report.find("went into the Velmarro."), std::string::npos) << t.last_screen();
}

// The sample player and the difficulty set from the command line: the visit starts with them.
TEST(DemoTmux, SetsThePlayersFieldsAndTheDifficulty) {
  auto binary = test::find_on_path("tmux");
  if (!binary) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  Tmux t(*binary, dir.path() / "tmux.sock");
  std::filesystem::path log = dir.path() / "terminal.log";
  start_demo(t, dir, "--set class=2 --set gold=5000 --difficulty 3 --seed 5", log);
  ASSERT_EQ(t.run("wait-for -S go"), 0);
  auto send = [&](const std::string& keys) { t.run("send-keys -t " + Tmux::session + " " + keys); };
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "<MORE>"); }, 60s))
      << t.last_screen();
  // The host's status text names the class the player now has.
  EXPECT_TRUE(test::has(t.last[24], "Mystic")) << t.last_screen();
  send("Enter");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "Look at the sign first"); }))
      << t.last_screen();
  send("y");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "Game Play is set to Hard!"); }))
      << t.last_screen();
  send("Enter");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "Pay it? [Y,N]"); }))
      << t.last_screen();
  send("y");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "[Q] Get outta here"); }))
      << t.last_screen();
  send("q");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "demo-done"); }, 20s))
      << t.last_screen();
  // The gate took its 100 from the 5000 set.
  EXPECT_NE(test::read_file(log).find("5000 -> 4900"), std::string::npos) << t.last_screen();
}

}  // namespace
}  // namespace vel
