// Writes to a telnet caller who sends and does not read: the answers to a flood of option
// requests never stop the node reading, never grow past their bound, and the visit goes on or
// ends at its limit with the records saved.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "attractions/booths.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "serial/line_filter.hpp"
#include "serial/stdio_driver.hpp"
#include "shell/program.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/line_calls.hpp"
#include "support/loopback.hpp"
#include "support/scripted_console.hpp"
#include "support/socket_node.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr char IAC = '\xFF', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';
constexpr char opt_echo = 1, opt_sga = 3;

std::string cmd(char verb, char option) {
  return std::string{IAC, verb, option};
}

// The flood: opt_echo and SUPPRESS-GO-AHEAD turned off and on again, over and over.
std::string toggles(std::size_t size) {
  const std::string one =
      cmd(DONT, opt_echo) + cmd(DO, opt_echo) + cmd(DONT, opt_sga) + cmd(DO, opt_sga);
  std::string out;
  out.reserve(size + one.size());
  while (out.size() < size) out += one;
  return out;
}

void small_buffers(int fd) {
  int size = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Sends everything on a blocking socket, as a client that never reads would; false when the
// peer went away.
bool send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything waiting on fd now, without waiting for more.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// --- the line itself, in process ----------------------------------------------------------------

class FloodedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    small_buffers(sv[0]);
    small_buffers(sv[1]);
    port.select(std::make_unique<FilteredDriver>(std::make_unique<StdioDriver>(sv[0], sv[0]),
                                                 std::make_unique<TelnetFilter>()));
    ASSERT_EQ(port.open(test::line_setup(0, receive_size, transmit_size)), 0);
    // The client agreed to the offers; then it stops reading.
    ASSERT_TRUE(send_all(sv[1], cmd(DO, opt_echo) + cmd(DO, opt_sga) + cmd(WONT, 24)));
    while (port.char_ready()) port.receive();
    port.flush_within(Millis::max());
    drain(sv[1]);
  }
  void TearDown() override {
    ::shutdown(sv[1], SHUT_RDWR);
    if (flood.joinable()) flood.join();
    ::close(sv[0]);
    ::close(sv[1]);
  }
  // The client's flood in a thread of its own, blocked on its sending as the node reads.
  void start_flood(std::size_t size, const std::string& then) {
    flood = std::thread([this, size, then] {
      if (send_all(sv[1], toggles(size)) && send_all(sv[1], then)) sent = true;
    });
  }

  static constexpr std::size_t receive_size = 2048;
  static constexpr std::size_t transmit_size = 2078;
  int sv[2] = {-1, -1};
  Port port;
  std::thread flood;
  std::atomic<bool> sent{false};
};

