// A visit over a real network connection: socat bridges a loopback TCP port to the module's
// standard input and output, as a Linux BBS's telnet front end hands a caller to a door, and the
// test is the caller's client on the other end of the socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/programs.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::find_on_path;

// A port nobody listens on now; socat takes it a moment later.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// socat listening on one port and starting the module for the one caller it accepts.
class Bridge {
 public:
  Bridge(const std::string& socat, int port, const std::string& command, const fs::path& cwd,
         const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(err, 1);
      ::dup2(err, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
      std::string exec = "EXEC:" + command;
      ::execl(socat.c_str(), socat.c_str(), listen.c_str(), exec.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Bridge() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() {
    if (exited_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }
  // The exit code once socat has ended, or nullopt at the deadline.
  std::optional<int> wait(Clock::time_point deadline) {
    while (running()) {
      if (Clock::now() > deadline) return std::nullopt;
      ::poll(nullptr, 0, 10);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// The caller's end of the connection: bytes as they arrive, keys as typed.
class Caller {
 public:
  ~Caller() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Connects once the bridge listens; false when it ended first or the time ran out.
  bool connect(int port, Bridge& bridge, Clock::time_point deadline) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (Clock::now() < deadline && bridge.running()) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      ::poll(nullptr, 0, 10);
    }
    return false;
  }
  // The caller's side closes too, so the bridge need not wait for it.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::send(fd_, keys.data(), keys.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(keys.size()));
  }
  // Reads until the screen holds `text` after `from`; false at the deadline or the hang-up.
  bool read_until(const std::string& text, std::size_t from = 0, std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (screen.find(text, from) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // Reads until the module's side hangs up; false at the deadline.
  bool read_to_hang_up(std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (!hung_up_) {
      if (!read_some(deadline) && !hung_up_) return false;
    }
    return true;
  }

  std::string screen;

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
    screen.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool hung_up_ = false;
};

class TelnetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = find_on_path("socat");
    if (!found) GTEST_SKIP() << "socat is not installed";
    socat = *found;

    fs::create_directories(module);
    // A host game on Linux: its drop file may end lines with LF alone.
    std::string drop = test::drop_file_text(test::DropLines{.record_number = 1});
    for (std::size_t at; (at = drop.find("\r\n")) != std::string::npos;) drop.erase(at, 1);
    test::write_file(game / "INFO.1", drop);
    test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
    test::write_file(game / "LOGNOW.TXT", "news\r\n");
    test::write_config(module, {.host_dir = game.string(), .gate_cost = 200});
  }

  // socat on a free port with the caller connected to it; a port taken in between is retried.
  bool connect() {
    std::string command = std::string(VELMARRO_BINARY) + " 1 " + game.string() + " --seed 3";
    for (int attempt = 0; attempt < 3; ++attempt) {
      int port = free_port();
      bridge.emplace(socat, port, command, module, dir.path() / "socat.log");
      caller.emplace();
      if (caller->connect(port, *bridge, Clock::now() + 10s)) return true;
    }
    return false;
  }

  std::string socat;
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path module = dir.path() / "module";
  std::optional<Bridge> bridge;
  std::optional<Caller> caller;
};

TEST_F(TelnetTest, CallerWalksThroughThePaidGateAndLeaves) {
  auto before = test::read_bytes(game / "PLAYER.DAT");
  ASSERT_TRUE(connect()) << test::read_file(dir.path() / "socat.log");
  Caller& c = *caller;

  ASSERT_TRUE(c.read_until("MORE")) << c.screen << test::read_file(dir.path() / "socat.log");
  c.type("x");
  std::size_t mark = c.screen.size();
  ASSERT_TRUE(c.read_until("Look at the sign first before entering?", mark)) << c.screen;
  c.type("n");
  ASSERT_TRUE(c.read_until("Pay it", mark)) << c.screen;
  c.type("Y");
  mark = c.screen.size();
  ASSERT_TRUE(c.read_until("Your command", mark)) << c.screen;
  c.type("q");
  ASSERT_TRUE(c.read_to_hang_up()) << c.screen;
  c.close();
  EXPECT_EQ(bridge->wait(Clock::now() + 20s), 0);

  // What the caller's terminal was sent: the credits box in code page 437, the gate and the
  // grounds.
  const std::string top = "\xDA" + std::string(33, '\xC4') + "\xBF";
  EXPECT_NE(c.screen.find(top), std::string::npos);
  EXPECT_NE(c.screen.find("Velmarro IGM "), std::string::npos);
  EXPECT_NE(c.screen.find("You walk out to the edge of town where the "), std::string::npos);
  EXPECT_NE(c.screen.find(" Gold to enter."), std::string::npos);
  EXPECT_NE(c.screen.find("200"), std::string::npos);
  EXPECT_NE(c.screen.find("Staring at the freaks "), std::string::npos);
  EXPECT_NE(c.screen.find("Get outta here"), std::string::npos);
  EXPECT_NE(c.screen.find("Zed"), std::string::npos);
  EXPECT_NE(c.screen.find("\x1b["), std::string::npos) << "colour as ANSI sequences";
  EXPECT_EQ(c.screen.find('`'), std::string::npos) << "no colour code reaches the caller raw";

  // The records: the gate fee taken from Zed's gold and nothing else of PLAYER.DAT changed.
  std::vector<std::uint8_t> want = before;
  PlayerRecord zed;
  std::copy_n(before.begin() + 236, 236, zed.bytes.begin());
  zed.set(player_field::gold, 5000 - 200);
  std::copy(zed.bytes.begin(), zed.bytes.end(), want.begin() + 236);
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), want);
  auto visitor = test::read_bytes(module / "VELMAR.DAT");
  ASSERT_EQ(visitor.size(), 524u);
  EXPECT_EQ(std::string(visitor.begin(), visitor.begin() + 4), "\x03Zed");
  EXPECT_EQ(visitor[518], 1) << "in_town";
  std::string log = test::read_file(module / "VELMAR.LOG");
  EXPECT_NE(log.find(" Zed went into the Velmarro.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Zed exited IGM.\r\n***\r\n"), std::string::npos) << log;
  // The drop file comes back with CR LF line ends, the caller's line kept.
  std::string drop = test::read_file(game / "INFO.1");
  EXPECT_EQ(drop.substr(0, 6), "1\r\n3\r\n");
  EXPECT_NE(drop.find("\r\nFOSSIL\r\n"), std::string::npos) << drop;
  EXPECT_FALSE(fs::exists(module / "VELMAR.DAX"));
  EXPECT_FALSE(fs::exists(game / "LOGNOW.TXX"));
}

}  // namespace
}  // namespace vel
