// The caller's terminal on the real lines: standard input and output (a pipe each way), a socket
// handed down with --socket, and a serial device (a pseudo-terminal). An Enter sent as CR LF,
// CR NUL or a lone LF is one key on each of them, and with --utf8 what is typed arrives in code
// page 437.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "serial/line_filter.hpp"
#include "serial/serial_device_driver.hpp"
#include "serial/stdio_driver.hpp"
#include "shell/records.hpp"
#include "support/door_access.hpp"
#include "support/door_harness.hpp"
#include "support/process.hpp"

namespace vel {
namespace {

// Hands the door one driver made beforehand.
class OneDriver final : public DriverFactory {
 public:
  explicit OneDriver(std::unique_ptr<PortDriver> driver) : driver_(std::move(driver)) {}
  std::unique_ptr<PortDriver> make(DriverKind) override { return std::move(driver_); }

 private:
  std::unique_ptr<PortDriver> driver_;
};

// One kind of line: the driver the module uses and the descriptor the caller types into.
struct Line {
  std::unique_ptr<PortDriver> driver;
  int caller = -1;
  std::vector<int> fds;  // closed at the end
  bool fossil = true;
};

Line stdio_line() {
  int to_module[2], from_module[2];
  EXPECT_EQ(::pipe(to_module), 0);
  EXPECT_EQ(::pipe(from_module), 0);
  Line line;
  line.driver = std::make_unique<StdioDriver>(to_module[0], from_module[1]);
  line.caller = to_module[1];
  // Nobody reads the module's output here; a full pipe must not hold the test up.
  ::fcntl(from_module[1], F_SETFL, O_NONBLOCK);
  line.fds = {to_module[0], to_module[1], from_module[0], from_module[1]};
  return line;
}

Line socket_line() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Line line;
  line.driver = std::make_unique<StdioDriver>(sv[0], sv[0]);
  line.caller = sv[1];
  line.fds = {sv[0], sv[1]};
  return line;
}

Line serial_line() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  Line line;
  line.driver = std::make_unique<SerialDeviceDriver>(DevicePath{::ptsname(master)});
  line.caller = master;
  line.fds = {master};
  line.fossil = false;
  return line;
}

struct LineKind {
  const char* name;
  Line (*make)();
};
constexpr LineKind line_kinds[] = {
    {"standard input and output", stdio_line},
    {"socket", socket_line},
    {"serial device", serial_line},
};

