/*
 * Forwards each call to a PortDriver and folds its differing results into one shared status. Calls
 * that also yield a count, a readiness or a time pass through take(), which stores the status
 * first; the others assign it directly. Since the next such call overwrites it, read
 * error_status() before making another; carrier() and the state readers leave it alone. Driven
 * adds ownership of the driver.
 */
#pragma once
// A driver's operations one at a time as a test makes them, each call's status kept for the test
// to read after it, the way a caller that only looks at the status would.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "serial/port.hpp"

namespace vel::test {

inline LineSetup line_setup(int index, std::size_t receive_buffer, std::size_t transmit_buffer) {
  LineSetup setup;
  setup.index = index;
  setup.receive_buffer = receive_buffer;
  setup.transmit_buffer = transmit_buffer;
  return setup;
}

class LineCalls {
 public:
  // Keeps only a reference, so the driver must outlive this object.
  explicit LineCalls(PortDriver& driver) : d_(driver) {}

  bool open(int index, std::size_t receive_buffer, std::size_t transmit_buffer,
            bool hang_up_on_close = true) {
    status_ = d_.open({.index = index,
                       .receive_buffer = receive_buffer,
                       .transmit_buffer = transmit_buffer,
                       .hang_up_on_close = hang_up_on_close});
    return status_ == 0;
  }
  bool room_to_send() { return take(d_.wait(Await::room, room_wait)).ready; }
  void send(std::uint8_t c) { status_ = d_.write(std::span(&c, 1), Take::all).status; }
  // Take::what_fits may accept part of the span: the count tells how many bytes went, so a caller
  // resumes from there.
  std::size_t send_many(std::span<const std::uint8_t> bytes) {
    return take(d_.write(bytes, Take::what_fits)).count;
  }
  void flush() { status_ = d_.flush(Millis::max()); }
  void flush_within(Millis limit) { status_ = d_.flush(limit); }
  bool char_ready() { return take(d_.wait(Await::input, Millis{0})).ready; }
  // Gives 0 both when nothing was read and when a zero byte arrived; char_ready() beforehand tells
  // them apart.
  std::uint8_t receive() {
    std::uint8_t c = 0;
    return take(d_.read(std::span(&c, 1))).count == 0 ? 0 : c;
  }
  Millis wait_input(Millis limit) { return take(d_.wait(Await::input, limit)).left; }
  bool carrier() { return d_.carrier(); }
  void purge(PurgeWhat what) { status_ = d_.purge(what); }
  void close() { status_ = d_.close(); }

  int error_status() const { return status_; }
  int input_fd() const { return d_.state().input_fd; }
  bool line_lost() const { return d_.state().lost; }
  std::optional<std::size_t> unsent() const { return d_.state().unsent; }

 private:
  template <typename Result>
  Result take(Result result) {
    status_ = result.status;
    return result;
  }

  PortDriver& d_;
  int status_ = 0;
};

// A base rather than a member of Driven, because bases are built in order before members: the
// driver exists before LineCalls binds to it, and is destroyed after it.
template <typename Driver>
struct DriverHolder {
  template <typename... Args>
  explicit DriverHolder(Args&&... args) : driver(std::forward<Args>(args)...) {}
  Driver driver;
};

// A driver of the test's own, with its calls.
template <typename Driver>
class Driven : public DriverHolder<Driver>, public LineCalls {
 public:
  template <typename... Args>
  explicit Driven(Args&&... args)
      : DriverHolder<Driver>(std::forward<Args>(args)...), LineCalls(this->driver) {}
};

}  // namespace vel::test
