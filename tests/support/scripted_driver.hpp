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
  // per poll (send, room_to_send, char_ready, receive, carrier).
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

  bool open(int index, std::size_t receive_buffer, std::size_t transmit_buffer) override {
    line_.calls.push_back("open");
    line_.receive_size = receive_buffer;
    line_.transmit_size = transmit_buffer;
    if (line_.open_fails) {
      line_.status = port_error_open_failed;
      return false;
    }
    line_.opened_index = index;
    line_.is_open = true;
    line_.status = 0;
    return true;
  }
  bool drops_dtr_on_close() const override {
    line_.calls.push_back("drops_dtr_on_close");
    return line_.drop_dtr;
  }
  void set_drops_dtr_on_close(bool drop) override {
    line_.calls.push_back("set_drops_dtr_on_close");
    if (line_.keep_dtr_fails) {
      line_.status = port_error_open_failed;
      return;
    }
    line_.drop_dtr = drop;
    line_.status = 0;
  }
  bool room_to_send() override {
    line_.status = 0;
    return true;
  }
  void send(std::uint8_t c) override {
    ++line_.send_count;
    if (line_.send_limit && line_.send_count > *line_.send_limit) {
      line_.status = port_error_send;
      return;
    }
    line_.sent.push_back(static_cast<char>(c));
    line_.status = 0;
  }
  // Takes what send would take; the first refused byte is left for send.
  std::size_t send_many(std::span<const std::uint8_t> bytes) override {
    std::size_t taken = 0;
    if (!line_.takes_runs) return 0;
    for (std::uint8_t c : bytes) {
      if (line_.send_limit && line_.send_count >= *line_.send_limit) break;
      send(c);
      ++taken;
    }
    return taken;
  }
  void flush() override {
    line_.calls.push_back("flush");
    line_.status = 0;
  }
  bool char_ready() override {
    line_.status = 0;
    line_.deliver();
    return !line_.buffered.empty();
  }
  std::uint8_t receive() override {
    line_.status = 0;
    line_.deliver();
    if (line_.buffered.empty()) return 0;
    auto c = static_cast<std::uint8_t>(line_.buffered.front());
    line_.buffered.erase(0, 1);
    if (line_.line_error_pending && line_.line_error_skip > 0) {
      --line_.line_error_skip;
    } else if (line_.line_error_pending) {
      line_.line_error_pending = false;
      line_.status = port_error_receive;
    }
    return c;
  }
  bool carrier() override {
    line_.status = 0;
    return line_.carrier_present();
  }
  void purge(PurgeWhat what) override {
    line_.calls.push_back("purge");
    line_.purges.push_back(what);
    if (what != PurgeWhat::transmit) {
      line_.deliver();
      line_.buffered.clear();
    }
    line_.status = 0;
  }
  void close() override {
    line_.calls.push_back("close");
    line_.is_open = false;
    line_.status = 0;
  }
  int error_status() const override { return line_.status; }
  int input_fd() const override { return -1; }

 private:
  ScriptedLine& line_;
};

}  // namespace vel::test
