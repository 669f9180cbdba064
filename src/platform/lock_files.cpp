#include "platform/lock_files.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace vel {

namespace fs = std::filesystem;

namespace {

// The owner record a lock file of ours holds: who made it, for a sysop looking at a stuck lock,
// and the mark that tells a waiter the file's holder takes the system's lock.
constexpr std::string_view owner_mark = "VELMARRO ";

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "?";
  return name.data();
}

std::string owner_record() {
  return std::string(owner_mark) + std::to_string(::getpid()) + " " + host_name() + "\r\n";
}

bool identity_from(const struct statx& sx, FileIdentity& out) {
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.inode = sx.stx_ino;
  out.birth_ns = (sx.stx_mask & STATX_BTIME)
                     ? std::int64_t{sx.stx_btime.tv_sec} * 1'000'000'000 + sx.stx_btime.tv_nsec
                     : 0;
  return true;
}

constexpr unsigned identity_mask = STATX_TYPE | STATX_INO | STATX_BTIME;

// What stands at the name itself (a link is not followed).
bool identity_at(const fs::path& path, FileIdentity& out, struct statx* seen = nullptr) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, identity_mask, &sx) != 0) return false;
  if (seen) *seen = sx;
  return identity_from(sx, out);
}

bool identity_of(int fd, FileIdentity& out, struct statx* seen = nullptr) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, identity_mask, &sx) != 0) return false;
  if (seen) *seen = sx;
  return identity_from(sx, out);
}

// The first byte is the holder's; a waiter in line holds a shared lock on the second. Locks of an
// open file description, not of the process: let go when its last descriptor closes (at the
// latest when the process ends), and they keep apart two descriptions of one process as well.
constexpr off_t held_byte = 0;
constexpr off_t waiting_byte = 1;

int lock_byte(int fd, int command, short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, command, &lock);
}

// 1: a process other than this description holds a lock on the byte; 0: none does; -1: the system
// cannot tell here.
int byte_locked(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return -1;
  return lock.l_type != F_UNLCK ? 1 : 0;
}

bool no_locks_here() {
  return errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP;
}

// The file holds an owner record of ours made on this machine. A record from another machine is
// not trusted: a file system shared over the network may keep locks to each machine.
bool ours_from_here(int fd) {
  std::array<char, 320> buffer{};
  ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) return false;
  std::string_view text(buffer.data(), static_cast<std::size_t>(n));
  if (!text.starts_with(owner_mark)) return false;
  text.remove_prefix(owner_mark.size());
  auto space = text.find(' ');
  auto end = text.find('\r');
  if (space == std::string_view::npos || end == std::string_view::npos || end < space) return false;
  return text.substr(space + 1, end - space - 1) == host_name();
}

// Written over an old record and cut to its length, never truncated to nothing first: on ext4 a
// file emptied by truncation has its data flushed at close, which costs a round milliseconds.
bool write_record(int fd) {
  std::string record = owner_record();
  return ::pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size()) &&
         ::ftruncate(fd, static_cast<off_t>(record.size())) == 0;
}

// Links an unnamed file in under `path`; fails with EEXIST when something stands there.
int link_in(int fd, const fs::path& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  // Without the right to link a descriptor, its name under /proc does as well.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// --- HeldLockFile ---

HeldLockFile::Made HeldLockFile::make(const fs::path& path, HeldLockFile& out) {
  // Made unnamed, locked and written first, then linked in under its name: the link is the
  // exclusive creation, and the file is complete when it appears. A file made for an earlier try
  // is tried again, so a waiter that loses a race costs one link.
  if (out.fd_ < 0 || out.linked_ || out.path_ != path) {
    out = HeldLockFile();
    fs::path dir = path.parent_path();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      HeldLockFile made(path, fd);
      if (lock_byte(fd, F_OFD_SETLK, F_WRLCK, held_byte) == 0 && made.settle()) {
        out = std::move(made);
      }
    }
  }
  if (out.fd_ >= 0) {
    if (link_in(out.fd_, path) == 0) {
      out.linked_ = true;
      return Made::taken;
    }
    if (errno == EEXIST) return Made::exists;
    out = HeldLockFile();
  }
  // A file system without unnamed files: created exclusively, then locked. A waiter that looks in
  // between finds an empty file and takes it for one it cannot tell, for one poll.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Made::exists : Made::failed;
  HeldLockFile made(path, fd);
  static_cast<void>(lock_byte(fd, F_OFD_SETLK, F_WRLCK, held_byte));
  static_cast<void>(made.settle());
  made.linked_ = true;
  out = std::move(made);
  return Made::taken;
}

