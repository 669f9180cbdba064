// The lock burst: save_visitor rounds a second with N processes on one VELMAR.DAT, against the
// same file work without the lock in one process; and the cost of one save_visitor that finds a
// stale lock (the nine polls).
//   lock_burst burst N SECONDS | lock_burst bare SECONDS | lock_burst stale
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/terminal_console.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

class NoLine final : public vel::DriverFactory {
 public:
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind) override { return nullptr; }
};

struct Node {
  Node() {
    door.run_locally();
    m.current_record = 0;
  }
  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  NoLine drivers;
  vel::ExitChain exits;
  vel::Door door{vel::DoorEnv{clock, console, drivers, exits}};
  vel::LcgRandom random{1};
  vel::Module m{door, random};
};

long rounds_for(double seconds) {
  Node node;
  long rounds = 0;
  auto until = steady::now() + std::chrono::duration<double>(seconds);
  while (steady::now() < until) {
    vel::save_visitor(node.m);
    ++rounds;
  }
  return rounds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  fs::path dir = fs::temp_directory_path() / ("velmarro-locks-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream(vel::visitor_file_name, std::ios::binary) << std::string(524, '\0');
  int code = 0;
  if (what == "burst" && argc > 3) {
    int n = std::atoi(argv[2]);
    double seconds = std::atof(argv[3]);
    int results[2];
    if (pipe(results) != 0) return 1;
    for (int i = 0; i < n; ++i) {
      if (fork() == 0) {
        long r = rounds_for(seconds);
        if (write(results[1], &r, sizeof r) != sizeof r) _exit(1);
        _exit(0);
      }
    }
    long total = 0;
    for (int i = 0; i < n; ++i) {
      long r = 0;
      if (read(results[0], &r, sizeof r) == sizeof r) total += r;
    }
    while (wait(nullptr) > 0) {
    }
    std::printf("%.0f\n", static_cast<double>(total) / seconds);
  } else if (what == "bare" && argc > 2) {
    double seconds = std::atof(argv[2]);
    long rounds = 0;
    char record[524] = {};
    auto until = steady::now() + std::chrono::duration<double>(seconds);
    while (steady::now() < until) {
      int fd = ::open(vel::visitor_file_name, O_RDWR | O_CLOEXEC);
      if (lseek(fd, 0, SEEK_SET) < 0 || write(fd, record, sizeof record) < 0) code = 1;
      ::close(fd);
      ++rounds;
    }
    std::printf("%.0f\n", static_cast<double>(rounds) / seconds);
  } else if (what == "stale") {
    Node node;
    std::ofstream("VELMAR.DAX");
    auto t0 = steady::now();
    vel::save_visitor(node.m);
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(steady::now() - t0).count());
  } else {
    std::fprintf(stderr, "usage: lock_burst burst N SECONDS | bare SECONDS | stale\n");
    code = 2;
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return code;
}
