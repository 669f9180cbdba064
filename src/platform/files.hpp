#pragma once
// The file layer: DOS names as the program builds them, turned into Linux paths, and file access
// whose every failure is the run time's I/O error stop (IoErrorStop with a DOS error number).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_chain.hpp"

namespace vel {

namespace dos_error {
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int too_many_open_files = 4;
inline constexpr int access_denied = 5;
inline constexpr int read_error = 100;
inline constexpr int write_error = 101;
inline constexpr int file_not_open = 103;
}  // namespace dos_error

// Backslashes become path separators and a leading drive letter ("C:") is dropped.
std::string dos_to_linux(std::string_view dos_name);

// The path to use for a DOS name: an existing file whose name differs only in case is found;
// otherwise the name as spelled (so a new file is created exactly so).
std::filesystem::path resolve_path(std::string_view dos_name);

// Names looked up for one run, so that a name which does not exist (a free lock file) costs no
// directory scan on every use: each name is looked up once, and again only when the spelling found
// for it in another case has gone.
class NameCache {
 public:
  std::filesystem::path resolve(std::string_view dos_name);

 private:
  struct Kept {
    std::filesystem::path path;
    bool other_case = false;  // the last component was found spelled otherwise
  };
  std::map<std::string, Kept, std::less<>> kept_;
};

// True for an existing entry that is not a directory. Never fails.
bool file_exists(std::string_view dos_name);

// The DOS error number for an errno value.
int dos_error_from_errno(int err, int fallback);

// "error 5, access denied": a DOS error number and what it means, for a sysop's message.
std::string dos_error_meaning(int code);

// The last component of a DOS name, for the place of an error ("read PLAYER.DAT").
std::string dos_base_name(std::string_view dos_name);

// "a symbolic link", "a FIFO", "a directory"...: what stands at a name, from its st_mode.
std::string file_kind_text(mode_t mode);

// Opens a path only when a regular file is there, without blocking on a FIFO or a device in its
// place; the descriptor is blocking again when returned. `flags` are open(2)'s access flags and
// O_NOFOLLOW. -1 with errno set when the open fails; -1 with `kind` set to the S_IFMT of what
// stands there when it is not a regular file (kind is 0 otherwise).
int open_regular(const std::filesystem::path& path, int flags, mode_t& kind);

// A file read whole, but never past a bound: what is found at the path, and its bytes.
struct BoundedRead {
  enum class Status { read, missing, not_regular, too_large, failed };
  Status status = Status::failed;
  std::string bytes;
  int err = 0;             // failed, missing: the errno
  mode_t kind = 0;         // not_regular: the S_IFMT of what stands there
  std::uint64_t size = 0;  // too_large: the size the file claims
};
// Reads at most `limit` bytes of a regular file; a longer file is too_large unless `prefix_only`,
// which takes its first `limit` bytes. A link is followed unless `follow_link` is false.
BoundedRead read_regular(const std::filesystem::path& path, std::size_t limit,
                         bool prefix_only = false, bool follow_link = true);

// One sysop's line for a read that did not give the file: "/x/VELCFG.DAT is a FIFO, not a
// regular file", "... is larger than 164 bytes", "...: No such file or directory".
std::string bounded_read_problem(const std::filesystem::path& path, const BoundedRead& read);

// A file too large for its format: the read error stop, with the bound for the sysop's message.
struct FileTooLarge : IoErrorStop {
  std::uint64_t limit = 0;
};

// An open file. Every operation either succeeds or throws IoErrorStop. Only a regular file is
// opened: anything else at the name (a FIFO, a device, a directory) is error 5, and a file that is
// written is never reached through a symbolic link (error 5 too).
class DosFile {
 public:
  // read_to_replace: read now and replaced later, so a link in its place is refused at once.
  enum class Mode { read, read_to_replace, read_write, append };

  // Opens an existing file (error 2 when it does not exist).
  static DosFile open(std::string_view dos_name, Mode mode);
  // Opens an existing file and empties it, to be written again from its start.
  static DosFile rewrite(std::string_view dos_name);
  // Creates only when no file exists yet; false (and no file opened) when one does.
  static bool create_new(std::string_view dos_name, DosFile& out);

  DosFile() = default;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile();

  std::uint64_t size();
  void seek(std::uint64_t offset);
  // Reads exactly buffer.size() bytes: a short read is error 100.
  void read(std::span<std::uint8_t> buffer);
  // Reads at most buffer.size() bytes; returns how many.
  std::size_t read_some(std::span<std::uint8_t> buffer);
  void write(std::span<const std::uint8_t> data);
  void write(std::string_view text);
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  DosFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[noreturn]] void fail(const char* operation, int code) const;
  int fd_ = -1;
  std::string name_;
};

// Replaces a whole file so that a reader finds the old content or the new, never a torn or empty
// file: written to a temporary file beside it, flushed to the disk, renamed over it (keeping its
// mode) and the directory flushed. Where the directory allows no new file but the file itself is
// writable, it is rewritten in place, if `in_place_allowed`. A link or anything but a regular file
// at the name is refused: nothing is written through it or over it.
struct ReplaceResult {
  int err = 0;              // 0 when replaced
  std::string operation;    // what failed: "open", "create", "write", "rename"
  mode_t refused_kind = 0;  // the S_IFMT of what stands at the name, when refused for it
  bool ok() const { return err == 0 && refused_kind == 0; }
};
ReplaceResult replace_path(const std::filesystem::path& path, std::string_view content,
                           bool in_place_allowed);
// The same for a DOS name; a failure is the I/O error stop (5 for a link or a non-regular file).
void replace_file(std::string_view dos_name, std::string_view content);
// "cannot replace /x/VELCFG.DAT: it is a symbolic link" and the like, for a sysop's message.
std::string replace_problem(const std::filesystem::path& path, const ReplaceResult& result);

// Removes the temporary files a replacement of that file left when its writer was killed, those
// last written before `before`; a younger one may be a rewrite still in progress.
void remove_stale_temporaries(std::string_view dos_name, std::filesystem::file_time_type before);

// Reads a whole text file that is replaced later (a link in its place is error 5) and splits it
// into lines; a line may end in CR LF or LF (a trailing CR is dropped). A line longer than
// max_line keeps its first max_line characters. A file longer than max_size is FileTooLarge.
std::vector<std::string> read_text_lines(std::string_view dos_name, std::size_t max_line,
                                         std::size_t max_size);

}  // namespace vel
