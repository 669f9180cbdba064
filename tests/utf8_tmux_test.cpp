// A caller on a UTF-8 terminal: the module on the standard streams of a tmux pane with --utf8,
// the pane being the caller's terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;
using test::any_row_has;
using test::Rows;
using test::sh_word;
using test::Tmux;

TEST(Utf8TmuxTest, TheCreditsBoxArrivesAsBoxDrawingCharacters) {
  auto binary = test::find_on_path("tmux");
  if (!binary) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  auto module = dir.path() / "module";
  auto game = dir.path() / "game";
  auto log = dir.path() / "terminal.log";
  std::filesystem::create_directories(module);
  std::filesystem::create_directories(game);
  test::write_config(module, {.host_dir = game.string(), .logging_on = 0});
  test::write_file(game / "INFO.1", test::drop_file_text(test::DropLines{}));
  test::write_players(game, {test::sample_player("Zed")});

  Tmux t(*binary, dir.path() / "tmux.sock");
  std::string program = "cd " + sh_word(module.string()) + " && " + sh_word(VELMARRO_BINARY) +
                        " 1 " + sh_word(game.string()) + " --seed 1 --utf8; sleep 30";
  std::string pane =
      sh_word(t.binary()) + " -S " + sh_word(t.socket()) + " wait-for go; " + program;
  ASSERT_EQ(t.run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " + sh_word(pane) +
                  " \\; pipe-pane -t " + Tmux::session + " " + sh_word("cat > " + sh_word(log))),
            0);
  ASSERT_EQ(t.run("wait-for -S go"), 0);
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "MORE"); })) << t.last_screen();

  // The box is cleared after half a second: it is looked for in what the terminal was sent.
  std::string rule;
  for (int i = 0; i < 33; ++i) rule += "─";
  std::string sent = test::read_file(log);
  EXPECT_NE(sent.find("┌" + rule + "┐"), std::string::npos);
  EXPECT_NE(sent.find("│         Compiled using          │"), std::string::npos);
  EXPECT_NE(sent.find("└" + rule + "┘"), std::string::npos);
  EXPECT_EQ(sent.find('\xDA'), std::string::npos) << "no code page 437 byte sent raw";
  EXPECT_NE(sent.find("\x1b["), std::string::npos) << "ANSI sequences as they are";
}

}  // namespace
}  // namespace vel