TEST_F(FloodedLineTest, TheNodeReadsOnWithoutWaitingAndTheAnswersStayBounded) {
  start_flood(std::size_t{8} * 1024 * 1024, "k");
  std::string keys;
  Steady::duration longest{};
  std::size_t most_unsent = 0;
  auto deadline = Steady::now() + 30s;
  while (keys.empty() && Steady::now() < deadline) {
    auto before = Steady::now();
    bool ready = port.char_ready();
    longest = std::max(longest, Steady::now() - before);
    if (ready) keys += static_cast<char>(port.receive().byte);
    most_unsent = std::max(most_unsent, port.state().unsent.value_or(0));
    if (!ready) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(keys, "k") << "the key after the flood reaches the program";
  flood.join();
  EXPECT_TRUE(sent);
  EXPECT_LT(longest, 500ms) << "a look for a key never waits for the line";
  EXPECT_LE(most_unsent, transmit_size + TelnetFilter::max_waiting_answers);
  // What reaches the client once it reads: what the buffers held, never an answer to each
  // request.
  std::string answers;
  for (int i = 0; i < 100 && port.state().unsent.value_or(0) > 0; ++i) {
    answers += drain(sv[1]);
    port.flush_within(100ms);
  }
  answers += drain(sv[1]);
  EXPECT_EQ(port.state().unsent, 0u);
  EXPECT_LT(answers.size(), std::size_t{256} * 1024);
  EXPECT_EQ(answers.size() % 3, 0u) << "whole commands only";
}

TEST_F(FloodedLineTest, AFlushWhileTheClientFloodsReadsItAndGivesUpWhenTheLineTakesNothing) {
  // Output the client will never read, more than its buffers hold.
  for (int i = 0; i < 200'000 && port.room_to_send(); ++i) port.send('x');
  start_flood(std::size_t{2} * 1024 * 1024, "k");
  auto before = Steady::now();
  port.flush_within(20s);
  EXPECT_LT(Steady::now() - before, 5s) << "a line that takes nothing is left after a few seconds";
  // Meanwhile the flood was read, and the key behind it is there for the program.
  flood.join();
  EXPECT_TRUE(sent);
  ASSERT_TRUE(port.char_ready());
  EXPECT_EQ(port.receive().byte, 'k');
  EXPECT_LE(port.state().unsent.value_or(0), transmit_size + TelnetFilter::max_waiting_answers);
}

// --- a real node on --socket FD --telnet
// ----------------------------------------------------------

bool loopback_pair(int& caller, int& node) {
  test::Listener listener = test::loopback_listener();
  if (listener.fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(listener.port));
  caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  small_buffers(caller);
  bool ok = ::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  node = ok ? ::accept(listener.fd, nullptr, nullptr) : -1;  // inherited: no close-on-exec
  if (node >= 0) small_buffers(node);
  ::close(listener.fd);
  return ok && node >= 0;
}

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class FloodedNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(module);
    test::write_file(game / "INFO.1", test::drop_file_text(test::DropLines{.record_number = 1}));
    test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
    test::write_file(game / "LOGNOW.TXT", "news\r\n");
    test::write_config(module, {.host_dir = game.string(), .logging_on = 1, .gate_cost = 200});
  }
  void TearDown() override {
    if (caller >= 0) ::close(caller);
  }
  void start(int node) {
    std::vector<std::string> args = {
        VELMARRO_BINARY,      "1",       game.string(), "--seed", "3", "--socket",
        std::to_string(node), "--telnet"};
    node_.start(std::move(args), module, node);
  }
  // Reads until the screen holds `want` after `from`; false at the deadline or the hang-up.
  bool read_until(const std::string& want, std::size_t from, std::chrono::seconds limit = 20s) {
    auto deadline = Steady::now() + limit;
    while (screen.find(want, from) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) return false;
      pollfd p{caller, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(caller, buf, sizeof buf, 0);
      if (n <= 0) return false;
      screen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::optional<int> wait_exit(std::chrono::seconds limit = 20s) { return node_.wait_exit(limit); }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path module = dir.path() / "module";
  test::SocketNode node_;
  int caller = -1;
  std::string screen;
};

TEST_F(FloodedNodeTest, EightMiBOfOptionTogglesUnreadThenTheVisitGoesOn) {
  auto before = test::read_bytes(game / "PLAYER.DAT");
  int node = -1;
  ASSERT_TRUE(loopback_pair(caller, node));
  start(node);
  ASSERT_TRUE(send_all(caller, cmd(DO, opt_echo) + cmd(DO, opt_sga) + cmd(WONT, 24)));
  ASSERT_TRUE(read_until("MORE", 0)) << screen;
  ASSERT_TRUE(send_all(caller, " "));
  ASSERT_TRUE(read_until("Look at the sign first before entering?", 0)) << screen;
  ASSERT_TRUE(send_all(caller, "n"));
  ASSERT_TRUE(read_until("Pay it", 0)) << screen;
  ASSERT_TRUE(send_all(caller, "Y"));
  ASSERT_TRUE(read_until("Your command", screen.find("Pay it"))) << screen;
  std::this_thread::sleep_for(200ms);
  drain(caller);
  long peak_before = peak_kib(node_.pid);

  // 8 MiB of requests, nothing read: the client's sending must not block for good.
  std::atomic<bool> flooded{false};
  std::thread flood([&] { flooded = send_all(caller, toggles(std::size_t{8} * 1024 * 1024)); });
  auto deadline = Steady::now() + 60s;
  while (!flooded && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!flooded) ::shutdown(caller, SHUT_RDWR);  // a hung node: let the thread go
  flood.join();
  ASSERT_TRUE(flooded) << "the node stopped reading the caller";
  long peak_after = peak_kib(node_.pid);

  // The answers it was sent: what the buffers held, not one for each request.
  screen.clear();
  ASSERT_TRUE(send_all(caller, "S"));
  ASSERT_TRUE(read_until("Your command", 0)) << "S redraws the grounds";
  std::size_t answers = 0;
  for (std::size_t at = screen.find(IAC); at != std::string::npos; at = screen.find(IAC, at + 3))
    ++answers;
  EXPECT_LT(answers * 3, std::size_t{512} * 1024) << answers << " answers";
  EXPECT_LT(peak_after - peak_before, 1024) << "KiB grown over the flood";

  ASSERT_TRUE(send_all(caller, "Q"));
  EXPECT_EQ(wait_exit(), 0);

  // The records as any visit through the gate leaves them.
  std::vector<std::uint8_t> want = before;
  PlayerRecord zed;
  std::copy_n(before.begin() + 236, 236, zed.bytes.begin());
  zed.set(player_field::gold, 5000 - 200);
  std::copy(zed.bytes.begin(), zed.bytes.end(), want.begin() + 236);
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), want) << "the gate fee charged";
  std::string log = test::read_file(module / "VELMAR.LOG");
  EXPECT_NE(log.find(" Zed exited IGM.\r\n"), std::string::npos) << log;
  EXPECT_NE(test::read_file(game / "INFO.1").find("\r\nFOSSIL\r\n"), std::string::npos);
}

// --- a caller who never reads again, in process with the time limit a second away -----------

