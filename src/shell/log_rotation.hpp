#pragma once
// Rotating the activity log VELMAR.LOG while nodes append to it. The log is renamed under its lock,
// as a node takes it for each line, so every line lands whole in the old log or the new one; the
// next node to log creates VELMAR.LOG afresh with its header. Nothing is copied or truncated.
#include <ostream>
#include <string>
#include <vector>

#include "shell/locks.hpp"

namespace vel {

inline constexpr int default_old_logs = 7;
inline constexpr int most_old_logs = 999;

// VELMAR.LOG.1 is the newest old log.
std::string old_log_name(int number);

struct LogRotation {
  bool rotated = false;              // false: there was no VELMAR.LOG
  std::vector<std::string> removed;  // old logs past the number kept
  std::string error;                 // why a rename or removal failed; the rest is left as it was
};

// Shifts VELMAR.LOG.1 .. to .2 .., removes those past `keep` (1 to most_old_logs), and renames
// VELMAR.LOG to VELMAR.LOG.1, all in the current directory under the log's lock.
LogRotation rotate_log(const LockWaiter& waiter, int keep);

// The command `rotate-log [--keep N]` (its words after the command's name); the exit code.
int rotate_log_command(const std::vector<std::string>& args, const LockWaiter& waiter,
                       std::ostream& out, std::ostream& err);

}  // namespace vel
