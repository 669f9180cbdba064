// The lock figures, each printed as "key value" lines for bench/run:
//   lock_burst burst N SECONDS   save_visitor rounds with N processes on one VELMAR.DAT: the rounds
//                                a second, each process's rounds and its longest round (fairness)
//   lock_burst bare N SECONDS    the same file work without the lock, N processes
//   lock_burst visits N RECORDS  N visits started at once on a VELMAR.DAT of RECORDS visitors: the
//                                lock wait of each visit, against the same visit's file work alone
//   lock_burst stale             one save_visitor that meets a lock made by hand (nine polls)
//   lock_burst killed            one save_visitor that meets the lock of a killed node
//   lock_burst rounds N          N save_visitor rounds in one process (for counting system calls)
// Exits non-zero when a measurement failed (a process that did not report, no round made).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/terminal_console.hpp"
#include "shell/locks.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

double ms_since(steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// The real clock, with the time spent waiting summed: in the file work of a visit, every wait is
// a lock wait.
class WaitTimingClock final : public vel::Clock {
 public:
  vel::Millis now() const override { return real_.now(); }
  void sleep(vel::Millis duration) override {
    auto t0 = steady::now();
    real_.sleep(duration);
    waited_ms += ms_since(t0);
  }
  void wait_readable(std::span<const int> fds, vel::Millis timeout) override {
    auto t0 = steady::now();
    real_.wait_readable(fds, timeout);
    waited_ms += ms_since(t0);
  }
  vel::LocalDateTime local_time() const override { return real_.local_time(); }

  double waited_ms = 0;

 private:
  vel::SystemClock real_;
};

class NoLine final : public vel::DriverFactory {
 public:
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind) override { return nullptr; }
};

struct Node {
  explicit Node(const std::string& player = "Zed") {
    door.run_locally();
    door.player().set_name(player);
    m.hold_visitor(0, m.visitor());
  }
  WaitTimingClock clock;
  vel::TerminalConsole console{clock};
  NoLine drivers;
  vel::ExitChain exits;
  vel::Door door{vel::DoorEnv{clock, console, drivers, exits}};
  vel::LcgRandom random{1};
  vel::Module m{door, random};
};

// One process's figures, sent to the parent through a pipe.
struct Report {
  double count = 0;    // rounds made
  double longest = 0;  // the longest round or wait, ms
  double work = 0;     // time in the file work, ms, waits included
  double waited = 0;   // time waiting for a lock, ms
};

