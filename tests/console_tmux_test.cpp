// The built program in local mode on a real terminal: tmux plays the sysop's screen and
// keyboard, so drawing, key decoding and the function keys are seen end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;
using test::any_row_has;
using test::clock_seconds;
using test::code_points;
using test::find_on_path;
using test::has;
using test::Rows;
using test::sh_word;
using test::Tmux;

class ConsoleTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto binary = find_on_path("tmux");
    if (!binary) GTEST_SKIP() << "tmux is not installed";
    write_files();
    tmux_.emplace(*binary, dir.path() / "tmux.sock");
    start();
  }

  void write_files() {
    std::filesystem::create_directories(module_dir);
    std::filesystem::create_directories(game_dir);
    test::write_config(module_dir, {.host_dir = game_dir.string()});
    test::DropLines drop;
    drop.comm_port = 0;
    drop.fossil = false;
    test::write_file(game_dir / "INFO.1", test::drop_file_text(drop));
    test::write_players(game_dir, {test::sample_player("Zed")});
    player_before = test::read_bytes(game_dir / "PLAYER.DAT");
    // An old time stamp shows whether the record was written back.
    std::filesystem::last_write_time(game_dir / "PLAYER.DAT",
                                     std::filesystem::file_time_type::clock::now() - 24h);
    player_stamp = std::filesystem::last_write_time(game_dir / "PLAYER.DAT");
  }

  // The program waits in the pane until the output log is attached, so that the log holds
  // everything it drew. Its exit status goes to a file: tmux does not always notice at once
  // that a pane's program has ended.
  void start(int rows = 25) {
    Tmux& t = *tmux_;
    std::string program = "cd " + sh_word(module_dir.string()) + " && " + sh_word(VELMARRO_BINARY) +
                          " 1 " + sh_word(game_dir.string()) + " --seed 1; echo $? > " +
                          sh_word(status_path.string());
    std::string pane =
        sh_word(t.binary()) + " -S " + sh_word(t.socket()) + " wait-for go; " + program;
    ASSERT_EQ(t.run("new-session -d -x 80 -y " + std::to_string(rows) + " -s " + Tmux::session +
                    " " + sh_word(pane) + " \\; pipe-pane -t " + Tmux::session + " " +
                    sh_word("cat > " + sh_word(log_path.string()))),
              0);
    ASSERT_EQ(t.run("wait-for -S go"), 0);
    ASSERT_TRUE(t.wait_for([](const Rows& r) { return any_row_has(r, "<MORE>"); }))
        << t.last_screen();
  }

  // The program's exit status once it has ended.
  std::optional<int> exit_status() const {
    std::string text = test::read_file(status_path);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return std::atoi(text.c_str());
  }

  test::TempDir dir;
  std::filesystem::path module_dir = dir.path() / "module";
  std::filesystem::path game_dir = dir.path() / "game";
  std::filesystem::path log_path = dir.path() / "terminal.log";
  std::filesystem::path status_path = dir.path() / "exit.status";
  std::vector<std::uint8_t> player_before;
  std::filesystem::file_time_type player_stamp;
  std::optional<Tmux> tmux_;
};

TEST_F(ConsoleTmuxTest, DrawsTheCreditsBoxAndTheStatusLine) {
  // The box is gone after half a second, so it is looked for in what the terminal was sent.
  std::string rule;
  for (int i = 0; i < 33; ++i) rule += "─";
  const std::string top = "┌" + rule + "┐";
  const std::string bottom = "└" + rule + "┘";
  std::string log;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((log = test::read_file(log_path)).find(bottom) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(log.find(top), std::string::npos);
  EXPECT_NE(log.find("│         Compiled using          │"), std::string::npos);
  EXPECT_NE(log.find(bottom), std::string::npos);

  Tmux& t = *tmux_;
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    return r[24].starts_with("Sir Test Tester ►VLM 2.0 ►Node 1 Local");
  })) << t.last_screen();
}

