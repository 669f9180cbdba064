#pragma once
// The UART mapping: the serial device of the port, COM1..COM8 being <prefix>0..<prefix>7
// (/dev/ttyS0../dev/ttyS7). The line is put in raw mode with its speed and character format left
// as found, and put back as found when closed; carrier comes from the modem status (DCD) where
// the device reports it.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "serial/buffered_line.hpp"
#include "serial/port.hpp"

namespace vel {

// One device for whatever port index is opened.
struct DevicePath {
  std::string path;
};

class SerialDeviceDriver final : public BufferedDriver {
 public:
  explicit SerialDeviceDriver(std::string prefix = "/dev/ttyS") : prefix_(std::move(prefix)) {}
  explicit SerialDeviceDriver(DevicePath device) : device_(std::move(device.path)) {}
  ~SerialDeviceDriver() override;
  SerialDeviceDriver(const SerialDeviceDriver&) = delete;
  SerialDeviceDriver& operator=(const SerialDeviceDriver&) = delete;

  // Overrun, parity and framing errors are not reported by the device in a portable way; a
  // received character always comes with status 0.
  bool open(int index, std::size_t receive_buffer, std::size_t transmit_buffer) override;
  // The line hangs up on the last close exactly when HUPCL is set.
  bool drops_dtr_on_close() const override;
  void set_drops_dtr_on_close(bool drop) override;
  bool carrier() override;
  void close() override;
  int input_fd() const override;
  // A dropped DCD wakes no wait: the modem status is looked at this often.
  std::optional<Millis> poll_interval() const override { return Millis{500}; }

 private:
  std::optional<std::string> path_for(int index) const;
  bool fail_open();
  // DCD from the modem status; present when the device has no modem status to report.
  bool modem_carrier();

  std::string prefix_;
  std::optional<std::string> device_;
  int fd_ = -1;
  termios found_{};
  termios current_{};
  bool drop_dtr_ = true;
  bool last_carrier_ = true;
};

}  // namespace vel