// Runs `body` in n processes started together; their reports, or none when one failed.
std::vector<Report> in_processes(int n, const std::function<Report(int)>& body) {
  int results[2];
  int go[2];
  if (pipe(results) != 0 || pipe(go) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(1);
      Report r = body(i);
      _exit(write(results[1], &r, sizeof r) == sizeof r ? 0 : 1);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // every process starts now
  close(results[1]);
  std::vector<Report> reports;
  for (Report r; read(results[0], &r, sizeof r) == sizeof r;) reports.push_back(r);
  close(results[0]);
  bool ok = static_cast<int>(children.size()) == n;
  for (pid_t pid : children) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  if (!ok || static_cast<int>(reports.size()) != n) return {};
  return reports;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Report save_rounds(double seconds) {
  Node node;
  Report r;
  auto until = steady::now() + std::chrono::duration<double>(seconds);
  while (steady::now() < until) {
    auto t0 = steady::now();
    vel::save_visitor(node.m);
    r.longest = std::max(r.longest, ms_since(t0));
    ++r.count;
  }
  return r;
}

Report bare_rounds(double seconds) {
  Report r;
  char record[524] = {};
  auto until = steady::now() + std::chrono::duration<double>(seconds);
  while (steady::now() < until) {
    int fd = ::open(vel::visitor_file_name, O_RDWR | O_CLOEXEC);
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0 || write(fd, record, sizeof record) < 0) return {};
    ::close(fd);
    ++r.count;
  }
  return r;
}

// A visit's file work: the visitor found (a new one: the whole file is scanned) and saved at each
// booth, with the player's time at the booth between.
Report visit(int k, bool think) {
  Node node("Visitor " + std::to_string(k));
  vel::LcgRandom draws{static_cast<std::uint32_t>(k) + 1};
  Report r;
  auto timed = [&](auto&& work) {
    auto t0 = steady::now();
    work();
    r.work += ms_since(t0);
  };
  timed([&] { vel::find_visitor(node.m); });
  for (int booth = 0; booth < 5; ++booth) {
    if (think) usleep(static_cast<useconds_t>(20000 + draws.below(80000)));
    timed([&] { vel::save_visitor(node.m); });
  }
  r.waited = node.clock.waited_ms;
  r.count = 1;
  return r;
}

void make_visitors(std::uint32_t records) {
  std::ofstream out(vel::visitor_file_name, std::ios::binary | std::ios::trunc);
  vel::VisitorRecord r;
  r.set_last_date("01-01-97");
  for (std::uint32_t i = 0; i < records; ++i) {
    r.set_name("Earlier " + std::to_string(i));
    r.set_record_index(static_cast<std::int16_t>(i & 0xFFFF));
    out.write(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  }
}

int burst(const char* what, int n, double seconds) {
  bool locked = std::string(what) == "burst";
  auto reports =
      in_processes(n, [&](int) { return locked ? save_rounds(seconds) : bare_rounds(seconds); });
  if (reports.empty()) return 1;
  double total = 0;
  double fewest = reports[0].count;
  double most = 0;
  double longest = 0;
  for (const Report& r : reports) {
    total += r.count;
    fewest = std::min(fewest, r.count);
    most = std::max(most, r.count);
    longest = std::max(longest, r.longest);
  }
  if (fewest == 0) return 1;
  std::printf("rounds_per_s %.0f\nfewest_rounds %.0f\nmost_rounds %.0f\nlongest_ms %.2f\n",
              total / seconds, fewest, most, longest);
  return 0;
}

int visits(int n, std::uint32_t records) {
  make_visitors(records);
  // The same file work alone, nobody to wait for: the baseline.
  std::vector<double> alone;
  for (int i = 0; i < 5; ++i) {
    auto solo = in_processes(1, [&](int) { return visit(100000 + i, false); });
    if (solo.empty()) return 1;
    alone.push_back(solo[0].work);
  }
  make_visitors(records);
  auto reports = in_processes(n, [&](int k) { return visit(k, true); });
  if (reports.empty()) return 1;
  std::vector<double> waits;
  for (const Report& r : reports) waits.push_back(r.waited);
  // Every visitor once more than before: a record lost would show here.
  if (fs::file_size(vel::visitor_file_name) !=
      std::uint64_t{records + static_cast<std::uint32_t>(n)} * vel::VisitorRecord::size) {
    std::fprintf(stderr, "lock_burst: the file does not hold every visitor\n");
    return 1;
  }
  std::printf("median_wait_ms %.2f\nmax_wait_ms %.2f\nalone_work_ms %.2f\n", median(waits),
              *std::max_element(waits.begin(), waits.end()), median(alone));
  return 0;
}

int stale() {
  Node node;
  std::ofstream("VELMAR.DAX").close();  // an empty lock, as a program that takes none leaves
  auto t0 = steady::now();
  vel::save_visitor(node.m);
  std::printf("ms %.1f\n", ms_since(t0));
  return 0;
}

int killed() {
  int held[2];
  if (pipe(held) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    Node node;
    vel::FileLock lock(node.m, vel::visitor_file_name);
    if (write(held[1], "h", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  if (pid < 0 || read(held[0], &c, 1) != 1) return 1;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  Node node;
  auto t0 = steady::now();
  vel::save_visitor(node.m);
  std::printf("ms %.2f\n", ms_since(t0));
  return 0;
}

int rounds(long n) {
  Node node;
  for (long i = 0; i < n; ++i) vel::save_visitor(node.m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  fs::path dir = fs::temp_directory_path() / ("velmarro-locks-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream(vel::visitor_file_name, std::ios::binary) << std::string(524, '\0');
  int code = 2;
  if ((what == "burst" || what == "bare") && argc > 3) {
    code = burst(argv[1], std::atoi(argv[2]), std::atof(argv[3]));
  } else if (what == "visits" && argc > 3) {
    code = visits(std::atoi(argv[2]), static_cast<std::uint32_t>(std::atol(argv[3])));
  } else if (what == "stale") {
    code = stale();
  } else if (what == "killed") {
    code = killed();
  } else if (what == "rounds" && argc > 2) {
    code = rounds(std::atol(argv[2]));
  } else {
    std::fprintf(stderr,
                 "usage: lock_burst burst|bare N SECONDS | visits N RECORDS | stale | killed | "
                 "rounds N\n");
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return code;
}
