// The packaged tmpfiles.d entry, as systemd-tmpfiles makes it at boot: /run/velmarro, group games,
// writable by the group, new sockets in it keeping the group.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/programs.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

TEST(TmpfilesEntryTest, MakesTheSocketDirectoryForTheGroup) {
  auto tool = test::find_on_path("systemd-tmpfiles");
  if (!tool) GTEST_SKIP() << "systemd-tmpfiles is not installed";
  group* games = ::getgrnam("games");
  if (!games) GTEST_SKIP() << "no group games here";
  test::TempDir dir;
  // A root of its own, with this machine's users and groups to resolve the entry's names.
  fs::create_directories(dir.path() / "root/etc");
  fs::copy_file("/etc/group", dir.path() / "root/etc/group");
  fs::copy_file("/etc/passwd", dir.path() / "root/etc/passwd");
  const fs::path entry = fs::path(VELMARRO_SOURCE_DIR) / "packaging/velmarro.tmpfiles";
  auto run = test::run_tool(
      *tool, {"--root=" + (dir.path() / "root").string(), "--create", entry.string()}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "root/run/velmarro").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, games->gr_gid);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace vel
