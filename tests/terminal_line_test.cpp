// The caller's line as a terminal: standard input and output on a pseudo-terminal in a new
// terminal's modes, as boards run doors and as a sysop tries a node by hand. The line is raw while
// the visit runs (keys without Enter, no echo, Ctrl-C a key, bytes untranslated) and its modes
// come back exactly however the visit ends. SIGINT and SIGQUIT from outside end a visit as
// SIGTERM does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "serial/stdio_driver.hpp"
#include "shell/records.hpp"
#include "support/line_calls.hpp"
#include "support/module_files.hpp"
#include "support/process.hpp"
#include "support/pty_process.hpp"
#include "support/system_log.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A terminal in raw mode as the caller's line needs it.
void expect_raw(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << "line mode or echo";
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u) << "input translated";
  EXPECT_EQ(t.c_oflag & OPOST, 0u) << "output translated";
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8)) << "not 8 bits";
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// A pseudo-terminal the test holds both ends of.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  termios modes() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return t;
  }
  std::string read_master() const {
    std::string out;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  int master = -1;
  int slave = -1;
};

TEST(StdioDriverTerminal, IsRawWhileOpenAndGivenBackExactlyWhenClosed) {
  Pty pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal here";
  termios found = pty.modes();
  ASSERT_NE(found.c_lflag & ICANON, 0u) << "a new terminal is in line mode";
  for (bool close_it : {true, false}) {
    SCOPED_TRACE(close_it ? "closed" : "destroyed without a close");
    {
      test::Driven<StdioDriver> driver(pty.slave, pty.slave);
      ASSERT_TRUE(driver.open(0, 1024, 1024));
      expect_raw(pty.modes());
      // Every byte as typed, at once, without Enter; every byte written goes out as it is.
      const std::string typed = "a\r\n\x03\x1c\x1a\x11\x13\xff";
      ASSERT_EQ(::write(pty.master, typed.data(), typed.size()),
                static_cast<ssize_t>(typed.size()));
      std::string got;
      for (int i = 0; i < 100 && got.size() < typed.size(); ++i) {
        if (driver.char_ready()) {
          got += static_cast<char>(driver.receive());
        } else {
          ::usleep(10000);
        }
      }
      EXPECT_EQ(got, typed);
      for (char c : std::string("x\ny\r\n")) driver.send(static_cast<std::uint8_t>(c));
      driver.flush();
      EXPECT_EQ(pty.read_master(), "x\ny\r\n") << "no echo, no CR added";
      if (close_it) {
        driver.close();
        EXPECT_EQ(test::modes_differ(pty.modes(), found), "");
        // Opened again, raw again, and still the first modes come back.
        ASSERT_TRUE(driver.open(0, 1024, 1024));
        ASSERT_TRUE(driver.open(0, 1024, 1024));
        expect_raw(pty.modes());
        driver.close();
      }
    }
    EXPECT_EQ(test::modes_differ(pty.modes(), found), "");
  }
}

// The files of one node: a player with gold for the gate and the mime, logging on.
class TerminalLineTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(game);
    write_drop(drop);
    test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
    test::write_file(game / "LOGNOW.TXT", "");
    write_config();
    player_before = test::read_bytes(game / "PLAYER.DAT");
  }
  void write_drop(const test::DropLines& lines) {
    test::write_file(game / "INFO.1", test::drop_file_text(lines));
  }
  void write_config() {
    test::write_config(dir.path(), {.host_dir = game.string(), .logging_on = 1, .gate_cost = 100});
  }
  std::vector<std::string> args() const { return {"1", game.string(), "--seed", "11"}; }
  std::string log() const { return test::read_file(dir.path() / "VELMAR.LOG"); }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  static test::DropLines zeds_drop() {
    test::DropLines d;
    d.record_number = 1;
    d.minutes = 30;
    return d;
  }
  test::DropLines drop = zeds_drop();
  std::vector<std::uint8_t> player_before;
};

// Each prompt the caller waits for and what is typed there: in through the gate, the Pink Tent,
// the mime's donation of 25 gold, and out again. Ctrl-C and Ctrl-\ at the grounds' menu are keys
// that choose nothing.
const std::vector<std::pair<std::string, std::string>> mime_visit = {
    {"MORE", "x"},
    {"Look at the sign first", "n"},
    {"Pay it", "y"},
    {"Your command", "\x03\x1cp"},
    {"MORE", "x"},
    {"Your command", "d"},
    {"Your command", "d"},
    {"MORE", "x"},
    {"How much shall you give?", "25\r"},
    {"Cheapskate", ""},
    {"MORE", "x"},
    {"Your command", "q"},
    {"Your command", "q"},
};

template <typename Child>
void play(Child& child, const std::vector<std::pair<std::string, std::string>>& script) {
  // Each prompt is looked for after the one before it, though it may have come in the same read.
  std::size_t from = child.output.size();
  for (const auto& [prompt, keys] : script) {
    ASSERT_TRUE(child.read_until(prompt, 10s, from))
        << "no \"" << prompt << "\" after " << child.output.substr(from);
    from = child.output.find(prompt, from) + prompt.size();
    // One key at a time, none followed by an Enter of its own.
    for (char key : keys) child.send(std::string(1, key));
  }
}

