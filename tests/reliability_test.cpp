// Faults a hostile host brings: a file-size limit, a crash while the drop file is rewritten, a
// directory that takes no new file, a caller who stops reading while the time runs out.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "serial/line_filter.hpp"
#include "serial/stdio_driver.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_console.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// Lock files end in X; none may be left behind after a run.
std::vector<std::string> lock_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name.back() == 'X') found.push_back(name);
  }
  return found;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    found.push_back(entry.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void write_config(const fs::path& module_dir, const fs::path& game, std::uint8_t logging) {
  test::write_config(module_dir, {.host_dir = game.string(), .logging_on = logging});
}

// The drop file the program should write back: the one it read with its minutes left.
std::string drop_written_back(test::DropLines drop, int minutes) {
  drop.minutes = minutes;
  return test::drop_file_text(drop);
}

class FileFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    test::write_file(game / "INFO.1", test::drop_file_text(drop));
    test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
    player_before = test::read_bytes(game / "PLAYER.DAT");
  }

  test::ToolRun run(const std::function<void()>& in_child = nullptr) {
    return test::run_tool(VELMARRO_BINARY, {"1", game.string(), "--seed", "7"}, dir.path(),
                          in_child);
  }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  test::DropLines drop = [] {
    test::DropLines d;
    d.record_number = 1;
    d.minutes = 30;
    d.comm_port = 0;  // local: nothing waits for a key before the log is written
    return d;
  }();
  std::vector<std::uint8_t> player_before;
};

TEST_F(FileFaultTest, AFileSizeLimitGivesTheWriteErrorStopWithTheExitProceduresRun) {
  write_config(dir.path(), game, 1);
  constexpr rlim_t limit = rlim_t{64} * 1024;
  // A log already at the limit: the next line written to it goes past it.
  std::string log;
  while (log.size() < limit) log += "Old line of the log, written by an earlier visit.\r\n";
  log.resize(limit);
  test::write_file(dir.path() / "VELMAR.LOG", log);

  auto result = run([] {
    // A shell's ulimit -f: the limit set, SIGXFSZ left at its default.
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    ::signal(SIGXFSZ, SIG_DFL);
  });
  EXPECT_EQ(result.code, 101) << result.err;
  EXPECT_NE(result.err.find("Runtime error 101 at write VELMAR.LOG."), std::string::npos)
      << result.err;
  EXPECT_TRUE(lock_files(dir.path()).empty());
  EXPECT_TRUE(lock_files(game).empty());
  EXPECT_EQ(test::read_file(game / "INFO.1"), drop_written_back(drop, 29));
  EXPECT_EQ(test::read_file(dir.path() / "VELMAR.LOG"), log) << "nothing half-written";
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), player_before);
  // The visitor found before the stop is stored whole.
  EXPECT_EQ(fs::file_size(dir.path() / "VELMAR.DAT"), VisitorRecord::size);
}

// A log planted as a link (here to a full disk) is not written through: the open is refused with
// access denied, and the run ends as any I/O error stop does.
TEST_F(FileFaultTest, ALogThatIsALinkIsRefusedWithTheAccessDeniedStop) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device";
  write_config(dir.path(), game, 1);
  fs::create_symlink("/dev/full", dir.path() / "VELMAR.LOG");
  auto result = run();
  EXPECT_EQ(result.code, 5) << result.err;
  EXPECT_NE(result.err.find("Runtime error 5 at open VELMAR.LOG."), std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "VELMAR.LOG"));
  EXPECT_TRUE(lock_files(dir.path()).empty());
  EXPECT_EQ(test::read_file(game / "INFO.1"), drop_written_back(drop, 29));
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), player_before);
  EXPECT_EQ(fs::file_size(dir.path() / "VELMAR.DAT"), VisitorRecord::size);
}

// --- the drop file written back ---------------------------------------------------------------

class DropFileReplaceTest : public ::testing::Test {
 protected:
  void start() {
    h.write_drop(drop);
    h.write_players({test::sample_player("Zed")});
    h.door.set_program("VLM", "2.0");
    h.door.start_session(h.args());
    h.door.load_player();
  }
  int end() {
    return h.run([&] { h.door.end_session(); });
  }
  fs::path drop_path() const { return h.game_dir() / "INFO.1"; }

  test::DropLines drop = [] {
    test::DropLines d;
    d.minutes = 45;  // less the half second of the credits box: 44 written back
    return d;
  }();
  test::DoorHarness h;
};

