// Recordings of visits over a telnet connection (--socket FD --telnet) replay to the same bytes:
// the telnet layer's wait for the client's answers is played from the recording at its recorded
// times. Clients that answer the terminal type at once (a VT type and a BBS type), one that
// answers after the wait is over, one that refuses it, and Debian's telnet in tmux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_text.hpp"
#include "support/door_harness.hpp"
#include "support/loopback.hpp"
#include "support/prompts.hpp"
#include "support/run_tool.hpp"
#include "support/socket_node.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', SB = '\xFA', SE = '\xF0';
constexpr char ECHO = 1, SGA = 3, TTYPE = 24;

std::string cmd(char verb, char option) {
  return std::string{IAC, verb, option};
}

class TelnetReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(module);
    test::write_file(game / "INFO.1", test::drop_file_text(test::DropLines{.record_number = 1}));
    test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
    test::write_file(game / "LOGNOW.TXT", "news\r\n");
    test::write_config(module, {.host_dir = game.string(), .gate_cost = 200});
  }

  // The module on the node's end of the connection, recording; nothing on its standard streams.
  void start(int node) {
    std::vector<std::string> args = {
        VELMARRO_BINARY,      "1",        game.string(), "--seed",     "3", "--socket",
        std::to_string(node), "--telnet", "--record",    cast.string()};
    node_.start(std::move(args), module, node);
  }
  std::optional<int> wait_exit(std::chrono::seconds limit = 20s) { return node_.wait_exit(limit); }
  test::ToolRun replay() {
    return test::run_tool(VELMARRO_BINARY, {"--replay", cast.string(), "--fast"}, dir.path());
  }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path module = dir.path() / "module";
  fs::path cast = dir.path() / "visit.cast";
  test::SocketNode node_;
};

// The caller's end of a loopback connection, reading everything that comes.
class Client {
 public:
  Client() {
    test::Listener listener = test::loopback_listener();
    if (listener.fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(listener.port));
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      node = ::accept(listener.fd, nullptr, nullptr);  // inherited: no close-on-exec
    ::close(listener.fd);
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `want` comes after what the last wait found (anywhere, with from_start).
  bool read_until(const std::string& want, bool from_start = false,
                  std::chrono::seconds limit = 20s) {
    if (from_start) mark_ = 0;
    auto deadline = Steady::now() + limit;
    while (raw.find(want, mark_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    mark_ = raw.find(want, mark_) + want.size();
    return true;
  }

  int fd = -1;
  int node = -1;
  std::string raw;

 private:
  std::size_t mark_ = 0;
};

struct AnswerCase {
  const char* name;
  const char* type;   // none: the client refuses TERMINAL-TYPE
  bool late;          // the answers come once the node's wait is over and its first screen shown
  const char* clear;  // how the first screen is cleared
};

std::ostream& operator<<(std::ostream& os, const AnswerCase& k) {
  return os << k.name;
}

// Each kind of answer a case of its own, so that they run side by side.
class TelnetAnswerTest : public TelnetReplayTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TelnetAnswerTest, EveryKindOfTerminalTypeAnswerReplaysTheSame) {
  const AnswerCase& k = GetParam();
  Client c;
  ASSERT_GE(c.node, 0);
  start(c.node);
  ASSERT_TRUE(c.read_until(cmd(DO, TTYPE))) << c.raw;
  if (k.late) {
    ASSERT_TRUE(c.read_until("MORE")) << c.raw;
  }
  c.send(cmd(DO, ECHO) + cmd(DO, SGA));
  if (k.type) {
    c.send(cmd(WILL, TTYPE));
    ASSERT_TRUE(c.read_until(std::string{IAC, SB, TTYPE, 1, IAC, SE})) << c.raw;
    c.send(std::string{IAC, SB, TTYPE, 0} + k.type + std::string{IAC, SE});
  } else {
    c.send(cmd(WONT, TTYPE));
  }
  // A late answer comes after the first screen.
  ASSERT_TRUE(c.read_until("MORE", true)) << c.raw;
  // The credits screen was cleared the way the answer, in its time, chose.
  EXPECT_NE(c.raw.find(k.clear), std::string::npos);
  c.send("x");
  ASSERT_TRUE(c.read_until("Look at the sign first before entering?")) << c.raw;
  c.send("n");
  ASSERT_TRUE(c.read_until("Pay it")) << c.raw;
  c.send("Y");
  ASSERT_TRUE(c.read_until("Your command")) << c.raw;
  c.send("q");
  EXPECT_EQ(wait_exit(), 0);
  auto r = replay();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, 5), "same\n") << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TelnetAnswerTest,
    ::testing::Values(AnswerCase{"a VT type at once", "XTERM-256COLOR", false, "\x1b[H\x1b[2J"},
                      AnswerCase{"a BBS type at once", "SYNCTERM", false, "\f"},
                      AnswerCase{"a VT type after the wait", "VT100", true, "\f"},
                      AnswerCase{"a refusal", nullptr, false, "\f"}),
    [](const ::testing::TestParamInfo<AnswerCase>& k) {
      std::string name;
      for (char ch : std::string(k.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(TelnetReplayTest, DebiansTelnetInTmuxReplaysTheSame) {
  auto tmux_binary = test::find_on_path("tmux");
  auto telnet_binary = test::find_on_path("telnet");
  if (!tmux_binary || !telnet_binary) GTEST_SKIP() << "tmux or telnet is not installed";
  test::Listener listener = test::loopback_listener();
  ASSERT_GE(listener.fd, 0);
  test::Tmux t(*tmux_binary, dir.path() / "tmux.sock");
  std::string pane =
      test::sh_word(*telnet_binary) + " 127.0.0.1 " + std::to_string(listener.port) + "; sleep 30";
  ASSERT_EQ(
      t.run("new-session -d -x 80 -y 25 -s " + test::Tmux::session + " " + test::sh_word(pane)), 0);
  int node_fd = ::accept(listener.fd, nullptr, nullptr);
  ::close(listener.fd);
  ASSERT_GE(node_fd, 0);
  start(node_fd);
  auto keys = [&](const std::string& k) {
    t.run("send-keys -l -t " + test::Tmux::session + " " + test::sh_word(k));
  };
  using test::any_row_has;
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) { return any_row_has(r, "MORE"); }))
      << t.last_screen();
  keys("x");
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) {
    return any_row_has(r, "Look at the sign first before entering?");
  })) << t.last_screen();
  keys("n");
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) { return any_row_has(r, "Pay it"); }))
      << t.last_screen();
  keys("Y");
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) { return any_row_has(r, "Your command"); }))
      << t.last_screen();
  keys("q");
  EXPECT_EQ(wait_exit(), 0);
  std::string recorded = test::read_file(cast);
  // The client answered the terminal type: its answer is in the recording.
  EXPECT_NE(recorded.find("\\u0018\\u0000"), std::string::npos) << recorded.substr(0, 2000);
  auto r = replay();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, 5), "same\n") << r.out << r.err;
}

