#pragma once
// The FOSSIL mapping: the caller's connection is the process's standard input and output, as a
// Linux BBS hands it to a native door. The descriptors are shared with the BBS, so their flags are
// never changed and they stay open when the port is closed. A line that is a terminal (a board's
// pseudo-terminal, or a sysop trying a node in his own terminal) is raw while the port is open,
// and its modes are given back exactly as found when it closes.
#include <cstddef>
#include <cstdint>

#include "platform/terminal.hpp"
#include "serial/buffered_line.hpp"
#include "serial/port.hpp"

namespace vel {

class StdioDriver final : public BufferedDriver {
 public:
  explicit StdioDriver(int in_fd = 0, int out_fd = 1) : in_fd_(in_fd), out_fd_(out_fd) {}

  bool open(int index, std::size_t receive_buffer, std::size_t transmit_buffer) override;
  // Kept for the port option's sake; a connection handed down by the BBS has no DTR to drop.
  bool drops_dtr_on_close() const override { return drop_dtr_; }
  void set_drops_dtr_on_close(bool drop) override;
  bool carrier() override;
  void close() override;
  int input_fd() const override;

 private:
  bool fail_open();

  int in_fd_;
  int out_fd_;
  bool drop_dtr_ = true;
  // Given back when the port closes, or at the latest with the driver, however the program ends.
  RawMode raw_out_;
  RawMode raw_in_;
};

}  // namespace vel
