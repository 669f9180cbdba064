// velmarro-console DIR in tmux over four running nodes, two on standard input and output and two
// on an inherited socket speaking telnet, and a stale socket: the overview lists each node's
// player and place as they move, attaches to each with the arrow keys and Enter, comes back with
// Ctrl-], and drops a node that ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "observe/node_status.hpp"
#include "overview/nodes.hpp"
#include "overview/screen.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/module_files.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::any_row_has;
using test::Rows;
using test::sh_word;
using test::Tmux;

TEST(OverviewStatusTest, StatusLinesAreReadAsFields) {
  auto fields = overview::parse_status(
      "node: 3\nplayer: Sir Zed: the Bold\nplace: Blue Tent: Shave the Bearded Lady\nnonsense\n");
  EXPECT_EQ(fields["node"], "3");
  EXPECT_EQ(fields["player"], "Sir Zed: the Bold") << "only the first \": \" parts the line";
  EXPECT_EQ(fields["place"], "Blue Tent: Shave the Bearded Lady");
  EXPECT_EQ(fields.size(), 3u);
}

TEST(NodeStatusTest, APlaceIsTheBoothsMenuLineAsAReaderSeesIt) {
  EXPECT_EQ(plain_menu_text("  `2[`0S`2] Shave the Bearded Lady"), "Shave the Bearded Lady");
  EXPECT_EQ(plain_menu_text("  `2[`0Q`2] Get outta here"), "Get outta here");
  EXPECT_EQ(plain_menu_text("no key"), "no key");
}

// A node on an inherited socket (the caller's end stays with the test), the line speaking telnet.
class SocketNode {
 public:
  SocketNode(const fs::path& module, const std::vector<std::string>& args) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pair[0]);
      ::dup2(pair[1], 5);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(module.c_str()) != 0) ::_exit(127);
      std::vector<std::string> all = {VELMARRO_BINARY};
      all.insert(all.end(), args.begin(), args.end());
      for (const char* extra : {"--socket", "5", "--telnet"}) all.push_back(extra);
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VELMARRO_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(pair[1]);
    caller_ = pair[0];
  }
  ~SocketNode() {
    if (caller_ >= 0) ::close(caller_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void send(const std::string& keys) {
    if (::write(caller_, keys.data(), keys.size()) < 0) return;
  }

 private:
  pid_t pid_ = -1;
  int caller_ = -1;
};

class OverviewTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto binary = test::find_on_path("tmux");
    if (!binary) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(module);
    fs::create_directories(game);
    fs::create_directories(run);
    std::vector<PlayerRecord> players;
    for (int i = 1; i <= 4; ++i) {
      players.push_back(test::sample_player(name(i), 20000));
      test::DropLines drop;
      drop.record_number = i - 1;
      drop.status_1 = name(i);
      test::write_file(game / ("INFO." + std::to_string(i)), test::drop_file_text(drop));
    }
    test::write_players(game, players);
    test::write_config(module, {.host_dir = game.string(), .logging_on = 0});

    // Both started before either is waited for: their title pauses pass side by side.
    for (int i = 1; i <= 2; ++i)
      stdio_nodes.push_back(std::make_unique<test::ChildProcess>(VELMARRO_BINARY, args(i), module));
    for (auto& node : stdio_nodes) ASSERT_TRUE(node->read_until("MORE", 10s));
    for (int i = 3; i <= 4; ++i) {
      socket_nodes.push_back(std::make_unique<SocketNode>(module, args(i)));
      // The caller's client has no terminal type to tell (IAC WONT TERMINAL-TYPE): the node need
      // not wait for one.
      socket_nodes.back()->send("\xFF\xFC\x18");
    }
    make_stale_socket(run / "node9.sock");

    tmux.emplace(*binary, dir.path() / "tmux.sock");
    std::string pane =
        sh_word(VELMARRO_CONSOLE_BINARY) + " " + sh_word(run.string()) + "; sleep 30";
    ASSERT_EQ(tmux->run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " + sh_word(pane)), 0);
  }

  static std::string name(int node) { return "Player" + std::to_string(node); }
  std::vector<std::string> args(int node) const {
    return {std::to_string(node),
            game.string(),
            "--seed",
            std::to_string(node),
            "--console",
            (run / ("node" + std::to_string(node) + ".sock")).string()};
  }
  static void make_stale_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);  // left behind, as by a node that was killed
  }
  // The overview's row of a node: its marker, number and player, then the rest.
  static std::optional<std::string> row_of(const Rows& r, int node) {
    for (const auto& line : r) {
      if (line.size() > 2 && line.substr(2).starts_with(std::to_string(node) + " ") &&
          test::has(line, name(node)))
        return line;
    }
    return std::nullopt;
  }
  // A node's place: its Where column (columns 25 to 47), and the row below when it goes on there.
  static std::optional<std::string> place_of(const Rows& r, int node) {
    auto trimmed = [](std::string text) {
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (!row_of({r[i]}, node)) continue;
      std::string place = trimmed(r[i].substr(24, 23));
      const std::string& next = r[i + 1 < r.size() ? i + 1 : i];
      if (i + 1 < r.size() && next.size() > 24 && next.find_first_not_of(' ') == 24)
        place += " " + trimmed(next.substr(24));
      return place;
    }
    return std::nullopt;
  }
  static bool place_is(const Rows& r, int node, const std::string& place) {
    auto shown = place_of(r, node);
    return shown && test::has(*shown, place);
  }
  static bool overview_shown(const Rows& r) { return test::has(r[0], "every node in"); }

  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path run = dir.path() / "run";
  std::vector<std::unique_ptr<test::ChildProcess>> stdio_nodes;
  std::vector<std::unique_ptr<SocketNode>> socket_nodes;
  std::optional<Tmux> tmux;
};

