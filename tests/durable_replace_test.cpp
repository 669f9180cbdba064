// A replaced file survives a crash at any moment: the new file is flushed to the disk before it is
// renamed over the old one, and the directory after the rename. A crash cannot be had on demand,
// so the order of the calls is watched under strace, in velcfg's rewrite of VELCFG.DAT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The first line at or after `from` that holds every one of `parts`; npos when none does.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from,
                      const std::vector<std::string>& parts) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& part : parts) all = all && lines[i].find(part) != std::string::npos;
    if (all) return i;
  }
  return std::string::npos;
}

TEST(DurableReplaceTest, TheNewFileReachesTheDiskBeforeItsRenameAndTheDirectoryAfterIt) {
  std::optional<fs::path> strace = on_path("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const fs::path module = dir.path() / "module";
  fs::create_directories(module / "game");
  const fs::path velcfg = test::built_tool("velcfg");
  ASSERT_EQ(test::run_tool(velcfg, {"--host-dir", (module / "game").string()}, module).code, 0);
  const std::string before = test::read_file(module / "VELCFG.DAT");

  const fs::path trace = dir.path() / "trace";
  // The leak checker stops a traced program, so it is left out of this one run.
  auto no_leak_check = [] {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string with = options ? std::string(options) + ":detect_leaks=0" : "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", with.c_str(), 1);
  };
  test::ToolRun run = test::run_tool(
      *strace,
      {"-f", "-y", "-o", trace.string(), "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
       velcfg.string(), "--gate-cost", "100"},
      module, no_leak_check);
  // strace's own complaint that it may not trace (a container without ptrace).
  if (run.code != 0 && run.err.find("strace: ") != std::string::npos &&
      (run.err.find("ptrace") != std::string::npos ||
       run.err.find("PTRACE") != std::string::npos)) {
    GTEST_SKIP() << "strace may not trace here: " << run.err;
  }
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_NE(test::read_file(module / "VELCFG.DAT"), before) << "the gate cost was written";

  std::vector<std::string> lines;
  std::stringstream text(test::read_file(trace));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  const std::string all = test::read_file(trace);

  // The temporary file beside the record, "." + its name + six characters.
  const std::string temporary = "/.VELCFG.DAT.";
  std::size_t rename = find_line(lines, 0, {"rename", temporary, "VELCFG.DAT\"", "= 0"});
  ASSERT_NE(rename, std::string::npos) << "no rename of the new file over VELCFG.DAT in:\n" << all;
  std::size_t file_sync = find_line(lines, 0, {"sync(", temporary, "= 0"});
  EXPECT_LT(file_sync, rename) << "the new file is flushed before the rename:\n" << all;
  const std::string directory = "<" + fs::canonical(module).string() + ">";
  std::size_t directory_sync = find_line(lines, rename, {"fsync(", directory, "= 0"});
  EXPECT_NE(directory_sync, std::string::npos) << "the directory is flushed after it:\n" << all;
}

}  // namespace
}  // namespace vel
