#pragma once
// Lock files as the system sees them. A holder of ours keeps an open file description lock on the
// first byte of its lock file for as long as it holds it, and the system lets go of that lock when
// the process ends, however it ends: a waiter tells a live holder from a dead one without guessing
// from time. Waiters queue in the system for that byte, each showing it waits with a shared lock on
// the second byte; a holder that lets go while one waits leaves the file at its name, and the
// first in line takes it over, so a release wakes one waiter, not all. With nobody waiting the
// holder removes the file. A lock file made by a program that takes no such lock (an empty one, as
// the host game makes) cannot be told; what to do about it is the caller's rule.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vel {

// One file, told apart from a file made in its place after it was removed: the inode number alone
// is not enough (a new file often gets the number just freed). The file looked at is kept open, so
// its number is not freed meanwhile, and the birth time tells them apart where the file system
// keeps one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t birth_ns = 0;  // 0 where the file system keeps no birth time
  bool operator==(const FileIdentity&) const = default;
};

// A lock file this process made or took over. Moves, never copies; released on destruction.
class HeldLockFile {
 public:
  enum class Made { taken, exists, failed };

  // Makes the lock file at `path` exclusively, already locked and holding its owner record, so no
  // waiter ever sees it half made. `exists`: something stands at the name (`out` keeps the file
  // made for the next try). `failed`: the directory takes no new file (errno says why).
  static Made make(const std::filesystem::path& path, HeldLockFile& out);

  HeldLockFile() = default;
  HeldLockFile(HeldLockFile&& other) noexcept;
  HeldLockFile& operator=(HeldLockFile&& other) noexcept;
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;
  ~HeldLockFile() { release(); }

  bool held() const { return fd_ >= 0 && linked_; }
  // Lets go of the lock file: handed to the first waiter in line, or removed if it is still the one
  // this process holds and nobody waits. The lock is held while the name is removed, so no node of
  // ours can take the file over in between.
  void release();

 private:
  friend class LockFileLook;
  HeldLockFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // The owner record written and the identity taken; false when the file is not at its name.
  bool settle();

  std::filesystem::path path_;
  int fd_ = -1;
  bool linked_ = false;  // in under its name; until then releasing it removes nothing
  FileIdentity identity_;
};

// What stands at a lock file's name, looked at once. The file stays open while it is looked at, so
// its identity cannot pass to a file made after it.
class LockFileLook {
 public:
  enum class Holder {
    none,        // nothing stands there (any more)
    live,        // a process holds its lock: it is never removed
    dead,        // a lock file of ours whose holder has ended
    unknown,     // a file whose holder cannot be told: empty, another program's, no locks here
    not_a_file,  // a directory, a link, a FIFO or a device: no lock file at all
  };

  static LockFileLook at(const std::filesystem::path& path);

  LockFileLook() = default;
  LockFileLook(LockFileLook&& other) noexcept;
  LockFileLook& operator=(LockFileLook&& other) noexcept;
  LockFileLook(const LockFileLook&) = delete;
  LockFileLook& operator=(const LockFileLook&) = delete;
  ~LockFileLook();

  Holder holder() const { return holder_; }
  const FileIdentity& identity() const { return identity_; }

  enum class Turn {
    taken,   // this process holds the lock file now: handed over, or its holder ended
    gone,    // the holder let go and the file left its name, or the wait was interrupted
    cannot,  // the system keeps no queue here (the caller looks again after a while)
  };
  // Waits in the system's queue behind a live holder, asleep until its turn. Where this process
  // may not write the file it cannot take it over: it waits for the holder to let go, then looks
  // again.
  Turn wait_turn(HeldLockFile& out);

  // A descriptor that becomes readable when the file goes from its name; -1 where the system
  // cannot tell (the caller then looks again after a while).
  int watch_release();
  // After a wake of the watch: the file has gone from its name or another stands there.
  bool changed();

  // Takes the file of a holder that has ended, with a new owner record. False when it is no longer
  // that file, or another waiter took it first.
  bool take_over(HeldLockFile& out);
  // Removes the file if it is still the one looked at and nobody holds it. False when it is there
  // and could not be removed.
  bool remove() const;

 private:
  std::filesystem::path path_;
  // Makes the file looked at this process's lock file, with a new owner record.
  bool hold_as(HeldLockFile& out);

  int fd_ = -1;  // the file looked at, open for reading and writing where allowed
  bool writable_ = false;
  int notify_ = -1;  // the watch of watch_release
  Holder holder_ = Holder::none;
  FileIdentity identity_;
};

}  // namespace vel