bool HeldLockFile::settle() {
  bool written = write_record(fd_);
  return identity_of(fd_, identity_) && written;
}

HeldLockFile::HeldLockFile(HeldLockFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      linked_(other.linked_),
      identity_(other.identity_) {
  other.fd_ = -1;
}

HeldLockFile& HeldLockFile::operator=(HeldLockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    linked_ = other.linked_;
    identity_ = other.identity_;
    other.fd_ = -1;
  }
  return *this;
}

void HeldLockFile::release() {
  if (fd_ < 0) return;
  FileIdentity there;
  // Another program may have removed this file and made its own: that one stays. A waiter in line
  // takes this one over as the close lets go of it.
  bool ours = linked_ && identity_at(path_, there) && there == identity_;
  bool handed = ours && byte_locked(fd_, waiting_byte) == 1;
  if (ours && !handed) ::unlink(path_.c_str());
  // Handed on: let go, and stay out of the way until the first in line holds it (a few turns of
  // the processor at most), so that this process, coming back for the lock at once, does not take
  // it from the queue again.
  constexpr int turns = 50;
  if (handed && lock_byte(fd_, F_OFD_SETLK, F_UNLCK, held_byte) == 0) {
    for (int i = 0;
         i < turns && byte_locked(fd_, held_byte) == 0 && byte_locked(fd_, waiting_byte) == 1;
         ++i) {
      sched_yield();
    }
  }
  close_fd(fd_);
}

// --- LockFileLook ---

LockFileLook LockFileLook::at(const fs::path& path) {
  LockFileLook look;
  look.path_ = path;
  struct statx sx {};
  if (!identity_at(path, look.identity_, &sx)) {
    look.holder_ = errno == ENOENT ? Holder::none : Holder::unknown;
    return look;
  }
  if (!S_ISREG(sx.stx_mode)) {
    look.holder_ = Holder::not_a_file;
    return look;
  }
  // Never blocking (a FIFO put there meanwhile), never through a link.
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  look.fd_ = ::open(path.c_str(), O_RDWR | flags);
  look.writable_ = look.fd_ >= 0;
  if (look.fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    look.fd_ = ::open(path.c_str(), O_RDONLY | flags);
  }
  if (look.fd_ < 0) {
    if (errno == ENOENT) {
      look.holder_ = Holder::none;
    } else if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
      look.holder_ = Holder::not_a_file;
    } else {
      look.holder_ = Holder::unknown;
    }
    return look;
  }
  // The file open is the one looked at, whatever has happened at the name meanwhile.
  if (!identity_of(look.fd_, look.identity_, &sx)) {
    look.holder_ = Holder::unknown;
    return look;
  }
  if (!S_ISREG(sx.stx_mode)) {
    look.holder_ = Holder::not_a_file;
    return look;
  }
  switch (byte_locked(look.fd_, held_byte)) {
    case 1:
      look.holder_ = Holder::live;
      break;
    case 0:
      if (byte_locked(look.fd_, waiting_byte) == 1) {
        // Being handed to the first in line: its place is behind the others, not before them.
        look.holder_ = Holder::live;
        break;
      }
      // A lock file this node may not write to cannot be taken over: another user's node made
      // it, and it is left to the stale rule like any other.
      look.holder_ = ours_from_here(look.fd_) && look.writable_ ? Holder::dead : Holder::unknown;
      break;
    default:
      look.holder_ = Holder::unknown;
  }
  return look;
}