TEST_F(OverviewTmuxTest, ListsEveryNodeFollowsThePlayersAndAttachesToEach) {
  Tmux& t = *tmux;
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    for (int node = 1; node <= 4; ++node) {
      if (!place_is(r, node, "the gate")) return false;
    }
    return any_row_has(r, "node9.sock") && any_row_has(r, "stale socket");
  })) << t.last_screen();
  EXPECT_TRUE(test::has(*row_of(t.last, 1), "stdio"));
  EXPECT_TRUE(test::has(*row_of(t.last, 3), "socket+"));

  // Node 1 walks to the grounds, node 3 into the Blue Tent and up to the bearded lady.
  stdio_nodes[0]->send(" N");
  socket_nodes[0]->send(" NB S");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return place_is(r, 1, "the grounds") && place_is(r, 3, "Blue Tent: Shave the Bearded Lady") &&
           place_is(r, 2, "the gate");
  })) << t.last_screen();
  // She is turned down: back in the tent.
  socket_nodes[0]->send("N");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    auto place = place_of(r, 3);
    return place && test::has(*place, "Blue Tent") && !test::has(*place, "Bearded");
  })) << t.last_screen();

  // Each node in turn: its own screen with its status line, and back.
  for (int node = 1; node <= 4; ++node) {
    ASSERT_TRUE(t.wait_for([&](const Rows& r) {
      auto row = row_of(r, node);
      return overview_shown(r) && row && row->starts_with("> ");
    })) << node
        << "\n"
        << t.last_screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&](const Rows& r) {
      return !overview_shown(r) && test::has(r[24], name(node)) &&
             test::has(r[24], "Node " + std::to_string(node));
    })) << node
        << "\n"
        << t.last_screen();
    t.keys("C-]");
    ASSERT_TRUE(t.wait_for(overview_shown)) << t.last_screen();
    t.keys("Down");
  }

  // A node that ends leaves the overview.
  stdio_nodes[0]->send("Q");
  EXPECT_EQ(stdio_nodes[0]->wait(20s), 0);
  EXPECT_TRUE(t.wait_for([](const Rows& r) {
    return overview_shown(r) && !row_of(r, 1) && row_of(r, 2) && row_of(r, 4);
  })) << t.last_screen();
}

}  // namespace
}  // namespace vel
