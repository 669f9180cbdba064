#pragma once
// How a start that never became a visit ends: its exit code and its one line for the sysop.
#include <cstdint>
#include <string>

namespace vel {

// Exit codes of a start that never became a visit, one a cause (the names are those of
// sysexits.h, which systemd shows). 0 stays for a visit that ran however it ended, 2 for a refused
// command line, and the I/O error stop keeps its DOS error numbers (2 to 5, 100 to 103).
enum class StartFailure : std::uint8_t {
  node = 64,           // EX_USAGE: the node is not a number from 0 to 255
  bad_drop_file = 65,  // EX_DATAERR: a line of the drop file is missing or unfit
  no_drop_file = 66,   // EX_NOINPUT: the drop file cannot be read
  line = 69,           // EX_UNAVAILABLE: the caller's line cannot be set up
  no_config = 78,      // EX_CONFIG: no VELCFG.DAT
};

// The exit code of a command line refused, the usage message's included.
inline constexpr int command_line_refused = 2;

struct RefusedStart {
  StartFailure cause;
  std::string reason;  // one line for the sysop, naming the cause and the file
};

}  // namespace vel
