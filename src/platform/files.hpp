#pragma once
// The file layer: DOS names as the program builds them, turned into Linux paths, and file access
// whose every failure is the run time's I/O error stop (IoErrorStop with a DOS error number).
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

// Deletes the file if it exists. False only when a file is there and could not be deleted.
bool delete_file(std::string_view dos_name);

// The DOS error number for an errno value.
int dos_error_from_errno(int err, int fallback);

// "error 5, access denied": a DOS error number and what it means, for a sysop's message.
std::string dos_error_meaning(int code);

// The last component of a DOS name, for the place of an error ("read PLAYER.DAT").
std::string dos_base_name(std::string_view dos_name);

// An open file. Every operation either succeeds or throws IoErrorStop.
class DosFile {
 public:
  enum class Mode { read, read_write, append };

  // Opens an existing file (error 2 when it does not exist).
  static DosFile open(std::string_view dos_name, Mode mode);
  // Creates or truncates (the drop file is rewritten whole).
  static DosFile create(std::string_view dos_name);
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
// file: written to a temporary file beside it and renamed over it, keeping its mode. Where the
// directory allows no new file but the file itself is writable, it is rewritten in place.
void replace_file(std::string_view dos_name, std::string_view content);

// Removes the temporary files a replacement of that file left when its writer was killed, those
// last written before `before`; a younger one may be a rewrite still in progress.
void remove_stale_temporaries(std::string_view dos_name, std::filesystem::file_time_type before);

// Reads a whole text file and splits it into lines; a line may end in CR LF or LF (a trailing CR
// is dropped). A line longer than max_line keeps its first max_line characters.
std::vector<std::string> read_text_lines(std::string_view dos_name, std::size_t max_line);

}  // namespace vel
