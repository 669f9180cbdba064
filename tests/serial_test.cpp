/*
 * Exercises the port layer from the outside in: a Port with and without a driver, the forwarding
 * base, a scripted line on a fake clock, and the stdio and serial device drivers on real
 * descriptors. In the driver tests the test plays the caller, writing and reading raw bytes on the
 * far end of a socket pair or pseudo-terminal while the driver under test holds the near end. The
 * usual path is open, send into the transmit buffer, flush to the descriptor, then drain the far
 * end and compare. Waits on FakeClock cost no real time, and the steady clock serves to show that
 * a call did not block.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/line_filter.hpp"
#include "serial/port.hpp"
#include "serial/serial_device_driver.hpp"
#include "serial/stdio_driver.hpp"
#include "support/fake_clock.hpp"
#include "support/line_calls.hpp"
#include "support/scripted_driver.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

// The two sizes differ on purpose of the checks: a driver handed them in swapped order fails the
// comparison in FailedOpenKeepsThePortUnopened.
constexpr std::size_t receive_size = 2048;
constexpr std::size_t transmit_size = 2078;

// Waits (bounded, for the kernel to pass data along, never to measure time) until fd is readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // poll also returns above 0 for a hang-up or an error, so true means that a read will not block,
  // not that there are bytes to get.
  return ::poll(&p, 1, 5000) > 0;
}

// Everything the descriptor holds right now, without waiting.
std::string drain(int fd) {
  // Collects in blocks of up to 4096 bytes until a look at the descriptor finds nothing more, so
  // an empty string means that nothing had arrived.
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout of 0 makes this a look and not a wait. A hang-up reported without POLLIN ends
    // the loop here; an end of input that does set POLLIN reads as 0 bytes and ends it below.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Expects one write to take everything, so it suits short texts. A failed ASSERT returns from this
// helper alone: the calling test records the failure and runs on.
void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The wait for room has no bound, so use this where the line takes output or the text fits the
// transmit buffer. Tests with a stopped line count their own attempts instead.
void send_text(test::LineCalls& d, const std::string& text) {
  for (char c : text) {
    // Asking for room is also what moves a full buffer out to the line, so this loop is how a text
    // longer than the buffer gets through.
    while (!d.room_to_send()) {
    }
    d.send(static_cast<std::uint8_t>(c));
  }
}

// char_ready has to be asked before each receive, because receive answers 0 on an empty line and
// that cannot be told from a received zero byte.
std::string receive_all(test::LineCalls& d) {
  std::string out;
  while (d.char_ready()) out.push_back(static_cast<char>(d.receive()));
  return out;
}

// --- the port table ---

LineSetup setup(int index) {
  // Fields not set here, such as hang_up_on_close, keep the defaults of LineSetup.
  LineSetup line;
  line.index = index;
  line.receive_buffer = receive_size;
  line.transmit_buffer = transmit_size;
  return line;
}

// Each operation's status, or for one that answers yes or no, 8905 for its no.
TEST(PortTable, EveryOperationFailsWith8905BeforeADriverIsSelected) {
  // A yes becomes 0, so a port without a driver that claimed room, input or carrier would fail the
  // comparison below.
  auto no = [](bool answer) { return answer ? 0 : port_error_no_driver; };
  const std::vector<std::pair<const char*, std::function<int(Port&)>>> operations = {
      {"open", [](Port& p) { return p.open(setup(0)); }},
      {"room_to_send", [&](Port& p) { return no(p.room_to_send()); }},
      {"send", [](Port& p) { return p.send(std::uint8_t{'x'}); }},
      {"flush", [](Port& p) { return p.flush_within(Millis::max()); }},
      {"char_ready", [&](Port& p) { return no(p.char_ready()); }},
      {"receive",
       [](Port& p) {
         // Both halves of the answer count: a byte other than 0 turns the result into 0 and fails
         // the test even if the status is right.
         Received got = p.receive();
         return got.byte == 0 ? got.status : 0;
       }},
      {"carrier", [&](Port& p) { return no(p.carrier()); }},
      {"purge", [](Port& p) { return p.purge(PurgeWhat::both); }},
      {"close", [](Port& p) { return p.close(); }},
  };
  // There are two ways to have no driver: this port was never given one, while those in the loop
  // are handed a null one.
  Port fresh;
  EXPECT_EQ(fresh.state().input_fd, -1);
  const std::uint8_t run[] = {'a', 'b'};
  // The span form of send answers with the number of bytes taken instead of a status, so it is
  // checked apart from the table.
  EXPECT_EQ(fresh.send(std::span(run)), 0u);
  for (const auto& [name, operation] : operations) {
    // A new port for each operation, so that no result depends on the operation before it.
    Port port;
    port.select(nullptr);
    EXPECT_EQ(operation(port), port_error_no_driver) << name;
    EXPECT_FALSE(port.is_open()) << name;
  }
}

TEST(PortTable, PassesTheDriversStatusOn) {
  FakeClock clock;
  test::ScriptedLine line{clock};
  // One send goes through and the next is refused: 'a' answers 0, 'b' answers port_error_send, and
  // the line has noted just "a".
  line.fail_send_after(1);
  Port port;
  port.select(std::make_unique<test::ScriptedDriver>(line));
  ASSERT_EQ(port.open(setup(2)), 0);
  EXPECT_EQ(port.send(std::uint8_t{'a'}), 0);
  EXPECT_EQ(port.send(std::uint8_t{'b'}), port_error_send);
  EXPECT_EQ(port.close(), 0);
  EXPECT_EQ(line.sent, "a");
  // The scripted line keeps sent bytes in sent and not in calls, so two sends leave no entry
  // between open and close.
  EXPECT_EQ(line.calls, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(line.opened_index, 2);
}

// --- the forwarding base ---

// A line whose every operation is noted and answers with a result of its own.
class MarkedLine final : public PortDriver {
 public:
  // The statuses and state values run from 11 to 21 without a repeat, so a result that came from
  // the wrong operation shows up as the wrong number.
  int open(const LineSetup& setup) override {
    calls.emplace_back("open");
    opened = setup;
    return 11;
  }
  LineResult read(std::span<std::uint8_t> into) override {
    calls.emplace_back("read");
    // Written without a look at the size: the caller has to pass room for at least one byte.
    into[0] = 'r';
    return {1, 12};
  }
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override {
    calls.emplace_back(take == Take::all ? "write all" : "write what fits");
    written.assign(bytes.begin(), bytes.end());
    // One less than was offered, so three bytes answer 2. A layer that reported the size it was
    // given, and not the inner line's count, would be caught. The span must not be empty, or the
    // subtraction wraps around.
    return {bytes.size() - 1, 13};
  }
  Ready wait(Await what, Millis limit) override {
    calls.emplace_back(what == Await::room ? "wait room" : "wait input");
    // What is left is computed from the limit, so 50 ms answers 49 ms; that shows the limit
    // arrived as well as the result coming back.
    return {true, limit - Millis{1}, 14};
  }
  int flush(Millis limit) override {
    calls.push_back("flush " + std::to_string(limit.count()));
    return 15;
  }
  bool carrier() override {
    calls.emplace_back("carrier");
    return true;
  }
  int purge(PurgeWhat what) override {
    calls.emplace_back(what == PurgeWhat::transmit ? "purge transmit" : "purge");
    return 16;
  }
  int close() override {
    calls.emplace_back("close");
    return 17;
  }
  LineState state() const override {
    // Looks at the state are counted here and left out of calls; the counter is mutable because
    // state is const.
    ++looks;
    LineState line;
    line.unsent = 18;
    line.lost = true;
    line.input_fd = 19;
    line.output_fd = 20;
    line.poll_interval = Millis{21};
    return line;
  }

  std::vector<std::string> calls;
  LineSetup opened;
  std::vector<std::uint8_t> written;
  mutable int looks = 0;
};

// A layer that changes one thing: its line never has carrier.
class NoCarrier final : public ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  bool carrier() override { return false; }
};

TEST(ForwardingDriver, ALayerThatOverridesOneOperationForwardsEveryOtherWithItsResult) {
  auto marked = std::make_unique<MarkedLine>();
  // The reference is taken before the line moves into the layer, which owns it from then on. It
  // stays good for as long as the layer lives.
  MarkedLine& line = *marked;
  NoCarrier layer{std::move(marked)};

  LineSetup setup = test::line_setup(5, 100, 200);
  setup.hang_up_on_close = false;
  EXPECT_EQ(layer.open(setup), 11);
  EXPECT_EQ(line.opened.index, 5);
  EXPECT_EQ(line.opened.receive_buffer, 100u);
  EXPECT_EQ(line.opened.transmit_buffer, 200u);
  EXPECT_FALSE(line.opened.hang_up_on_close);

  std::uint8_t c = 0;
  LineResult got = layer.read(std::span(&c, 1));
  EXPECT_EQ(c, 'r');
  EXPECT_EQ(got.count, 1u);
  EXPECT_EQ(got.status, 12);

  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  // MarkedLine notes the two kinds of write under different names, so the list at the end shows
  // whether the Take argument was passed on unchanged.
  LineResult put = layer.write(bytes, Take::what_fits);
  EXPECT_EQ(put.count, 2u);
  EXPECT_EQ(put.status, 13);
  EXPECT_EQ(line.written, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  layer.write(bytes, Take::all);

  Ready ready = layer.wait(Await::room, Millis{50});
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.left, Millis{49});
  EXPECT_EQ(ready.status, 14);
  layer.wait(Await::input, Millis{0});

  EXPECT_EQ(layer.flush(Millis{30}), 15);
  EXPECT_FALSE(layer.carrier()) << "the one operation the layer changes";
  EXPECT_EQ(layer.purge(PurgeWhat::transmit), 16);
  EXPECT_EQ(layer.close(), 17);

  LineState state = layer.state();
  // A count of 1 at this point also shows that none of the earlier operations asked the inner line
  // for its state.
  EXPECT_EQ(line.looks, 1);
  EXPECT_EQ(state.unsent, 18u);
  EXPECT_TRUE(state.lost);
  EXPECT_EQ(state.input_fd, 19);
  EXPECT_EQ(state.output_fd, 20);
  EXPECT_EQ(state.poll_interval, Millis{21});

  EXPECT_EQ(line.calls,
            (std::vector<std::string>{"open", "read", "write what fits", "write all", "wait room",
                                      "wait input", "flush 30", "purge transmit", "close"}))
      << "each operation reaches the inner line once, carrier never";
}

// --- the scripted line ---

TEST(ScriptedLine, BytesArriveAtTheirTimeAndInOrder) {
  FakeClock clock;
  test::ScriptedLine line{clock};
  test::Driven<test::ScriptedDriver> d{line};
  line.incoming("ab");
  line.incoming("c", Millis{500});
  line.incoming("d", Millis{100});  // after "c" on the line, so it waits for it
  EXPECT_EQ(receive_all(d), "ab");
  // At 499 ms neither character is there: "c" is due at 500 and "d" stands behind it. One more
  // millisecond releases both.
  clock.advance(Millis{499});
  EXPECT_FALSE(d.char_ready());
  EXPECT_EQ(d.receive(), 0);
  clock.advance(Millis{1});
  EXPECT_EQ(receive_all(d), "cd");
}

TEST(ScriptedLine, CarrierDropsAtItsTime) {
  FakeClock clock;
  test::ScriptedLine line{clock};
  test::Driven<test::ScriptedDriver> d{line};
  // The time itself counts as dropped: carrier is there at 999 ms and gone at 1000.
  line.drop_carrier_at(Millis{1000});
  EXPECT_TRUE(d.carrier());
  clock.advance(Millis{999});
  EXPECT_TRUE(d.carrier());
  clock.advance(Millis{1});
  EXPECT_FALSE(d.carrier());
}

TEST(ScriptedLine, LineErrorComesWithTheNextCharacterOnly) {
  FakeClock clock;
  test::ScriptedLine line{clock};
  test::Driven<test::ScriptedDriver> d{line};
  line.incoming("xy");
  line.line_error_on_next();
  EXPECT_EQ(d.receive(), 'x');
  // The character is still delivered along with the error, and the next good receive sets the
  // status back to 0.
  EXPECT_EQ(d.error_status(), port_error_receive);
  EXPECT_EQ(d.receive(), 'y');
  EXPECT_EQ(d.error_status(), 0);
}

TEST(ScriptedLine, FailedOpenKeepsThePortUnopened) {
  FakeClock clock;
  test::ScriptedLine line{clock};
  // Has to be set before the open, which is where it takes effect.
  line.fail_open();
  test::Driven<test::ScriptedDriver> d{line};
  EXPECT_FALSE(d.open(0, receive_size, transmit_size));
  EXPECT_NE(d.error_status(), 0);
  // The index stays at -1 while the sizes are noted, so the sizes show what a refused open was
  // asked for.
  EXPECT_EQ(line.opened_index, -1);
  EXPECT_EQ(line.receive_size, receive_size);
  EXPECT_EQ(line.transmit_size, transmit_size);
}

// --- the standard input and output line ---

class StdioLine : public ::testing::Test {
 protected:
  // Without this a write to a closed peer would kill the whole test process with SIGPIPE; ignored,
  // the write fails with EPIPE and the driver can report it. The setting lasts for the rest of the
  // process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override { make_pair(SOCK_STREAM); }
  void TearDown() override {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }

  void make_pair(int type) {
    // Closes the pair SetUp made, so a test can ask for a new pair or another socket type without
    // leaking descriptors.
    TearDown();
    ASSERT_EQ(::socketpair(AF_UNIX, type, 0, fds), 0);
  }
  void close_peer() {
    ::close(fds[1]);
    // Marks the end as closed, so that TearDown does not close the number again after it may have
    // gone to another descriptor.
    fds[1] = -1;
  }
  int ours() const { return fds[0]; }
  int peer() const { return fds[1]; }

  int fds[2] = {-1, -1};
};

TEST_F(StdioLine, OutputWaitsInTheBufferUntilFlushed) {
  // Taken before the driver sees the descriptor. Flags such as O_NONBLOCK belong to the open file
  // and are shared by every process that holds it, so a change here would reach beyond the driver.
  int flags = ::fcntl(ours(), F_GETFL);
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  EXPECT_EQ(d.error_status(), 0);
  send_text(d, "Hello\r\n");
  EXPECT_EQ(drain(peer()), "");
  d.flush();
  EXPECT_EQ(d.error_status(), 0);
  EXPECT_EQ(drain(peer()), "Hello\r\n");
  EXPECT_EQ(::fcntl(ours(), F_GETFL), flags) << "the descriptor's flags belong to the BBS";
  d.close();
  // fcntl would answer -1 for a closed descriptor; 0 also shows that close-on-exec was not set.
  EXPECT_EQ(::fcntl(ours(), F_GETFD), 0) << "closing the port leaves the descriptor open";
}

TEST_F(StdioLine, AFullBufferGoesOutWhenRoomIsAskedFor) {
  test::Driven<StdioDriver> d{ours(), ours()};
  // With room for four, "abcd" fits without a write. The fifth question about room finds the
  // buffer full and sends the four characters to make space.
  ASSERT_TRUE(d.open(0, receive_size, 4));
  for (char c : std::string("abcd")) {
    ASSERT_TRUE(d.room_to_send());
    d.send(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(drain(peer()), "");
  EXPECT_TRUE(d.room_to_send());
  EXPECT_EQ(drain(peer()), "abcd");
}

// Waiting for the line is room_to_send's and flush's, whose callers keep the watchdogs running:
// a send past the buffer's room on a line that takes nothing keeps its character at once.
TEST_F(StdioLine, ASendPastAFullBufferOnAStoppedLineNeverWaits) {
  // Small kernel buffers let the line fill up after little output. They are set on both ends
  // because either one can hold bytes.
  int small = 4096;
  ::setsockopt(ours(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, 64));
  // The peer's buffers full, and then the line's own.
  std::string sent;
  // Ends when the socket and then the 64-byte transmit buffer are full; the count is a bound in
  // case the line never stops taking bytes.
  for (int i = 0; i < 1'000'000 && d.room_to_send(); ++i) {
    d.send('a');
    sent += 'a';
  }
  ASSERT_FALSE(d.room_to_send()) << "the peer reads nothing";
  auto before = std::chrono::steady_clock::now();
  // Sent without asking for room, which is the case under test: the buffer is full already and
  // these characters still have to be kept.
  for (char c : std::string("past the room")) d.send(static_cast<std::uint8_t>(c));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds{500})
      << "a wait of the line for each of 13 characters would take 1.3 s";
  EXPECT_EQ(d.error_status(), 0);
  // Nothing was dropped: once the peer reads, all of it arrives in order.
  std::string got;
  // Draining comes first, as it makes the space in the socket that the short flush then fills. The
  // number of rounds is bounded, so lost output ends in a failed comparison and not in a hang.
  for (int i = 0; i < 200 && d.unsent().value_or(0) > 0; ++i) {
    got += drain(peer());
    d.flush_within(std::chrono::milliseconds{10});
  }
  got += drain(peer());
  EXPECT_EQ(got, sent + "past the room");
}

// A flush on a line that takes nothing gives up after a few seconds without progress and keeps
// the output for the line, on the line itself and through telnet, which reads the caller
// meanwhile. The seconds pass on the test's clock.
TEST_F(StdioLine, AFlushOnALineThatTakesNothingGivesUpAfterAFewSecondsAndKeepsTheOutput) {
  using namespace std::chrono_literals;
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "through telnet" : "the line itself");
    // The pair from the pass before is left full or half read, so each pass starts on a new one.
    make_pair(SOCK_STREAM);
    int small = 4096;
    ::setsockopt(ours(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    FakeClock clock;
    auto stdio = std::make_unique<StdioDriver>(ours(), ours());
    // Set while the pointer still has the StdioDriver type. The telnet layer below gets the same
    // clock, so both layers measure the same seconds.
    stdio->set_clock(clock);
    std::unique_ptr<PortDriver> line = std::move(stdio);
    if (telnet) {
      // The client's refusal of the terminal type is there already: the opening waits for nothing.
      write_all(peer(), "\xFF\xFC\x18");
      line = std::make_unique<FilteredDriver>(std::move(line), std::make_unique<TelnetFilter>(),
                                              clock);
    }
    test::LineCalls calls{*line};
    test::LineCalls* d = &calls;
    ASSERT_TRUE(d->open(0, receive_size, 64));
    std::size_t sent = 0;
    for (int i = 0; i < 1'000'000 && d->room_to_send(); ++i) {
      d->send('a');
      ++sent;
    }
    ASSERT_FALSE(d->room_to_send()) << "the peer reads nothing";

    Millis before = clock.now();
    // The limit of 20 s lies far above the 5 s checked below, so an early return comes from the
    // lack of progress and not from the limit running out.
    d->flush_within(20s);
    EXPECT_GE(clock.now() - before, 2s) << "a line that takes nothing is given a few seconds";
    EXPECT_LT(clock.now() - before, 5s) << "and is left after them";
    EXPECT_FALSE(d->line_lost());
    EXPECT_GT(d->unsent().value_or(0), 0u) << "the output is kept";

    std::string got;
    for (int i = 0; i < 1000 && d->unsent().value_or(0) > 0; ++i) {
      got += drain(peer());
      d->flush_within(10ms);
    }
    got += drain(peer());
    // Counts the 'a's instead of comparing the whole text, because through telnet the peer may
    // also receive protocol bytes.
    EXPECT_EQ(static_cast<std::size_t>(std::count(got.begin(), got.end(), 'a')), sent)
        << "once the peer reads, all of it arrives";
  }
}

// The wait for input goes by the line's clock: on a test's clock a silent line costs no time.
TEST_F(StdioLine, TheWaitForInputPassesOnTheLinesClock) {
  using namespace std::chrono_literals;
  FakeClock clock;
  test::Driven<StdioDriver> d{ours(), ours()};
  d.driver.set_clock(clock);
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  auto before = std::chrono::steady_clock::now();
  // wait_input answers with what is left of its limit: 0 ms after 5 silent seconds, the full 5 s
  // when a byte is there already.
  EXPECT_EQ(d.wait_input(5s), 0ms) << "nothing came";
  EXPECT_EQ(clock.now(), 5s) << "the whole limit passed on the line's clock";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "and not on the real one";
  write_all(peer(), "k");
  EXPECT_EQ(d.wait_input(5s), 5s) << "input there ends the wait at once";
  EXPECT_EQ(clock.now(), 5s);
  EXPECT_EQ(receive_all(d), "k");
}

TEST_F(StdioLine, PurgedOutputIsNeverSentAndCloseDoesNotFlush) {
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  send_text(d, "gone");
  d.purge(PurgeWhat::transmit);
  send_text(d, "kept");
  d.flush();
  // Left in the buffer when the port closes. Of the three texts, the first is purged, the second
  // flushed and this one dropped, so the peer gets "kept" alone.
  send_text(d, "unsent");
  d.close();
  EXPECT_EQ(drain(peer()), "kept");
}

TEST_F(StdioLine, ReceivedBytesArriveInOrderThroughASmallBuffer) {
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, 3, transmit_size));
  EXPECT_FALSE(d.char_ready());
  EXPECT_EQ(d.receive(), 0);
  // Eight bytes through a receive buffer of three need at least three fills, so the order has to
  // hold across the refills. The CR and the escape sequence must pass unchanged.
  write_all(peer(), "ab\rcd\x1b[A");
  EXPECT_TRUE(d.char_ready());
  EXPECT_EQ(receive_all(d), "ab\rcd\x1b[A");
  EXPECT_EQ(d.error_status(), 0);
  EXPECT_TRUE(d.carrier());
}

TEST_F(StdioLine, PurgedInputIsGone) {
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  write_all(peer(), "typed ahead");
  // This look may already have moved bytes into the driver's own buffer, so the purge has to clear
  // that as well as what the kernel holds.
  ASSERT_TRUE(d.char_ready());
  d.purge(PurgeWhat::receive);
  EXPECT_FALSE(d.char_ready());
}

TEST_F(StdioLine, CarrierIsLostWhenTheCallerHangsUp) {
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  EXPECT_TRUE(d.carrier());
  d.flush();
  close_peer();
  EXPECT_FALSE(d.carrier());
  EXPECT_FALSE(d.char_ready());
  EXPECT_FALSE(d.carrier()) << "a lost line stays lost";
  // A lost line offers no descriptor to wait on; poll on one that has hung up would return at once
  // each time.
  EXPECT_EQ(d.input_fd(), -1);
}

TEST_F(StdioLine, EndOfInputIsCarrierLossAfterTheLastBytes) {
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  write_all(peer(), "bye");
  // Ends the peer's sending direction behind "bye". The driver has to hand out the three bytes
  // before the end of input counts as loss.
  ASSERT_EQ(::shutdown(peer(), SHUT_WR), 0);
  EXPECT_EQ(receive_all(d), "bye");
  EXPECT_FALSE(d.carrier());
}

TEST_F(StdioLine, WritingToAHungUpLineIsCarrierLossNotACrash) {
  // Input from a pipe that stays open, so that only the output can tell. A caller who stops
  // reading shows no hang-up to poll: there only the refused write tells.
  for (bool hang_up : {true, false}) {
    // Makes a new socket pair for each pass, since the first pass closes the peer and the second
    // shuts its reading side.
    SetUp();
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    test::Driven<StdioDriver> d{in[0], ours()};
    ASSERT_TRUE(d.open(0, receive_size, transmit_size));
    if (hang_up) {
      close_peer();
    } else {
      ASSERT_EQ(::shutdown(peer(), SHUT_RD), 0);
    }
    // Thirteen characters fit in the transmit buffer, so nothing reaches the socket until the
    // flush, and that is where the error appears.
    send_text(d, "anyone there?");
    d.flush();
    EXPECT_EQ(d.error_status(), port_error_send) << hang_up;
    EXPECT_FALSE(d.carrier()) << hang_up;
    EXPECT_FALSE(d.room_to_send()) << hang_up;
    // A send after the loss has to report the error again and not just put the character into the
    // buffer.
    d.send('x');
    EXPECT_EQ(d.error_status(), port_error_send) << hang_up;
    ::close(in[0]);
    ::close(in[1]);
  }
}

TEST_F(StdioLine, LargeOutputArrivesWholeInFewWrites) {
  // A packet socket keeps the boundaries of the writes, so the reads count them.
  make_pair(SOCK_SEQPACKET);
  test::Driven<StdioDriver> d{ours(), ours()};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  std::string text;
  // The repeating alphabet makes a lost or swapped block visible, which a run of one letter would
  // not.
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char>('A' + i % 26));
  send_text(d, text);
  d.flush();
  std::string got;
  int writes = 0;
  // Larger than the transmit buffer of 2078, because a packet longer than the read buffer would be
  // cut and its rest lost. 10000 characters in full blocks take five writes, well under the limit
  // of ten.
  char buf[8192];
  while (got.size() < text.size() && readable(peer())) {
    ssize_t n = ::recv(peer(), buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
    ++writes;
  }
  EXPECT_EQ(got, text);
  EXPECT_LE(writes, 10) << "characters go out in blocks of the transmit buffer, not one by one";
}

TEST_F(StdioLine, NothingWorksBeforeOpen) {
  test::Driven<StdioDriver> d{ours(), ours()};
  EXPECT_FALSE(d.room_to_send());
  EXPECT_NE(d.error_status(), 0);
  EXPECT_FALSE(d.carrier());
  EXPECT_EQ(d.input_fd(), -1);
  // Negative descriptors are refused at the open, with a status of their own.
  test::Driven<StdioDriver> closed_fds{-1, -1};
  EXPECT_FALSE(closed_fds.open(0, receive_size, transmit_size));
  EXPECT_EQ(closed_fds.error_status(), port_error_open_failed);
}

// --- the serial device line, on a pseudo-terminal ---

class DeviceLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, where a
    // hang-up or a Ctrl-C would signal the test itself.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave side can be opened only after both grantpt and unlockpt.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slave_name = ::ptsname(master);
    // Held open by the test, so that the device keeps its settings between the driver's opens.
    slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // A cooked line at 9600 with two stop bits and hang-up on close: what the BBS might leave. (A
    // pseudo-terminal always has 8 data bits and no parity.)
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_cflag |= CSTOPB | HUPCL;
    ASSERT_EQ(::cfsetispeed(&t, B9600), 0);
    ASSERT_EQ(::cfsetospeed(&t, B9600), 0);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    // Read back from the device instead of copied from t, because tcsetattr succeeds even if it
    // could apply just part of the request.
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }

  // Reads through the test's own descriptor. Settings belong to the terminal and not to one open
  // of it, so this shows what the driver has set.
  termios now() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return t;
  }

  int master = -1;
  int slave = -1;
  std::string slave_name;
  termios before{};
};

TEST_F(DeviceLine, RawBytesBothWays) {
  test::Driven<SerialDeviceDriver> d{DevicePath{slave_name}};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  EXPECT_TRUE(d.carrier());
  write_all(master, "a\rb\x03");
  ASSERT_TRUE(readable(d.input_fd()));
  // The bytes may come in pieces, so the loop goes on until all four are there or the bounded wait
  // runs out.
  std::string got;
  while (got.size() < 4 && readable(d.input_fd())) got += receive_all(d);
  EXPECT_EQ(got, "a\rb\x03") << "no CR translation, no signal character";
  send_text(d, "x\ny");
  d.flush();
  EXPECT_EQ(d.error_status(), 0);
  std::string out;
  while (out.size() < 3 && readable(master)) out += drain(master);
  EXPECT_EQ(out, "x\ny") << "no LF translation and no echo of the received bytes";
  d.close();
}

TEST_F(DeviceLine, SpeedAndFormatAreKeptAndTheLineIsRaw) {
  test::Driven<SerialDeviceDriver> d{DevicePath{slave_name}};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  termios t = now();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(::cfgetispeed(&t), B9600);
  const tcflag_t format = CSIZE | PARENB | PARODD | CSTOPB;
  EXPECT_EQ(t.c_cflag & format, before.c_cflag & format);
  // Makes sure the comparison above is not between two zeros: the second stop bit from SetUp is
  // really still set.
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  d.close();
}

TEST_F(DeviceLine, KeepingTheCallUpClearsHupclAndCloseRestoresTheRest) {
  {
    // The inner block destroys this driver before the same device is opened a second time.
    test::Driven<SerialDeviceDriver> d{DevicePath{slave_name}};
    ASSERT_TRUE(d.open(0, receive_size, transmit_size));
    EXPECT_NE(now().c_cflag & HUPCL, 0u) << "a plain open leaves the hang-up as found";
    d.close();
  }
  test::Driven<SerialDeviceDriver> d{DevicePath{slave_name}};
  // The last argument says whether closing may hang up; false has the driver clear HUPCL during
  // the open.
  ASSERT_TRUE(d.open(0, receive_size, transmit_size, false));
  EXPECT_EQ(d.error_status(), 0);
  EXPECT_EQ(now().c_cflag & HUPCL, 0u);
  d.close();
  EXPECT_EQ(d.error_status(), 0);
  termios after = now();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // HUPCL is the one setting that stays changed. Were it restored, the last close of the device
  // would drop the modem lines and with them the call.
  EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(d.input_fd(), -1);
}

TEST_F(DeviceLine, ClosingWithHupclKeptRestoresEverything) {
  test::Driven<SerialDeviceDriver> d{DevicePath{slave_name}};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  d.close();
  termios after = now();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(DeviceLine, HangUpIsCarrierLoss) {
  test::Driven<SerialDeviceDriver> d{DevicePath{slave_name}};
  ASSERT_TRUE(d.open(0, receive_size, transmit_size));
  EXPECT_TRUE(d.carrier());
  d.flush();
  ::close(master);
  // Closing the master is the hang-up the slave sees. The -1 keeps TearDown from closing the
  // number again.
  master = -1;
  EXPECT_FALSE(d.carrier());
  EXPECT_FALSE(d.char_ready());
  d.close();
}

TEST_F(DeviceLine, PortIndexNamesTheDevice) {
  test::TempDir dir;
  std::filesystem::create_symlink(slave_name, dir.path() / "ttyS3");
  test::write_file(dir.path() / "ttyS4", "not a terminal");
  const std::string prefix = (dir.path() / "ttyS").string();
  struct Case {
    int index;
    bool opens;
  };
  // The index is added to the prefix as it is, so 3 opens "ttyS3". Nothing exists for 2 and 8, 4
  // is a plain file and not a terminal, and -1 is no port; these four end with the same status.
  for (Case c : {Case{3, true}, Case{2, false}, Case{4, false}, Case{8, false}, Case{-1, false}}) {
    test::Driven<SerialDeviceDriver> d{prefix};
    EXPECT_EQ(d.open(c.index, receive_size, transmit_size), c.opens) << c.index;
    EXPECT_EQ(d.error_status(), c.opens ? 0 : port_error_open_failed) << c.index;
    d.close();
  }
}

}  // namespace
}  // namespace vel
