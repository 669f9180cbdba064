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

  // The port index and the hang-up on close mean nothing here: a connection handed down by the
  // BBS has no DTR to drop.
  int open(const LineSetup& setup) override;
  bool carrier() override;
  int close() override;

 private:
  int fail_open();

  int in_fd_;
  int out_fd_;
  // Given back when the port closes, or at the latest with the driver, however the program ends.
  RawMode raw_out_;
  RawMode raw_in_;
};

}  // namespace vel