// Debian's telnet, typed into by tmux, through every booth of the three tents: the test stands
// between the client and the node only to see what the caller is shown and answer as a player.
TEST_F(TelnetReplayTest, DebiansTelnetThroughEveryBoothReplaysTheSame) {
  auto tmux_binary = test::find_on_path("tmux");
  auto telnet_binary = test::find_on_path("telnet");
  if (!tmux_binary || !telnet_binary) GTEST_SKIP() << "tmux or telnet is not installed";
  test::Listener listener = test::loopback_listener();
  ASSERT_GE(listener.fd, 0);
  test::Tmux t(*tmux_binary, dir.path() / "tmux.sock");
  std::string pane =
      test::sh_word(*telnet_binary) + " 127.0.0.1 " + std::to_string(listener.port) + "; sleep 60";
  ASSERT_EQ(
      t.run("new-session -d -x 80 -y 25 -s " + test::Tmux::session + " " + test::sh_word(pane)), 0);
  int client_fd = ::accept(listener.fd, nullptr, nullptr);
  ::close(listener.fd);
  ASSERT_GE(client_fd, 0);
  Client link;
  ASSERT_GE(link.node, 0);
  start(link.node);

  std::mutex m;
  std::string shown;  // every byte the node sent the client
  auto last_byte = Steady::now();
  std::atomic<bool> done{false};
  std::thread proxy([&] {
    char buf[4096];
    while (!done) {
      pollfd p[2] = {{client_fd, POLLIN, 0}, {link.fd, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          done = true;
          break;
        }
        int to = i == 0 ? link.fd : client_fd;
        if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) done = true;
        if (i == 1) {
          std::lock_guard<std::mutex> lock(m);
          shown.append(buf, static_cast<std::size_t>(n));
          last_byte = Steady::now();
        }
      }
    }
  });

  const std::string plan = "GFPAQPCDQBSLMXQQ";
  std::size_t plan_used = 0, answered_at = 0;
  int keys = 0;
  std::optional<int> code;
  auto deadline = Steady::now() + 90s;
  while (Steady::now() < deadline && keys < 400) {
    if ((code = node_.ended())) break;
    std::this_thread::sleep_for(5ms);
    std::string text;
    {
      std::lock_guard<std::mutex> lock(m);
      if (shown.size() == answered_at) continue;
      text = test::plain(shown.substr(answered_at));
      // A screen that ends at a prompt is answered once its last bytes have come; any other
      // once the node has been quiet a while.
      std::string tail = text.substr(text.size() > 40 ? text.size() - 40 : 0);
      auto quiet = test::last_prompt(tail) == test::Prompt::none ? 150ms : 30ms;
      if (Steady::now() - last_byte < quiet) continue;
      answered_at = shown.size();
    }
    std::string key;
    test::Prompt prompt = test::last_prompt(text);
    if (prompt == test::Prompt::command) {
      bool menu = text.find("Staring at the freaks") != std::string::npos ||
                  text.find("Checking out the") != std::string::npos;
      auto first = text.find("  [", text.rfind("-=-"));
      if (menu && plan_used < plan.size()) {
        key = std::string(1, plan[plan_used++]);
      } else if (!menu && first != std::string::npos) {
        key = std::string(1, text[first + 3]);
      } else {
        key = "Q";
      }
    } else {
      key = prompt == test::Prompt::none ? "\r" : test::usual_answer(prompt);
    }
    for (char k : key) {
      if (k == '\r') {
        t.run("send-keys -t " + test::Tmux::session + " Enter");
      } else {
        t.run("send-keys -l -t " + test::Tmux::session + " " + test::sh_word(std::string(1, k)));
      }
    }
    ++keys;
  }
  done = true;
  proxy.join();
  ::close(client_fd);
  EXPECT_EQ(code, 0) << "keys " << keys << ", plan " << plan_used;
  EXPECT_EQ(plan_used, plan.size());
  std::string log = test::read_file(module / "VELMAR.LOG");
  EXPECT_NE(log.find(" entered the "), std::string::npos) << log;
  auto r = replay();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, 5), "same\n") << r.out << r.err;
}

}  // namespace
}  // namespace vel