TEST_F(DropFileReplaceTest, AReaderFindsTheOldFileOrTheNewNeverATornOne) {
  start();
  ::chmod(drop_path().c_str(), 0640);
  std::string old_text = test::read_file(drop_path());
  // A host that opened the file before the rewrite: its file stays whole under it.
  int old_fd = ::open(drop_path().c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  EXPECT_EQ(end(), 0);

  std::string seen(4096, '\0');
  ssize_t n = ::pread(old_fd, seen.data(), seen.size(), 0);
  ::close(old_fd);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(seen, old_text);

  EXPECT_EQ(test::read_file(drop_path()), drop_written_back(drop, 44));
  struct stat st {};
  ASSERT_EQ(::stat(drop_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(h.game_dir()), (std::vector<std::string>{"INFO.1", "PLAYER.DAT"}))
      << "no temporary file left";
}

// A link planted at the drop file's name during the visit is neither followed nor replaced: the
// write-back fails as a drop file that cannot be written does, and the linked file is as it was.
TEST_F(DropFileReplaceTest, ALinkedDropFileIsNotWrittenThrough) {
  fs::create_directories(h.dir.path() / "bbs");
  start();
  const std::string elsewhere = "a file of another directory\r\n";
  test::write_file(h.dir.path() / "bbs" / "INFO.1", elsewhere);
  fs::remove(drop_path());
  fs::create_symlink(h.dir.path() / "bbs" / "INFO.1", drop_path());
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(fs::is_symlink(drop_path()));
  EXPECT_EQ(test::read_file(h.dir.path() / "bbs" / "INFO.1"), elsewhere);
  EXPECT_EQ(names_in(h.dir.path() / "bbs"), (std::vector<std::string>{"INFO.1"}));
  EXPECT_EQ(names_in(h.game_dir()), (std::vector<std::string>{"INFO.1", "PLAYER.DAT"}))
      << "no temporary file left";
  ASSERT_FALSE(h.console.end_lines.empty());
  EXPECT_NE(h.console.end_lines.back().find("could not be written back (error 5, access denied)"),
            std::string::npos)
      << h.console.end_lines.back();
}

// A node run as another user, so that a directory's permissions hold even when the tests run as
// root. Not root: the test user's own permissions are the ones that hold.
void become_nobody() {
  if (::geteuid() != 0) return;
  ::setgroups(0, nullptr);
  if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
}

TEST_F(FileFaultTest, ADirectoryThatTakesNoNewFileHasTheDropFileRewrittenInPlace) {
  // The caller's line at end of file: a carrier loss at the first wait, records written back.
  drop.comm_port = 1;
  test::write_file(game / "INFO.1", test::drop_file_text(drop));
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  ::chmod((game / "INFO.1").c_str(), 0666);
  ::chmod((game / "PLAYER.DAT").c_str(), 0666);
  ::chmod(game.c_str(), 0555);
  if (::geteuid() != 0) {
    // Still writable to its owner if chmod could not take it away (an odd file system).
    if (::access(game.c_str(), W_OK) == 0) GTEST_SKIP() << "the directory stays writable";
  }
  struct stat before {};
  ::stat((game / "INFO.1").c_str(), &before);
  auto result = run(become_nobody);
  ::chmod(game.c_str(), 0755);
  // No configuration: a refused start, which still hands the node back as every end does.
  EXPECT_EQ(result.code, static_cast<int>(StartFailure::no_config)) << result.err;
  EXPECT_EQ(test::read_file(game / "INFO.1"), drop_written_back(drop, 29));
  struct stat after {};
  ::stat((game / "INFO.1").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0666u);
}

TEST_F(FileFaultTest, AReadOnlyVisitorFileGivesTheOpenErrorStopAndChangesNoRecord) {
  write_config(dir.path(), game, 1);
  VisitorRecord zed;
  zed.set_name("Zed");
  zed.set_last_date("03-04-97");
  zed.set(VisitorRecord::in_town, 1);
  VisitorRecord al = zed;
  al.set_name("Al");
  al.set_record_index(1);
  std::string visitors(zed.bytes.begin(), zed.bytes.end());
  visitors.append(al.bytes.begin(), al.bytes.end());
  test::write_file(dir.path() / "VELMAR.DAT", visitors);
  // Everything else open to the node; only the visitor file is read-only.
  for (const auto& p : {dir.path(), game}) ::chmod(p.c_str(), 0777);
  for (const auto& p : {dir.path() / "VELCFG.DAT", game / "INFO.1", game / "PLAYER.DAT"}) {
    ::chmod(p.c_str(), 0666);
  }
  ::chmod((dir.path() / "VELMAR.DAT").c_str(), 0444);
  if (::geteuid() != 0 && ::access((dir.path() / "VELMAR.DAT").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "the file stays writable";
  }
  auto result = run(become_nobody);
  EXPECT_EQ(result.code, 5) << result.err;
  EXPECT_NE(result.err.find("Runtime error 5 at open VELMAR.DAT."), std::string::npos)
      << result.err;
  EXPECT_EQ(test::read_file(dir.path() / "VELMAR.DAT"), visitors) << "no record half-written";
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), player_before);
  EXPECT_TRUE(lock_files(dir.path()).empty());
  EXPECT_TRUE(lock_files(game).empty());
  EXPECT_EQ(test::read_file(game / "INFO.1"), drop_written_back(drop, 29));
}

// --- a caller who stops reading when the time runs out -----------------------------------------

// The real clock, which a test can move ahead so that a limit of whole minutes runs out soon.
class ShiftedClock final : public Clock {
 public:
  Millis now() const override { return real_.now() + shift; }
  void sleep(Millis duration) override { real_.sleep(duration); }
  void wait_readable(std::span<const int> fds, Millis timeout) override {
    real_.wait_readable(fds, timeout);
  }
  LocalDateTime local_time() const override { return real_.local_time(); }
  Millis shift{0};

 private:
  SystemClock real_;
};

class SocketDrivers final : public DriverFactory {
 public:
  SocketDrivers(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  std::unique_ptr<PortDriver> make(DriverKind) override {
    std::unique_ptr<PortDriver> line = std::make_unique<StdioDriver>(fd_, fd_);
    if (!telnet_) return line;
    return std::make_unique<FilteredDriver>(std::move(line), std::make_unique<TelnetFilter>());
  }

 private:
  int fd_;
  bool telnet_;
};

struct StalledCaller {
  const char* name;
  std::size_t text_size;  // shown just before the key wait
  bool telnet;
};

void PrintTo(const StalledCaller& c, std::ostream* os) {
  *os << c.name;
}

const StalledCaller stalled_callers[] = {
    {"TheOutputWaitsForRoom", std::size_t{4} * 1024 * 1024, false},
    {"TheKeyWaitsFlushWaitsForTheLine", 1500, false},
    {"TheOutputWaitsForRoomOverTelnet", std::size_t{4} * 1024 * 1024, true},
    {"TheKeyWaitsFlushWaitsForTheLineOverTelnet", 1500, true},
};

class TimeLimitTest : public ::testing::TestWithParam<StalledCaller> {};

// Each case waits out a real second of the limit and the watchdog's own second, so the cases run
// side by side.
TEST_P(TimeLimitTest, ACallerWhoStopsReadingIsEndedWithinASecondOfTheLimit) {
  const StalledCaller& c = GetParam();
  {
    test::TempDir dir;
    fs::create_directories(dir.path() / "game");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    ShiftedClock clock;
    test::ScriptedConsole console{clock};
    SocketDrivers drivers{sv[0], c.telnet};
    ExitChain exits;
    Door door{DoorEnv{clock, console, drivers, exits}};
    test::DropLines drop;
    drop.minutes = 1;
    test::write_file(dir.path() / "game" / "INFO.1", test::drop_file_text(drop));
    test::write_file(dir.path() / "game" / "PLAYER.DAT", [] {
      auto p = test::sample_player("Zed");
      return std::string(p.bytes.begin(), p.bytes.end());
    }());

    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline;
    int code = -1;
    try {
      door.set_program("VLM", "2.0");
      door.start_session({"1", (dir.path() / "game").string()});
      door.load_player();
      // Then the caller's side fills up, so that even a short text finds no room.
      std::string filler(std::size_t{256} * 1024, 'x');
      ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
      while (::write(sv[0], filler.data(), filler.size()) > 0) {
      }
      // One second of the minute left.
      clock.shift +=
          59s + std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - started);
      deadline = std::chrono::steady_clock::now() + 1s;
      door.show(std::string(c.text_size, '.'));
      door.get_key();
    } catch (const ProgramEnd& end) {
      code = end.code;
    }
    code = exits.run(code);
    auto ended = std::chrono::steady_clock::now();
    ::close(sv[0]);
    ::close(sv[1]);

    EXPECT_EQ(code, 0);
    EXPECT_NE(
        std::find(console.notices.begin(), console.notices.end(), "(*** Time limit exceeded ***)"),
        console.notices.end());
    // The watchdog's own second of delay, then the line handed back: within a second of that.
    auto late = std::chrono::duration_cast<Millis>(ended - deadline);
    EXPECT_LT(late, 2000ms) << late.count() << " ms after the limit";
  }
}

INSTANTIATE_TEST_SUITE_P(StalledCallers, TimeLimitTest, testing::ValuesIn(stalled_callers),
                         [](const testing::TestParamInfo<StalledCaller>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vel
