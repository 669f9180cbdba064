// The telnet layer's wait, at the line's opening, for the client's answers: it goes through the
// line's own wait, so a line that is played answers it in its time, and it never outlasts its
// limit, whatever the client does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "serial/line_filter.hpp"
#include "support/fake_clock.hpp"
#include "support/line_calls.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;

constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', NOP = '\xF1';
constexpr char TTYPE = 24;

// A line whose client answers in pieces, each when the line's wait is asked for: the bytes of
// `piece` again and again, or `answer` once. Its flushes take `flush_time` of the clock (a client
// that does not read).
class AnsweringLine final : public PortDriver {
 public:
  AnsweringLine(std::string piece, int pieces, std::chrono::milliseconds flush_time, Clock& clock)
      : piece_(std::move(piece)), pieces_(pieces), flush_time_(flush_time), clock_(clock) {}

  int open(const LineSetup&) override { return 0; }
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override {
    return {take == Take::all ? bytes.size() : 0, 0};
  }
  int flush(Millis limit) override {
    clock_.sleep(std::min(limit, flush_time_));
    return 0;
  }
  LineResult read(std::span<std::uint8_t> into) override {
    if (into.empty() || next_ >= arrived_.size()) return {0, 0};
    into[0] = static_cast<std::uint8_t>(arrived_[next_++]);
    return {1, 0};
  }
  Ready wait(Await what, Millis limit) override {
    if (what == Await::room) return {true, Millis{0}, 0};
    if (limit.count() <= 0) return {next_ < arrived_.size(), Millis{0}, 0};
    ++waits;
    if (pieces_ == 0) return {false, Millis{0}, 0};
    --pieces_;
    arrived_ += piece_;
    return {true, limit, 0};
  }
  bool carrier() override { return true; }
  int purge(PurgeWhat) override { return 0; }
  int close() override { return 0; }
  LineState state() const override { return {}; }

  int waits = 0;

 private:
  std::string piece_;
  int pieces_;
  std::chrono::milliseconds flush_time_;
  Clock& clock_;
  std::string arrived_;
  std::size_t next_ = 0;
};

TEST(SettleWaitTest, TheWaitGoesThroughTheLineAndEndsWithTheAnswer) {
  const std::string type_answer = std::string{IAC, SB, TTYPE, 0} + "XTERM" + std::string{IAC, SE};
  FakeClock clock;
  auto line = std::make_unique<AnsweringLine>(type_answer, 1, 0ms, clock);
  AnsweringLine& raw = *line;
  auto filter = std::make_unique<TelnetFilter>();
  TelnetFilter& telnet = *filter;
  FilteredDriver driver(std::move(line), std::move(filter), clock);
  ASSERT_TRUE(test::LineCalls(driver).open(0, 64, 64));
  // A line without a descriptor is waited on all the same, and the answer is taken in the wait.
  EXPECT_EQ(raw.waits, 1);
  EXPECT_FALSE(telnet.settling());
  EXPECT_EQ(telnet.terminal(), TerminalKind::vt);
}

TEST(SettleWaitTest, AClientThatSendsWithoutReadingCannotStretchTheWait) {
  // Commands that answer nothing, a piece each wait, while every flush takes 300 ms.
  FakeClock clock;
  auto line = std::make_unique<AnsweringLine>(std::string{IAC, NOP}, 1000, 300ms, clock);
  FilteredDriver driver(std::move(line), std::make_unique<TelnetFilter>(), clock);
  ASSERT_TRUE(test::LineCalls(driver).open(0, 64, 64));
  // The wait's second, and the last flush of its answers.
  EXPECT_LT(clock.now(), 1500ms);
}

}  // namespace
}  // namespace vel
