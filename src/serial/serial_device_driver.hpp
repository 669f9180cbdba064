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
  explicit SerialDeviceDriver(std::string prefix = "/dev/ttyS") : prefix_(std::move(prefix)) {
    poll_interval_ = modem_poll;
  }
  explicit SerialDeviceDriver(DevicePath device) : device_(std::move(device.path)) {
    poll_interval_ = modem_poll;
  }
  ~SerialDeviceDriver() override;
  SerialDeviceDriver(const SerialDeviceDriver&) = delete;
  SerialDeviceDriver& operator=(const SerialDeviceDriver&) = delete;

  // Overrun, parity and framing errors are not reported by the device in a portable way; a
  // received character always comes with status 0. The line hangs up on the last close exactly
  // when HUPCL is set, which open sets or clears as the setup asks.
  int open(const LineSetup& setup) override;
  bool carrier() override;
  int close() override;

 private:
  // A dropped DCD wakes no wait: the modem status is looked at this often.
  static constexpr Millis modem_poll{500};

  std::optional<std::string> path_for(int index) const;
  int fail_open();
  bool set_hang_up_on_close(bool drop);
  // DCD from the modem status; present when the device has no modem status to report.
  bool modem_carrier();

  std::string prefix_;
  std::optional<std::string> device_;
  int fd_ = -1;
  termios found_{};
  termios current_{};
  bool last_carrier_ = true;
};

}  // namespace vel
