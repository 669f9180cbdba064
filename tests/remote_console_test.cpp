// The sysop's console at a distance: a node on the standard streams (a headless BBS) listening
// with --console, and velmarro-console in tmux as the sysop's terminal. The test is also the
// caller, on the node's standard input and output.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/console_server.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::any_row_has;
using test::clock_seconds;
using test::code_points;
using test::find_on_path;
using test::Rows;
using test::sh_word;
using test::Tmux;

// Tests a node's console socket from both ends: the peer rule first as a plain function on user
// ids, then through a running node. The fixture starts the node with its console socket in a
// temporary directory and waits for the MORE prompt, so a test begins with the node waiting for
// its caller. From there knock() connects from a forked child to read the greeting line, attach()
// runs the real console program in a tmux pane, and the test itself plays the caller through the
// node's streams. A console that is attached holds the one place, which decides what knock() gets
// back.
TEST(ConsolePeerTest, OnlyTheNodesOwnUserOrRootMayAttach) {
  struct Case {
    uid_t peer, own;
    bool allowed;
  };
  // Root may attach to a node of another user, but not the other way round: peer 0 with own 1000
  // passes, peer 1000 with own 0 does not.
  const Case cases[] = {{1000, 1000, true}, {0, 1000, true},   {1001, 1000, false},
                        {0, 0, true},       {65534, 0, false}, {1000, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(console_peer_allowed(c.peer, c.own), c.allowed) << c.peer << " to " << c.own;
  }
}

// The first line the node sends to a process that connects at path (as the given user when
// set); empty when the connection itself failed.
std::string knock(const fs::path& path, std::optional<uid_t> as = std::nullopt) {
  // The connection is made in a child because setuid cannot be undone there without touching the
  // test process; the pipe brings the line back.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The user changes before the connect, so that the node sees the new user id as its peer.
    if (as && ::setuid(*as) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(2);
    char buffer[256];
    std::string line;
    ssize_t n;
    // A stream socket may hand the line over in pieces, so reading goes on until a newline or the
    // end.
    while (line.find('\n') == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
      line.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a newline find gives npos, and npos + 1 wraps to 0: an unfinished line is sent back
    // as an empty one.
    line = line.substr(0, line.find('\n') + 1);
    if (::write(pipe_fds[1], line.data(), line.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  // This loop ends at end of file, which comes only because the parent has closed its own copy of
  // the write end.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  return got;
}

// The paths are built from dir, so dir must stay declared before them. Members are destroyed in
// reverse order: tmux and the node go before the directory that holds their files.
class RemoteConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto binary = find_on_path("tmux");
    if (!binary) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(module);
    fs::create_directories(game);
    test::write_config(module, {.host_dir = game.string()});
    test::write_file(game / "INFO.1", test::drop_file_text(test::DropLines{}));
    test::write_players(game, {test::sample_player("Zed")});

    node.emplace(
        VELMARRO_BINARY,
        std::vector<std::string>{"1", game.string(), "--seed", "1", "--console", socket.string()},
        module);
    // The prompt shows that the node is up; the socket must exist by then, since the tests connect
    // without retrying.
    ASSERT_TRUE(node->read_until("MORE", 10s)) << node->output;
    ASSERT_TRUE(fs::exists(socket));
    tmux.emplace(*binary, dir.path() / "tmux.sock");
  }

  // velmarro-console in the tmux pane; its exit status goes to a file.
  void attach() {
    // The echo must follow the console directly to catch its exit status. The sleep keeps the pane
    // open after the console ends, so that its screen can still be read.
    std::string pane = sh_word(VELMARRO_CONSOLE_BINARY) + " " + sh_word(socket.string()) +
                       "; echo $? > " + sh_word(status.string()) + "; sleep 30";
    // With 25 rows the status line is r[24] in the tests below.
    ASSERT_EQ(tmux->run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " + sh_word(pane)), 0);
  }

  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path socket = dir.path() / "node1.sock";
  fs::path status = dir.path() / "console.status";
  std::optional<test::ChildProcess> node;
  std::optional<Tmux> tmux;
};

TEST_F(RemoteConsoleTest, TheSocketIsTheOwnersAlone) {
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(knock(socket), "VELMARRO-CONSOLE OK\n");
}

TEST_F(RemoteConsoleTest, AnotherUserIsRefusedEvenWhereTheSocketLetsHimKnock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Opened up by hand, so that the peer check, not the file mode, is what turns him away.
  fs::permissions(socket, fs::perms::all);
  // Execute permission on the directory is what lets another user reach the socket inside it.
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  EXPECT_EQ(knock(socket, nobody->pw_uid), "VELMARRO-CONSOLE REFUSED not the node's user\n");
  // A refused knock must not use up the place, and the key sent next shows that the caller is
  // still served.
  EXPECT_EQ(knock(socket), "VELMARRO-CONSOLE OK\n") << "the node still listens";
  node->send("x");
  EXPECT_TRUE(node->read_until("Look at the sign first before entering?", 10s)) << node->output;
}

TEST_F(RemoteConsoleTest, SeesTheScreenAndActsAsTheLocalKeyboard) {
  attach();
  Tmux& t = *tmux;
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return any_row_has(r, "MORE") && r[24].starts_with("Sir Test Tester ►VLM 2.0 ►Node 1");
  })) << t.last_screen();

  // One console at a time.
  EXPECT_EQ(knock(socket), "VELMARRO-CONSOLE REFUSED another console is attached\n");

  tmux->keys("F1");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return r[24].starts_with("F1 Help ►F2 Chat ►F7 +2 ►F8 -2 ►F10 Kick Off");
  })) << t.last_screen();
  // A second F1 leaves the help line and brings the clock back, which the next step reads.
  tmux->keys("F1");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return clock_seconds(r).has_value(); }))
      << t.last_screen();
  int before = *clock_seconds(t.last);
  tmux->keys("F7");
  // F7 adds two minutes while the clock runs: from 3000 seconds the new reading must lie above
  // 3060 and at most at 3120.
  ASSERT_TRUE(t.wait_for([&](const Rows& r) {
    auto now = clock_seconds(r);
    return now && *now > before + 60;
  })) << t.last_screen();
  EXPECT_LE(*clock_seconds(t.last), before + 120);

  tmux->keys("F2");
  ASSERT_TRUE(t.wait_for([](const Rows& r) {
    return r[18] == " With a blinding FLASH! A higher power appears before you![ESC] to exit." &&
           r[19] == "»";
  })) << t.last_screen();
  // Marks where the chat begins, so that a failure prints just the output since then.
  std::size_t mark = node->output.size();
  tmux->type("Hi");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return r[19] == "»Hi"; })) << t.last_screen();
  ASSERT_TRUE(node->read_until("\x1b[1;36mHi", 10s)) << node->output.substr(mark);
  tmux->keys("Escape");
  ASSERT_TRUE(t.wait_for([](const Rows& r) { return !any_row_has(r, "With a blinding FLASH!"); }))
      << t.last_screen();

  // The console goes; the visit goes on, and the next console is let in.
  tmux->keys("C-]");
  // The rows are ignored here; wait_for serves to poll the status file until the exit status is in
  // it.
  ASSERT_TRUE(t.wait_for([&](const Rows&) { return test::read_file(status) == "0\n"; }))
      << t.last_screen();
  EXPECT_EQ(knock(socket), "VELMARRO-CONSOLE OK\n");
  node->send("x");
  EXPECT_TRUE(node->read_until("Look at the sign first before entering?", 10s))
      << node->output.substr(mark);
  // Searches the whole output since the node started, not just the part after mark.
  EXPECT_EQ(node->output.find("VELMARRO-CONSOLE"), std::string::npos)
      << "nothing of the console reaches the caller";
}

