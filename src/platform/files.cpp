/*
 * Gives file access by DOS names on a case-sensitive Linux file system. A name has its drive and
 * backslashes taken out and is looked up without regard to case; existing files are then opened
 * through open_regular, which lets only regular files by. DosFile and the functions taking DOS
 * names to read or replace content throw IoErrorStop with a DOS error number and a place, while
 * read_regular and replace_path hand back a result for the caller to word. New content is written
 * to a temporary file beside the target and renamed over it, with a rewrite in place as the
 * fallback.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace vel {

namespace fs = std::filesystem;

// "C:\DATA\X.DAT" becomes "/DATA/X.DAT", an absolute path, while "C:X.DAT" becomes the relative
// "X.DAT". Letter case is left alone; resolve_path deals with that.
std::string dos_to_linux(std::string_view dos_name) {
  std::string_view rest = dos_name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }
  std::string out(rest);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

namespace {

// Finds one component in a directory, exactly or ignoring case.
bool find_component(const fs::path& dir, const std::string& name, std::string& found) {
  std::error_code ec;
  fs::path exact = dir.empty() ? fs::path(name) : dir / name;
  // symlink_status does not follow a link, so a dangling one counts as found and the later open
  // decides about it. The exact name wins over any other spelling and saves reading the directory.
  if (fs::exists(fs::symlink_status(exact, ec))) {
    found = name;
    return true;
  }
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  // A directory that cannot be read counts as not holding the name.
  if (ec) return false;
  // Incremented with an error code: a directory that changes under us must not throw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::string candidate = it->path().filename().string();
    // Of several names that differ only in case, the first the directory happens to list is taken.
    if (candidate.size() == name.size() && ::strcasecmp(candidate.c_str(), name.c_str()) == 0) {
      found = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

// Walks the path one component at a time, matching each in the directory resolved so far:
// "data/player.dat" can come out as "DATA/PLAYER.DAT". The result need not exist.
fs::path resolve_path(std::string_view dos_name) {
  fs::path wanted(dos_to_linux(dos_name));
  std::error_code ec;
  // The usual case, a name already spelled right, costs one look at the disk and no directory
  // reading.
  if (wanted.empty() || fs::exists(fs::symlink_status(wanted, ec))) return wanted;

  fs::path built;
  bool absolute = wanted.is_absolute();
  if (absolute) built = "/";
  for (const auto& part : wanted.relative_path()) {
    std::string component = part.string();
    // These are steps in a path, not names to look up. An empty component comes from a trailing
    // slash and is kept as one.
    if (component.empty() || component == "." || component == "..") {
      built /= component;
      continue;
    }
    std::string found;
    // With one component missing, the whole name comes back as it was asked for, not half
    // resolved.
    if (!find_component(built, component, found)) return wanted;
    built = built.empty() ? fs::path(found) : built / found;
  }
  return built;
}

fs::path NameCache::resolve(std::string_view dos_name) {
  auto kept = kept_.find(dos_name);
  if (kept != kept_.end()) {
    // A name whose last component kept its spelling is returned without touching the disk. One
    // found in another case is checked first, as that file may be gone by now; if so, the name is
    // resolved again and the entry replaced.
    if (!kept->second.other_case) return kept->second.path;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(kept->second.path, ec))) return kept->second.path;
  }
  fs::path found = resolve_path(dos_name);
  bool other_case = found.filename() != fs::path(dos_to_linux(dos_name)).filename();
  kept_.insert_or_assign(std::string(dos_name), Kept{found, other_case});
  return found;
}

// Follows links, so a dangling link does not exist here but a link to a file does. Devices and
// FIFOs count as files; only directories are left out.
bool file_exists(std::string_view dos_name) {
  if (dos_name.empty()) return false;
  struct stat st {};
  fs::path p = resolve_path(dos_name);
  if (::stat(p.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

std::string dos_error_meaning(int code) {
  struct Meaning {
    int code;
    const char* text;
  };
  static constexpr Meaning meanings[] = {
      {dos_error::file_not_found, "file not found"},
      {dos_error::path_not_found, "path not found"},
      {dos_error::too_many_open_files, "too many open files"},
      {dos_error::access_denied, "access denied"},
      {dos_error::read_error, "read error or a short file"},
      {dos_error::write_error, "write error or disk full"},
      {dos_error::file_not_open, "file not open"},
  };
  std::string text = "error " + std::to_string(code);
  for (const auto& m : meanings) {
    if (m.code == code) return text + ", " + m.text;
  }
  // A code outside the table still gives its number, as "error 217".
  return text;
}

// The fallback comes from the caller because the same errno means different things by operation:
// EIO becomes a read error from read_some and a write error from write.
int dos_error_from_errno(int err, int fallback) {
  switch (err) {
    // Also what a missing directory on the way gives; open_failed tells the two apart.
    case ENOENT:
      return dos_error::file_not_found;
    case ENOTDIR:
      return dos_error::path_not_found;
    case EMFILE:
    case ENFILE:
      return dos_error::too_many_open_files;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return dos_error::access_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos_error::write_error;
    case EBADF:
      return dos_error::file_not_open;
    default:
      return fallback;
  }
}

// The name used in error places: "C:\GAME\PLAYER.DAT" gives "PLAYER.DAT".
std::string dos_base_name(std::string_view dos_name) {
  std::string linux_name = dos_to_linux(dos_name);
  auto slash = linux_name.find_last_of('/');
  return slash == std::string::npos ? linux_name : linux_name.substr(slash + 1);
}

std::string file_kind_text(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a FIFO";
    case S_IFDIR:
      return "a directory";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// Returns a blocking descriptor that the caller must close, or -1. On -1 a kind other than 0 says
// what stood at the name instead of a regular file; only with kind 0 does errno hold the reason,
// so callers test kind first.
int open_regular(const fs::path& path, int flags, mode_t& kind) {
  kind = 0;
  // Non-blocking, so that a FIFO or a device at the name cannot hold the open up. A lease on the
  // file (its owner's file server, say) refuses such an open while the kernel breaks it, which
  // takes at most the system's lease-break time (45 s unless set otherwise): asked again until
  // then.
  constexpr int lease_polls = 6000;
  int fd = -1;
  for (int poll = 0;; ++poll) {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // 6000 pauses of 10 ms are 60 s, longer than the default lease break. After the last try the
    // loop leaves with errno still EWOULDBLOCK.
    if (fd >= 0 || errno != EWOULDBLOCK || poll == lease_polls) break;
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  if (fd < 0) {
    // A link at a name opened without following it.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      // ELOOP also comes from links that go round in the directories above, so lstat must confirm
      // that the name itself is a link.
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) kind = S_IFLNK;
      // lstat may have changed it.
      errno = ELOOP;
    }
    return -1;
  }
  // Asked of the descriptor, not the path, so the answer is about the file really opened even if
  // the name has been given to another since.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, which the caller reads.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    kind = st.st_mode & S_IFMT;
    return -1;
  }
  // Non-blocking mode was for the open alone; the reads and writes that follow expect an ordinary
  // descriptor.
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// With prefix_only a longer file is cut to its first `limit` bytes and counts as read; without it
// a longer file is too_large and no bytes are returned. With follow_link false, a link at the name
// is reported as not_regular.
BoundedRead read_regular(const fs::path& path, std::size_t limit, bool prefix_only,
                         bool follow_link) {
  BoundedRead result;
  int fd = open_regular(path, O_RDONLY | (follow_link ? 0 : O_NOFOLLOW), result.kind);
  if (fd < 0) {
    if (result.kind != 0) {
      result.status = BoundedRead::Status::not_regular;
    } else {
      result.err = errno;
      result.status = errno == ENOENT ? BoundedRead::Status::missing : BoundedRead::Status::failed;
    }
    return result;
  }
  struct stat st {};
  // Refuses by size before reading anything. Should this fstat fail, the loop below still keeps to
  // the limit.
  if (::fstat(fd, &st) == 0 && !prefix_only && static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    result.size = static_cast<std::uint64_t>(st.st_size);
    result.status = BoundedRead::Status::too_large;
    return result;
  }
  // One byte past the bound tells a file that grew since the fstat. Read a piece at a time, so
  // that a small file costs only its size whatever the bound.
  std::size_t wanted = prefix_only ? limit : limit + 1;
  char piece[4096];
  while (result.bytes.size() < wanted) {
    // With a limit of 4096 the loop wants 4097 bytes and asks for 4096, then 1. Getting that last
    // byte proves the file too large.
    std::size_t ask = std::min(sizeof piece, wanted - result.bytes.size());
    ssize_t n = ::read(fd, piece, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.err = errno;
      ::close(fd);
      // A part of a file must not be taken for the whole.
      result.bytes.clear();
      result.status = BoundedRead::Status::failed;
      return result;
    }
    if (n == 0) break;
    result.bytes.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (result.bytes.size() > limit) {
    // This is limit + 1, the amount read before stopping, not the full size of the file.
    result.size = result.bytes.size();
    result.bytes.clear();
    result.status = BoundedRead::Status::too_large;
    return result;
  }
  result.status = BoundedRead::Status::read;
  return result;
}

std::string bounded_read_problem(const fs::path& path, const BoundedRead& read) {
  switch (read.status) {
    case BoundedRead::Status::read:
      return path.string() + " was read";
    case BoundedRead::Status::not_regular:
      return path.string() + " is " + file_kind_text(read.kind) + ", not a regular file";
    case BoundedRead::Status::too_large:
      return path.string() + " is too large to be what it should be";
    // Both have errno in err, so the system's own text serves for them.
    case BoundedRead::Status::missing:
    case BoundedRead::Status::failed:
      break;
  }
  return path.string() + ": " + std::strerror(read.err);
}

namespace {

// Takes errno as an argument because the path lookups below may change it.
[[noreturn]] void open_failed(std::string_view dos_name, int err) {
  // A missing directory on the way is "path not found", as DOS reports it.
  int code = dos_error_from_errno(err, dos_error::file_not_found);
  if (err == ENOENT) {
    // "NOSUCH\A.DAT" without that directory gives path_not_found. A bare "A.DAT" has no parent to
    // test and stays file_not_found.
    fs::path parent = resolve_path(dos_name).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) code = dos_error::path_not_found;
  }
  // A FIFO without a reader, opened to write.
  if (err == ENXIO) code = dos_error::access_denied;
  throw IoErrorStop{code, "open " + dos_base_name(dos_name)};
}

// Opens a regular file at a DOS name; anything else there is error 5.
int open_dos_regular(std::string_view dos_name, int flags) {
  fs::path p = resolve_path(dos_name);
  mode_t kind = 0;
  int fd = open_regular(p, flags, kind);
  if (fd >= 0) return fd;
  // Tested before errno, which gives no reason when the open worked and only the kind was wrong.
  if (kind != 0) throw IoErrorStop{dos_error::access_denied, "open " + dos_base_name(dos_name)};
  open_failed(dos_name, errno);
}

}  // namespace

// No mode creates a file: a missing one is an error stop, and create_new is the way to make one.
// Only Mode::read follows a link at the name.
DosFile DosFile::open(std::string_view dos_name, Mode mode) {
  int flags = 0;
  switch (mode) {
    case Mode::read:
      flags = O_RDONLY;
      break;
    case Mode::read_to_replace:
      // Refuses a link already on reading, as replace_path would refuse it on writing.
      flags = O_RDONLY | O_NOFOLLOW;
      break;
    case Mode::read_write:
      flags = O_RDWR | O_NOFOLLOW;
      break;
    case Mode::append:
      // O_APPEND puts each write at the end as it is at that moment, even if another process has
      // added to the file meanwhile.
      flags = O_WRONLY | O_APPEND | O_NOFOLLOW;
      break;
  }
  return DosFile(open_dos_regular(dos_name, flags), dos_base_name(dos_name));
}

DosFile DosFile::rewrite(std::string_view dos_name) {
  // Emptied only once it is known to be a regular file of its own name: O_TRUNC would not wait.
  DosFile file(open_dos_regular(dos_name, O_WRONLY | O_NOFOLLOW), dos_base_name(dos_name));
  // If this fails, fail throws and the destructor of `file` closes the descriptor.
  if (::ftruncate(file.fd_, 0) != 0) {
    file.fail("write", dos_error_from_errno(errno, dos_error::write_error));
  }
  return file;
}

// Returns false, with `out` untouched, when anything already has the name, a dangling link
// included. Other failures throw.
bool DosFile::create_new(std::string_view dos_name, DosFile& out) {
  fs::path p = resolve_path(dos_name);
  // O_EXCL makes the test and the creation one step, so of two processes trying at once only one
  // gets true.
  int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    open_failed(dos_name, errno);
  }
  // The move assignment closes whatever file `out` held before.
  out = DosFile(fd, dos_base_name(dos_name));
  return true;
}

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  // -1 marks a file not open. Without it both objects would close the same number, which may
  // belong to another file by then.
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  // Moving an object to itself would otherwise close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

DosFile::~DosFile() {
  // Only reached on an unwinding stop; the stop itself has been reported already.
  if (fd_ >= 0) ::close(fd_);
}

// Always throws, so the code after a call to it is never reached. The place reads like "read
// PLAYER.DAT".
void DosFile::fail(const char* operation, int code) const {
  throw IoErrorStop{code, std::string(operation) + " " + name_};
}

std::uint64_t DosFile::size() {
  // Reported as a seek, like a failure in seek itself.
  if (fd_ < 0) fail("seek", dos_error::file_not_open);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail("seek", dos_error_from_errno(errno, dos_error::read_error));
  return static_cast<std::uint64_t>(st.st_size);
}

void DosFile::seek(std::uint64_t offset) {
  if (fd_ < 0) fail("seek", dos_error::file_not_open);
  // Going past the end is no error; a later write there leaves a gap that reads as zeros.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail("seek", dos_error_from_errno(errno, dos_error::read_error));
  }
}

// Keeps reading until the buffer is full, so a count below its size means the end of the file, not
// just a short read by the system.
std::size_t DosFile::read_some(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) fail("read", dos_error::file_not_open);
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", dos_error_from_errno(errno, dos_error::read_error));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void DosFile::read(std::span<std::uint8_t> buffer) {
  // For fixed-size records: an end of file inside the buffer is an error. read_some serves callers
  // that can use less.
  if (read_some(buffer) != buffer.size()) fail("read", dos_error::read_error);
}

void DosFile::write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) fail("write", dos_error::file_not_open);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", dos_error_from_errno(errno, dos_error::write_error));
    }
    // Without this a write that takes nothing would loop for ever.
    if (n == 0) fail("write", dos_error::write_error);
    done += static_cast<std::size_t>(n);
  }
}

void DosFile::write(std::string_view text) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()));
}

void DosFile::close() {
  if (fd_ < 0) fail("close", dos_error::file_not_open);
  int fd = fd_;
  // Cleared before closing, so that the destructor does not close the number again when fail
  // throws. A second close() is then file_not_open.
  fd_ = -1;
  // Linux has released the descriptor even when close reports EINTR, so that counts as closed.
  // Other errors matter: a delayed write may fail only here.
  if (::close(fd) != 0 && errno != EINTR) {
    fail("close", dos_error_from_errno(errno, dos_error::write_error));
  }
}

namespace {

bool write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno; callers put in EIO when they find it 0.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The directory refuses a new entry, though an existing file in it may still be writable.
bool no_new_file_allowed(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

// The same file emptied and written again from its start, for a directory that takes no new file.
ReplaceResult rewrite_in_place(const fs::path& path, std::string_view content) {
  ReplaceResult result;
  int fd = open_regular(path, O_WRONLY | O_NOFOLLOW, result.refused_kind);
  // Only refused_kind is set for a link or a device; err stays 0, so callers must look at both.
  if (result.refused_kind != 0) return result;
  if (fd < 0) {
    result.err = errno;
    result.operation = "open";
    return result;
  }
  // Emptied first, or shorter new content would leave the old tail behind it. A crash from here to
  // the end of fsync can lose the content, so this way is kept for when no temporary file can be
  // used.
  if (::ftruncate(fd, 0) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) {
    result.err = errno != 0 ? errno : EIO;
    result.operation = "write";
  }
  // The first error is the one kept; close adds its own only when all before it went well.
  if (::close(fd) != 0 && result.err == 0) {
    result.err = errno;
    result.operation = "write";
  }
  return result;
}

// The temporary file beside `target` is "." + its name + "." + six characters of mkstemp.
constexpr std::size_t temporary_suffix = 6;

// "PLAYER.DAT" gives ".PLAYER.DAT.", and mkstemp's six characters complete the name.
// remove_stale_temporaries finds leftovers by this same form, so the two must change together.
std::string temporary_prefix(const fs::path& target) {
  // Appended piece by piece: GCC 12 warns falsely on "." + a temporary string.
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".";
  return hidden;
}

fs::path directory_of(const fs::path& path) {
  // A bare file name has an empty parent, which cannot be opened or listed as a directory.
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// The rename itself made lasting; a directory that cannot be opened or flushed is not an error
// of the file, which is whole either way.
void flush_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

}  // namespace

// Clears what a run that ended between creating and renaming left behind. Only files last written
// before `before` go, so a later one, perhaps still being written, stays.
void remove_stale_temporaries(std::string_view dos_name, fs::file_time_type before) {
  fs::path target = resolve_path(dos_name);
  std::string prefix = temporary_prefix(target);
  fs::path dir = directory_of(target);
  std::error_code ec;
  // An unreadable directory gives an empty loop, and nothing is removed.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // For "A.DAT" the prefix has 7 characters and a match exactly 13. The exact length spares the
    // temporaries of "A.DAT.BAK", which start with the same prefix.
    if (name.size() != prefix.size() + temporary_suffix || !name.starts_with(prefix)) continue;
    std::error_code stamp_error;
    auto stamp = fs::last_write_time(entry.path(), stamp_error);
    if (!stamp_error && stamp < before && entry.is_regular_file(stamp_error)) {
      fs::remove(entry.path(), stamp_error);
    }
  }
}

// Success is refused_kind 0 and err 0. Otherwise refused_kind names what stood there, or err and
// operation tell which step failed. Until the rename the old file is untouched, except when the
// work is passed to rewrite_in_place.
ReplaceResult replace_path(const fs::path& path, std::string_view content, bool in_place_allowed) {
  ReplaceResult result;
  struct stat st {};
  bool existed = ::lstat(path.c_str(), &st) == 0;
  // Nothing is written through a link, nor over a FIFO, a device or a directory.
  if (existed && !S_ISREG(st.st_mode)) {
    result.refused_kind = st.st_mode & S_IFMT;
    return result;
  }
  // A file its writer may not change is not replaced behind its back: the rewrite fails as before.
  if (existed && ::access(path.c_str(), W_OK) != 0) {
    // Replacing needs write permission on the directory only, so without this test the file's own
    // read-only mode would be passed by.
    if (in_place_allowed) return rewrite_in_place(path, content);
    result.err = errno;
    result.operation = "open";
    return result;
  }

  // Made in the target's own directory because rename cannot cross file systems.
  std::string pattern = directory_of(path) / (temporary_prefix(path) + "XXXXXX");
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    // Only a refusal by the directory leads to the rewrite. A full disk, for one, is reported with
    // the old file still whole.
    if (existed && in_place_allowed && no_new_file_allowed(errno)) {
      return rewrite_in_place(path, content);
    }
    result.err = errno;
    result.operation = "create";
    return result;
  }
  mode_t mode = 0;
  if (existed) {
    mode = st.st_mode & 07777;
    // Root gives the file back to its owner; failing that it stays root's, with the old mode.
    if (::geteuid() == 0) {
      // Done before the fchmod below, since a change of owner can clear the set-id bits of the
      // mode.
      int owned = ::fchown(fd, st.st_uid, st.st_gid);
      static_cast<void>(owned);
    }
  } else {
    // The mask can only be read by setting it, so it is put back at once. With 022 a new file gets
    // 0644, where mkstemp alone would leave 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  result.operation = "write";
  // Flushed before the rename: a crash after it must find the new content, not an empty file.
  if (::fchmod(fd, mode) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) {
    result.err = errno != 0 ? errno : EIO;
  }
  if (::close(fd) != 0 && result.err == 0) result.err = errno;
  // The rename swaps the name in one step: a reader opens either the old file or the new one, each
  // whole.
  if (result.err == 0 && ::rename(pattern.c_str(), path.c_str()) != 0) {
    result.err = errno;
    result.operation = "rename";
  }
  // Whichever step failed, the temporary file goes and the first error is returned.
  if (result.err != 0) {
    ::unlink(pattern.c_str());
    return result;
  }
  flush_directory(directory_of(path));
  result.operation.clear();
  return result;
}

void replace_file(std::string_view dos_name, std::string_view content) {
  // The rewrite in place is allowed here, so a file in a read-only directory can still be saved if
  // it is itself writable.
  ReplaceResult result = replace_path(resolve_path(dos_name), content, true);
  std::string place = dos_base_name(dos_name);
  if (result.refused_kind != 0) throw IoErrorStop{dos_error::access_denied, "open " + place};
  if (result.err != 0) {
    // The temporary file is no concern of the one who asked: failing to create it is told as
    // failing to open the target.
    std::string operation = result.operation == "create" ? "open" : result.operation;
    throw IoErrorStop{dos_error_from_errno(result.err, dos_error::write_error),
                      operation + " " + place};
  }
}

std::string replace_problem(const fs::path& path, const ReplaceResult& result) {
  if (result.refused_kind != 0) {
    return "cannot replace " + path.string() + ": it is " + file_kind_text(result.refused_kind) +
           ", not a regular file, and is left as it is";
  }
  // An empty text means there was no problem.
  if (result.err == 0) return "";
  std::string reason = std::strerror(result.err);
  if (result.operation == "create") {
    return "cannot create a file in " + directory_of(path).string() + ": " + reason;
  }
  if (result.operation == "rename") return "cannot replace " + path.string() + ": " + reason;
  if (result.operation == "open") return "cannot write " + path.string() + ": " + reason;
  return "cannot write a file beside " + path.string() + ": " + reason;
}

// Lines come back without their ends. "A\r\nB\n" gives "A" and "B" with no empty third line, blank
// lines between others are kept, and an empty file gives no lines. A file above max_size is thrown
// as FileTooLarge, never cut.
std::vector<std::string> read_text_lines(std::string_view dos_name, std::size_t max_line,
                                         std::size_t max_size) {
  DosFile file = DosFile::open(dos_name, DosFile::Mode::read_to_replace);
  if (file.size() > max_size) {
    FileTooLarge too_large;
    too_large.code = dos_error::read_error;
    too_large.place = "read " + dos_base_name(dos_name);
    too_large.limit = max_size;
    throw too_large;
  }
  // One byte past the bound tells a file that grew since.
  std::string content(max_size + 1, '\0');
  std::size_t n =
      file.read_some(std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size()));
  // Closed here rather than by the destructor, which would drop an error.
  file.close();
  if (n > max_size) {
    FileTooLarge too_large;
    too_large.code = dos_error::read_error;
    too_large.place = "read " + dos_base_name(dos_name);
    too_large.limit = max_size;
    throw too_large;
  }
  content.resize(n);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    // Without a final newline, npos as the length takes all that is left.
    std::string line = content.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The rest of an overlong line is dropped, not carried into the next. The carriage return is
    // already off, so it does not count towards max_line.
    if (line.size() > max_line) line.resize(max_line);
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace vel
