#pragma once
// The caller's line: one table of port operations with a driver behind it. Until a driver is
// selected every operation fails with error status 8905.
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

// The caller's line: the process's standard streams (a "FOSSIL" drop file) or a serial device.
enum class DriverKind { stdio, serial_device };
enum class PurgeWhat { receive, transmit, both };

class PortDriver {
 public:
  virtual ~PortDriver() = default;
  // Port index 0..7 is COM1..COM8. The line's speed and format are kept as found.
  virtual bool open(int index, std::size_t receive_buffer, std::size_t transmit_buffer) = 0;
  virtual bool drops_dtr_on_close() const = 0;
  virtual void set_drops_dtr_on_close(bool drop) = 0;
  // True when the transmit buffer can take a character. When it is full the driver pushes
  // output out, waiting up to about 100 ms for the line to take it.
  virtual bool room_to_send() = 0;
  virtual void send(std::uint8_t c) = 0;
  // Puts as many of `bytes` as the transmit buffer takes without waiting or writing, and returns
  // how many. Never refuses: whatever it leaves is for room_to_send and send. A driver without a
  // buffer of its own takes none.
  virtual std::size_t send_many(std::span<const std::uint8_t> bytes) {
    static_cast<void>(bytes);
    return 0;
  }
  // The bytes the transmit buffer holds that the line has not taken yet; none for a driver that
  // keeps no count (its sends never wait).
  virtual std::optional<std::size_t> unsent() const { return std::nullopt; }
  // Sends what the transmit buffer holds, in as few writes as the line allows.
  virtual void flush() = 0;
  // The same, giving up once `limit` has passed: a deadline is due, or the session is ending.
  virtual void flush_within(std::chrono::milliseconds limit) {
    static_cast<void>(limit);
    flush();
  }
  virtual bool char_ready() = 0;
  virtual std::uint8_t receive() = 0;
  virtual bool carrier() = 0;
  virtual void purge(PurgeWhat what) = 0;
  virtual void close() = 0;
  // True once the line is gone (end of file, a hang-up, a refused write) until it is opened again.
  virtual bool line_lost() const { return false; }
  // 0 after a successful operation; the reason of the last failure otherwise.
  virtual int error_status() const = 0;
  // The descriptor an idle wait blocks on for received data; -1 when there is none.
  virtual int input_fd() const = 0;
  // Waits, on the line's own time, until received data or the line's end is there or `limit`
  // has passed, and returns what is left of `limit`: zero when it passed, or when nothing can
  // come. This one polls input_fd().
  virtual std::chrono::milliseconds wait_input(std::chrono::milliseconds limit);
  // The descriptor output is written to, for a wait on both ways at once; -1 when there is none.
  virtual int output_fd() const { return -1; }
  // How often an idle wait must look at the line although nothing arrived (a carrier that only
  // the modem status shows); none when arrivals and hang-ups wake the wait by themselves.
  virtual std::optional<Millis> poll_interval() const { return std::nullopt; }
};

class Port {
 public:
  void select(std::unique_ptr<PortDriver> driver) {
    driver_ = std::move(driver);
    status_ = 0;
  }
  PortDriver* driver() { return driver_.get(); }

  bool open(int index, std::size_t receive_buffer, std::size_t transmit_buffer);
  bool drops_dtr_on_close();
  void set_drops_dtr_on_close(bool drop);
  bool room_to_send();
  void send(std::uint8_t c);
  // The driver's send_many; none are taken without a driver.
  std::size_t send(std::span<const std::uint8_t> bytes);
  void flush();
  void flush_within(std::chrono::milliseconds limit);
  bool char_ready();
  std::uint8_t receive();
  bool carrier();
  void purge(PurgeWhat what);
  void close();
  bool is_open() const { return open_; }
  int error_status() const { return status_; }
  int input_fd() const;
  std::optional<Millis> poll_interval() const;

 private:
  bool check();
  void take_status();
  std::unique_ptr<PortDriver> driver_;
  int status_ = port_error_no_driver;
  bool open_ = false;
};

}  // namespace vel
