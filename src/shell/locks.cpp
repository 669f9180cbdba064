#include "shell/locks.hpp"

#include "platform/files.hpp"
#include "shell/module.hpp"
#include "shell/program.hpp"

namespace vel {

namespace {

constexpr int stale_poll = 10;  // the counter value at which the lock is taken as stale
constexpr Millis poll_wait{50};

// Exclusive creation, so two nodes polling at the same moment cannot both take the lock. Any
// failure other than an existing lock is not reported: the work goes on.
bool take_lock(const std::string& lock) {
  try {
    DosFile file;
    if (!DosFile::create_new(lock, file)) return false;
    file.close();
  } catch (const IoErrorStop&) {
  }
  return true;
}

}  // namespace

std::string lock_name(std::string_view name) {
  std::string lock(name);
  if (lock.empty()) return "X";
  lock.back() = 'X';
  return lock;
}

LockWaiter lock_waiter(Module& m) {
  Door& door = m.door;
  return {[&door](Millis duration) { door.delay(duration); },
          [&door](std::string_view text) { door.local_line(text); }};
}

void lock_file(Module& m, std::string_view name, bool must_exist) {
  lock_file(lock_waiter(m), name, must_exist);
}

void lock_file(const LockWaiter& waiter, std::string_view name, bool must_exist) {
  if (must_exist && !file_exists(name)) {
    waiter.local_line(std::string(name) + " does not exist!");
    end_module();
  }
  std::string lock = lock_name(name);
  // Counts the polls of this call only; the stale lock is removed at most once per call.
  int counter = 0;
  bool wait = file_exists(lock);
  for (;;) {
    if (wait) {
      if (counter == 0) counter = 1;
      do {
        waiter.wait(poll_wait);
        if (counter < stale_poll && ++counter == stale_poll && !delete_file(lock)) {
          // A stale lock this node may not delete would stop it for good, with no watchdog
          // running: the work goes on without the lock.
          return;
        }
      } while (file_exists(lock));
    }
    if (take_lock(lock)) return;
    // Something that is not a file (a directory, say) holds the name and outlived the stale
    // removal: the work goes on unlocked rather than waiting for ever.
    if (counter >= stale_poll && !file_exists(lock)) return;
    // Another node took it between the test and the creation.
    wait = true;
  }
}

void unlock_file(std::string_view name) {
  std::string lock = lock_name(name);
  if (file_exists(lock)) delete_file(lock);
}

}  // namespace vel