// The usual terminal of 80x24 has no row for the status line: it goes to the window's title and
// nothing is drawn over row 24. A resize draws the whole view anew, the status line back in its
// row, and a terminal too small for the screen gets a line saying so instead.
TEST_F(ConsoleTmuxTest, At80x24TheStatusLineIsTheTitleAndAResizeRedraws) {
  Tmux& t = *tmux_;
  t.run("kill-session -t " + Tmux::session);
  std::filesystem::remove_all(dir.path() / "module");
  std::filesystem::remove_all(dir.path() / "game");
  write_files();
  start(24);
  const std::string status = "Sir Test Tester ►VLM 2.0 ►Node 1 Local";
  auto title = [&t] {
    return t.output("display-message -p -t " + Tmux::session + " '#{pane_title}'");
  };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!has(title(), status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(has(title(), status)) << title();
  Rows shown = t.rows();
  EXPECT_TRUE(any_row_has(shown, "<MORE>")) << t.last_screen();
  for (const std::string& row : shown) EXPECT_FALSE(has(row, "►VLM")) << t.last_screen();

  t.run("resize-window -t " + Tmux::session + " -x 80 -y 25");
  EXPECT_TRUE(t.wait_for([&status](const Rows& r) { return r[24].starts_with(status); }))
      << t.last_screen();
  EXPECT_TRUE(any_row_has(t.last, "<MORE>")) << t.last_screen();

  t.run("resize-window -t " + Tmux::session + " -x 60 -y 20");
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    return any_row_has(r, "The sysop's screen needs 80x24 at least, not 60x20.") &&
           !any_row_has(r, "<MORE>");
  })) << t.last_screen();
}

TEST_F(ConsoleTmuxTest, F1SwapsTheStatusLineAndF7AddsTwoMinutes) {
  Tmux& t = *tmux_;
  tmux_->keys("F1");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return r[24].starts_with("F1 Help ►F2 Chat ►F7 +2 ►F8 -2 ►F10 Kick Off");
  })) << t.last_screen();
  tmux_->keys("F1");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return r[24].starts_with("Sir Test Tester"); }))
      << t.last_screen();

  ASSERT_TRUE(t.wait_for([](const Rows& r) { return clock_seconds(r).has_value(); }))
      << t.last_screen();
  int before = *clock_seconds(t.last);
  tmux_->keys("F7");
  // The clock keeps running meanwhile, so the gain shows as more than one minute.
  ASSERT_TRUE(t.wait_for([&](const Rows& r) {
    auto now = clock_seconds(r);
    return now && *now > before + 60;
  })) << t.last_screen();
  int after = *clock_seconds(t.last);
  EXPECT_LE(after, before + 120);
}

TEST_F(ConsoleTmuxTest, F2OpensTheChatAndEscClosesIt) {
  Tmux& t = *tmux_;
  tmux_->keys("F2");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return r[18] == " With a blinding FLASH! A higher power appears before you![ESC] to exit." &&
           r[19] == "»";
  })) << t.last_screen();
  tmux_->type("Hi there");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return r[19] == "»Hi there"; })) << t.last_screen();
  tmux_->keys("Escape");
  // Row 24 is not looked at: the chat leaves the cursor there, so the next line end of the
  // interrupted screen may already have paged.
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    for (int row = 19; row <= 23; ++row) {
      if (!r[row - 1].empty()) return false;
    }
    return !any_row_has(r, "With a blinding FLASH!") && !any_row_has(r, "Hi there");
  })) << t.last_screen();
}

TEST_F(ConsoleTmuxTest, F10EndsTheProgramAndWritesTheRecords) {
  Tmux& t = *tmux_;
  tmux_->keys("F10");
  std::optional<int> status;
  ASSERT_TRUE(t.wait_for([&](const Rows&) { return (status = exit_status()).has_value(); }))
      << "the program did not end\n"
      << t.last_screen();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(test::read_bytes(game_dir / "PLAYER.DAT"), player_before);
  EXPECT_GT(std::filesystem::last_write_time(game_dir / "PLAYER.DAT"), player_stamp);
  EXPECT_TRUE(has(test::read_file(module_dir / "VELMAR.LOG"), "Zed exited IGM.\r\n"));
}

}  // namespace
}  // namespace vel
