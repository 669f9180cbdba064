#pragma once
// The caller's line: a few port operations with a driver behind them, each returning its result.
// Until a driver is selected every operation fails with error status 8905.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/clock.hpp"

namespace vel {

inline constexpr int port_error_no_driver = 8905;
inline constexpr int port_error_open_failed = 1;
inline constexpr int port_error_receive = 2;  // overrun, parity or framing
inline constexpr int port_error_send = 3;     // the line refused output (hang-up, EPIPE, EIO)
inline constexpr int port_error_keep_up = 4;  // opened, but closing it would hang up the call

// The caller's line: the process's standard streams (a "FOSSIL" drop file) or a serial device.
enum class DriverKind { stdio, serial_device };
enum class PurgeWhat { receive, transmit, both };

struct LineSetup {
  int index = 0;  // 0..7 is COM1..COM8; the line's speed and format are kept as found
  std::size_t receive_buffer = 0;
  std::size_t transmit_buffer = 0;
  // False: the call stays up when the line is closed (DTR is not dropped). A line that cannot
  // be told so is not opened, with port_error_keep_up.
  bool hang_up_on_close = true;
};

// What a read or a write moved, and 0 or the reason it stopped.
struct LineResult {
  std::size_t count = 0;
  int status = 0;
};

// How much of a write the line takes. what_fits: as much as its transmit buffer holds, without
// waiting or writing to the line (a driver without a buffer of its own may take none, and a layer
// that translates takes none). all: every byte, pushing some out first without waiting where the
// buffer is full; only a lost or unopened line refuses, and the count is what went before.
enum class Take { what_fits, all };

enum class Await { input, room };

struct Ready {
  bool ready = false;
  // What is left of the wait's limit: zero when it passed, or when nothing can come.
  Millis left{0};
  int status = 0;
};

// What the line is like now, for the waits of the one who uses it.
struct LineState {
  // The bytes the transmit buffer holds that the line has not taken yet; none for a driver that
  // keeps no count (its writes never wait).
  std::optional<std::size_t> unsent;
  // True once the line is gone (end of file, a hang-up, a refused write) until it is opened again.
  bool lost = false;
  // The descriptors an idle wait blocks on for input and for room; -1 when there is none.
  int input_fd = -1;
  int output_fd = -1;
  // How often an idle wait must look at the line although nothing arrived (a carrier that only
  // the modem status shows, input held where no wait sees it); none when arrivals and hang-ups
  // wake the wait by themselves.
  std::optional<Millis> poll_interval;
};

class PortDriver {
 public:
  virtual ~PortDriver() = default;
  // 0, or the reason the line could not be opened.
  virtual int open(const LineSetup& setup) = 0;
  // Takes what has been received, up to into.size() bytes, without waiting.
  virtual LineResult read(std::span<std::uint8_t> into) = 0;
  virtual LineResult write(std::span<const std::uint8_t> bytes, Take take) = 0;
  // Await::input: without a limit, a look at the line (what it has is read into its buffer);
  // ready when received data is there. With a limit, waits on the line's own time until received
  // data or the line's end is there or the limit has passed.
  // Await::room: ready when the transmit buffer can take a character. When it is full the driver
  // pushes output out, waiting up to the limit (and never longer than about 100 ms).
  virtual Ready wait(Await what, Millis limit) = 0;
  // Sends what the transmit buffer holds, in as few writes as the line allows, giving up once
  // `limit` has passed (a deadline is due, or the session is ending).
  virtual int flush(Millis limit) = 0;
  virtual bool carrier() = 0;
  virtual int purge(PurgeWhat what) = 0;
  virtual int close() = 0;
  virtual LineState state() const = 0;
};

// A driver in front of another: every operation goes to the inner one, so that a layer overrides
// only what it changes.
class ForwardingDriver : public PortDriver {
 public:
  explicit ForwardingDriver(std::unique_ptr<PortDriver> inner) : inner_(std::move(inner)) {}

  int open(const LineSetup& setup) override { return inner_->open(setup); }
  LineResult read(std::span<std::uint8_t> into) override { return inner_->read(into); }
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override {
    return inner_->write(bytes, take);
  }
  Ready wait(Await what, Millis limit) override { return inner_->wait(what, limit); }
  int flush(Millis limit) override { return inner_->flush(limit); }
  bool carrier() override { return inner_->carrier(); }
  int purge(PurgeWhat what) override { return inner_->purge(what); }
  int close() override { return inner_->close(); }
  LineState state() const override { return inner_->state(); }

 protected:
  PortDriver& inner() { return *inner_; }
  const PortDriver& inner() const { return *inner_; }

 private:
  std::unique_ptr<PortDriver> inner_;
};

// The longest single wait for room: short enough that a caller waiting for it gets back to its
// watchdogs in time.
inline constexpr Millis room_wait{100};

struct Received {
  std::uint8_t byte = 0;  // 0 when nothing was there
  int status = 0;
};

class Port {
 public:
  void select(std::unique_ptr<PortDriver> driver) { driver_ = std::move(driver); }

  int open(const LineSetup& setup);
  bool is_open() const { return open_; }
  bool char_ready();
  Received receive();
  // Waits up to room_wait for room in the transmit buffer.
  bool room_to_send();
  int send(std::uint8_t c);
  // As many as the transmit buffer takes without waiting; none without a driver.
  std::size_t send(std::span<const std::uint8_t> bytes);
  int flush_within(Millis limit);
  bool carrier();
  int purge(PurgeWhat what);
  int close();
  LineState state() const;

 private:
  std::unique_ptr<PortDriver> driver_;
  bool open_ = false;
};

}  // namespace vel
