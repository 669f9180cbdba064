#pragma once
// The lock-file protocol that keeps several nodes safe on the shared files: the guarded file's
// name with its last character replaced by X, created exclusively, removed as stale after nine
// polls of 50 ms.
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace vel {

struct Module;

// What taking a lock needs from its taker: the wait between polls, and the local screen for the
// message about a guarded file that must exist. A node passes its door; a tool its own.
struct LockWaiter {
  std::function<void(Millis)> wait;
  std::function<void(std::string_view)> local_line;
};

LockWaiter lock_waiter(Module& m);

std::string lock_name(std::string_view name);
void lock_file(const LockWaiter& waiter, std::string_view name, bool must_exist);
void lock_file(Module& m, std::string_view name, bool must_exist);
void unlock_file(std::string_view name);

// A lock held for one short burst of file work: taken on construction, released on every way out
// of the scope, an I/O error stop included, so no node waits out a lock this one left behind.
class FileLock {
 public:
  FileLock(const LockWaiter& waiter, std::string_view name, bool must_exist = false) : name_(name) {
    lock_file(waiter, name_, must_exist);
  }
  FileLock(Module& m, std::string_view name, bool must_exist = false)
      : FileLock(lock_waiter(m), name, must_exist) {}
  ~FileLock() { unlock_file(name_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::string name_;
};

}  // namespace vel