TEST_F(TerminalLineTest, AVisitOnATerminalIsTheSameBytesAsOverPipes) {
  std::string over_pipes;
  {
    test::ChildProcess child(VELMARRO_BINARY, args(), dir.path());
    play(child, mime_visit);
    ASSERT_EQ(child.wait(20s), 0);
    over_pipes = child.output;
  }
  const std::vector<std::uint8_t> paid = test::read_bytes(game / "PLAYER.DAT");
  ASSERT_NE(paid, player_before);
  ASSERT_NE(log().find("Zed exited IGM."), std::string::npos);

  SetUp();
  fs::remove(dir.path() / "VELMAR.DAT");
  fs::remove(dir.path() / "VELMAR.LOG");
  test::PtyChild child(VELMARRO_BINARY, args(), dir.path());
  const termios found = child.found_modes();
  ASSERT_NE(found.c_lflag & ICANON, 0u);
  ASSERT_NE(found.c_lflag & ECHO, 0u);
  ASSERT_NE(found.c_lflag & ISIG, 0u);
  ASSERT_NE(found.c_oflag & OPOST, 0u);
  play(child, {{"MORE", ""}});
  expect_raw(child.modes());
  auto rest = mime_visit;
  rest.front().first = "";
  play(child, rest);
  ASSERT_EQ(child.wait(20s), 0) << "the caller's Ctrl-C or Ctrl-\\ ended the visit";
  EXPECT_EQ(child.output, over_pipes);
  EXPECT_EQ(test::modes_differ(child.modes(), found), "");
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), paid) << "the same fee and donation";
  EXPECT_NE(log().find("Zed exited IGM."), std::string::npos);
}

// However the visit ends, the terminal has its modes back.
struct Ending {
  const char* name;
  std::function<void(TerminalLineTest&)> files;  // set-up before the start
  std::function<void(test::PtyChild&, const fs::path& module)> end;
  bool fails = false;  // a runtime error or a refused start: a code of its own
};

// The sysop's F10 from a console attached at the node's --console socket: the key in the
// console's form, a 0 and the scan code.
void sysop_kick_off(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.string().size(), sizeof address.sun_path);
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string hello;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (hello.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 && ::read(fd, &c, 1) == 1)
    hello += c;
  EXPECT_EQ(hello, "VELMARRO-CONSOLE OK\n");
  const char f10[] = {0, 0x44};
  EXPECT_EQ(::write(fd, f10, sizeof f10), 2);
  // The console stays until the node has gone.
  char buffer[4096];
  while (::poll(&p, 1, 10000) > 0 && ::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
}

void at_grounds(test::PtyChild& child) {
  play(child,
       {{"MORE", "x"}, {"Look at the sign first", "n"}, {"Pay it", "y"}, {"Your command", ""}});
}

const Ending endings[] = {
    {"the caller leaves", nullptr,
     [](test::PtyChild& child, const fs::path&) {
       at_grounds(child);
       child.send("q");
     }},
    {"SIGHUP", nullptr,
     [](test::PtyChild& child, const fs::path&) {
       at_grounds(child);
       child.signal(SIGHUP);
     }},
    {"SIGTERM", nullptr,
     [](test::PtyChild& child, const fs::path&) {
       at_grounds(child);
       child.signal(SIGTERM);
     }},
    {"SIGINT from outside", nullptr,
     [](test::PtyChild& child, const fs::path&) {
       at_grounds(child);
       child.signal(SIGINT);
     }},
    {"SIGQUIT from outside", nullptr,
     [](test::PtyChild& child, const fs::path&) {
       at_grounds(child);
       child.signal(SIGQUIT);
     }},
    {"a runtime error", nullptr,
     [](test::PtyChild& child, const fs::path& module) {
       at_grounds(child);
       // The tent's log line cannot be written.
       fs::remove(module / "VELMAR.LOG");
       fs::create_directory(module / "VELMAR.LOG");
       child.send("p");
     },
     true},
    {"the sysop's F10", nullptr,
     [](test::PtyChild& child, const fs::path& module) {
       at_grounds(child);
       sysop_kick_off(module / "node1.sock");
       EXPECT_TRUE(child.read_until("Returning TO BBS, please stAND-by....", 10s));
     }},
    {"the time limit",
     [](TerminalLineTest& t) {
       t.drop.minutes = 0;
       t.write_drop(t.drop);
     },
     [](test::PtyChild&, const fs::path&) {}},
    {"no configuration", [](TerminalLineTest& t) { fs::remove(t.dir.path() / "VELCFG.DAT"); },
     [](test::PtyChild& child, const fs::path&) {
       ASSERT_TRUE(child.read_until("MORE", 10s)) << child.output;
       child.send("x");
     },
     true},
};

