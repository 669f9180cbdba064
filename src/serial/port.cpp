/*
 * Hands each call to the selected driver and, while there is none, answers by itself: status 8905
 * where a status is returned, otherwise false, zero or an empty state.
 */
#include "serial/port.hpp"

namespace vel {

int Port::open(const LineSetup& setup) {
  if (!driver_) return port_error_no_driver;
  int status = driver_->open(setup);
  open_ = status == 0;
  return status;
}

bool Port::char_ready() {
  return driver_ && driver_->wait(Await::input, Millis{0}).ready;
}

Received Port::receive() {
  if (!driver_) return {0, port_error_no_driver};
  std::uint8_t c = 0;
  LineResult got = driver_->read(std::span(&c, 1));
  // A received NUL and an empty line both give byte 0 with status 0, so only char_ready()
  // beforehand tells them apart.
  return {got.count == 0 ? std::uint8_t{0} : c, got.status};
}

bool Port::room_to_send() {
  return driver_ && driver_->wait(Await::room, room_wait).ready;
}

int Port::send(std::uint8_t c) {
  if (!driver_) return port_error_no_driver;
  return driver_->write(std::span(&c, 1), Take::all).status;
}

std::size_t Port::send(std::span<const std::uint8_t> bytes) {
  if (!driver_) return 0;
  // The status is dropped: 0 can mean a full buffer or a driver that translates.
  return driver_->write(bytes, Take::what_fits).count;
}

int Port::flush_within(Millis limit) {
  if (!driver_) return port_error_no_driver;
  return driver_->flush(limit);
}

bool Port::carrier() {
  return driver_ && driver_->carrier();
}

int Port::purge(PurgeWhat what) {
  if (!driver_) return port_error_no_driver;
  return driver_->purge(what);
}

int Port::close() {
  if (!driver_) return port_error_no_driver;
  // After a failed open or an earlier close, this returns 0 without reaching the driver.
  int status = open_ ? driver_->close() : 0;
  open_ = false;
  return status;
}

LineState Port::state() const {
  return driver_ ? driver_->state() : LineState{};
}

}  // namespace vel
