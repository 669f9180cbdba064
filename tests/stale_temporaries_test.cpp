// A node killed while it replaced its drop file leaves the hidden temporary file beside it
// (".INFO.<node>." and six characters). The next start of that node removes what of its own is
// older than the start, and never touches another node's.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/node_files.hpp"
#include "support/process.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StaleTemporariesTest, ANodesStartRemovesItsOwnLeftoverRewritesOnly) {
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  test::write_node_files(module, game);
  auto now = fs::file_time_type::clock::now();
  struct Leftover {
    const char* name;
    fs::file_time_type::duration age;
    bool removed;
  };
  const Leftover leftovers[] = {
      {".INFO.1.ab12CD", 1h, true},    // a killed rewrite of node 1's drop file
      {".INFO.1.q9Z0x1", 1s, true},    // another, just before this start
      {".INFO.2.xy34EF", 1h, false},   // node 2's
      {".INFO.10.zz99ZZ", 1h, false},  // node 10's
      {".INFO.1.later0", -1h, false},  // written after this start began (a clock ahead)
      {".INFO.1.toolong", 1h, false},  // not a name the rewrite makes
      {"INFO.1.ab12CD", 1h, false},    // not hidden
  };
  for (const auto& l : leftovers) {
    test::write_file(game / l.name, test::drop_file_text(test::DropLines{}));
    fs::last_write_time(game / l.name, now - l.age);
  }

  test::ChildProcess node(VELMARRO_BINARY, {"1", game.string(), "--seed", "1"}, module);
  ASSERT_TRUE(node.read_until("MORE", 10s)) << node.output;
  node.close_input();  // the caller hangs up: the drop file is written back
  EXPECT_EQ(node.wait(10s), 0);

  for (const auto& l : leftovers) {
    EXPECT_EQ(fs::exists(game / l.name), !l.removed) << l.name;
  }
  // The rewrite at the end left nothing of its own.
  int hidden = 0;
  for (const auto& entry : fs::directory_iterator(game)) {
    if (entry.path().filename().string().starts_with(".INFO.1.")) ++hidden;
  }
  EXPECT_EQ(hidden, 2) << "only the two of node 1 that are not its leftovers";
  EXPECT_NE(test::read_file(game / "INFO.1").find("FOSSIL"), std::string::npos);
}

// The real thing: the node is killed the moment its temporary drop file appears, which leaves
// it behind when the kill wins the race against the rename; the next start then clears it.
TEST(StaleTemporariesTest, ANodeKilledInItsRewriteLeavesNothingAfterTheNextStart) {
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  test::write_node_files(module, game);
  auto leftovers = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(game))
      n += entry.path().filename().string().starts_with(".INFO.1.");
    return n;
  };
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, game.c_str(), IN_CREATE), 0);
  for (int attempt = 0; attempt < 50 && leftovers() == 0; ++attempt) {
    test::ChildProcess node(VELMARRO_BINARY, {"1", game.string(), "--seed", "1"}, module);
    ASSERT_TRUE(node.read_until("MORE", 10s)) << node.output;
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    node.close_input();  // the caller hangs up: the drop file is written back
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) node.signal(SIGKILL);
    node.wait(10s);
  }
  ::close(watch);
  if (leftovers() == 0) GTEST_SKIP() << "the rename always won the race";

  test::ChildProcess again(VELMARRO_BINARY, {"1", game.string(), "--seed", "1"}, module);
  ASSERT_TRUE(again.read_until("MORE", 10s)) << again.output;
  again.close_input();
  EXPECT_EQ(again.wait(10s), 0);
  EXPECT_EQ(leftovers(), 0);
}

}  // namespace
}  // namespace vel
