/*
 * Makes a uniquely named directory and moves the process into it; destruction moves back and
 * deletes the tree. The free functions write and read whole files in binary, so bytes pass
 * unchanged. The current directory belongs to the whole process, so nested instances must end in
 * reverse order.
 */
#pragma once
// A fresh directory for one test, made the current directory while the test runs (the module
// opens its own files by bare name).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vel::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmarro-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    char* made = ::mkdtemp(buffer.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    // The error code keeps both calls from throwing on a filesystem error, which in a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::string s = read_file(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace vel::test
