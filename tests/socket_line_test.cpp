// A visit over a loopback TCP connection that the module inherits as --socket FD and speaks
// telnet on: the test is the caller's telnet client, answering the module's offers and sending
// negotiation of its own between keys, and reading the stream as a telnet client decodes it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/loopback.hpp"
#include "support/side_by_side.hpp"
#include "support/socket_node.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE', SB = '\xFA',
               SE = '\xF0';
constexpr char ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

std::string cmd(char verb, char option) {
  return std::string{IAC, verb, option};
}

// A connected pair of loopback TCP sockets: the caller's end and the one the BBS hands down
// (inherited, unless `close_on_exec`: then the child that is to have it clears the flag itself).
bool loopback_pair(int& caller, int& node, bool close_on_exec = false) {
  test::Listener listener = test::loopback_listener();
  if (listener.fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(listener.port));
  caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = ::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  node = ok ? ::accept4(listener.fd, nullptr, nullptr, close_on_exec ? SOCK_CLOEXEC : 0) : -1;
  ::close(listener.fd);
  return ok && node >= 0;
}

// The caller's telnet client: raw bytes as they came, and the text a telnet client shows.
class TelnetPeer {
 public:
  explicit TelnetPeer(int fd) : fd_(fd) {}
  ~TelnetPeer() { ::close(fd_); }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  bool read_until(const std::string& want, std::size_t from = 0, std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (text.find(want, from) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  bool raw_has(const std::string& want, std::chrono::seconds limit = 5s) {
    auto deadline = Clock::now() + limit;
    while (raw.find(want) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  bool read_to_hang_up(std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (!hung_up_) {
      if (!read_some(deadline) && !hung_up_) return false;
    }
    return true;
  }

  std::string raw;   // as sent on the connection
  std::string text;  // what reaches the client's screen: commands taken out, IAC IAC as FFh
  std::vector<std::string> commands;

 private:
  bool read_some(Clock::time_point deadline) {
    if (hung_up_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      hung_up_ = true;
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) take(buf[i]);
    return true;
  }
  void take(char c) {
    raw += c;
    if (command_.empty()) {
      if (c == IAC) {
        command_ += c;
      } else {
        text += c;
      }
      return;
    }
    command_ += c;
    if (command_ == std::string{IAC, IAC}) {
      text += IAC;
      command_.clear();
      return;
    }
    // A command is three bytes; a subnegotiation runs to its IAC SE.
    bool whole = command_[1] == SB ? command_.size() > 3 && command_.ends_with(std::string{IAC, SE})
                                   : command_.size() == 3;
    if (whole) {
      commands.push_back(command_);
      command_.clear();
    }
  }

  int fd_;
  std::string command_;
  bool hung_up_ = false;
};

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override { write_site(game, module); }
  void write_site(const fs::path& game_dir, const fs::path& module_dir) const {
    fs::create_directories(module_dir);
    test::write_file(game_dir / "INFO.1",
                     test::drop_file_text(test::DropLines{.record_number = 1}));
    test::write_players(game_dir, {test::sample_player("Al"), test::sample_player(name, 5000)});
    test::write_file(game_dir / "LOGNOW.TXT", "news\r\n");
    test::write_config(module_dir, {.host_dir = game_dir.string(), .gate_cost = 200});
  }

  // The module with the node's end of the connection as descriptor `node`, and nothing on its
  // standard streams: a byte of the visit there would be a fault.
  void start(int node, const std::vector<std::string>& options) {
    std::vector<std::string> args = {VELMARRO_BINARY, "1", game.string(), "--seed", "3"};
    args.insert(args.end(), options.begin(), options.end());
    run(node, args);
  }
  // Runs args[0] so, in the module's directory; `in_child` just before (a descriptor moved).
  void run(int node, std::vector<std::string> args, const std::function<void()>& in_child = {}) {
    node_.start(std::move(args), module, node, dir.path() / "stdout", in_child);
  }
  std::optional<int> wait_exit(std::chrono::seconds limit = 20s) { return node_.wait_exit(limit); }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path module = dir.path() / "module";
  // FFh in a name the caller is shown: a telnet line must carry it doubled.
  const std::string name =
      "Z\xFF"
      "d";
  test::SocketNode node_;
};

TEST_F(SocketLineTest, TelnetCallerWalksThroughThePaidGateAndLeaves) {
  auto before = test::read_bytes(game / "PLAYER.DAT");
  int caller_fd = -1, node_fd = -1;
  ASSERT_TRUE(loopback_pair(caller_fd, node_fd));
  TelnetPeer c(caller_fd);
  start(node_fd, {"--socket", std::to_string(node_fd), "--telnet"});

  // The offers come before anything else.
  ASSERT_TRUE(c.raw_has(cmd(WILL, ECHO) + cmd(WILL, SGA))) << c.raw;
  EXPECT_EQ(c.raw.rfind(cmd(WILL, ECHO) + cmd(WILL, SGA), 0), 0u);
  c.send(cmd(DO, ECHO) + cmd(DO, SGA));
  ASSERT_TRUE(c.read_until("MORE")) << c.text;

  // A client's own negotiation at a prompt that takes any key is no key.
  c.send(cmd(WILL, NAWS) + std::string{IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE} + cmd(WILL, TTYPE) +
         cmd(DO, TTYPE));
  ASSERT_TRUE(c.raw_has(cmd(DONT, NAWS))) << "the client's offer is refused";
  ASSERT_TRUE(c.raw_has(std::string{IAC, SB, TTYPE, 1, IAC, SE})) << "its terminal type asked for";
  ASSERT_TRUE(c.raw_has(cmd(WONT, TTYPE))) << "the module has no terminal type to tell";
  std::this_thread::sleep_for(300ms);
  c.raw_has("never", 0s);
  EXPECT_EQ(c.text.find("Look at the sign first"), std::string::npos)
      << "negotiation went past the MORE prompt";

  // Enter as a telnet client sends it in character mode: CR NUL, one key.
  std::size_t mark = c.text.size();
  c.send(std::string("\r\0", 2));
  ASSERT_TRUE(c.read_until("Look at the sign first before entering?", mark)) << c.text;
  c.send("n");
  ASSERT_TRUE(c.read_until("Pay it", mark)) << c.text;
  c.send("Y");
  mark = c.text.size();
  ASSERT_TRUE(c.read_until("Your command", mark)) << c.text;
  c.send("q");
  ASSERT_TRUE(c.read_to_hang_up()) << c.text;
  EXPECT_EQ(wait_exit(), 0);

  EXPECT_NE(c.text.find(name), std::string::npos) << "FFh arrives as one byte";
  EXPECT_NE(c.raw.find("Z\xFF\xFF"
                       "d"),
            std::string::npos)
      << "FFh doubled on the wire";
  EXPECT_EQ(c.text.find("Z\xFF\xFF"), std::string::npos);
  const std::string top = "\xDA" + std::string(33, '\xC4') + "\xBF";
  EXPECT_NE(c.text.find(top), std::string::npos) << "code page 437 as it is without --utf8";
  EXPECT_NE(c.text.find("Staring at the freaks "), std::string::npos);
  EXPECT_EQ(test::read_file(dir.path() / "stdout"), "") << "nothing on the standard streams";

  // The records as a visit on the standard streams leaves them.
  std::vector<std::uint8_t> want = before;
  PlayerRecord zed;
  std::copy_n(before.begin() + 236, 236, zed.bytes.begin());
  zed.set(player_field::gold, 5000 - 200);
  std::copy(zed.bytes.begin(), zed.bytes.end(), want.begin() + 236);
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), want);
  auto visitor = test::read_bytes(module / "VELMAR.DAT");
  ASSERT_EQ(visitor.size(), 524u);
  EXPECT_EQ(std::string(visitor.begin(), visitor.begin() + 4), "\x03" + name);
  std::string log = test::read_file(module / "VELMAR.LOG");
  EXPECT_NE(log.find(" " + name + " went into the Velmarro.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" " + name + " exited IGM.\r\n***\r\n"), std::string::npos) << log;
  EXPECT_NE(test::read_file(game / "INFO.1").find("\r\nFOSSIL\r\n"), std::string::npos);
}

// Debian's telnet client in a tmux pane as the caller: it must go to character mode on the
// module's offers, and nothing it negotiates may act as a key.
TEST_F(SocketLineTest, ARealTelnetClientPlaysTheVisit) {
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
  start(node_fd, {"--socket", std::to_string(node_fd), "--telnet"});
  auto keys = [&](const std::string& k) {
    t.run("send-keys -l -t " + test::Tmux::session + " " + test::sh_word(k));
  };
  using test::any_row_has;
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) { return any_row_has(r, "MORE"); }))
      << t.last_screen();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(any_row_has(t.rows(), "Look at the sign")) << "negotiation went past MORE";
  keys("x");
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) {
    return any_row_has(r, "Look at the sign first before entering?");
  })) << t.last_screen();
  EXPECT_FALSE(any_row_has(t.last, "sign first before entering? x")) << "no local echo";
  keys("n");
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) { return any_row_has(r, "Pay it"); }))
      << t.last_screen();
  keys("Y");
  ASSERT_TRUE(t.wait_for([](const test::Rows& r) { return any_row_has(r, "Your command"); }))
      << t.last_screen();
  keys("q");
  EXPECT_EQ(wait_exit(), 0);
  auto visitor = test::read_bytes(module / "VELMAR.DAT");
  ASSERT_EQ(visitor.size(), 524u);
  EXPECT_EQ(std::string(visitor.begin(), visitor.begin() + 4), "\x03" + name);
  std::string log = test::read_file(module / "VELMAR.LOG");
  EXPECT_NE(log.find(" exited IGM.\r\n***\r\n"), std::string::npos) << log;
}

