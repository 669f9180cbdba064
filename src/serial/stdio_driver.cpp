#include "serial/stdio_driver.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vel {

namespace {

// Every byte as the caller sent it, and every byte written as it is: no line editing, no echo,
// Ctrl-C and Ctrl-\ keys like any other, no CR/NL translation either way, one byte at a time.
constexpr RawOptions caller_raw{.output_processing = false, .eight_bits = true, .min_bytes = 1};

}  // namespace

int StdioDriver::fail_open() {
  raw_out_.leave();
  raw_in_.leave();
  line_.stop();
  line_.set_status(port_error_open_failed);
  return port_error_open_failed;
}

int StdioDriver::open(const LineSetup& setup) {
  // The port index means nothing here: the connection is whatever the process was given.
  if (::fcntl(in_fd_, F_GETFL) < 0 || ::fcntl(out_fd_, F_GETFL) < 0) return fail_open();
  // A terminal left in its line mode would hold keys back until Enter, echo them, and end the
  // visit with nothing saved at the caller's Ctrl-C.
  if (::isatty(in_fd_) == 1 && !raw_in_.active() && !raw_in_.enter(in_fd_, caller_raw)) {
    return fail_open();
  }
  if (::isatty(out_fd_) == 1 && !same_terminal(in_fd_, out_fd_) && !raw_out_.active() &&
      !raw_out_.enter(out_fd_, caller_raw)) {
    return fail_open();
  }
  line_.start(in_fd_, out_fd_, setup.receive_buffer, setup.transmit_buffer);
  return 0;
}

bool StdioDriver::carrier() {
  if (!line_.started()) {
    line_.set_status(port_error_open_failed);
    return false;
  }
  if (line_.lost()) return false;
  line_.set_status(0);
  if (!line_.probe_due()) return true;
  return line_.probe_hangup();
}

int StdioDriver::close() {
  // Output still buffered is not sent: the caller purges or flushes first, as it chooses.
  line_.stop();
  raw_out_.leave();
  raw_in_.leave();
  return 0;
}

}  // namespace vel
