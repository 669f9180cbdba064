// The packaged tmpfiles.d entry, as systemd-tmpfiles makes it at boot and the package's postinst
// at install: /run/velmarro, group games, writable by the group, sticky so that no member removes
// another's socket, new sockets in it keeping the group.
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

class TmpfilesEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = test::find_on_path("systemd-tmpfiles");
    if (!found) GTEST_SKIP() << "systemd-tmpfiles is not installed";
    tool = *found;
    games = ::getgrnam("games");
    if (!games) GTEST_SKIP() << "no group games here";
    // A root of its own, with this machine's users and groups to resolve the entry's names.
    fs::create_directories(root / "etc");
    fs::copy_file("/etc/group", root / "etc/group");
    fs::copy_file("/etc/passwd", root / "etc/passwd");
  }

  // /run/velmarro below the root is the directory the entry names, and nothing else.
  void expect_made() {
    struct stat st {};
    ASSERT_EQ(::lstat((root / "run/velmarro").c_str(), &st), 0) << "no /run/velmarro";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 03770u);
    EXPECT_EQ(st.st_gid, games->gr_gid);
    EXPECT_EQ(st.st_uid, 0u);
  }

  test::TempDir dir;
  fs::path root = dir.path() / "root";
  fs::path entry = fs::path(VELMARRO_SOURCE_DIR) / "packaging/velmarro.tmpfiles";
  std::string tool;
  group* games = nullptr;
};

TEST_F(TmpfilesEntryTest, MakesTheSocketDirectoryForTheGroup) {
  auto run =
      test::run_tool(tool, {"--root=" + root.string(), "--create", entry.string()}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  expect_made();
}

// dpkg runs postinst with "configure" on install and upgrade, and DPKG_ROOT names the root it
// installs into; the entry is in place by then, where the package puts it.
TEST_F(TmpfilesEntryTest, ThePostinstMakesItAtInstall) {
  fs::create_directories(root / "usr/lib/tmpfiles.d");
  fs::copy_file(entry, root / "usr/lib/tmpfiles.d/velmarro.conf");
  const fs::path postinst = fs::path(VELMARRO_SOURCE_DIR) / "packaging/postinst";
  struct stat st {};
  ASSERT_EQ(::stat(postinst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "dpkg runs the script itself";
  const std::string dpkg_root = root.string();
  auto run = test::run_tool(postinst, {"configure", ""}, dir.path(),
                            [&dpkg_root] { ::setenv("DPKG_ROOT", dpkg_root.c_str(), 1); });
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expect_made();
}

// On removal nothing is made, and a run with no systemd-tmpfiles on the PATH still succeeds
// (the install goes on) without making anything.
TEST_F(TmpfilesEntryTest, ThePostinstMakesNothingWhenNotConfiguring) {
  fs::create_directories(root / "usr/lib/tmpfiles.d");
  fs::copy_file(entry, root / "usr/lib/tmpfiles.d/velmarro.conf");
  const fs::path postinst = fs::path(VELMARRO_SOURCE_DIR) / "packaging/postinst";
  const std::string dpkg_root = root.string();
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  for (const Case& c : {Case{{"triggered", "x"}, "/usr/bin:/bin"},
                        Case{{"configure", ""}, (dir.path() / "empty").string()}}) {
    SCOPED_TRACE(c.args[0] + " with PATH=" + c.path);
    fs::create_directories(dir.path() / "empty");
    auto run = test::run_tool("/bin/sh", {postinst.string(), c.args[0], c.args[1]}, dir.path(),
                              [&dpkg_root, &c] {
                                ::setenv("DPKG_ROOT", dpkg_root.c_str(), 1);
                                ::setenv("PATH", c.path.c_str(), 1);
                              });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(fs::exists(root / "run/velmarro"));
  }
}

}  // namespace
}  // namespace vel