// A door session on `line`, with the caller's bytes written before each key wait.
class LineSession {
 public:
  explicit LineSession(Line line, bool utf8 = false) : line_(std::move(line)) {
    std::unique_ptr<PortDriver> driver = std::move(line_.driver);
    if (utf8) {
      driver = std::make_unique<FilteredDriver>(std::move(driver), std::make_unique<Utf8Filter>());
    }
    factory_.emplace(std::move(driver));
    door_.emplace(DoorEnv{h.clock, h.console, *factory_, h.exits});
    test::DropLines drop;
    drop.fossil = line_.fossil;
    h.write_drop(drop);
    h.write_players({test::sample_player("Zed")});
    door_->set_program("VLM", "2.0");
    door_->start_session(h.args());
  }
  ~LineSession() {
    door_->end_session();
    for (int fd : line_.fds) ::close(fd);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(line_.caller, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the caller's end has been sent so far, where it reads its own descriptor.
  std::string sent() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(line_.caller, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  Door& door() { return *door_; }
  test::DoorHarness h;

 private:
  Line line_;
  std::optional<OneDriver> factory_;
  std::optional<Door> door_;
};

TEST(CallerLines, CrLfCrNulAndALoneLfAnswerOneMoreOnEveryLine) {
  for (const LineKind& kind : line_kinds) {
    SCOPED_TRACE(kind.name);
    LineSession session(kind.make());
    for (const std::string& enter : {std::string("\r\n"), std::string("\r\0", 2)}) {
      session.type(enter + "z");
      DoorAccess::page_pause(session.door());
      EXPECT_EQ(session.door().get_key(), 'z') << "the LF or NUL was no second key";
    }
    session.type("\nz");
    DoorAccess::page_pause(session.door());
    EXPECT_EQ(session.door().get_key(), 'z') << "a lone LF is Enter, and one key";
  }
}

TEST(CallerLines, AnArrowIsNoKeyOnEveryLine) {
  for (const LineKind& kind : line_kinds) {
    SCOPED_TRACE(kind.name);
    LineSession session(kind.make());
    session.type("\x1b[B\x1bOP\x1b[[Ax");
    EXPECT_EQ(session.door().get_key(), 'x');
  }
}

// é typed in the chat on a UTF-8 terminal: the sysop sees é (82h on the local screen) and the
// caller's echo is é again.
TEST(CallerLines, Utf8TypingReachesTheChatAsCodePage437) {
  LineSession session(socket_line(), true);
  // After a key from the caller the sysop's key goes first: the chat starts before the rest.
  session.type("x");
  EXPECT_EQ(session.door().get_key(), 'x');
  session.h.console.fkey(2);
  session.h.console.fkey(10, session.h.clock.now() + Millis{1000});
  session.type("caf\xC3\xA9 \xE2\x82\xAC!");
  EXPECT_THROW(session.door().get_key(), ProgramEnd);
  EXPECT_EQ(session.h.console.screen().row_text(20).substr(0, 7),
            "\xAF"
            "caf\x82 !")
      << "the euro sign is not in code page 437";
  std::string echo = session.sent();
  EXPECT_NE(echo.find("\x1b[1;33mcaf\xC3\xA9 !"), std::string::npos) << echo;
}

// A whole short visit of the built program on its standard streams, as the caller receives it.
std::string visit_bytes(const test::TempDir& dir, const std::vector<std::string>& options) {
  auto game = dir.path() / "game";
  std::filesystem::create_directories(game);
  ConfigRecord config;
  config.set_host_dir(game.string());
  config.set_gate_cost(100);
  config.set_difficulty(2);
  test::write_file(dir.path() / "VELCFG.DAT",
                   std::string(config.bytes.begin(), config.bytes.end()));
  test::write_file(game / "INFO.1", test::drop_file_text(test::DropLines{}));
  test::write_file(game / "LOGNOW.TXT", "");
  PlayerRecord player = test::sample_player("Zed", 5000);
  test::write_file(game / "PLAYER.DAT", std::string(player.bytes.begin(), player.bytes.end()));
  std::vector<std::string> args = {"1", game.string(), "--seed", "4"};
  args.insert(args.end(), options.begin(), options.end());
  test::ChildProcess child(VELMARRO_BINARY, args, dir.path());
  for (const auto& [prompt, key] : {std::pair{"MORE", "x"},
                                    {"Look at the sign first", "n"},
                                    {"Pay it", "y"},
                                    {"Your command", "q"}}) {
    std::size_t from = child.output.size();
    EXPECT_TRUE(child.read_until(prompt, std::chrono::seconds(10), from)) << child.output;
    child.send(key);
  }
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
  return child.output;
}

// --vt changes the clearing and nothing else: the same visit, byte for byte, with each form
// feed sent as ESC [ H ESC [ 2 J.
TEST(CallerLines, TheVtKindChangesOnlyTheClearing) {
  // The two visits at once, each in a directory of its own.
  test::TempDir bbs_dir, vt_dir;
  std::string bbs, vt;
  std::thread vt_visit([&] { vt = visit_bytes(vt_dir, {"--vt"}); });
  bbs = visit_bytes(bbs_dir, {});
  vt_visit.join();
  ASSERT_NE(bbs.find('\f'), std::string::npos);
  EXPECT_EQ(bbs.find("\x1b[2J"), std::string::npos);
  std::string expected;
  for (char c : bbs) {
    if (c == '\f') {
      expected += vt_clear;
    } else {
      expected += c;
    }
  }
  EXPECT_EQ(vt, expected);
}

}  // namespace
}  // namespace vel