std::ostream& operator<<(std::ostream& os, const Ending& ending) {
  return os << ending.name;
}

// Each ending a case of its own, so that they run side by side.
class TerminalLineEndTest : public TerminalLineTest,
                            public ::testing::WithParamInterface<Ending> {};

TEST_P(TerminalLineEndTest, EveryEndGivesTheTerminalItsModesBack) {
  const Ending& ending = GetParam();
  if (ending.files) ending.files(*this);
  std::vector<std::string> node_args = args();
  node_args.insert(node_args.end(), {"--console", (dir.path() / "node1.sock").string()});
  test::PtyChild child(VELMARRO_BINARY, node_args, dir.path());
  ending.end(child, dir.path());
  int code = child.wait(20s);
  ASSERT_NE(code, -1) << "still running: " << child.output;
  EXPECT_LT(code, 128) << "killed by signal " << code - 128;
  if (ending.fails) {
    EXPECT_NE(code, 0);
  } else {
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(test::modes_differ(child.modes(), child.found_modes()), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalLineEndTest, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& ending) {
                           std::string name;
                           for (char c : std::string(ending.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The board's end of the line going away is carrier loss: the records are saved and the program
// ends, though the terminal it would give the modes back to has gone.
TEST_F(TerminalLineTest, ATerminalThatHangsUpEndsTheVisitWithTheRecordsSaved) {
  test::PtyChild child(VELMARRO_BINARY, args(), dir.path());
  at_grounds(child);
  child.close_master();
  EXPECT_EQ(child.wait(20s), 0);
  EXPECT_NE(test::read_bytes(game / "PLAYER.DAT"), player_before) << "the gate fee is paid";
  EXPECT_NE(log().find("Zed exited IGM."), std::string::npos) << log();
}

// SIGINT and SIGQUIT sent from outside end a visit exactly as SIGTERM does: the gate fee paid, the
// visitor stored, the log's last line, and the same system-log lines.
TEST_F(TerminalLineTest, SigintAndSigquitFromOutsideSaveTheRecordsAsSigtermDoes) {
  std::vector<std::string> terminate_lines;
  std::vector<std::uint8_t> terminate_player;
  std::string terminate_drop;
  bool have_log = true;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    fs::remove_all(dir.path());
    SetUp();
    auto run = [&](const std::function<void()>& log_in_child) {
      // Whatever the test runner was given, the program starts with the signal's default.
      auto in_child = [&log_in_child, sig] {
        ::signal(sig, SIG_DFL);
        if (log_in_child) log_in_child();
      };
      test::ChildProcess child(VELMARRO_BINARY, args(), dir.path(), in_child);
      play(child,
           {{"MORE", "x"}, {"Look at the sign first", "n"}, {"Pay it", "y"}, {"Your command", ""}});
      child.signal(sig);
      return child.wait(20s);
    };
    test::SystemLogCatcher catcher{dir.path()};
    int code = have_log ? run(catcher.in_child()) : test::SystemLogCatcher::no_namespace;
    if (code == test::SystemLogCatcher::no_namespace) {
      have_log = false;
      fs::remove_all(dir.path());
      SetUp();
      code = run(nullptr);
    }
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines = have_log ? catcher.take() : std::vector<std::string>{};
    std::vector<std::uint8_t> player = test::read_bytes(game / "PLAYER.DAT");
    EXPECT_NE(player, player_before) << "the gate fee is paid";
    EXPECT_EQ(fs::file_size(dir.path() / "VELMAR.DAT"), VisitorRecord::size);
    std::string activity = log();
    EXPECT_NE(activity.find("Zed exited IGM.\r\n***\r\n"), std::string::npos) << activity;
    std::string drop_back = test::read_file(game / "INFO.1");
    if (sig == SIGTERM) {
      terminate_lines = lines;
      terminate_player = player;
      terminate_drop = drop_back;
      if (have_log) {
        EXPECT_FALSE(lines.empty()) << "SIGTERM's end is in the system log";
      }
      continue;
    }
    EXPECT_EQ(lines, terminate_lines);
    EXPECT_EQ(player, terminate_player);
    EXPECT_EQ(drop_back, terminate_drop);
  }
}

// A signal the parent had the program ignore (a shell's background job) stays ignored.
TEST_F(TerminalLineTest, AnInterruptTheParentIgnoresStaysIgnored) {
  test::ChildProcess child(VELMARRO_BINARY, args(), dir.path(), [] { ::signal(SIGINT, SIG_IGN); });
  ASSERT_TRUE(child.read_until("MORE", 10s)) << child.output;
  child.signal(SIGINT);
  play(child, {{"", "x"}, {"Look at the sign first", "n"}, {"Pay it", "y"}, {"Your command", "q"}});
  EXPECT_EQ(child.wait(20s), 0);
  EXPECT_NE(log().find("Zed exited IGM."), std::string::npos);
}

}  // namespace
}  // namespace vel
