// CPU time of a key wait left idle: a caller thinking at a prompt must cost close to nothing.
// Runs a real session (system clock, stdio line over a socket pair, headless console), leaves
// one key wait idle for several seconds and reports CPU time as a fraction of wall time.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "door/door.hpp"
#include "platform/clock.hpp"
#include "platform/terminal_console.hpp"
#include "serial/stdio_driver.hpp"

namespace {

class PairDrivers final : public vel::DriverFactory {
 public:
  explicit PairDrivers(int fd) : fd_(fd) {}
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind) override {
    return std::make_unique<vel::StdioDriver>(fd_, fd_);
  }

 private:
  int fd_;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  auto dir =
      std::filesystem::temp_directory_path() / ("velmarro-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream drop(dir / "INFO.1", std::ios::binary);
    drop << "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\n\r\nBench\r\nBench\r\n1\r\n38400\r\n0\r\n"
            "FOSSIL\r\n\r\nCLEAN MODE OFF\r\n";
    std::ofstream player(dir / "PLAYER.DAT", std::ios::binary);
    player << std::string(236, '\0');
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;

  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  PairDrivers drivers(pair[0]);
  vel::ExitChain exits;
  vel::Door door(vel::DoorEnv{clock, console, drivers, exits});
  door.set_program("VLM", "2.0");
  door.start_session({"1", dir.string()});

  // The caller drains our output and answers after the idle time.
  std::thread caller([&] {
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(idle_seconds);
    while (std::chrono::steady_clock::now() < until) {
      timeval tv{0, 100000};
      setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (read(pair[1], buf, sizeof buf) < 0) continue;
    }
    if (write(pair[1], "x", 1) != 1) std::perror("write");
  });

  double cpu_before = cpu_seconds();
  auto wall_before = std::chrono::steady_clock::now();
  std::uint8_t key = door.get_key();
  double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  double cpu = cpu_seconds() - cpu_before;
  caller.join();

  double fraction = cpu / wall;
  std::printf("idle key wait: key %c after %.2f s wall, %.4f s CPU: %.3f%% of wall time\n", key,
              wall, cpu, fraction * 100);
  std::filesystem::remove_all(dir);
  std::printf("%s (target: under 1%%)\n", fraction < 0.01 ? "ok" : "TOO HIGH");
  return fraction < 0.01 ? 0 : 1;
}
