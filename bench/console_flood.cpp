// A node over stdio at the grounds menu, with or without a console at a distance that floods it
// with keys: the caller's redraw time (key S to the next "Your command") while it lasts, and the
// node's peak resident memory (VmHWM) at the end.
//   console_flood VELMARRO MODULE_DIR GAME_DIR none|watch|flood [MEGABYTES] [SECONDS]
// "watch" is a console that only reads, the baseline of the flood's redraw time.
// The flood sends keys the door passes over (0 and a byte that is no scan code) as fast as the
// socket takes them, up to MEGABYTES (default 300), and reads what the node draws meanwhile.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "stdio_node.hpp"

namespace {

using steady = std::chrono::steady_clock;

int connect_console(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: console_flood VELMARRO MODULE GAME none|watch|flood [MB] [SECONDS]\n");
    return 2;
  }
  std::string mode = argv[4];
  bool flood = mode == "flood";
  bool console_on = flood || mode == "watch";
  long long limit = (argc > 5 ? std::atoll(argv[5]) : 300) * 1024 * 1024;
  int seconds = argc > 6 ? std::atoi(argv[6]) : 4;
  std::string socket = console_on ? std::string(argv[2]) + "/console.sock" : "";
  ::signal(SIGPIPE, SIG_IGN);

  // The node runs in the module's directory: the binary's path must not be relative to here.
  char* binary = ::realpath(argv[1], nullptr);
  if (!binary) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::string> options = {"--seed", "1"};
  if (console_on) options.insert(options.end(), {"--console", socket});
  bench::StdioNode node = bench::start_stdio_node(binary, argv[2], argv[3], options);
  if (!node.reach_grounds("console_flood")) return 1;

  std::atomic<bool> stop{false};
  std::atomic<long long> sent{0};
  std::atomic<bool> dropped{false};
  std::thread flooder, reader;
  int console = -1;
  if (console_on) {
    console = connect_console(socket);
    if (console < 0) {
      std::fprintf(stderr, "console_flood: cannot attach at %s\n", socket.c_str());
      return 1;
    }
    reader = std::thread([&] {
      char buffer[65536];
      while (!stop && ::read(console, buffer, sizeof buffer) > 0) {
      }
      dropped = !stop;
    });
    if (flood)
      flooder = std::thread([&] {
        std::string keys;
        for (int i = 0; i < 32768; ++i) keys += std::string("\0\x01", 2);
        while (!stop && sent < limit) {
          ssize_t n = ::send(console, keys.data(), keys.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += n;
        }
      });
  }

  // The caller redraws the grounds again and again while the flood lasts.
  std::vector<double> redraws;
  auto until = steady::now() + std::chrono::seconds(seconds);
  while (steady::now() < until) {
    std::size_t mark = node.output.size();
    auto t0 = steady::now();
    node.send("S");
    if (!node.read_until("Your command", mark)) {
      std::fprintf(stderr, "console_flood: the grounds were not drawn again\n");
      break;
    }
    redraws.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
  }
  long peak = bench::peak_kib(node.pid);
  stop = true;
  if (console_on) {
    ::shutdown(console, SHUT_RDWR);
    if (flooder.joinable()) flooder.join();
    reader.join();
    ::close(console);
  }
  ::kill(node.pid, SIGTERM);
  ::waitpid(node.pid, nullptr, 0);

  std::sort(redraws.begin(), redraws.end());
  double median = redraws.empty() ? 0 : redraws[redraws.size() / 2];
  double worst = redraws.empty() ? 0 : redraws.back();
  std::printf("redraws %zu\nredraw_median_us %.1f\nredraw_max_us %.1f\npeak_kib %ld\n",
              redraws.size(), median, worst, peak);
  if (flood) std::printf("flood_sent_bytes %lld\nflood_dropped %d\n", sent.load(), dropped ? 1 : 0);
  return 0;
}
