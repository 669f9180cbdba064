// The node's side of the console at a distance holds itself small against a console that
// misbehaves: one that stops reading, or floods the node with keys, is let go and the slot is
// free again; one that closes leaves the slot free at once. The caller's visit goes on through
// all of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/console_server.hpp"
#include "support/node_files.hpp"
#include "support/process.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A console client of our own, byte by byte on the socket.
class RawConsole {
 public:
  explicit RawConsole(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConsole() { close(); }
  RawConsole(const RawConsole&) = delete;
  RawConsole& operator=(const RawConsole&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The node's first line.
  std::string hello() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && wait_readable(5s) && ::read(fd_, &c, 1) == 1)
      line += c;
    return line;
  }
  // Reads and drops what has come; false once the node has closed the connection.
  bool drain() {
    char buffer[4096];
    while (wait_readable(0ms)) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      if (n < 0) break;
    }
    return true;
  }
  // Sends what the socket takes now; false once the node has closed the connection.
  bool send_some(const std::string& bytes) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }
  // True once the node has closed its end (what it sent before is read and dropped).
  bool closed_by_node() {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    return !drain();
  }

 private:
  bool wait_readable(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }
  int fd_ = -1;
};

class ConsoleBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_node_files(module, game);
    node.emplace(
        VELMARRO_BINARY,
        std::vector<std::string>{"1", game.string(), "--seed", "1", "--console", socket.string()},
        module);
    ASSERT_TRUE(node->read_until("MORE", 10s)) << node->output;
  }

  // Knocks until the node lets a console in, or the time runs out.
  bool let_in_within(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      RawConsole knock(socket);
      if (knock.hello() == console_hello) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The visit still answers its caller.
  void caller_goes_on() {
    std::size_t mark = node->output.size();
    node->send("x");
    EXPECT_TRUE(node->read_until("Look at the sign first before entering?", 10s, mark))
        << node->output.substr(mark);
  }

  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path socket = dir.path() / "node1.sock";
  std::optional<test::ChildProcess> node;
};

TEST_F(ConsoleBoundsTest, AConsoleRightAfterOneClosesIsLetIn) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RawConsole first(socket);
    ASSERT_EQ(first.hello(), console_hello);
    first.close();
    RawConsole next(socket);
    ASSERT_EQ(next.hello(), console_hello);
  }
  caller_goes_on();
}

TEST_F(ConsoleBoundsTest, AConsoleThatStopsReadingIsLetGoAndTheNextAttaches) {
  RawConsole stuck(socket);
  ASSERT_EQ(stuck.hello(), console_hello);
  // Still attached for a while: the slot is not given away at the first quiet moment.
  RawConsole early(socket);
  EXPECT_EQ(early.hello(), std::string(console_refusal) + "another console is attached\n");
  early.close();
  // Nothing more is read from here on; the clock on the status line keeps sending.
  EXPECT_TRUE(let_in_within(console_drop_after + 10s)) << "never let go";
  EXPECT_TRUE(stuck.closed_by_node());
  caller_goes_on();
}

TEST_F(ConsoleBoundsTest, AConsoleThatFloodsTheNodeWithKeysIsLetGo) {
  RawConsole flood(socket);
  ASSERT_EQ(flood.hello(), console_hello);
  // Keys the door passes over (a 0 with no function key's scan code), as fast as the socket
  // takes them, reading what the node draws meanwhile.
  std::string keys;
  for (int i = 0; i < 32 * 1024; ++i) keys += std::string("\0\x01", 2);
  auto deadline = Clock::now() + console_drop_after + 10s;
  bool dropped = false;
  std::size_t mark = node->output.size();
  node->send("x");  // the caller answers <MORE> in the middle of the flood
  while (!dropped && Clock::now() < deadline) {
    dropped = !flood.send_some(keys) || flood.closed_by_node();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(dropped) << "a flood of keys was never let go";
  EXPECT_TRUE(node->read_until("Look at the sign first before entering?", 10s, mark))
      << node->output.substr(mark);
  EXPECT_TRUE(let_in_within(5s));
}

}  // namespace
}  // namespace vel
