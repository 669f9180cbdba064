// The program entry: wires the real clock, terminal, caller line and booths into the module.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "attractions/booths.hpp"
#include "door/door.hpp"
#include "door/number.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/terminal_console.hpp"
#include "serial/serial_device_driver.hpp"
#include "serial/stdio_driver.hpp"
#include "shell/program.hpp"
#include "version.hpp"

namespace {

class LineDrivers final : public vel::DriverFactory {
 public:
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind kind) override {
    if (kind == vel::DriverKind::fossil) return std::make_unique<vel::StdioDriver>();
    return std::make_unique<vel::SerialDeviceDriver>();
  }
};

void on_hangup(int) {
  vel::Door::request_hangup();
}
void on_terminate(int) {
  vel::Door::request_terminate();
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
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("velmarro %s\n", vel::program_version_text);
    return 0;
  }
  std::vector<std::string> args;
  std::optional<std::uint32_t> seed;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Options may only follow the node and the directory.
    if (args.size() >= 2 && arg == "--seed" && i + 1 < argc) {
      auto value = vel::parse_number_in(argv[++i], 0, 4294967295LL);
      if (!value) {
        std::fprintf(stderr, "velmarro: --seed needs a number from 0 to 4294967295\n");
        return 2;
      }
      seed = static_cast<std::uint32_t>(*value);
      continue;
    }
    args.push_back(arg);
  }
  install_signals();

  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  LineDrivers drivers;
  std::uint32_t start = seed ? *seed
                             : static_cast<std::uint32_t>(std::time(nullptr)) ^
                                   static_cast<std::uint32_t>(clock.now().count());
  vel::LcgRandom random(start);
  return vel::run_program(args, vel::ProgramEnv{clock, console, drivers, random, vel::booths()});
}