// The subnegotiations that once ended early and let their bytes through as keys (the Blue Tent,
// then the elephant booth), at the grounds in one read and byte by byte: nothing is entered.
TEST_F(SocketLineTest, NothingInsideASubnegotiationReachesTheGrounds) {
  int caller_fd = -1, node_fd = -1;
  ASSERT_TRUE(loopback_pair(caller_fd, node_fd));
  TelnetPeer c(caller_fd);
  start(node_fd, {"--socket", std::to_string(node_fd), "--telnet"});
  c.send(cmd(DO, ECHO) + cmd(DO, SGA) + cmd(WONT, TTYPE));
  ASSERT_TRUE(c.read_until("MORE")) << c.text;
  c.send("x");
  ASSERT_TRUE(c.read_until("Look at the sign first before entering?")) << c.text;
  c.send("n");
  ASSERT_TRUE(c.read_until("Pay it")) << c.text;
  c.send("Y");
  ASSERT_TRUE(c.read_until("Your command")) << c.text;
  std::size_t mark = c.text.size();
  const std::string cases[] = {
      std::string{IAC, SB, TTYPE, 'S', 'Q', IAC, SB, NAWS, 'B', 'S', IAC, SE, 'x', IAC, SE},
      std::string{IAC, SB, NAWS, 0, IAC, 0, 'S', IAC, SE},
  };
  for (const std::string& bytes : cases) {
    c.send(bytes);
    for (char b : bytes) {
      std::this_thread::sleep_for(5ms);
      c.send(std::string(1, b));
    }
  }
  std::this_thread::sleep_for(500ms);
  c.raw_has("never", 0s);
  EXPECT_EQ(c.text.substr(mark), "") << "no tent entered, no menu drawn again";
  c.send("q");
  ASSERT_TRUE(c.read_to_hang_up()) << c.text;
  EXPECT_EQ(wait_exit(), 0);
  std::string log = test::read_file(module / "VELMAR.LOG");
  EXPECT_EQ(log.find(" entered the "), std::string::npos) << log;
}

