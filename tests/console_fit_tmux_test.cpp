// velmarro-console in tmux at 80x24, the size most terminals start at, over four running nodes:
// the list fits, a node's screen is drawn on 24 rows with its status line in the window's title
// (never a byte on a 25th row), every resize gives the whole view anew, and the sysop's UTF-8
// keys reach the node as code page 437.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "overview/nodes.hpp"
#include "support/module_files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::any_row_has;
using test::has;
using test::Rows;
using test::sh_word;
using test::Tmux;

// Runs four nodes and one console in a tmux pane, and judges the console mostly by what the pane
// shows. SetUp writes the game files and starts the nodes, each with its own socket path under
// run. A test then calls start_console with that directory or a single socket, sends keys or
// resizes, and waits for a predicate over the rows to hold. What the rows can't show is taken from
// the pane's title, the log of bytes written and the nodes' own answers through console_of.
class ConsoleFitTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_binary = test::find_on_path("tmux");
    if (!tmux_binary) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(module);
    fs::create_directories(game);
    fs::create_directories(run);
    std::vector<PlayerRecord> players;
    for (int i = 1; i <= 4; ++i) {
      players.push_back(test::sample_player(name(i), 20000));
      test::DropLines drop;
      // Nodes count from 1 but player records from 0: node 3 plays record 2, the entry pushed just
      // above.
      drop.record_number = i - 1;
      drop.status_1 = name(i);
      test::write_file(game / ("INFO." + std::to_string(i)), test::drop_file_text(drop));
    }
    test::write_players(game, players);
    test::write_config(module, {.host_dir = game.string(), .logging_on = 0});
    for (int i = 1; i <= 4; ++i) {
      nodes.push_back(std::make_unique<test::ChildProcess>(
          VELMARRO_BINARY,
          std::vector<std::string>{std::to_string(i), game.string(), "--seed", std::to_string(i),
                                   "--console", socket(i)},
          module));
    }
    // The four start side by side.
    for (auto& node : nodes) ASSERT_TRUE(node->read_until("MORE", 10s));
  }

  // velmarro-console with these words in an 80x24 pane, all it writes logged.
  void start_console(const std::string& words) {
    tmux.emplace(*tmux_binary, dir.path() / "tmux.sock");
    // The pane blocks on the channel "go" until the log is attached, or the console's first bytes
    // could be missing from it. The sleep keeps the pane readable for a while after the console
    // ends.
    std::string pane = sh_word(tmux->binary()) + " -S " + sh_word(tmux->socket()) +
                       " wait-for go; " + sh_word(VELMARRO_CONSOLE_BINARY) + " " + words +
                       "; sleep 30";
    // The escaped semicolon reaches tmux as its own separator, so one call makes the session and
    // attaches the log. The log path is quoted twice because two shells read it in turn.
    ASSERT_EQ(tmux->run("new-session -d -x 80 -y 24 -s " + Tmux::session + " " + sh_word(pane) +
                        " \\; pipe-pane -t " + Tmux::session + " " +
                        sh_word("cat > " + sh_word(log.string()))),
              0);
    ASSERT_EQ(tmux->run("wait-for -S go"), 0);
  }

  static std::string name(int node) { return "Player" + std::to_string(node); }
  std::string socket(int node) const {
    return (run / ("node" + std::to_string(node) + ".sock")).string();
  }
  std::string title() const {
    return tmux->output("display-message -p -t " + Tmux::session + " '#{pane_title}'");
  }
  // Polls, because the console sets the title in its own time after a key or resize; gives up
  // after 10 seconds.
  bool title_has(const std::string& text) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!has(title(), text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  void resize(int columns, int rows) const {
    tmux->run("resize-window -t " + Tmux::session + " -x " + std::to_string(columns) + " -y " +
              std::to_string(rows));
  }
  // Asks the node over its socket instead of trusting the screen. No answer gives an empty string,
  // which matches neither "attached" nor "none".
  std::string console_of(int node) const {
    NodeUsers users;
    users.own = ::geteuid();
    auto views = overview::ask_nodes({socket(node)}, 2s, users);
    return views.empty() ? "" : views[0].field("console");
  }
  // The node's screen, its status line excepted, and nothing else on the pane.
  static bool node_screen_on_24_rows(const Rows& r) {
    // "VLM" is part of the status line, so its absence from the rows shows that the line was kept
    // off the pane.
    return any_row_has(r, "<MORE>") && !any_row_has(r, "VLM") && !any_row_has(r, "every node") &&
           !any_row_has(r, "needs 80x24");
  }
  static bool overview_shown(const Rows& r) {
    // Rows count from 0: r[23] is the 24th and last row of the pane, and r[24] must stay empty.
    return has(r[0], "every node in") && has(r[23], "Up/Down choose") && r[24].empty();
  }

  std::optional<std::string> tmux_binary;
  // Declared before the paths built from it and before nodes and tmux. Members are destroyed in
  // reverse order, so the directory outlives both.
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path run = dir.path() / "run";
  fs::path log = dir.path() / "pane.log";
  std::vector<std::unique_ptr<test::ChildProcess>> nodes;
  std::optional<Tmux> tmux;
};

