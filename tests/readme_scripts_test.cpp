// Every script and systemd unit the README gives a sysop, taken from the README and run as
// written: only the README's directories and installed programs are replaced by this test's
// (its sandbox and the built programs). Every code block of the README is in the table, so a new
// script cannot go untried; the blocks that are commands to type rather than scripts say where
// they are tried.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.hpp"
#include "support/module_files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Block {
  std::string info;  // the word after the opening fence: sh, ini
  std::string text;  // its lines, the list's indent taken off
};

// The fenced blocks of a Markdown text, in order.
std::vector<Block> code_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  std::optional<Block> open;
  std::size_t indent = 0;
  while (std::getline(in, line)) {
    std::size_t first = line.find_first_not_of(' ');
    bool fence = first != std::string::npos && line.compare(first, 3, "```") == 0;
    if (!open) {
      if (fence) {
        open = Block{line.substr(first + 3), ""};
        indent = first;
      }
      continue;
    }
    if (fence) {
      blocks.push_back(*open);
      open.reset();
      continue;
    }
    open->text += (line.size() >= indent ? line.substr(indent) : std::string()) + "\n";
  }
  return blocks;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The value of `Key=` in a unit file, empty when it has none.
std::string unit_value(const std::string& unit, const std::string& key) {
  std::istringstream in(unit);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

constexpr char IAC = '\xFF', DO = '\xFD', WILL = '\xFB', WONT = '\xFC', SB = '\xFA', SE = '\xF0';
constexpr char TTYPE = 24;

// A caller's telnet client on a loopback connection: what reaches its screen, commands taken out.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects to 127.0.0.1:port, trying again while nothing listens there yet.
  static std::optional<int> connect_to(int port, std::chrono::seconds limit = 10s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  bool read_until(const std::string& want, std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (text.find(want) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        hung_up = n == 0;
        return false;
      }
      for (ssize_t i = 0; i < n; ++i) take(buf[i]);
    }
    return true;
  }
  void hang_up() { ::shutdown(fd_, SHUT_RDWR); }

  std::string text;
  bool offered = false;  // the module offered echo or suppress-go-ahead
  bool hung_up = false;  // the other end closed the connection

 private:
  void take(char c) {
    if (command_.empty() && c != IAC) {
      text += c;
      return;
    }
    command_ += c;
    if (command_ == std::string{IAC, IAC}) {
      text += IAC;
      command_.clear();
    } else if (command_[1] == SB ? command_.ends_with(std::string{IAC, SE})
                                 : command_.size() == 3) {
      offered = offered || command_[1] == WILL;
      // A client without terminal types says so at once, as telnet clients do, rather than
      // leaving the module to wait its time for an answer.
      if (command_ == std::string{IAC, DO, TTYPE}) send(std::string{IAC, WONT, TTYPE});
      command_.clear();
    }
  }

  int fd_;
  std::string command_;
};

// A caller's first steps: the telnet offers answered, the first screen's <MORE>, then the gate.
void first_steps(Caller& c) {
  ASSERT_TRUE(c.read_until("MORE")) << c.text;
  EXPECT_TRUE(c.offered) << "no telnet offer: --telnet did not reach the module";
  c.send(std::string{IAC, DO, 1, IAC, DO, 3} + "\r");
  ASSERT_TRUE(c.read_until("Look at the sign first before entering?")) << c.text;
}

