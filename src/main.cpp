// The program entry: wires the real clock, terminal, caller line and booths into the module.
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attractions/booths.hpp"
#include "door/door.hpp"
#include "door/watchdogs.hpp"
#include "observe/figures.hpp"
#include "observe/node_view.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/screen_view.hpp"
#include "platform/system_log.hpp"
#include "platform/terminal_console.hpp"
#include "record/recording.hpp"
#include "record/replay.hpp"
#include "serial/line_filter.hpp"
#include "serial/serial_device_driver.hpp"
#include "serial/stdio_driver.hpp"
#include "shell/command_line.hpp"
#include "shell/program.hpp"
#include "version.hpp"

namespace {

// How the caller's line is reached and what it speaks; all off is the plain standard streams.
struct LineOptions {
  std::optional<int> socket_fd;
  bool telnet = false;
  bool utf8 = false;
  bool vt = false;  // the caller's terminal is cleared as a VT terminal is; --utf8 implies it
};

// A descriptor handed down with --socket must be the caller's connection; anything else would
// leave the module waiting for a caller who is not there. Empty when it is one.
std::string socket_problem(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "not an open descriptor";
  int type = 0;
  socklen_t length = sizeof type;
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  if (!S_ISSOCK(st.st_mode) || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_STREAM ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return "not a connected stream socket";
  }
  return "";
}

// Telnet is the line's framing, so it sits next to the line; the clearing and UTF-8 are the
// terminal's.
std::unique_ptr<vel::PortDriver> add_line_filters(std::unique_ptr<vel::PortDriver> driver,
                                                  bool telnet, bool vt, bool utf8) {
  if (telnet) {
    driver = std::make_unique<vel::FilteredDriver>(std::move(driver),
                                                   std::make_unique<vel::TelnetFilter>());
  }
  if (vt || utf8) {
    driver =
        std::make_unique<vel::FilteredDriver>(std::move(driver), std::make_unique<vel::VtFilter>());
  }
  if (utf8) {
    driver = std::make_unique<vel::FilteredDriver>(std::move(driver),
                                                   std::make_unique<vel::Utf8Filter>());
  }
  return driver;
}

class LineDrivers final : public vel::DriverFactory {
 public:
  LineDrivers(LineOptions options, vel::VisitRecorder* recorder)
      : options_(options), recorder_(recorder) {}

  std::unique_ptr<vel::PortDriver> make(vel::DriverKind kind) override {
    std::unique_ptr<vel::PortDriver> driver;
    if (kind == vel::DriverKind::stdio) {
      int fd = options_.socket_fd.value_or(-1);
      driver = options_.socket_fd ? std::make_unique<vel::StdioDriver>(fd, fd)
                                  : std::make_unique<vel::StdioDriver>();
    } else {
      driver = std::make_unique<vel::SerialDeviceDriver>();
    }
    // A recording takes the bytes as they cross the line, below telnet and the terminal's filters.
    if (recorder_) driver = recorder_->wrap(std::move(driver));
    return add_line_filters(std::move(driver), options_.telnet, options_.vt, options_.utf8);
  }