// A console client byte by byte: connected at path, what it has read so far.
struct RawClient {
  explicit RawClient(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  // Reads for the given time; false once the node has closed the connection.
  bool read_for(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void send(const std::string& bytes) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) got += "(send failed)";
  }
  int fd = -1;
  std::string got;
};

TEST_F(RemoteConsoleTest, AConsoleThatOnlyWatchesGivesWayAndMayAskForTheWholeScreen) {
  RawClient watcher(socket);
  ASSERT_TRUE(watcher.read_for(500ms));
  ASSERT_TRUE(watcher.got.starts_with("VELMARRO-CONSOLE OK\n"));
  std::size_t whole = watcher.got.size() - console_hello.size();
  ASSERT_GT(whole, 1000u) << "the whole screen first";

  // The whole screen again when asked, and only then.
  watcher.got.clear();
  ASSERT_TRUE(watcher.read_for(300ms));
  std::size_t quiet = watcher.got.size();
  watcher.send(std::string{'\0', static_cast<char>(console_request_repaint)});
  ASSERT_TRUE(watcher.read_for(500ms));
  // (The first frame also clears the terminal and sets its modes.)
  EXPECT_GE(watcher.got.size() - quiet, whole * 9 / 10) << "the whole screen again";

  // Without the word it holds the node's console; with it, the next console is let in in its
  // place.
  EXPECT_EQ(knock(socket), "VELMARRO-CONSOLE REFUSED another console is attached\n");
  watcher.send(std::string{'\0', static_cast<char>(console_request_yield)});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(knock(socket), "VELMARRO-CONSOLE OK\n");
  EXPECT_FALSE(watcher.read_for(1s)) << "the watcher was let go";

  // Neither request was a key of the node's.
  std::size_t mark = node->output.size();
  node->send("x");
  EXPECT_TRUE(node->read_until("Look at the sign first before entering?", 10s, mark))
      << node->output.substr(mark);
}

}  // namespace
}  // namespace vel
