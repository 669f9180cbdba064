#include "serial/buffered_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vel {

namespace {

// The longest single wait for the line to take output: short enough that a caller of
// room_to_send gets back to its watchdogs in time.
constexpr int wait_slice_ms = 100;
constexpr int max_stalled_slices = 30;  // about three seconds without progress
constexpr short hangup_events = POLLHUP | POLLERR | POLLNVAL;

// The events of one descriptor after a wait of timeout_ms; -1 when the wait failed.
int poll_one(Clock& clock, int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int n = clock.wait_ready(std::span(&p, 1), std::chrono::milliseconds{timeout_ms});
  if (n < 0) return -1;
  return n == 0 ? 0 : p.revents;
}

// A look without waiting: an interrupted one is simply taken again.
int peek_one(int fd, short events) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, 0);
    if (n >= 0) return n == 0 ? 0 : p.revents;
    if (errno != EINTR) return -1;
  }
}

bool transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace

void BufferedLine::start(int in_fd, int out_fd, std::size_t receive_capacity,
                         std::size_t transmit_capacity) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  rx_capacity_ = std::max<std::size_t>(receive_capacity, 1);
  tx_capacity_ = std::max<std::size_t>(transmit_capacity, 1);
  rx_.clear();
  rx_.reserve(rx_capacity_);
  rx_next_ = 0;
  tx_.clear();
  tx_.reserve(tx_capacity_);
  started_ = true;
  lost_ = false;
  probe_due_ = true;
  status_ = 0;
}

void BufferedLine::stop() {
  rx_ = {};
  rx_next_ = 0;
  tx_ = {};
  started_ = false;
  lost_ = false;
  status_ = 0;
}

bool BufferedLine::not_started() {
  if (started_) return false;
  status_ = port_error_open_failed;
  return true;
}

void BufferedLine::lose(int status) {
  lost_ = true;
  tx_.clear();
  status_ = status;
}

bool BufferedLine::room_to_send(Millis limit) {
  if (not_started()) return false;
  // A lost line has no room: the caller's wait for room then looks at carrier and ends there.
  if (lost_) {
    status_ = port_error_send;
    return false;
  }
  status_ = 0;
  if (tx_.size() < tx_capacity_) return true;
  probe_due_ = true;
  write_some(static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, wait_slice_ms)));
  return !lost_ && tx_.size() < tx_capacity_;
}

void BufferedLine::send(std::uint8_t c) {
  if (not_started()) return;
  if (lost_) {
    status_ = port_error_send;
    return;
  }
  if (tx_.size() >= tx_capacity_) {
    // Sent without asking for room: push some out first if the line takes it now, but never
    // drop the character.
    probe_due_ = true;
    write_some(0);
    if (lost_) return;
  }
  tx_.push_back(c);
  status_ = 0;
}

std::size_t BufferedLine::send_many(std::span<const std::uint8_t> bytes) {
  if (!started_ || lost_ || tx_.size() >= tx_capacity_) return 0;
  std::size_t taken = std::min(bytes.size(), tx_capacity_ - tx_.size());
  tx_.insert(tx_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  status_ = 0;
  return taken;
}

void BufferedLine::flush(std::chrono::milliseconds limit) {
  if (not_started()) return;
  probe_due_ = true;
  if (lost_) {
    status_ = port_error_send;
    return;
  }
  status_ = 0;
  // A signal stops the wait so that the program can act on it; the rest stays buffered. So does
  // a line that has taken nothing for a few seconds (a peer that stopped reading): the watchdogs
  // must get their turn, and an ending must still reach the session end.
  Millis start = clock_->now();
  int stalled_slices = 0;
  while (!tx_.empty() && !lost_) {
    std::size_t before = tx_.size();
    Millis spent = clock_->now() - start;
    // Past the limit one last look is still taken, without waiting.
    std::chrono::milliseconds left = limit > spent ? limit - spent : std::chrono::milliseconds{0};
    int timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), wait_slice_ms));
    if (!write_some(timeout_ms)) break;
    if (left.count() == 0) break;
    if (tx_.size() < before) {
      stalled_slices = 0;
    } else if (++stalled_slices >= max_stalled_slices) {
      break;
    }
  }
}