LockFileLook::LockFileLook(LockFileLook&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      writable_(other.writable_),
      notify_(other.notify_),
      holder_(other.holder_),
      identity_(other.identity_) {
  other.fd_ = -1;
  other.notify_ = -1;
}

LockFileLook& LockFileLook::operator=(LockFileLook&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    close_fd(notify_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    writable_ = other.writable_;
    notify_ = other.notify_;
    holder_ = other.holder_;
    identity_ = other.identity_;
    other.fd_ = -1;
    other.notify_ = -1;
  }
  return *this;
}

LockFileLook::~LockFileLook() {
  close_fd(fd_);
  close_fd(notify_);
}

LockFileLook::Turn LockFileLook::wait_turn(HeldLockFile& out) {
  if (fd_ < 0) return Turn::cannot;
  if (!writable_) {
    // Not ours to take over: the holder's release (or end) is waited for, then looked at again.
    if (lock_byte(fd_, F_OFD_SETLKW, F_RDLCK, held_byte) != 0 && errno != EINTR) {
      return Turn::cannot;
    }
    close_fd(fd_);
    return Turn::gone;
  }
  // In line: shown to the holder, so that it leaves the file for the first waiter.
  static_cast<void>(lock_byte(fd_, F_OFD_SETLK, F_RDLCK, waiting_byte));
  if (lock_byte(fd_, F_OFD_SETLKW, F_WRLCK, held_byte) != 0) {
    if (errno != EINTR && no_locks_here()) return Turn::cannot;
    close_fd(fd_);
    return Turn::gone;
  }
  static_cast<void>(lock_byte(fd_, F_OFD_SETLK, F_UNLCK, waiting_byte));
  // Held now: the file is this process's if it still stands at its name. A holder that found
  // nobody in line removed it; the other waiters behind this one then go on to the next file.
  if (hold_as(out)) return Turn::taken;
  close_fd(fd_);
  return Turn::gone;
}

bool LockFileLook::hold_as(HeldLockFile& out) {
  FileIdentity there;
  if (!identity_at(path_, there) || there != identity_) return false;
  HeldLockFile taken(path_, fd_);
  fd_ = -1;
  static_cast<void>(taken.settle());
  taken.linked_ = true;
  out = std::move(taken);
  return true;
}

int LockFileLook::watch_release() {
  if (notify_ >= 0) return notify_;
  notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0) return -1;
  // The holder's last close of its descriptor (its release, or its end), and the removal of the
  // name (a change of the link count).
  constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  if (::inotify_add_watch(notify_, path_.c_str(), events | IN_DONT_FOLLOW) < 0) close_fd(notify_);
  return notify_;
}

bool LockFileLook::changed() {
  alignas(inotify_event) char events[1024];
  while (notify_ >= 0 && ::read(notify_, events, sizeof events) > 0) {
  }
  FileIdentity there;
  return !identity_at(path_, there) || there != identity_;
}

bool LockFileLook::take_over(HeldLockFile& out) {
  if (fd_ < 0 || !writable_) return false;
  // Only under its lock is the file checked: still at its name, still ours. Another waiter that
  // took it first holds the lock now.
  if (lock_byte(fd_, F_OFD_SETLK, F_WRLCK, held_byte) != 0) return false;
  if (ours_from_here(fd_) && hold_as(out)) return true;
  static_cast<void>(lock_byte(fd_, F_OFD_SETLK, F_UNLCK, held_byte));
  return false;
}

bool LockFileLook::remove() const {
  // Removed under its lock, so two waiters that counted the same file out cannot remove a lock
  // made after it (the second finds another file at the name), and a file one of ours has taken
  // meanwhile stays. A shared lock does where this node may not write the file.
  if (fd_ >= 0 && lock_byte(fd_, F_OFD_SETLK, writable_ ? F_WRLCK : F_RDLCK, held_byte) != 0 &&
      !no_locks_here()) {
    return true;  // held now: looked at again
  }
  FileIdentity there;
  bool same = identity_at(path_, there) && there == identity_;
  bool removed = !same || ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  if (fd_ >= 0) static_cast<void>(lock_byte(fd_, F_OFD_SETLK, F_UNLCK, held_byte));
  return removed;
}

}  // namespace vel
