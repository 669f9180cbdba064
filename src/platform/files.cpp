/*
 * Turns DOS-style names into Linux paths and works on them with plain system calls; each open
 * DosFile owns one descriptor. A name passes through dos_to_linux and resolve_path on its way to
 * the system, and a failure comes back through dos_error_from_errno as a thrown IoErrorStop.
 * replace_file and remove_stale_temporaries must agree on the name and directory of a temporary
 * file, so both derive them from the same helpers.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vel {

namespace fs = std::filesystem;

std::string dos_to_linux(std::string_view dos_name) {
  std::string_view rest = dos_name;
  // Only one ASCII letter before the colon is a drive. C:\GAME\A.DAT gives /GAME/A.DAT, and
  // C:A.DAT gives A.DAT, relative to the process's current directory.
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
  if (fs::exists(fs::symlink_status(exact, ec))) {
    found = name;
    return true;
  }
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return false;
  // Incremented with an error code: a directory that changes under us must not throw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::string candidate = it->path().filename().string();
    // If several entries differ only in case, the first one listed is taken, and directory order
    // is unspecified.
    if (candidate.size() == name.size() && ::strcasecmp(candidate.c_str(), name.c_str()) == 0) {
      found = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

fs::path resolve_path(std::string_view dos_name) {
  fs::path wanted(dos_to_linux(dos_name));
  std::error_code ec;
  if (wanted.empty() || fs::exists(fs::symlink_status(wanted, ec))) return wanted;

  fs::path built;
  bool absolute = wanted.is_absolute();
  if (absolute) built = "/";
  // Each component is looked up in the directory matched so far: for DATA\PLAYER.DAT with
  // data/Player.dat on disk, built becomes data, then data/Player.dat.
  for (const auto& part : wanted.relative_path()) {
    std::string component = part.string();
    if (component.empty() || component == "." || component == "..") {
      built /= component;
      continue;
    }
    std::string found;
    if (!find_component(built, component, found)) return wanted;
    built = built.empty() ? fs::path(found) : built / found;
  }
  return built;
}

fs::path NameCache::resolve(std::string_view dos_name) {
  auto kept = kept_.find(dos_name);
  if (kept != kept_.end()) {
    // A name kept in its own spelling is returned without a system call, whether or not the file
    // exists, so callers must still handle a failed open.
    if (!kept->second.other_case) return kept->second.path;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(kept->second.path, ec))) return kept->second.path;
  }
  fs::path found = resolve_path(dos_name);
  bool other_case = found.filename() != fs::path(dos_to_linux(dos_name)).filename();
  kept_.insert_or_assign(std::string(dos_name), Kept{found, other_case});
  return found;
}

bool file_exists(std::string_view dos_name) {
  if (dos_name.empty()) return false;
  struct stat st {};
  fs::path p = resolve_path(dos_name);
  if (::stat(p.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

bool delete_file(std::string_view dos_name) {
  fs::path p = resolve_path(dos_name);
  return ::unlink(p.c_str()) == 0 || errno == ENOENT;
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
  return text;
}

// Errors with no fixed DOS number take the caller's fallback, so EIO becomes 100 in a read and 101
// in a write.
int dos_error_from_errno(int err, int fallback) {
  switch (err) {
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

std::string dos_base_name(std::string_view dos_name) {
  std::string linux_name = dos_to_linux(dos_name);
  auto slash = linux_name.find_last_of('/');
  return slash == std::string::npos ? linux_name : linux_name.substr(slash + 1);
}

namespace {

[[noreturn]] void open_failed(std::string_view dos_name, int err) {
  // A missing directory on the way is "path not found", as DOS reports it.
  int code = dos_error_from_errno(err, dos_error::file_not_found);
  // ENOENT does not say which part of the path is missing, so the parent is checked. An empty
  // parent means the current directory and leaves the number at 2.
  if (err == ENOENT) {
    fs::path parent = resolve_path(dos_name).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) code = dos_error::path_not_found;
  }
  throw IoErrorStop{code, "open " + dos_base_name(dos_name)};
}

}  // namespace

DosFile DosFile::open(std::string_view dos_name, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::read:
      flags |= O_RDONLY;
      break;
    case Mode::read_write:
      flags |= O_RDWR;
      break;
    case Mode::append:
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  fs::path p = resolve_path(dos_name);
  struct stat st {};
  // Linux lets a directory be opened read-only and fails only at the read, so it is refused here,
  // with the same number a writing open would give.
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw IoErrorStop{dos_error::access_denied, "open " + dos_base_name(dos_name)};
  }
  int fd = ::open(p.c_str(), flags);
  if (fd < 0) open_failed(dos_name, errno);
  return DosFile(fd, dos_base_name(dos_name));
}

DosFile DosFile::create(std::string_view dos_name) {
  fs::path p = resolve_path(dos_name);
  int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) open_failed(dos_name, errno);
  return DosFile(fd, dos_base_name(dos_name));
}

bool DosFile::create_new(std::string_view dos_name, DosFile& out) {
  fs::path p = resolve_path(dos_name);
  // O_EXCL joins the test and the creation in one step, so of two processes racing for this path
  // only one gets true. A file that resolve_path found in another case also gives false.
  int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    open_failed(dos_name, errno);
  }
  out = DosFile(fd, dos_base_name(dos_name));
  return true;
}

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  // The source gives up the descriptor; otherwise both destructors would close it, and the second
  // could hit an unrelated file that had since been given the same number.
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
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

void DosFile::fail(const char* operation, int code) const {
  throw IoErrorStop{code, std::string(operation) + " " + name_};
}

std::uint64_t DosFile::size() {
  if (fd_ < 0) fail("seek", dos_error::file_not_open);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail("seek", dos_error_from_errno(errno, dos_error::read_error));
  return static_cast<std::uint64_t>(st.st_size);
}

void DosFile::seek(std::uint64_t offset) {
  if (fd_ < 0) fail("seek", dos_error::file_not_open);
  // lseek accepts an offset past the end: a read there comes up short with error 100, while a
  // write leaves a gap that reads as zeros.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail("seek", dos_error_from_errno(errno, dos_error::read_error));
  }
}

// Repeats short reads until the buffer is full or the file ends, so a count below the buffer's
// size means end of file: 100 bytes asked with 60 left returns 60.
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
  if (read_some(buffer) != buffer.size()) fail("read", dos_error::read_error);
}

void DosFile::write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) fail("write", dos_error::file_not_open);
  std::size_t done = 0;
  // One call may take only part of the data. On a filling disk the first part is written and the
  // next call reports ENOSPC, so a failed write can leave a partial record.
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", dos_error_from_errno(errno, dos_error::write_error));
    }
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
  // Cleared before the close so that a throw does not leave the destructor to close the number
  // again. On Linux the descriptor is gone even after EINTR, so there is no second try.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    fail("close", dos_error_from_errno(errno, dos_error::write_error));
  }
}

namespace {

// Reports failure by its result, not by a throw, so that replace_file can remove its temporary
// file first.
bool write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The directory refuses a new entry, though an existing file in it may still be writable.
bool no_new_file_allowed(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

// Truncates before writing, so a reader may meanwhile find the file empty or partial; replace_file
// comes here only where it cannot or must not rename.
void rewrite_in_place(std::string_view dos_name, std::string_view content) {
  DosFile file = DosFile::create(dos_name);
  file.write(content);
  file.close();
}

// The file a replacement renames over: a link stays a link, the file it points to is replaced.
fs::path replaced_file(const fs::path& p) {
  std::error_code ec;
  fs::path target = fs::canonical(p, ec);
  return ec ? p : target;
}

// The temporary file beside `target` is "." + its name + "." + six characters of mkstemp.
constexpr std::size_t temporary_suffix = 6;

std::string temporary_prefix(const fs::path& target) {
  // Appended piece by piece: GCC 12 warns falsely on "." + a temporary string.
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".";
  return hidden;
}

}  // namespace

void remove_stale_temporaries(std::string_view dos_name, fs::file_time_type before) {
  fs::path target = replaced_file(resolve_path(dos_name));
  std::string prefix = temporary_prefix(target);
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // For PLAYER.DAT the prefix has 12 characters, so only names of 18 match. A temporary of
    // PLAYER.DAT.BAK starts with the same prefix but has 22 and is left alone.
    if (name.size() != prefix.size() + temporary_suffix || !name.starts_with(prefix)) continue;
    std::error_code stamp_error;
    auto stamp = fs::last_write_time(entry.path(), stamp_error);
    if (!stamp_error && stamp < before && entry.is_regular_file(stamp_error)) {
      fs::remove(entry.path(), stamp_error);
    }
  }
}

void replace_file(std::string_view dos_name, std::string_view content) {
  fs::path p = resolve_path(dos_name);
  std::string place = dos_base_name(dos_name);
  struct stat st {};
  // stat follows links, so the type, mode and owner used below are those of the file a link points
  // to.
  bool existed = ::stat(p.c_str(), &st) == 0;
  // A device or pipe in the file's place (or a link to one) is written as it is.
  if (existed && !S_ISREG(st.st_mode)) return rewrite_in_place(dos_name, content);
  fs::path target = existed ? replaced_file(p) : p;
  // A file its writer may not change is not replaced behind its back: the rewrite fails as before.
  if (existed && ::access(target.c_str(), W_OK) != 0) return rewrite_in_place(dos_name, content);

  // The temporary file must lie in the target's own directory, because rename cannot move a file
  // between file systems.
  fs::path dir = target.parent_path();
  std::string hidden = temporary_prefix(target) + std::string(temporary_suffix, 'X');
  std::string pattern = (dir.empty() ? fs::path(".") : dir) / hidden;
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    if (no_new_file_allowed(errno)) return rewrite_in_place(dos_name, content);
    throw IoErrorStop{dos_error_from_errno(errno, dos_error::write_error), "open " + place};
  }
  mode_t mode = 0;
  // mkstemp gives mode 0600, so the wanted mode is worked out here and set later, after fchown,
  // which can clear the set-user-ID and set-group-ID bits.
  if (existed) {
    mode = st.st_mode & 07777;
    // Root gives the file back to its owner; failing that it stays root's, with the old mode.
    if (::geteuid() == 0) {
      int owned = ::fchown(fd, st.st_uid, st.st_gid);
      static_cast<void>(owned);
    }
  } else {
    // The umask call tells the old mask only while setting a new one, so it is set to 0 and put
    // back at once. A mask of 022 gives 0644, as create would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  const char* operation = "write";
  // The data is synced before the rename, so that after a crash the name does not lead to content
  // that never reached the disk. The chain stops at the first failure, and its errno is kept even
  // if close fails too.
  if (::fchmod(fd, mode) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(pattern.c_str(), target.c_str()) != 0) {
    err = errno;
    operation = "rename";
  }
  if (err != 0) {
    ::unlink(pattern.c_str());
    throw IoErrorStop{dos_error_from_errno(err, dos_error::write_error),
                      std::string(operation) + " " + place};
  }
}

std::vector<std::string> read_text_lines(std::string_view dos_name, std::size_t max_line) {
  DosFile file = DosFile::open(dos_name, DosFile::Mode::read);
  std::string content;
  std::uint8_t chunk[4096];
  for (;;) {
    std::size_t n = file.read_some(chunk);
    if (n == 0) break;
    content.append(reinterpret_cast<const char*>(chunk), n);
  }
  file.close();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline starts no extra line, so a file of A and LF gives one line and an empty file
  // gives none. Empty lines in between are kept.
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::string line = content.substr(start, end == std::string::npos ? end : end - start);
    // The CR goes before the cut, so it does not count towards max_line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_line) line.resize(max_line);
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace vel