// The client's reported terminal type decides how the screens are cleared, from the first one on.
TEST_F(SocketLineTest, TheTerminalTypeChoosesTheClearing) {
  struct Case {
    const char* type;  // none: the client never answers DO TERMINAL-TYPE
    bool vt;
  };
  const Case cases[] = {{"XTERM", true}, {"SYNCTERM", false}, {nullptr, false}};
  // Each case on a module and host game of its own, all at once.
  struct Site {
    test::TempDir dir;
    fs::path game = dir.path() / "game";
    fs::path module = dir.path() / "module";
    test::SocketNode node;
  };
  std::vector<std::unique_ptr<Site>> sites;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    sites.push_back(std::make_unique<Site>());
    write_site(sites.back()->game, sites.back()->module);
  }
  test::side_by_side(std::size(cases), [&](std::size_t i) {
    const Case& k = cases[i];
    Site& site = *sites[i];
    SCOPED_TRACE(k.type ? k.type : "no answer");
    int caller_fd = -1, node_fd = -1;
    ASSERT_TRUE(loopback_pair(caller_fd, node_fd, true));
    TelnetPeer c(caller_fd);
    site.node.start({VELMARRO_BINARY, "1", site.game.string(), "--seed", "3", "--socket",
                     std::to_string(node_fd), "--telnet"},
                    site.module, node_fd, {}, [node_fd] { ::fcntl(node_fd, F_SETFD, 0); });
    ASSERT_TRUE(c.raw_has(cmd(DO, TTYPE))) << c.raw;
    c.send(cmd(DO, ECHO) + cmd(DO, SGA));
    if (k.type) {
      c.send(cmd(WILL, TTYPE));
      ASSERT_TRUE(c.raw_has(std::string{IAC, SB, TTYPE, 1, IAC, SE})) << c.raw;
      c.send(std::string{IAC, SB, TTYPE, 0} + k.type + std::string{IAC, SE});
    }
    ASSERT_TRUE(c.read_until("MORE")) << c.text;
    c.send("x");
    ASSERT_TRUE(c.read_until("Look at the sign first before entering?")) << c.text;
    // The credits box and the title: two screens cleared, each the one way.
    EXPECT_EQ(c.text.find(k.vt ? "\f" : "\x1b[2J"), std::string::npos);
    std::size_t first = c.text.find(k.vt ? "\x1b[H\x1b[2J" : "\f");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(c.text.find(k.vt ? "\x1b[H\x1b[2J" : "\f", first + 1), std::string::npos);
    ::shutdown(caller_fd, SHUT_RDWR);
    EXPECT_TRUE(site.node.wait_exit(20s).has_value());
  });
}

