#pragma once
// The lock-file protocol that keeps several nodes safe on the shared files: the guarded file's
// name with its last character replaced by X, created exclusively. A node holding a lock file also
// holds the system's lock on it: waiters sleep in the system's queue for it and go in one after
// the other as each holder lets go or ends, and the lock of a live holder is never removed. Only a
// lock file whose holder cannot be told (an empty file left by a program that takes no such lock)
// is removed as stale, after nine polls of 50 ms on that one file. Anything else at the name (a
// directory, a link, a FIFO) stops the node: it is no lock any node could take.
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/lock_files.hpp"

namespace vel {

class Module;

// What taking a lock needs from its taker: the waits, and the local screen for the message about a
// guarded file that must exist. A node passes its door; a tool its own.
struct LockWaiter {
  std::function<void(Millis)> wait;
  std::function<void(std::string_view)> local_line;
  // Sleeps until the descriptor is readable or the timeout passes, so that the removal of a lock
  // whose holder cannot be told ends its poll at once, and the time the polls are counted in.
  // Without them the waiter looks again after each `wait`.
  std::function<void(int, Millis)> wait_readable = {};
  std::function<Millis()> now = {};
  // The lock names looked up this run; without it a name is looked up on every use.
  NameCache* names = nullptr;
  // Called before the waiter sleeps in the system's queue behind a live holder, so that what was
  // shown before reaches the caller.
  std::function<void()> before_queue = {};
};

LockWaiter lock_waiter(Module& m);

std::string lock_name(std::string_view name);

// A lock held for one short burst of file work: taken on construction, released on every way out
// of the scope, an I/O error stop included, so no node waits out a lock this one left behind.
class FileLock {
 public:
  FileLock(const LockWaiter& waiter, std::string_view name, bool must_exist = false);
  FileLock(Module& m, std::string_view name, bool must_exist = false);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Removes the lock file this node made or took over, if it is still that file, and lets go.
  void release() { file_.release(); }
  // False only where no lock file could be made or the stale one cleared: the work goes on.
  bool held() const { return file_.held(); }

 private:
  HeldLockFile file_;
};

FileLock lock_file(const LockWaiter& waiter, std::string_view name, bool must_exist);
FileLock lock_file(Module& m, std::string_view name, bool must_exist);
void unlock_file(FileLock& lock);

}  // namespace vel