// Waits until `file` holds `want` `times` times.
bool wait_for_text(const fs::path& file, const std::string& want, int times,
                   std::chrono::seconds limit = 20s) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    int found = 0;
    std::error_code ec;
    if (fs::exists(file, ec)) {
      std::string text = test::read_file(file);
      for (std::size_t at = text.find(want); at != std::string::npos;
           at = text.find(want, at + 1)) {
        ++found;
      }
    }
    if (found >= times) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class ReadmeScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks = code_blocks(test::read_file(fs::path(VELMARRO_SOURCE_DIR) / "README.md"));
    fs::create_directories(module);
    // The recordings' own directory, made as the README says.
    fs::create_directory(recordings);
    fs::permissions(recordings, fs::perms::owner_all);
    std::vector<PlayerRecord> players;
    for (int i = 0; i < 25; ++i)
      players.push_back(test::sample_player("Player" + std::to_string(i)));
    test::write_players(game, players);
    test::write_file(game / "LOGNOW.TXT", "news\r\n");
    test::write_config(module, {.host_dir = game.string()});
  }

  // The block whose first line is `first` (and, when given, that holds `holding`).
  std::string block(const std::string& first, const std::string& holding = "") {
    std::string found;
    int count = 0;
    for (const auto& b : blocks) {
      if (first_line(b.text) == first && b.text.find(holding) != std::string::npos) {
        found = b.text;
        ++count;
      }
    }
    EXPECT_EQ(count, 1) << "README.md should hold one block opening with: " << first;
    return found;
  }

  // The README's paths and programs made this test's.
  std::string placed(std::string text) const {
    replace_all(text, "/srv/bbs/doors/velmarro", module.string());
    replace_all(text, "/srv/bbs/game", game.string());
    replace_all(text, "/usr/games/velmarro", VELMARRO_BINARY);
    replace_all(text, "/usr/bin/velcfg", test::built_tool("velcfg").string());
    replace_all(text, "/usr/bin/velmarro-web", test::built_tool("velmarro-web").string());
    return text;
  }

  fs::path script_file(const std::string& name, const std::string& text) const {
    fs::path path = dir.path() / name;
    test::write_file(path, placed(text));
    fs::permissions(path, fs::perms(0755));
    return path;
  }

  // A visit over a loopback telnet connection, the node's end as descriptor 5, through `script`
  // with the host list's words after it.
  void visit_through(const fs::path& script, int record) {
    test::write_file(game / "INFO.1", test::drop_file_text({.record_number = record}));
    fs::remove(module / "VELMAR.LOG");
    test::Listener listener = test::loopback_listener();
    ASSERT_GE(listener.fd, 0);
    auto caller_fd = Caller::connect_to(listener.port);
    ASSERT_TRUE(caller_fd);
    int node_fd = ::accept(listener.fd, nullptr, nullptr);
    ::close(listener.fd);
    ASSERT_GE(node_fd, 0);
    Caller c(*caller_fd);
    test::ChildProcess node("/bin/sh",
                            {script.string(), "1", game.string(), "--socket", "5", "--telnet"},
                            dir.path(), [node_fd] { ::dup2(node_fd, 5); });
    ::close(node_fd);
    first_steps(c);
    c.hang_up();
    EXPECT_EQ(node.wait(20s), 0) << node.output;
    EXPECT_EQ(node.output, "") << "nothing on standard output";
    EXPECT_TRUE(wait_for_text(module / "VELMAR.LOG",
                              "Player" + std::to_string(record) + " exited IGM.", 1));
  }

  // systemd-analyze verify finds nothing to say of the units, each written under its own name
  // with the README's programs and paths made this test's.
  void verify_units(const std::vector<std::pair<std::string, std::string>>& units) {
    auto tool = test::find_on_path("systemd-analyze");
    if (!tool) {
      std::cout << "systemd-analyze is not installed: the units are not verified\n";
      return;
    }
    fs::path unit_dir = dir.path() / "units";
    std::vector<std::string> args = {"verify"};
    for (const auto& [name, text] : units) {
      test::write_file(unit_dir / name, placed(text));
      args.push_back((unit_dir / name).string());
    }
    auto run = test::run_tool(*tool, args, unit_dir);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "") << "systemd-analyze verify complains";
  }

  std::vector<Block> blocks;
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path recordings = module / "recordings";
};

