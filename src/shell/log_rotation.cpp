/*
 * Moves the log aside by renaming: old logs past the kept count are removed, the others go up one
 * number, and the live log becomes number 1. The command checks its words before anything on disk
 * is touched, then passes the count to the rotation and turns its result into messages and an exit
 * code. The rotation works from the numbers found in the directory, so gaps in the series do no
 * harm. A failed listing, removal or rename stops it at that step and comes back as text.
 */
#include "shell/log_rotation.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "door/number.hpp"
#include "platform/files.hpp"
#include "shell/log_news.hpp"

namespace vel {

namespace {

namespace fs = std::filesystem;

// The numbers of the old logs in the current directory, highest first: the names old_log_name
// makes, so VELMAR.LOG.01 or VELMAR.LOG.1.gz are no old logs of ours. A directory that cannot be
// read leaves `ec` set: a log moved then might replace one not seen.
std::vector<int> old_log_numbers(std::error_code& ec) {
  // The closing dot keeps the live log itself out of the list.
  const std::string prefix = std::string(log_file_name) + ".";
  std::vector<int> numbers;
  // A failed open or step sets `ec` and ends the loop, so the caller must test `ec` before using
  // the numbers.
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string digits = name.substr(prefix.size());
    // A leading zero has to be refused here: 01 would parse as 1, and the rotation would then act
    // on VELMAR.LOG.1 instead.
    bool plain =
        !digits.empty() && digits[0] != '0' &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!plain) continue;
    if (auto n = parse_number_in(digits, 1, most_old_logs)) numbers.push_back(static_cast<int>(*n));
  }
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  return numbers;
}

std::string failure(const char* what, const std::string& name, const std::error_code& ec) {
  return std::string("cannot ") + what + " " + name + ": " + ec.message();
}

}  // namespace

std::string old_log_name(int number) {
  return std::string(log_file_name) + "." + std::to_string(number);
}

LogRotation rotate_log(const LockWaiter& waiter, int keep) {
  LogRotation result;
  // Held until the function returns, so the existence test, the shifting and the last rename form
  // one step for nodes that take this lock to append.
  FileLock lock(waiter, log_file_name);
  if (!file_exists(log_file_name)) return result;
  std::error_code ec;
  std::vector<int> numbers = old_log_numbers(ec);
  if (ec) {
    result.error = failure("list the old logs in", fs::current_path().string(), ec);
    return result;
  }
  // Highest first, so that every name a log moves to is free by then.
  for (int n : numbers) {
    // With keep 3 and old logs 4, 3, 2 and 1, this removes 4 and 3; then 2 becomes 3, 1 becomes 2
    // and the live log becomes 1, which leaves three.
    if (n >= keep) {
      if (!fs::remove(old_log_name(n), ec) && ec) {
        result.error = failure("remove", old_log_name(n), ec);
        return result;
      }
      result.removed.push_back(old_log_name(n));
    } else {
      fs::rename(old_log_name(n), old_log_name(n + 1), ec);
      if (ec) {
        result.error = failure("rename", old_log_name(n) + " to " + old_log_name(n + 1), ec);
        return result;
      }
    }
  }
  fs::rename(resolve_path(log_file_name), old_log_name(1), ec);
  if (ec) {
    result.error = failure("rename", std::string(log_file_name) + " to " + old_log_name(1), ec);
    return result;
  }
  result.rotated = true;
  return result;
}

// Returns 2 for wrong words, 1 for a rotation that failed, and 0 both for a rotated log and for no
// log to rotate. If --keep is given more than once, the last one counts.
int rotate_log_command(const std::vector<std::string>& args, const LockWaiter& waiter,
                       std::ostream& out, std::ostream& err) {
  int keep = default_old_logs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--keep") {
      if (i + 1 == args.size()) {
        err << "velcfg: --keep needs the number of old logs to keep\n";
        return 2;
      }
      value = args[++i];
    } else if (args[i].starts_with("--keep=")) {
      value = args[i].substr(7);
    } else {
      err << "velcfg: rotate-log takes only --keep N, not " << args[i] << "\n";
      return 2;
    }
    auto n = parse_number_in(value, 1, most_old_logs);
    if (!n) {
      err << "velcfg: --keep is the number of old logs kept, 1 to " << most_old_logs << ", not \""
          << value << "\"\n";
      return 2;
    }
    keep = static_cast<int>(*n);
  }
  LogRotation rotation = rotate_log(waiter, keep);
  // Printed before the error test, since these files are gone even if a later step failed.
  for (const std::string& name : rotation.removed) out << "removed " << name << "\n";
  if (!rotation.error.empty()) {
    err << "velcfg: " << rotation.error << "; the log was not rotated\n";
    return 1;
  }
  if (!rotation.rotated) {
    out << "no " << log_file_name << " here: nothing to rotate\n";
    return 0;
  }
  out << log_file_name << " is now " << old_log_name(1) << " (at most " << keep
      << (keep == 1 ? " old log" : " old logs") << " kept); the next node starts a new "
      << log_file_name << "\n";
  return 0;
}

}  // namespace vel