TEST_F(SocketLineTest, UnicodeCallerOnASocketGetsTheBoxInUtf8) {
  int caller_fd = -1, node_fd = -1;
  ASSERT_TRUE(loopback_pair(caller_fd, node_fd));
  TelnetPeer c(caller_fd);
  start(node_fd, {"--socket", std::to_string(node_fd), "--utf8"});
  ASSERT_TRUE(c.read_until("MORE")) << c.text;
  std::string rule;
  for (int i = 0; i < 33; ++i) rule += "─";
  EXPECT_NE(c.raw.find("┌" + rule + "┐"), std::string::npos);
  EXPECT_TRUE(c.commands.empty()) << "no telnet without --telnet";
  for (char ch : c.raw) {
    auto b = static_cast<unsigned char>(ch);
    // A UTF-8 stream never holds C0, C1 or F5h and above as bytes of a character.
    ASSERT_FALSE(b == 0xC0 || b == 0xC1 || b >= 0xF5) << "not UTF-8: " << int(b);
  }
  ::shutdown(caller_fd, SHUT_RDWR);
  EXPECT_TRUE(wait_exit().has_value()) << "the hang-up ends the run";
}

// A descriptor that is no caller's connection is refused at once, before any file is touched.
TEST_F(SocketLineTest, AClosedDescriptorAPipeOrAListeningSocketIsRefusedAtOnce) {
  auto player_file = test::read_bytes(game / "PLAYER.DAT");
  auto drop_file = test::read_bytes(game / "INFO.1");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Made without close-on-exec, so that the module inherits it.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int datagram = ::socket(AF_INET, SOCK_DGRAM, 0);
  const std::pair<int, std::string> cases[] = {
      {57, "velmarro: --socket 57: not an open descriptor\n"},
      {pipe_ends[0],
       "velmarro: --socket " + std::to_string(pipe_ends[0]) + ": not a connected stream socket\n"},
      {listener,
       "velmarro: --socket " + std::to_string(listener) + ": not a connected stream socket\n"},
      {datagram,
       "velmarro: --socket " + std::to_string(datagram) + ": not a connected stream socket\n"},
  };
  for (const auto& [fd, message] : cases) {
    SCOPED_TRACE(message);
    auto started = Clock::now();
    start(-1, {"--socket", std::to_string(fd), "--telnet"});
    EXPECT_EQ(wait_exit(), 2);
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(test::read_file(dir.path() / "stdout"), message);
    EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), player_file);
    EXPECT_EQ(test::read_bytes(game / "INFO.1"), drop_file);
    EXPECT_FALSE(fs::exists(module / "VELMAR.DAT"));
    EXPECT_FALSE(fs::exists(module / "VELMAR.LOG"));
  }
  for (int fd : {pipe_ends[0], pipe_ends[1], listener, datagram}) ::close(fd);
}