// Each block by its first line: those that are scripts are run below by the test named; the
// others are commands typed at a prompt, with where they are tried.
TEST_F(ReadmeScriptsTest, EveryBlockIsAScriptRunHereOrNamesWhereItIsTried) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"tools/demo     # builds the module and starts a local visit in this terminal",
       "the set-up commands: DemoTmux runs tools/demo, tools/test runs these tests"},
      {"cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMARRO_TESTS=OFF",
       "the release build and install: .ci/run runs them word for word"},
      {"cpack --config build/release/CPackConfig.cmake -B build/release",
       "the package: .ci/run makes it, installs it and checks /run/velmarro"},
      {"cmake --preset test && cmake --build --preset test", "a developer's build: tools/test"},
      {"apt-get install crossbuild-essential-arm64      # as root; crossbuild-essential-armhf "
       "for armhf",
       "the ARM packages: .ci/run builds, tests and checks both"},
      {"cd /srv/bbs/doors/velmarro", "velcfg's commands, with names to fill in: the velcfg tests"},
      {"0 4 * * 1  cd /srv/bbs/doors/velmarro && /usr/bin/velcfg rotate-log --keep 8 >/dev/null",
       "script: TheCronLineRotatesTheLog"},
      {"velmarro NODE GAME_DIR [--seed N] [--socket FD] [--telnet] [--utf8] [--vt] [--console "
       "PATH]",
       "the command line's form, not a command: CommandLineTest"},
      {"#!/bin/sh",
       "scripts: TheStartUpAndRecordingScriptsPassEveryOptionOn (two blocks), "
       "TheGuestNodeUnitsStartANodeForEveryConnection (one)"},
      {"velmarro-web /run/velmarro                     # read-only, on http://127.0.0.1:8437/",
       "velmarro-web's commands: WebTest"},
      {"[Unit]",
       "unit: TheWebUnitVerifiesAndItsCommandServesThePage, "
       "TheGuestNodeUnitsStartANodeForEveryConnection (three blocks)"},
      {"ARGS=\"--collector.textfile.directory=/var/lib/velmarro/metrics\"",
       "script: TheNodeExporterSettingIsOneWordForSh"},
  };
  std::vector<int> claimed(table.size(), 0);
  for (const auto& b : blocks) {
    std::string first = first_line(b.text);
    bool found = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i].first == first) {
        ++claimed[i];
        found = true;
      }
    }
    EXPECT_TRUE(found) << "a block no test tries, opening with: " << first;
  }
  const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1};
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(claimed[i], expected[i]) << table[i].first << " (" << table[i].second << ")";
  }
}

// The start-up script for a host that cannot change directory, and the one that records one
// player's visit: each passes every word of the host's list on, and only player 12 is recorded.
struct ScriptCase {
  std::string what;
  std::string holding;  // a line of the script's block
  int record;
  bool recorded;
};

std::ostream& operator<<(std::ostream& os, const ScriptCase& c) {
  return os << c.what;
}