 private:
  LineOptions options_;
  vel::VisitRecorder* recorder_;
};

// velmarro --replay FILE [--fast]: a command of its own, which reads no module file.
int replay(const std::string& path, bool fast) {
  auto wrap = [](std::unique_ptr<vel::PortDriver> line, const vel::RecordedLine& recorded) {
    return add_line_filters(std::move(line), recorded.telnet, recorded.vt, recorded.utf8);
  };
  vel::ReplayResult result = vel::replay_visit(path, fast, vel::booths(), wrap);
  std::fputs(result.text.c_str(), result.exit_code == 2 ? stderr : stdout);
  return result.exit_code;
}

void on_hangup(int) {
  vel::Watchdogs::request_hangup();
}
void on_terminate(int) {
  vel::Watchdogs::request_terminate();
}
void on_resize(int) {
  vel::note_resize();
  vel::Watchdogs::wake();
}

void install_signals() {
  // A write to a closed connection is carrier loss, seen by the line driver, not a signal; a
  // write past a file-size limit is the write error stop, with the exit procedures run.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_hangup;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_terminate;
  sigaction(SIGTERM, &sa, nullptr);
  // An interrupt or quit from outside (a kill, or the keys of a terminal not yet made raw) ends
  // the visit as SIGTERM does, with the records saved, never a death with nothing written. One
  // the parent chose to ignore (a shell's background job) stays ignored.
  for (int sig : {SIGINT, SIGQUIT}) {
    struct sigaction found {};
    if (sigaction(sig, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  // The sysop's terminal changed its size: the local screen is fitted and drawn anew.
  sa.sa_handler = on_resize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// The command line refused before any visit began: the reason on standard error and in the
// system log, under the node's name when the command line gave one.
int refuse(const vel::CommandLine& command, const std::string& line) {
  std::fprintf(stderr, "velmarro: %s\n", line.c_str());
  vel::system_log(command.parameters.empty() ? "" : command.parameters[0], "ended: " + line,
                  vel::LogPriority::error);
  return vel::command_line_refused;
}

// A command line that could not be read, with the usage. Nothing is touched yet: no drop file
// read, no socket made.
int refuse_unreadable(const vel::CommandLineResult& parsed) {
  std::fprintf(stderr, "velmarro: %s\nusage: %s\n", parsed.error.c_str(), parsed.usage.c_str());
  const auto& given = parsed.line.parameters;
  vel::system_log(given.empty() ? "" : given[0], "ended: " + parsed.error, vel::LogPriority::error);
  return vel::command_line_refused;
}

// --help, --version and --replay answer without a visit: their exit code, or none for a visit.
std::optional<int> answer_without_visit(const vel::CommandLine& command) {
  if (command.help) {
    std::fputs(vel::command_line_help().c_str(), stdout);
    return 0;
  }
  if (command.version) {
    std::printf("velmarro %s\n", vel::program_version_text);
    return 0;
  }
  if (command.replay_path) return replay(*command.replay_path, command.replay_fast);
  return std::nullopt;
}

// How the node's status names a FOSSIL caller's line.
std::string line_kind_of(const vel::CommandLine& command) {
  std::string kind = command.socket_fd ? "socket" : "stdio";
  if (command.telnet) kind += "+telnet";
  if (command.utf8) kind += "+utf8";
  return kind;
}

// The recording could not be finished: told where the sysop sees it. Standard error may be the
// caller's connection; elsewhere the terminal is given back by now.
void report_recording_error(vel::TerminalConsole& console, const std::string& path,
                            const std::string& error) {
  std::string message = "velmarro: --record " + path + ": " + error;
  if (console.mode() == vel::ConsoleMode::stdio) {
    console.notice(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

// The visit itself, on the real clock, terminal and caller's line.
int run_visit(const vel::CommandLine& command) {
  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  if (command.console_path) {
    std::string error = console.listen(*command.console_path);
    if (!error.empty()) return refuse(command, "--console " + *command.console_path + ": " + error);
  }
  std::uint32_t start = command.seed ? *command.seed
                                     : static_cast<std::uint32_t>(std::time(nullptr)) ^
                                           static_cast<std::uint32_t>(clock.now().count());
  std::optional<vel::VisitRecorder> recorder;
  if (command.record_path) {
    recorder.emplace(
        clock, *command.record_path, start,
        vel::RecordedLine{command.socket_fd.has_value(), command.telnet, command.utf8, command.vt},
        command.record_append);
    if (!recorder->error().empty())
      return refuse(command, "--record " + *command.record_path + ": " + recorder->error());
  }
  vel::VisitRecorder* recording = recorder ? &*recorder : nullptr;
  LineDrivers drivers{LineOptions{command.socket_fd, command.telnet, command.utf8, command.vt},
                      recording};
  vel::LcgRandom random(start);
  vel::ProgramEnv env{clock, console, drivers, random, vel::booths(), recording};
  env.line_kind = line_kind_of(command);
  env.status = [line = env.line_kind](vel::Module& m) { return vel::node_status(m, line); };
  if (command.metrics_dir) {
    env.add_figures = [dir = *command.metrics_dir, &clock](int node, const vel::RunFigures& run) {
      return vel::add_to_metrics_file(dir, node, run, clock);
    };
  }
  int code = vel::run_program(command.parameters, std::move(env));
  if (recorder && !recorder->finish(code))
    report_recording_error(console, *command.record_path, recorder->error());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  vel::CommandLineResult parsed = vel::parse_command_line(words);
  if (!parsed.error.empty()) return refuse_unreadable(parsed);
  const vel::CommandLine& command = parsed.line;
  if (auto code = answer_without_visit(command)) return *code;
  if (command.socket_fd) {
    std::string problem = socket_problem(*command.socket_fd);
    if (!problem.empty())
      return refuse(command, "--socket " + std::to_string(*command.socket_fd) + ": " + problem);
  }
  install_signals();
  return run_visit(command);
}
