#pragma once
// The buffered byte stream both line drivers share. Output collects in the transmit buffer and goes
// out in large writes; input is read in blocks into the receive buffer. End of file, a hang-up or a
// refused write is carrier loss, and stays so until the line is opened again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.hpp"
#include "serial/port.hpp"

namespace vel {

class BufferedLine {
 public:
  // The waits for the line to take output go by this clock.
  void set_clock(Clock& clock) { clock_ = &clock; }

  // The descriptors are used, never owned: closing the line leaves them open.
  void start(int in_fd, int out_fd, std::size_t receive_capacity, std::size_t transmit_capacity);
  void stop();
  bool started() const { return started_; }

  // Waits up to `limit` (at most about 100 ms) for the line to take output when the buffer is full.
  bool room_to_send(Millis limit);
  // Never waits: past the buffer's room one look is taken without waiting, and the character
  // kept all the same. Waiting for the line is room_to_send's and flush's, whose callers keep the
  // watchdogs running.
  void send(std::uint8_t c);
  // Appends what fits without writing; none once the line is lost.
  std::size_t send_many(std::span<const std::uint8_t> bytes);
  // Gives up when the line has taken nothing for a few seconds, or once `limit` has passed.
  void flush(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  bool char_ready();
  // Up to into.size() received bytes, reading the line once when the buffer is empty.
  LineResult read(std::span<std::uint8_t> into);
  // Waits until received data or the line's end is there or `limit` has passed, and returns what
  // is left of `limit`: zero when it passed, or when nothing can come.
  Millis wait_input(Millis limit);
  void purge(PurgeWhat what);

  bool lost() const { return lost_; }
  std::size_t unsent() const { return tx_.size(); }
  // Looking at the line costs a system call, and carrier is asked before every character sent.
  // Nothing sent reaches the line before a flush, so a fresh look is only worth it once something
  // else has happened on the line since the last one. Clears the flag.
  bool probe_due();
  // Looks for a hang-up or error on the descriptors without reading; false when the line is lost.
  bool probe_hangup();

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  int status() const { return status_; }
  void set_status(int status) { status_ = status; }

 private:
  // One wait for room (at most timeout_ms) and one write of what the buffer holds. False when a
  // signal cut the wait or the write short.
  bool write_some(int timeout_ms);
  void lose(int status);
  bool not_started();

  Clock* clock_ = &system_clock();
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool started_ = false;
  bool lost_ = false;
  bool probe_due_ = true;
  int status_ = 0;
  std::vector<std::uint8_t> rx_;
  std::size_t rx_next_ = 0;
  std::size_t rx_capacity_ = 0;
  std::vector<std::uint8_t> tx_;
  std::size_t tx_capacity_ = 0;
};

// The operations both drivers share: everything that only moves bytes through the buffers.
class BufferedDriver : public PortDriver {
 public:
  void set_clock(Clock& clock) { line_.set_clock(clock); }
  LineResult read(std::span<std::uint8_t> into) override { return line_.read(into); }
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override;
  Ready wait(Await what, Millis limit) override;
  int flush(Millis limit) override {
    line_.flush(limit);
    return line_.status();
  }
  int purge(PurgeWhat what) override {
    line_.purge(what);
    return line_.status();
  }
  LineState state() const override;

 protected:
  BufferedLine line_;
  // A dropped carrier that wakes no wait is looked for this often.
  std::optional<Millis> poll_interval_;
};

}  // namespace vel
