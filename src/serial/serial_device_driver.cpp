#include "serial/serial_device_driver.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.hpp"

namespace vel {

namespace {

constexpr int port_count = 8;

// Raw input and output with the speed and character format (size, parity, stop bits) untouched.
constexpr RawOptions device_raw{.output_processing = false, .eight_bits = false, .min_bytes = 1};

}  // namespace

SerialDeviceDriver::~SerialDeviceDriver() {
  if (fd_ >= 0) close();
}

std::optional<std::string> SerialDeviceDriver::path_for(int index) const {
  if (device_) return device_;
  if (index < 0 || index >= port_count) return std::nullopt;
  return prefix_ + std::to_string(index);
}

int SerialDeviceDriver::fail_open() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  line_.stop();
  line_.set_status(port_error_open_failed);
  return port_error_open_failed;
}

int SerialDeviceDriver::open(const LineSetup& setup) {
  if (fd_ >= 0) close();
  std::optional<std::string> path = path_for(setup.index);
  if (!path) return fail_open();
  // Non-blocking so that opening does not wait for carrier; the descriptor is ours alone.
  fd_ = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return fail_open();
  if (::tcgetattr(fd_, &found_) != 0) return fail_open();
  current_ = found_;
  make_raw(current_, device_raw);
  if (!set_terminal_modes(fd_, current_)) return fail_open();
  // Read back what the device took, so that the option reads as the line really is.
  if (::tcgetattr(fd_, &current_) != 0) return fail_open();
  line_.start(fd_, fd_, setup.receive_buffer, setup.transmit_buffer);
  last_carrier_ = true;
  if (((current_.c_cflag & HUPCL) != 0) != setup.hang_up_on_close &&
      !set_hang_up_on_close(setup.hang_up_on_close)) {
    // Closed as found: a line that would hang up is handed back as it was.
    close();
    line_.set_status(port_error_keep_up);
    return port_error_keep_up;
  }
  return 0;
}

bool SerialDeviceDriver::set_hang_up_on_close(bool drop) {
  termios wanted = current_;
  if (drop) {
    wanted.c_cflag |= HUPCL;
  } else {
    wanted.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  }
  if (!set_terminal_modes(fd_, wanted)) return false;
  current_ = wanted;
  return true;
}

bool SerialDeviceDriver::modem_carrier() {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
  // A device without modem lines (a pseudo-terminal, a USB adapter without DCD) has carrier
  // while it is not hung up.
  return errno == ENOTTY || errno == EINVAL || errno == EINTR;
}

bool SerialDeviceDriver::carrier() {
  if (fd_ < 0) {
    line_.set_status(port_error_open_failed);
    return false;
  }
  if (line_.lost()) return false;
  line_.set_status(0);
  if (!line_.probe_due()) return last_carrier_;
  last_carrier_ = line_.probe_hangup() && modem_carrier();
  return last_carrier_;
}

int SerialDeviceDriver::close() {
  line_.stop();
  if (fd_ < 0) return line_.status();
  // Everything as found, except the hang-up option, which stays as the program set it.
  termios restore = found_;
  restore.c_cflag = (found_.c_cflag & ~static_cast<tcflag_t>(HUPCL)) | (current_.c_cflag & HUPCL);
  bool restored = set_terminal_modes(fd_, restore);
  bool closed = ::close(fd_) == 0;
  fd_ = -1;
  line_.set_status(restored && closed ? 0 : port_error_open_failed);
  return line_.status();
}

}  // namespace vel
