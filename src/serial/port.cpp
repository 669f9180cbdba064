#include "serial/port.hpp"

#include <poll.h>

#include <cerrno>

namespace vel {

bool Port::check() {
  if (!driver_) {
    status_ = port_error_no_driver;
    return false;
  }
  return true;
}

void Port::take_status() {
  status_ = driver_->error_status();
}

bool Port::open(int index, std::size_t receive_buffer, std::size_t transmit_buffer) {
  if (!check()) return false;
  open_ = driver_->open(index, receive_buffer, transmit_buffer);
  take_status();
  return open_;
}

bool Port::drops_dtr_on_close() {
  if (!check()) return false;
  bool drop = driver_->drops_dtr_on_close();
  take_status();
  return drop;
}

void Port::set_drops_dtr_on_close(bool drop) {
  if (!check()) return;
  driver_->set_drops_dtr_on_close(drop);
  take_status();
}

bool Port::room_to_send() {
  if (!check()) return false;
  bool room = driver_->room_to_send();
  take_status();
  return room;
}

void Port::send(std::uint8_t c) {
  if (!check()) return;
  driver_->send(c);
  take_status();
}

std::size_t Port::send(std::span<const std::uint8_t> bytes) {
  if (!driver_) return 0;
  std::size_t taken = driver_->send_many(bytes);
  take_status();
  return taken;
}

void Port::flush() {
  if (!check()) return;
  driver_->flush();
  take_status();
}

void Port::flush_within(std::chrono::milliseconds limit) {
  if (!check()) return;
  driver_->flush_within(limit);
  take_status();
}

bool Port::char_ready() {
  if (!check()) return false;
  bool ready = driver_->char_ready();
  take_status();
  return ready;
}

std::uint8_t Port::receive() {
  if (!check()) return 0;
  std::uint8_t c = driver_->receive();
  take_status();
  return c;
}

bool Port::carrier() {
  if (!check()) return false;
  bool cd = driver_->carrier();
  take_status();
  return cd;
}

void Port::purge(PurgeWhat what) {
  if (!check()) return;
  driver_->purge(what);
  take_status();
}

void Port::close() {
  if (!check()) return;
  if (open_) driver_->close();
  open_ = false;
  take_status();
}

std::optional<Millis> Port::poll_interval() const {
  return driver_ ? driver_->poll_interval() : std::nullopt;
}

int Port::input_fd() const {
  return driver_ ? driver_->input_fd() : -1;
}

std::chrono::milliseconds PortDriver::wait_input(std::chrono::milliseconds limit) {
  using std::chrono::steady_clock;
  int fd = input_fd();
  if (fd < 0 || limit.count() <= 0) return std::chrono::milliseconds{0};
  auto deadline = steady_clock::now() + limit;
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(limit.count()));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  if (n < 0 && errno == EINTR) return std::max(left, std::chrono::milliseconds{1});
  // A hang-up without data is for the carrier watchdog, not for another wait.
  if (n <= 0 || !(p.revents & POLLIN)) return std::chrono::milliseconds{0};
  return std::max(left, std::chrono::milliseconds{1});
}

}  // namespace vel