bool BufferedLine::write_some(int timeout_ms) {
  int revents = poll_one(*clock_, out_fd_, POLLOUT, timeout_ms);
  if (revents < 0) {
    if (errno == EINTR) return false;
    lose(port_error_send);
    return true;
  }
  if (revents & hangup_events) {
    lose(port_error_send);
    return true;
  }
  if (!(revents & POLLOUT)) return true;
  ssize_t written = ::write(out_fd_, tx_.data(), tx_.size());
  if (written > 0) {
    tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(written));
    return true;
  }
  if (written < 0 && errno == EINTR) return false;
  if (written < 0 && !transient(errno)) lose(port_error_send);
  return true;
}

bool BufferedLine::char_ready() {
  if (not_started()) return false;
  status_ = 0;
  if (rx_next_ < rx_.size()) return true;
  if (lost_) return false;
  probe_due_ = true;
  rx_.clear();
  rx_next_ = 0;
  int revents = peek_one(in_fd_, POLLIN);
  if (revents < 0) return false;
  if (revents & POLLIN) {
    rx_.resize(rx_capacity_);
    ssize_t got = ::read(in_fd_, rx_.data(), rx_.size());
    if (got > 0) {
      rx_.resize(static_cast<std::size_t>(got));
      return true;
    }
    rx_.clear();
    // End of file: the caller has gone.
    if (got == 0 || !transient(errno)) lose(0);
    return false;
  }
  if (revents & hangup_events) lose(0);
  return false;
}

LineResult BufferedLine::read(std::span<std::uint8_t> into) {
  if (!char_ready()) return {0, status_};
  std::size_t count = std::min(into.size(), rx_.size() - rx_next_);
  std::copy_n(rx_.begin() + static_cast<std::ptrdiff_t>(rx_next_), count, into.begin());
  rx_next_ += count;
  return {count, status_};
}

Millis BufferedLine::wait_input(Millis limit) {
  if (!started_ || lost_ || limit.count() <= 0) return Millis{0};
  Millis deadline = clock_->now() + limit;
  pollfd p{in_fd_, POLLIN, 0};
  int n = clock_->wait_ready(std::span(&p, 1), limit);
  Millis left = deadline - clock_->now();
  if (n < 0 && errno == EINTR) return std::max(left, Millis{1});
  // A hang-up without data is for the carrier watchdog, not for another wait.
  if (n <= 0 || !(p.revents & POLLIN)) return Millis{0};
  return std::max(left, Millis{1});
}

void BufferedLine::purge(PurgeWhat what) {
  if (not_started()) return;
  if (what != PurgeWhat::transmit) {
    rx_.clear();
    rx_next_ = 0;
  }
  if (what != PurgeWhat::receive) tx_.clear();
  status_ = 0;
}

LineResult BufferedDriver::write(std::span<const std::uint8_t> bytes, Take take) {
  if (take == Take::what_fits) return {line_.send_many(bytes), line_.status()};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line_.send(bytes[i]);
    if (line_.status() != 0) return {i, line_.status()};
  }
  return {bytes.size(), line_.status()};
}

Ready BufferedDriver::wait(Await what, Millis limit) {
  if (what == Await::room) {
    bool room = line_.room_to_send(limit);
    return {room, Millis{0}, line_.status()};
  }
  if (limit.count() <= 0) {
    bool ready = line_.char_ready();
    return {ready, Millis{0}, line_.status()};
  }
  Millis left = line_.wait_input(limit);
  return {left.count() > 0, left, 0};
}

LineState BufferedDriver::state() const {
  bool live = line_.started() && !line_.lost();
  return {.unsent = line_.unsent(),
          .lost = line_.lost(),
          .input_fd = live ? line_.in_fd() : -1,
          .output_fd = live ? line_.out_fd() : -1,
          .poll_interval = poll_interval_};
}

bool BufferedLine::probe_due() {
  bool due = probe_due_;
  probe_due_ = false;
  return due;
}

bool BufferedLine::probe_hangup() {
  if (lost_) return false;
  for (int fd : {in_fd_, out_fd_}) {
    int revents = peek_one(fd, 0);
    if (revents > 0 && (revents & hangup_events)) {
      lose(0);
      return false;
    }
    if (in_fd_ == out_fd_) break;
  }
  return true;
}

}  // namespace vel