// The real clock, moved ahead once the visit is at the grounds, so that a limit of whole minutes
// runs out soon.
class ShiftedClock final : public Clock {
 public:
  Millis now() const override { return real_.now() + Millis{shift.load()}; }
  void sleep(Millis duration) override { real_.sleep(duration); }
  void wait_readable(std::span<const int> fds, Millis timeout) override {
    real_.wait_readable(fds, timeout);
  }
  LocalDateTime local_time() const override { return real_.local_time(); }
  std::atomic<Millis::rep> shift{0};

 private:
  SystemClock real_;
};

class TelnetSocketDrivers final : public DriverFactory {
 public:
  explicit TelnetSocketDrivers(int fd) : fd_(fd) {}
  std::unique_ptr<PortDriver> make(DriverKind) override {
    return std::make_unique<FilteredDriver>(std::make_unique<StdioDriver>(fd_, fd_),
                                            std::make_unique<TelnetFilter>());
  }

 private:
  int fd_;
};

// With small socket buffers and with the system's own.
class FloodedVisitTest : public ::testing::TestWithParam<bool> {};

TEST_P(FloodedVisitTest, ACallerWhoFloodsAndNeverReadsEndsAtTheLimitWithTheRecordsSaved) {
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::create_directories(game);
  test::DropLines drop{.record_number = 1, .minutes = 1};
  test::write_file(game / "INFO.1", test::drop_file_text(drop));
  test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
  test::write_file(game / "LOGNOW.TXT", "news\r\n");
  test::write_config(dir.path(), {.host_dir = game.string(), .logging_on = 1, .gate_cost = 200});
  auto before = test::read_bytes(game / "PLAYER.DAT");
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  if (GetParam()) {
    small_buffers(sv[0]);
    small_buffers(sv[1]);
  }

  ShiftedClock clock;
  test::ScriptedConsole console{clock};
  TelnetSocketDrivers drivers{sv[0]};
  std::atomic<bool> at_grounds{false};
  std::atomic<Steady::rep> limit_at{0};
  auto started = Steady::now();
  std::thread client([&] {
    std::string screen;
    auto read_until = [&](const std::string& want) {
      auto deadline = Steady::now() + 20s;
      while (screen.find(want) == std::string::npos && Steady::now() < deadline) {
        pollfd p{sv[1], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
        if (n <= 0) return false;
        screen.append(buf, static_cast<std::size_t>(n));
      }
      return screen.find(want) != std::string::npos;
    };
    bool ok = send_all(sv[1], cmd(DO, opt_echo) + cmd(DO, opt_sga) + cmd(WONT, 24)) &&
              read_until("MORE") && send_all(sv[1], " ") && read_until("Look at the sign") &&
              send_all(sv[1], "n") && read_until("Pay it") && send_all(sv[1], "Y");
    screen.clear();
    if (!ok || !read_until("Your command")) return;
    // The node settles in its idle wait first: a wait already begun has taken its deadline
    // from the clock before it moved, as no real clock would.
    std::this_thread::sleep_for(300ms);
    // One second of the minute left; from here on nothing is read.
    clock.shift = (59s + std::chrono::duration_cast<Millis>(Steady::now() - started)).count();
    limit_at = (Steady::now() + 1s).time_since_epoch().count();
    at_grounds = true;
    send_all(sv[1], toggles(std::size_t{8} * 1024 * 1024) + "SQ");
  });

  LcgRandom random(3);
  int code =
      run_program({"1", game.string()}, ProgramEnv{clock, console, drivers, random, booths()});
  auto ended = Steady::now();
  ::shutdown(sv[1], SHUT_RDWR);
  ::shutdown(sv[0], SHUT_RDWR);
  client.join();
  ::close(sv[0]);
  ::close(sv[1]);

  ASSERT_TRUE(at_grounds) << "the visit reached the grounds";
  EXPECT_EQ(code, 0);
  // Ended by the limit (its own second of delay, then the hand-back within a second), or by the
  // Q behind the flood before that.
  auto late = std::chrono::duration_cast<Millis>(
      ended - Steady::time_point(Steady::duration(limit_at.load())));
  EXPECT_LT(late, 2000ms) << late.count() << " ms after the limit";
  // However it ended, the player's record is written back with the gate fee taken.
  auto after = test::read_bytes(game / "PLAYER.DAT");
  ASSERT_EQ(after.size(), before.size());
  PlayerRecord zed;
  std::copy_n(after.begin() + PlayerRecord::size, PlayerRecord::size, zed.bytes.begin());
  EXPECT_EQ(zed.get(player_field::gold), 5000 - 200) << "the gate fee charged";
  std::string log = test::read_file(dir.path() / "VELMAR.LOG");
  EXPECT_NE(log.find(" Zed exited IGM.\r\n"), std::string::npos) << log;
  EXPECT_NE(test::read_file(game / "INFO.1").find("\r\nFOSSIL\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SocketBuffers, FloodedVisitTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Small" : "TheSystems");
                         });

}  // namespace
}  // namespace vel
