// A start that cannot become a visit says so: the exit code of its cause, one line on standard
// error (unless standard error is the caller's connection), one line in the system log at error
// priority naming the cause and the file, and the host game's files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/start_failure.hpp"
#include "support/node_files.hpp"
#include "support/side_by_side.hpp"
#include "support/system_log.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

struct NodeRun {
  int code = -1;
  std::string err;
};

// What the caller does at the first <MORE>: types `keys` and then, if asked, hangs up.
struct Caller {
  bool on_socket = false;  // on a socket handed down as descriptor 3, not standard input and output
  std::string keys = "x";
  bool hangs_up = false;
};

// The built program with a caller; its standard error is kept apart.
NodeRun run_node(const Words& args, const fs::path& cwd, const Caller& caller,
                 const std::function<void()>& in_child) {
  int in[2], out[2], err[2], pair[2];
  // Close-on-exec: a node started at the same time in another thread inherits none of them.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::dup2(pair[1], 3);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], pair[0], pair[1]}) {
      if (fd > 3) ::close(fd);
    }
    for (int fd = 0; fd <= 3; ++fd) ::fcntl(fd, F_SETFD, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    in_child();
    std::string binary = VELMARRO_BINARY;
    std::vector<char*> argv{binary.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(pair[1]);
  int to_caller = caller.on_socket ? pair[0] : in[1];
  int from_caller = caller.on_socket ? pair[0] : out[0];
  NodeRun run;
  std::string shown;
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  int streams[2] = {from_caller, err[0]};
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p[2] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
    if (::poll(p, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i] < 0 || p[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(streams[i], buffer, sizeof buffer);
      if (n <= 0) {
        streams[i] = -1;
        continue;
      }
      (i == 0 ? shown : run.err).append(buffer, static_cast<std::size_t>(n));
    }
    if (!answered && shown.find("MORE") != std::string::npos) {
      answered = ::write(to_caller, caller.keys.data(), caller.keys.size()) ==
                 static_cast<ssize_t>(caller.keys.size());
      if (caller.hangs_up) {
        ::shutdown(pair[0], SHUT_RDWR);
        ::close(in[1]);
        in[1] = -1;
      }
    }
    // A socket's caller end stays open in this process: the program's exit ends the wait.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid = -1;
      break;
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  } else if (streams[1] >= 0) {
    // What standard error still held when the program ended, up to its end of file.
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
      run.err.append(buffer, static_cast<std::size_t>(n));
  }
  for (int fd : {in[1], out[0], err[0], pair[0]}) {
    if (fd >= 0) ::close(fd);
  }
  return run;
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One case's set-up, in a directory of its own so that the cases' nodes can run side by side.
struct Setting {
  explicit Setting(const fs::path& root)
      : module(root / "module"), game(root / "game"), log([&] {
          test::write_node_files(module, game);
          return root;
        }()) {}

  // Every file of the host game's directory and its bytes.
  std::map<fs::path, std::string> game_files() const {
    std::map<fs::path, std::string> all;
    for (const auto& entry : fs::directory_iterator(game))
      all[entry.path()] = test::read_file(entry.path());
    return all;
  }

  // The drop file of node 1 with lines changed (numbered from 1), or cut after `keep` lines.
  void write_drop(const std::map<std::size_t, std::string>& changed, std::size_t keep = 14) {
    std::string all = test::drop_file_text(test::DropLines{});
    std::string out;
    std::size_t n = 0;
    for (std::size_t start = 0, end;
         n < keep && (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
      ++n;
      auto change = changed.find(n);
      out += (change != changed.end() ? change->second : all.substr(start, end - start)) + "\r\n";
    }
    test::write_file(game / "INFO.1", out);
  }

  // `text` with {game} and {module} standing for the set-up's directories.
  std::string with_paths(std::string text) const {
    for (const auto& [mark, path] : {std::pair{"{module}", module}, {"{game}", game}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, std::string(mark).size(), path.string());
    }
    return text;
  }

  fs::path module;
  fs::path game;
  test::SystemLogCatcher log;
};

class StartupFailuresTest : public ::testing::Test {
 protected:
  // The set-up of case `i`.
  Setting& setting(std::size_t i) {
    while (settings_.size() <= i)
      settings_.push_back(
          std::make_unique<Setting>(dir.path() / ("case" + std::to_string(settings_.size()))));
    return *settings_[i];
  }

  test::TempDir dir;

 private:
  std::vector<std::unique_ptr<Setting>> settings_;
};

TEST_F(StartupFailuresTest, EachCauseHasItsCodeOneLineEachAndLeavesTheHostFilesAlone) {
  struct Case {
    const char* what;
    std::function<void(Setting&)> arrange;
    Words words;  // "GAME" is the host game's directory
    StartFailure cause;
    Words named;  // what the standard error line and the system log line both name
    bool on_socket = false;
    std::size_t stderr_lines = 1;
    // No configuration comes after the player was loaded: the node is handed back as at every
    // end, so the drop file gets its minutes left.
    bool drop_file_kept = true;
  };
  const std::string info = "{game}/INFO.1";
  const Case cases[] = {
      {"node abc", [](Setting&) {}, {"abc", "GAME"}, StartFailure::node, {"\"abc\""}},
      {"node 256", [](Setting&) {}, {"256", "GAME"}, StartFailure::node, {"\"256\""}},
      {"node -1", [](Setting&) {}, {"-1", "GAME"}, StartFailure::node, {"\"-1\""}},
      {"node 1x", [](Setting&) {}, {"1x", "GAME"}, StartFailure::node, {"\"1x\""}},
      {"no drop file",
       [](Setting&) {},
       {"2", "GAME"},
       StartFailure::no_drop_file,
       {"{game}/INFO.2"}},
      {"line 1 abc",
       [](Setting& s) {
         s.write_drop({{1, "abc"}});
       },
       {"1", "GAME"},
       StartFailure::bad_drop_file,
       {info, "line 1", "\"abc\""}},
      {"line 1 past PLAYER.DAT",
       [](Setting& s) {
         s.write_drop({{1, "1"}});
       },
       {"1", "GAME"},
       StartFailure::bad_drop_file,
       {info, "line 1", "is 1", "{game}/PLAYER.DAT"}},
      {"a drop file cut to 5 lines",
       [](Setting& s) { s.write_drop({}, 5); },
       {"1", "GAME"},
       StartFailure::bad_drop_file,
       {info, "5 lines", "line 6"}},
      {"line 9 out of range",
       [](Setting& s) {
         s.write_drop({{9, "9"}});
       },
       {"1", "GAME"},
       StartFailure::bad_drop_file,
       {info, "line 9", "is 9"}},
      {"line 9 not a number",
       [](Setting& s) {
         s.write_drop({{9, "COM1"}});
       },
       {"1", "GAME"},
       StartFailure::bad_drop_file,
       {info, "line 9", "\"COM1\""}},
      // The test's own /dev holds no serial device.
      {"a serial device that will not open",
       [](Setting& s) {
         s.write_drop({{9, "8"}, {12, "INTERNAL"}});
       },
       {"1", "GAME"},
       StartFailure::line,
       {info, "COM8", "/dev/ttyS7"}},
      {"no VELCFG.DAT, the caller on a socket",
       [](Setting& s) { fs::remove(s.module / "VELCFG.DAT"); },
       {"1", "GAME", "--socket", "3"},
       StartFailure::no_config,
       {"VELCFG.DAT", "{module}"},
       true,
       1,
       false},
      // Standard error may be the caller's connection too: the system log alone says it.
      {"no VELCFG.DAT, the caller on standard input and output",
       [](Setting& s) { fs::remove(s.module / "VELCFG.DAT"); },
       {"1", "GAME"},
       StartFailure::no_config,
       {"VELCFG.DAT", "{module}"},
       false,
       0,
       false},
  };
  constexpr std::size_t count = std::size(cases);
  std::map<fs::path, std::string> before[count];
  for (std::size_t i = 0; i < count; ++i) {
    cases[i].arrange(setting(i));
    before[i] = setting(i).game_files();
  }
  NodeRun runs[count];
  test::side_by_side(count, [&](std::size_t i) {
    const Setting& s = setting(i);
    Words words = cases[i].words;
    for (auto& w : words) {
      if (w == "GAME") w = s.game.string();
    }
    runs[i] = run_node(words, s.module, Caller{.on_socket = cases[i].on_socket}, s.log.in_child());
  });
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    Setting& s = setting(i);
    const NodeRun& run = runs[i];
    SCOPED_TRACE(c.what);
    if (run.code == test::SystemLogCatcher::no_namespace) GTEST_SKIP() << "no mount namespace";

    EXPECT_EQ(run.code, static_cast<int>(c.cause));
    EXPECT_NE(run.code, 0);
    EXPECT_EQ(count_lines(run.err), c.stderr_lines) << run.err;
    if (c.stderr_lines == 1) {
      EXPECT_EQ(run.err.rfind("velmarro: ", 0), 0u) << run.err;
      for (const auto& part : c.named) {
        EXPECT_TRUE(has(run.err, s.with_paths(part))) << s.with_paths(part) << " in " << run.err;
      }
    }
    auto entries = s.log.take_entries();
    std::string logged;
    for (const auto& e : entries) logged += e.text + "\n";
    ASSERT_EQ(entries.size(), 1u) << logged;
    EXPECT_EQ(entries[0].priority, LOG_ERR) << entries[0].text;
    for (const auto& part : c.named) {
      EXPECT_TRUE(has(entries[0].text, s.with_paths(part)))
          << s.with_paths(part) << " in " << entries[0].text;
    }

    auto after = s.game_files();
    EXPECT_EQ(after[s.game / "PLAYER.DAT"], before[i][s.game / "PLAYER.DAT"]);
    if (c.drop_file_kept) {
      EXPECT_EQ(after, before[i]) << "nothing written in the host game's directory";
    }
    EXPECT_FALSE(fs::exists(s.module / "VELMAR.DAT"));
  }
}

// The section of a text from `from` up to the next `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  return text.substr(start, text.find(to, start + from.size()) - start);
}

TEST(StartupFailureCodesTest, EachCodeIsInTheManualPageAndTheReadme) {
  std::string man = section(test::read_file(fs::path(VELMARRO_SOURCE_DIR) / "man" / "velmarro.6"),
                            ".SH EXIT STATUS", ".SH ");
  std::string readme = section(test::read_file(fs::path(VELMARRO_SOURCE_DIR) / "README.md"),
                               "### Exit codes", "\n#");
  for (StartFailure cause :
       {StartFailure::node, StartFailure::bad_drop_file, StartFailure::no_drop_file,
        StartFailure::line, StartFailure::no_config}) {
    std::string code = std::to_string(static_cast<int>(cause));
    EXPECT_TRUE(has(man, ".B " + code + "\n")) << code;
    EXPECT_TRUE(has(readme, "\n| " + code + " (")) << code;
  }
  EXPECT_TRUE(has(man, ".B " + std::to_string(command_line_refused) + "\n"));
}

// The system log's priority tells how much a line matters to a sysop: a run-time error at err, an
// end a watchdog forced at notice, and a visit that ended in order leaves no line at all (not the
// session end's "De-initializing Async Handler!", said at every end).
TEST_F(StartupFailuresTest, TheSystemLogsPriorityTellsHowMuchAnEndMatters) {
  struct Logged {
    int priority;
    std::string text;
  };
  struct Case {
    const char* what;
    std::function<void(Setting&)> arrange;
    Caller caller;
    int code;
    std::vector<Logged> logged;
  };
  const Case cases[] = {
      {"a visit that ends in order", [](Setting&) {}, {.keys = " NQ"}, 0, {}},
      {"a hang-up at the <MORE>",
       [](Setting&) {},
       {.keys = "", .hangs_up = true},
       0,
       {{LOG_NOTICE, "node 1: Carrier Dropped, returning TO BBS."}}},
      {"a run-time error",
       [](Setting& s) { test::write_file(s.module / "VELCFG.DAT", "short"); },
       {},
       100,
       {{LOG_ERR, "node 1: Runtime error 100 at read VELCFG.DAT."}}},
  };
  constexpr std::size_t count = std::size(cases);
  for (std::size_t i = 0; i < count; ++i) cases[i].arrange(setting(i));
  NodeRun runs[count];
  test::side_by_side(count, [&](std::size_t i) {
    const Setting& s = setting(i);
    runs[i] = run_node({"1", s.game.string()}, s.module, cases[i].caller, s.log.in_child());
  });
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const NodeRun& run = runs[i];
    SCOPED_TRACE(c.what);
    if (run.code == test::SystemLogCatcher::no_namespace) GTEST_SKIP() << "no mount namespace";
    EXPECT_EQ(run.code, c.code);
    auto entries = setting(i).log.take_entries();
    std::string logged;
    for (const auto& e : entries) logged += std::to_string(e.priority) + " " + e.text + "\n";
    ASSERT_EQ(entries.size(), c.logged.size()) << logged;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      EXPECT_EQ(entries[j].priority, c.logged[j].priority) << logged;
      EXPECT_EQ(entries[j].text, c.logged[j].text) << logged;
    }
  }
}

}  // namespace
}  // namespace vel