// The start-up script the README gives a sysop whose host game cannot change directory for a
// door, taken from the README: every option after the two parameters reaches the module.
TEST_F(SocketLineTest, TheReadmesStartUpScriptPassesTheLineOptionsThrough) {
  std::string readme = test::read_file(fs::path(VELMARRO_SOURCE_DIR) / "README.md");
  const std::string cd_line = "cd /srv/bbs/doors/velmarro || exit 1\n";
  const std::string exec_line = "exec /usr/games/velmarro \"$@\"\n";
  std::size_t begin = readme.find("```sh\n#!/bin/sh\n");
  ASSERT_NE(begin, std::string::npos) << "README.md holds no start-up script";
  begin += 6;
  std::string script = readme.substr(begin, readme.find("```", begin) - begin);
  ASSERT_EQ(script, "#!/bin/sh\n" + cd_line + exec_line);
  // Where this test's module directory and program are.
  script.replace(script.find(cd_line), cd_line.size(), "cd '" + module.string() + "' || exit 1\n");
  script.replace(script.find(exec_line), exec_line.size(),
                 std::string("exec '") + VELMARRO_BINARY + "' \"$@\"\n");
  fs::path script_path = dir.path() / "velmarro.sh";
  test::write_file(script_path, script);

  int caller_fd = -1, node_fd = -1;
  ASSERT_TRUE(loopback_pair(caller_fd, node_fd));
  TelnetPeer c(caller_fd);
  run(node_fd, {"/bin/sh", script_path.string(), "1", game.string(), "--socket", "5", "--telnet"},
      [node_fd] { ::dup2(node_fd, 5); });
  ASSERT_TRUE(c.raw_has(cmd(WILL, ECHO) + cmd(WILL, SGA))) << "no telnet offers: " << c.raw;
  // The client has no terminal type to tell, and says so: the node need not wait for it.
  ASSERT_TRUE(c.raw_has(cmd(DO, TTYPE))) << c.raw;
  c.send(cmd(DO, ECHO) + cmd(DO, SGA) + cmd(WONT, TTYPE));
  ASSERT_TRUE(c.read_until("MORE")) << c.text;
  c.send("\r");
  ASSERT_TRUE(c.read_until("Look at the sign first before entering?")) << c.text;
  ::shutdown(caller_fd, SHUT_RDWR);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(test::read_file(dir.path() / "stdout"), "") << "nothing on the standard streams";
  EXPECT_NE(test::read_file(module / "VELMAR.LOG").find(" exited IGM.\r\n***\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vel
