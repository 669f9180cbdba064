#pragma once
// A caller's line played from a script against a clock: bytes that arrive at given times, a
// carrier that drops at a given time, an open or a send that fails, a line error. Everything the
// program does to the line is recorded. The ScriptedLine outlives the driver the Port owns.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "serial/port.hpp"

namespace vel::test {

struct ScriptedLine {
  explicit ScriptedLine(const Clock& c) : clock(c) {}

  // Bytes the caller sends, receivable from the time `at` on, after everything scripted before.
  void incoming(std::string bytes, Millis at = Millis{0}) {
    arrivals.push_back({at, std::move(bytes)});
  }
  void drop_carrier_at(Millis at) { carrier_drop = at; }
  void fail_open() { open_fails = true; }
  // The line cannot be told to keep the call up on close.
  void fail_keep_dtr() { keep_dtr_fails = true; }
  // The first n sends go through; every send after them is refused.
  void fail_send_after(std::size_t n) { send_limit = n; }
  // The next character received (after `skip` good ones) comes with a receive error (overrun,
  // parity, framing).
  void line_error_on_next(std::size_t skip = 0) {
    line_error_pending = true;
    line_error_skip = skip;
  }

  // The next moment something happens on the line by itself: a byte arrives or the carrier drops.
  std::optional<Millis> next_event() const {
    std::optional<Millis> next = carrier_drop;
    if (!arrivals.empty() && (!next || arrivals.front().first < *next))
      next = arrivals.front().first;
    return next;
  }

  bool carrier_present() const {
    ++carrier_looks;
    return !carrier_drop || clock.now() < *carrier_drop;
  }

  // Moves what has arrived by now into the receive buffer.
  void deliver() {
    while (!arrivals.empty() && arrivals.front().first <= clock.now()) {
      buffered += arrivals.front().second;
      arrivals.pop_front();
    }
  }

  const Clock& clock;

  // The script.
  std::deque<std::pair<Millis, std::string>> arrivals;
  std::string buffered;
  std::optional<Millis> carrier_drop;
  bool open_fails = false;
  bool keep_dtr_fails = false;
  std::optional<std::size_t> send_limit;
  bool line_error_pending = false;
  std::size_t line_error_skip = 0;
  // False: the line takes no runs of bytes, so the program sends one byte at a time.
  bool takes_runs = true;

  // What the program did. `calls` names every operation except the ones made per character or
  // per poll (write, wait, read, carrier).
  std::string sent;
  std::vector<std::string> calls;
  std::vector<PurgeWhat> purges;
  std::size_t send_count = 0;
  // How often the program looked at the carrier.
  mutable std::size_t carrier_looks = 0;
  bool drop_dtr = true;
  bool is_open = false;
  int opened_index = -1;
  std::size_t receive_size = 0;
  std::size_t transmit_size = 0;
  int status = 0;
};

class ScriptedDriver final : public PortDriver {
 public:
  explicit ScriptedDriver(ScriptedLine& line) : line_(line) {}

  int open(const LineSetup& setup) override {
    line_.calls.push_back("open");
    line_.receive_size = setup.receive_buffer;
    line_.transmit_size = setup.transmit_buffer;
    if (line_.open_fails) return line_.status = port_error_open_failed;
    line_.opened_index = setup.index;
    if (!setup.hang_up_on_close && line_.keep_dtr_fails) return line_.status = port_error_keep_up;
    line_.drop_dtr = setup.hang_up_on_close;
    line_.is_open = true;
    return line_.status = 0;
  }
  // Each byte as a send of its own. A write of what fits takes none from a line that takes no
  // runs, and leaves the first byte that would be refused.
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override {
    if (take == Take::what_fits && !line_.takes_runs) return {0, line_.status};
    std::size_t taken = 0;
    for (std::uint8_t c : bytes) {
      bool refused = line_.send_limit && line_.send_count >= *line_.send_limit;
      if (take == Take::what_fits && refused) break;
      ++line_.send_count;
      line_.status = refused ? port_error_send : 0;
      if (refused) continue;
      line_.sent.push_back(static_cast<char>(c));
      ++taken;
    }
    return {taken, line_.status};
  }
  // A wait for input with a limit gives up at once: the script's bytes come by the clock, which
  // only the test moves.
  Ready wait(Await what, Millis limit) override {
    line_.status = 0;
    if (what == Await::room || limit.count() > 0) return {what == Await::room, Millis{0}, 0};
    line_.deliver();
    return {!line_.buffered.empty(), Millis{0}, 0};
  }
  int flush(Millis) override {
    line_.calls.push_back("flush");
    return line_.status = 0;
  }
  LineResult read(std::span<std::uint8_t> into) override {
    line_.status = 0;
    line_.deliver();
    std::size_t count = 0;
    while (count < into.size() && !line_.buffered.empty() && line_.status == 0) {
      into[count++] = static_cast<std::uint8_t>(line_.buffered.front());
      line_.buffered.erase(0, 1);
      if (line_.line_error_pending && line_.line_error_skip > 0) {
        --line_.line_error_skip;
      } else if (line_.line_error_pending) {
        line_.line_error_pending = false;
        line_.status = port_error_receive;
      }
    }
    return {count, line_.status};
  }
  bool carrier() override {
    line_.status = 0;
    return line_.carrier_present();
  }
  int purge(PurgeWhat what) override {
    line_.calls.push_back("purge");
    line_.purges.push_back(what);
    if (what != PurgeWhat::transmit) {
      line_.deliver();
      line_.buffered.clear();
    }
    return line_.status = 0;
  }
  int close() override {
    line_.calls.push_back("close");
    line_.is_open = false;
    return line_.status = 0;
  }
  LineState state() const override { return {}; }

 private:
  ScriptedLine& line_;
};

}  // namespace vel::test