// Each script a case of its own, so that their visits run side by side.
class ReadmeScriptCaseTest : public ReadmeScriptsTest,
                             public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ReadmeScriptCaseTest, TheStartUpAndRecordingScriptsPassEveryOptionOn) {
  const ScriptCase& c = GetParam();
  std::string text = block("#!/bin/sh", c.holding);
  // The plain start-up script records nothing.
  if (c.holding != "--record") {
    ASSERT_EQ(text.find("--record"), std::string::npos);
  }
  EXPECT_NE(text.find("cd /srv/bbs/doors/velmarro || exit 1\n"), std::string::npos);
  fs::path script = script_file("velmarro.sh", text);
  for (const auto& entry : fs::directory_iterator(recordings)) fs::remove(entry.path());
  visit_through(script, c.record);
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(recordings)) made.push_back(entry.path());
  if (!c.recorded) {
    EXPECT_TRUE(made.empty()) << made.front();
    return;
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].filename().string().rfind("node1-", 0), 0u) << made[0];
  EXPECT_EQ(made[0].extension(), ".cast");
  std::string cast = test::read_file(made[0]);
  EXPECT_EQ(cast.rfind("{\"version\":", 0) == 0 || cast.rfind("{\"version\": ", 0) == 0, true)
      << first_line(cast);
  // The header's line options: the list's --socket and --telnet reached the module.
  EXPECT_NE(cast.find("\"telnet\":true"), std::string::npos) << first_line(cast);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReadmeScriptCaseTest,
    ::testing::Values(ScriptCase{"start-up script", "|| exit 1\nexec /usr/games/velmarro \"$@\"\n",
                                 3, false},
                      ScriptCase{"recording script, the player recorded", "--record", 12, true},
                      ScriptCase{"recording script, another player", "--record", 3, false}),
    [](const ::testing::TestParamInfo<ScriptCase>& c) {
      std::string name;
      for (char ch : c.param.what) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The crontab line: its command, run as cron runs it (sh -c in the home directory), rotates the
// log in the module's directory and says nothing.
TEST_F(ReadmeScriptsTest, TheCronLineRotatesTheLog) {
  std::string line =
      first_line(block("0 4 * * 1  cd /srv/bbs/doors/velmarro && "
                       "/usr/bin/velcfg rotate-log --keep 8 >/dev/null"));
  // Five time fields, then the command.
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    at = line.find(' ', at);
    ASSERT_NE(at, std::string::npos);
  }
  std::string command = placed(line.substr(line.find_first_not_of(' ', at)));
  const std::string old_log = "Velmarro log\r\n2027-01-01 Player1 went into the Velmarro.\r\n";
  test::write_file(module / "VELMAR.LOG", old_log);
  auto run = test::run_tool("/bin/sh", {"-c", command}, dir.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  ASSERT_TRUE(fs::exists(module / "VELMAR.LOG.1"));
  EXPECT_EQ(test::read_file(module / "VELMAR.LOG.1"), old_log);
}

// The line for /etc/default/prometheus-node-exporter, which its service reads as sh would: one
// word, the collector's option naming the directory.
TEST_F(ReadmeScriptsTest, TheNodeExporterSettingIsOneWordForSh) {
  std::string text = block("ARGS=\"--collector.textfile.directory=/var/lib/velmarro/metrics\"");
  fs::path file = dir.path() / "prometheus-node-exporter";
  test::write_file(file, text);
  auto run = test::run_tool(
      "/bin/sh", {"-c", ". \"$0\" && set -- $ARGS && printf '%s\\n' \"$#\" \"$1\"", file.string()},
      dir.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "1\n--collector.textfile.directory=/var/lib/velmarro/metrics\n");
}

// velmarro-web's unit: systemd finds nothing wrong in it, and its command serves the page.
TEST_F(ReadmeScriptsTest, TheWebUnitVerifiesAndItsCommandServesThePage) {
  fs::path web = test::built_tool("velmarro-web");
  if (!fs::exists(web)) GTEST_SKIP() << "velmarro-web is not built (no Boost)";
  std::string unit = block("[Unit]", "ExecStart=/usr/bin/velmarro-web ");
  EXPECT_EQ(unit_value(unit, "User"), "bbs");
  EXPECT_EQ(unit_value(unit, "NoNewPrivileges"), "yes");
  verify_units({{"velmarro-web.service", unit}});

  // Its command, on a port of the kernel's choice rather than 8437, on a directory of sockets.
  std::string command = placed(unit_value(unit, "ExecStart"));
  replace_all(command, "/run/velmarro", (dir.path() / "run").string());
  replace_all(command, "127.0.0.1:8437", "127.0.0.1:0");
  fs::create_directories(dir.path() / "run");
  std::vector<std::string> args = words(command);
  ASSERT_GE(args.size(), 2u);
  std::string program = args[0];
  args.erase(args.begin());
  test::ChildProcess server(program, args, dir.path());
  ASSERT_TRUE(server.read_until("/\n", 10s)) << server.output;
  const std::string open = "open http://127.0.0.1:";
  std::size_t at = server.output.find(open);
  ASSERT_NE(at, std::string::npos) << server.output;
  int port = std::stoi(server.output.substr(at + open.size()));
  auto fd = Caller::connect_to(port);
  ASSERT_TRUE(fd);
  Caller browser(*fd);
  browser.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(browser.read_until("\r\n\r\n")) << browser.text;
  EXPECT_EQ(browser.text.rfind("HTTP/1.1 200", 0), 0u) << first_line(browser.text);
  server.signal(SIGTERM);
  EXPECT_NE(server.wait(10s), -1) << "velmarro-web did not end on SIGTERM";
}

// The guest nodes: the socket and service units verify, and systemd-socket-activate standing in
// for the socket unit (Accept=yes, a program a connection, the connection as descriptor 3) runs
// the service's command for two callers at once, each on a node of its own playing its own
// guest record.
TEST_F(ReadmeScriptsTest, TheGuestNodeUnitsStartANodeForEveryConnection) {
  auto activate = test::find_on_path("systemd-socket-activate");
  if (!activate) GTEST_SKIP() << "systemd-socket-activate is not installed";
  if (!test::find_on_path("flock")) GTEST_SKIP() << "flock is not installed";
  std::string socket_unit = block("[Unit]", "[Socket]");
  std::string service_unit = block("[Unit]", "ExecStart=/srv/bbs/doors/velmarro/guest-node");
  std::string script = block("#!/bin/sh", "RUNTIME_DIRECTORY");
  EXPECT_EQ(unit_value(socket_unit, "Accept"), "yes");
  EXPECT_EQ(unit_value(socket_unit, "ListenStream"), "2323");
  EXPECT_EQ(unit_value(service_unit, "User"), "bbs");
  EXPECT_EQ(unit_value(service_unit, "NoNewPrivileges"), "yes");
  EXPECT_EQ(unit_value(service_unit, "RuntimeDirectory"), "velmarro-guest");
  // The script where the service's command says it is.
  fs::path wrapper = placed(unit_value(service_unit, "ExecStart"));
  test::write_file(wrapper, placed(script));
  fs::permissions(wrapper, fs::perms(0755));
  verify_units({{"velmarro-guest.socket", socket_unit}, {"velmarro-guest@.service", service_unit}});

  fs::path runtime = dir.path() / "run-velmarro-guest";
  fs::create_directories(runtime);
  test::Listener probe = test::loopback_listener();  // a port free a moment ago
  ASSERT_GE(probe.fd, 0);
  int port = probe.port;
  ::close(probe.fd);
  test::ChildProcess listener(*activate,
                              {"-l", "127.0.0.1:" + std::to_string(port), "-a", "-E",
                               "RUNTIME_DIRECTORY=" + runtime.string(), wrapper.string()},
                              module);
  auto first_fd = Caller::connect_to(port);
  ASSERT_TRUE(first_fd);
  Caller first(*first_fd);
  first_steps(first);
  auto second_fd = Caller::connect_to(port);
  ASSERT_TRUE(second_fd);
  Caller second(*second_fd);
  first_steps(second);
  // Node 11 plays guest record 20, node 12 record 21.
  EXPECT_EQ(first_line(test::read_file(game / "INFO.11")), "20\r");
  EXPECT_EQ(first_line(test::read_file(game / "INFO.12")), "21\r");
  first.hang_up();
  second.hang_up();
  EXPECT_TRUE(wait_for_text(module / "VELMAR.LOG", "Player20 exited IGM.", 1));
  EXPECT_TRUE(wait_for_text(module / "VELMAR.LOG", "Player21 exited IGM.", 1));
  // Both nodes free again once their nodes have ended: the next caller is on node 11.
  for (int node : {11, 12}) {
    fs::path lock = runtime / ("node" + std::to_string(node) + ".lock");
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << lock;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ::close(fd);
  }
  fs::remove(game / "INFO.11");
  fs::remove(game / "INFO.12");
  auto third_fd = Caller::connect_to(port);
  ASSERT_TRUE(third_fd);
  Caller third(*third_fd);
  first_steps(third);
  EXPECT_EQ(first_line(test::read_file(game / "INFO.11")), "20\r");
  EXPECT_FALSE(fs::exists(game / "INFO.12"));
  third.hang_up();
  EXPECT_TRUE(wait_for_text(module / "VELMAR.LOG", "Player20 exited IGM.", 2));
  // Every guest node taken: the caller is let go at once, and no drop file is written.
  std::vector<int> held;
  for (int node = 11; node <= 18; ++node) {
    fs::path lock = runtime / ("node" + std::to_string(node) + ".lock");
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << lock;
    // The last caller's node logs its exit just before it ends and lets go of its node.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << lock;
    held.push_back(fd);
  }
  fs::remove(game / "INFO.11");
  auto fourth_fd = Caller::connect_to(port);
  ASSERT_TRUE(fourth_fd);
  Caller fourth(*fourth_fd);
  EXPECT_FALSE(fourth.read_until("MORE", 10s));
  EXPECT_TRUE(fourth.hung_up) << "the caller was not let go";
  EXPECT_EQ(fourth.text, "");
  EXPECT_FALSE(fs::exists(game / "INFO.11"));
  for (int fd : held) ::close(fd);
  listener.signal(SIGTERM);
  EXPECT_NE(listener.wait(10s), -1);
}

}  // namespace
}  // namespace vel
