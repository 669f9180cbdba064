#include "shell/locks.hpp"

#include "door/door.hpp"
#include "shell/end_module.hpp"
#include "shell/module.hpp"

namespace vel {

namespace {

constexpr int stale_poll = 10;  // the poll counter value at which a lock is taken as stale
constexpr Millis poll_wait{50};

// One of the polls of a lock whose holder cannot be told: 50 ms of the same file standing at the
// name. Its removal ends the poll at once, so the lock is taken without waiting the poll out.
void wait_a_poll(const LockWaiter& waiter, LockFileLook& look) {
  int fd = waiter.wait_readable && waiter.now ? look.watch_release() : -1;
  if (fd < 0) return waiter.wait(poll_wait);
  Millis until = waiter.now() + poll_wait;
  for (Millis left = poll_wait; left > Millis{0}; left = until - waiter.now()) {
    waiter.wait_readable(fd, left);
    if (look.changed()) return;
  }
}

}  // namespace

std::string lock_name(std::string_view name) {
  std::string lock(name);
  if (lock.empty()) return "X";
  lock.back() = 'X';
  return lock;
}

LockWaiter lock_waiter(Module& m) {
  Door& door = m.door();
  return {[&door](Millis duration) { door.delay(duration); },
          [&door](std::string_view text) { door.local_line(text); },
          [&door](int fd, Millis timeout) {
            door.flush_output();
            int fds[] = {fd};
            door.clock().wait_readable(fds, timeout);
          },
          [&door] { return door.clock().now(); },
          &m.lock_names(),
          [&door] { door.flush_output(); }};
}

// A node's locks are timed for its figures: the moment it asks is noted as its waiter is made,
// the time it took once the lock is held.
static LockWaiter asking(Module& m) {
  m.asking_for_lock(m.door().clock().now());
  return lock_waiter(m);
}

FileLock::FileLock(Module& m, std::string_view name, bool must_exist)
    : FileLock(asking(m), name, must_exist) {
  m.lock_taken(name, m.door().clock().now());
}

FileLock::FileLock(const LockWaiter& waiter, std::string_view name, bool must_exist) {
  if (must_exist && !file_exists(name)) {
    waiter.local_line(std::string(name) + " does not exist!");
    end_module();
  }
  std::string lock = lock_name(name);
  // The lock file whose holder cannot be told, and the polls it has stood there.
  LockFileLook counted;
  int counter = 0;
  for (;;) {
    auto path = waiter.names ? waiter.names->resolve(lock) : resolve_path(lock);
    // Looked at first: while a holder works, a waiter makes no file it would not link.
    LockFileLook look = LockFileLook::at(path);
    switch (look.holder()) {
      case LockFileLook::Holder::none:
        switch (HeldLockFile::make(path, file_)) {
          case HeldLockFile::Made::taken:
          case HeldLockFile::Made::failed:  // not reported: the work goes on
            return;
          case HeldLockFile::Made::exists:
            continue;
        }
        continue;
      case LockFileLook::Holder::dead:
        // Its holder ended without letting go: taken over at once.
        if (look.take_over(file_)) return;
        continue;
      case LockFileLook::Holder::live:
        // A holder that can be told is never stale: the count starts again after it.
        counter = 0;
        if (waiter.before_queue) waiter.before_queue();
        switch (look.wait_turn(file_)) {
          case LockFileLook::Turn::taken:
            return;
          case LockFileLook::Turn::gone:
            continue;
          case LockFileLook::Turn::cannot:
            // A holder on another machine of a network file system, say: looked at again.
            waiter.wait(poll_wait);
            continue;
        }
        continue;
      case LockFileLook::Holder::not_a_file:
        // Something put at the lock's name that no node can make or remove: working on without
        // the lock would let two nodes write at once.
        waiter.local_line(lock + " is not a lock file!");
        end_module();
      case LockFileLook::Holder::unknown:
        break;
    }
    // Counted for this one file: another file at the name (a lock made after its removal) starts
    // the count again, so a young lock is never taken for the old one.
    if (counter == 0 || look.identity() != counted.identity()) {
      counted = std::move(look);
      counter = 1;
    }
    wait_a_poll(waiter, counted);
    // A stale lock this node may not remove would stop it for good, with no watchdog running: the
    // work goes on without the lock.
    if (++counter >= stale_poll && !counted.remove()) return;
  }
}

FileLock lock_file(const LockWaiter& waiter, std::string_view name, bool must_exist) {
  return FileLock(waiter, name, must_exist);
}

FileLock lock_file(Module& m, std::string_view name, bool must_exist) {
  return FileLock(m, name, must_exist);
}

void unlock_file(FileLock& lock) {
  lock.release();
}

}  // namespace vel
