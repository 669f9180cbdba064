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

namespace {

using steady = std::chrono::steady_clock;

struct Node {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string output;

  // Reads until `text` appears after `from_pos`; false on a time-out or the node's end.
  bool read_until(const std::string& text, std::size_t from_pos, int timeout_ms = 10000) {
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (output.find(text, from_pos) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
      if (left.count() <= 0) return false;
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[8192];
      ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void send(const std::string& keys) {
    if (::write(to, keys.data(), keys.size()) < 0) std::perror("write");
  }
};

Node start(const char* binary, const char* module, const char* game, const std::string& socket) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  Node node;
  node.pid = ::fork();
  if (node.pid == 0) {
    if (::chdir(module) != 0) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<const char*> argv = {binary, "1", game, "--seed", "1"};
    if (!socket.empty()) {
      argv.push_back("--console");
      argv.push_back(socket.c_str());
    }
    argv.push_back(nullptr);
    ::execv(binary, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  node.to = in[1];
  node.from = out[0];
  return node;
}

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      break;
    }
  }
  return value;
}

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
  Node node = start(binary, argv[2], argv[3], socket);
  struct Step {
    const char* text;
    const char* keys;
  };
  std::size_t from = 0;
  for (const Step& step : {Step{"MORE", "x"}, Step{"Look at the sign first", "n"},
                           Step{"Pay it", "y"}, Step{"Your command", ""}}) {
    if (!node.read_until(step.text, from)) {
      std::fprintf(stderr, "console_flood: no \"%s\" from the node in:\n%s\n", step.text,
                   node.output.c_str());
      ::kill(node.pid, SIGKILL);
      return 1;
    }
    from = node.output.find(step.text, from) + std::strlen(step.text);
    node.send(step.keys);
  }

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
  long peak = peak_kib(node.pid);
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
