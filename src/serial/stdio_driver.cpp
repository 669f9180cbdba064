#include "serial/stdio_driver.hpp"

#include <fcntl.h>

namespace vel {

bool StdioDriver::open(int, std::size_t receive_buffer, std::size_t transmit_buffer) {
  // The port index means nothing here: the connection is whatever the process was given.
  if (::fcntl(in_fd_, F_GETFL) < 0 || ::fcntl(out_fd_, F_GETFL) < 0) {
    line_.stop();
    line_.set_status(port_error_open_failed);
    return false;
  }
  line_.start(in_fd_, out_fd_, receive_buffer, transmit_buffer);
  return true;
}

void StdioDriver::set_drops_dtr_on_close(bool drop) {
  drop_dtr_ = drop;
  line_.set_status(0);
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

void StdioDriver::close() {
  // Output still buffered is not sent: the caller purges or flushes first, as it chooses.
  line_.stop();
}

int StdioDriver::input_fd() const {
  // A lost line has nothing more to wait for.
  return line_.started() && !line_.lost() ? in_fd_ : -1;
}

}  // namespace vel