TEST_F(ConsoleFitTmuxTest, TheListAndANodesScreenFit80x24AndEveryResizeRedraws) {
  start_console(sh_word(run.string()));
  Tmux& t = *tmux;
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    if (!overview_shown(r)) return false;
    for (int node = 1; node <= 4; ++node) {
      bool listed = false;
      for (const auto& row : r) {
        // The node number is looked for from the third byte on, and its trailing space keeps 1
        // from matching 10. The size check comes first because substr(2) throws on a shorter row.
        listed =
            listed || (row.size() > 2 && row.substr(2).starts_with(std::to_string(node) + " ") &&
                       has(row, name(node)) && has(row, "the gate") && has(row, "stdio"));
      }
      if (!listed) return false;
    }
    return true;
  })) << t.last_screen();

  t.keys("Enter");
  const std::string status = "\u25BAVLM 2.0 \u25BANode 1";
  EXPECT_TRUE(title_has(status)) << title();
  EXPECT_TRUE(title_has(name(1))) << title();
  ASSERT_TRUE(t.wait_for(node_screen_on_24_rows)) << t.last_screen();
  EXPECT_EQ(console_of(1), "attached");
  EXPECT_EQ(console_of(2), "none");
  // Must come before the resize to 25 rows: the log keeps everything written, and from then on a
  // move to row 25 is right.
  EXPECT_EQ(test::read_file(log).find("\x1b[25;"), std::string::npos) << "a move to row 25";

  // With a 25th row the status line moves from the title into r[24], now led by the player's name.
  resize(80, 25);
  EXPECT_TRUE(t.wait_for([&](const Rows& r) {
    return r[24].starts_with(name(1)) && has(r[24], status) && any_row_has(r, "<MORE>");
  })) << t.last_screen();
  resize(60, 20);
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    return any_row_has(r, "The sysop's screen needs 80x24 at least, not 60x20.") &&
           !any_row_has(r, "<MORE>");
  })) << t.last_screen();
  resize(80, 24);
  EXPECT_TRUE(t.wait_for(node_screen_on_24_rows)) << t.last_screen();
  EXPECT_TRUE(title_has(status)) << title();

  t.keys("C-]");
  ASSERT_TRUE(t.wait_for(overview_shown)) << t.last_screen();
  resize(60, 20);
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    return any_row_has(r, "The sysop's screen needs 80x24 at least, not 60x20.") &&
           !any_row_has(r, "every node");
  })) << t.last_screen();
  resize(80, 24);
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    return overview_shown(r) && !any_row_has(r, "needs 80x24");
  })) << t.last_screen();
  // The rows are ignored; wait_for serves only to repeat the question until the node has noticed
  // that the console left.
  EXPECT_TRUE(t.wait_for([&](const Rows&) { return console_of(1) == "none"; }));
}

TEST_F(ConsoleFitTmuxTest, TheSysopsUtf8KeysReachTheNodeAsCodePage437) {
  // Given one socket instead of the directory, the console opens on that node's screen, with no
  // list and no Enter.
  start_console(sh_word(socket(2)));
  Tmux& t = *tmux;
  ASSERT_TRUE(t.wait_for(node_screen_on_24_rows)) << t.last_screen();
  t.keys("F2");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return r[19] == "\u00BB"; })) << t.last_screen();
  t.type("\u00C7a va");
  // Ç is 80h in code page 437: the node's screen shows it as such, and the caller is sent it.
  EXPECT_TRUE(t.wait_for([](const Rows& r) { return r[19] == "\u00BB\u00C7a va"; }))
      << t.last_screen();
  // nodes counts from 0, so nodes[1] is node 2. The literal is split because a hex escape takes
  // every hex digit after it: "\x80a" would be read as one character.
  EXPECT_TRUE(
      nodes[1]->read_until("\x80"
                           "a va",
                           10s))
      << nodes[1]->output;
}

}  // namespace
}  // namespace vel
