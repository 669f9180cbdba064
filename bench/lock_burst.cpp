// The lock figures, each printed as "key value" lines for bench/run. MODE is how the file work is
// kept apart: `lock` (the node's own lock files, the real find_visitor and save_visitor), `flock`
// (the same file calls with flock on one file as the only lock: the system's floor) or `none`
// (the same file calls with no lock at all).
//   lock_burst burst N SECONDS MODE  save_visitor rounds with N processes on one VELMAR.DAT: the
//                                    rounds a second, each process's rounds and its longest round
//   lock_burst visits N RECORDS MODE N visits started at once on a VELMAR.DAT of RECORDS visitors
//                                    (the visitor found, then saved at five booths with the
//                                    player's time between): the whole file work of a visit, its
//                                    waits included, and the burst of look-ups from start to last
//   lock_burst handoff lock|flock    two processes handing one lock to and fro: the time from a
//                                    holder's release to the waiter's hold
//   lock_burst stale                 one save_visitor that meets a lock made by hand (nine polls)
//   lock_burst killed                one save_visitor that meets the lock of a killed node
//   lock_burst rounds N              N save_visitor rounds in one process (for counting system
//   calls)
// Exits non-zero when a measurement failed (a process that did not report, no round made, a
// visitor record lost under a lock).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
  double count = 0;      // rounds made
  double longest = 0;    // the longest round or wait, ms
  double work = 0;       // time in the file work, ms, waits included
  double waited = 0;     // time waiting for a lock, ms
  double looked_up = 0;  // when the look-up was done, ms on the steady clock
};

double steady_ms() {
  return std::chrono::duration<double, std::milli>(steady::now().time_since_epoch()).count();
}

enum class Mode { lock, flock, none };

std::optional<Mode> mode_named(const std::string& name) {
  if (name == "lock") return Mode::lock;
  if (name == "flock") return Mode::flock;
  if (name == "none") return Mode::none;
  return std::nullopt;
}

// The file calls of find_visitor and save_visitor without the node's lock files: the same opens,
// reads and writes, kept apart by flock on a file of their own, or by nothing.
class BareVisitor {
 public:
  BareVisitor(Mode mode, std::string name) : mode_(mode), name_(std::move(name)) {
    if (mode_ == Mode::flock) fd_ = ::open("VELMAR.FLK", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  ~BareVisitor() {
    if (fd_ >= 0) ::close(fd_);
  }
  BareVisitor(const BareVisitor&) = delete;
  BareVisitor& operator=(const BareVisitor&) = delete;

  void find() {
    Held held(*this);
    vel::DosFile file = vel::DosFile::open(vel::visitor_file_name, vel::DosFile::Mode::read_write);
    auto records = static_cast<std::uint32_t>(file.size() / vel::VisitorRecord::size);
    std::vector<std::uint8_t> block(std::size_t{std::min(500u, std::max(records, 1u))} *
                                    vel::VisitorRecord::size);
    bool found = false;
    file.seek(0);
    for (std::uint32_t at = 0; at < records && !found;) {
      std::uint32_t count = std::min(500u, records - at);
      file.read(std::span(block).first(std::size_t{count} * vel::VisitorRecord::size));
      for (std::uint32_t i = 0; i < count && !found; ++i, ++at) {
        const std::uint8_t* r = block.data() + std::size_t{i} * vel::VisitorRecord::size;
        if (vel::VisitorRecord::name_is(r, name_)) {
          found = true;
          position_ = at;
          std::copy_n(r, vel::VisitorRecord::size, record_.bytes.begin());
        }
      }
    }
    if (!found) {
      position_ = records;
      record_ = vel::VisitorRecord();
      record_.set_name(name_);
      record_.set_last_date("01-01-97");
      record_.set_record_index(static_cast<std::int16_t>(position_ & 0xFFFF));
      record_.set(vel::VisitorRecord::in_town, 1);
    }
    std::uint64_t offset = std::uint64_t{position_} * vel::VisitorRecord::size;
    file.seek(offset);
    file.write(record_.bytes);
    file.seek(offset);
    file.read(record_.bytes);
    file.close();
  }

  void save() {
    Held held(*this);
    vel::DosFile file = vel::DosFile::open(vel::visitor_file_name, vel::DosFile::Mode::read_write);
    file.seek(std::uint64_t{position_} * vel::VisitorRecord::size);
    file.write(record_.bytes);
    file.close();
  }

 private:
  struct Held {
    explicit Held(BareVisitor& v) : fd(v.fd_) {
      if (fd >= 0) static_cast<void>(::flock(fd, LOCK_EX));
    }
    ~Held() {
      if (fd >= 0) static_cast<void>(::flock(fd, LOCK_UN));
    }
    int fd;
  };

  Mode mode_;
  std::string name_;
  int fd_ = -1;
  std::uint32_t position_ = 0;
  vel::VisitorRecord record_;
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

// The nearest-rank percentile.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
  return v[std::max<std::size_t>(rank, 1) - 1];
}

Report save_rounds(Mode mode, double seconds) {
  Node node;
  BareVisitor bare(mode, "Zed");
  Report r;
  auto until = steady::now() + std::chrono::duration<double>(seconds);
  while (steady::now() < until) {
    auto t0 = steady::now();
    if (mode == Mode::lock) {
      vel::save_visitor(node.m);
    } else {
      bare.save();
    }
    r.longest = std::max(r.longest, ms_since(t0));
    ++r.count;
  }
  return r;
}

// A visit's file work: the visitor found (a new one: the whole file is scanned) and saved at each
// booth, with the player's time at the booth between.
Report visit(Mode mode, int k, bool think) {
  std::string name = "Visitor " + std::to_string(k);
  Node node(name);
  BareVisitor bare(mode, name);
  vel::LcgRandom draws{static_cast<std::uint32_t>(k) + 1};
  Report r;
  auto timed = [&](auto&& work) {
    auto t0 = steady::now();
    work();
    r.work += ms_since(t0);
  };
  timed([&] { mode == Mode::lock ? vel::find_visitor(node.m) : bare.find(); });
  r.looked_up = steady_ms();
  for (int booth = 0; booth < 5; ++booth) {
    if (think) usleep(static_cast<useconds_t>(20000 + draws.below(80000)));
    timed([&] { mode == Mode::lock ? vel::save_visitor(node.m) : bare.save(); });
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

int burst(Mode mode, int n, double seconds) {
  auto reports = in_processes(n, [&](int) { return save_rounds(mode, seconds); });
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

int visits(Mode mode, int n, std::uint32_t records) {
  make_visitors(records);
  double go = steady_ms();
  auto reports = in_processes(n, [&](int k) { return visit(mode, k, true); });
  if (reports.empty()) return 1;
  std::vector<double> work;
  double last = go;
  for (const Report& r : reports) {
    work.push_back(r.work);
    last = std::max(last, r.looked_up);
  }
  // Every visitor once more than before: a record lost would show here. Without a lock, records
  // may be lost: that is the price the lock saves.
  if (mode != Mode::none &&
      fs::file_size(vel::visitor_file_name) !=
          std::uint64_t{records + static_cast<std::uint32_t>(n)} * vel::VisitorRecord::size) {
    std::fprintf(stderr, "lock_burst: the file does not hold every visitor\n");
    return 1;
  }
  std::printf("work_median_ms %.3f\nwork_p99_ms %.3f\nwork_max_ms %.3f\nburst_ms %.2f\n",
              median(work), percentile(work, 99), *std::max_element(work.begin(), work.end()),
              last - go);
  return 0;
}

// Two processes handing one lock to and fro. Each holds it while the other gets in line, notes
// the time and lets go; the other, once it holds it, notes how long that took.
int handoff(Mode mode, int turns) {
  auto* released = static_cast<std::atomic<double>*>(mmap(nullptr, sizeof(std::atomic<double>),
                                                          PROT_READ | PROT_WRITE,
                                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (released == MAP_FAILED) return 1;
  new (released) std::atomic<double>(0);
  int to[2][2];
  int times[2];
  if (pipe(to[0]) != 0 || pipe(to[1]) != 0 || pipe(times) != 0) return 1;
  std::vector<pid_t> children;
  for (int me = 0; me < 2; ++me) {
    pid_t pid = fork();
    if (pid == 0) {
      Node node;
      int other = 1 - me;
      std::optional<vel::FileLock> lock;
      std::optional<int> fd;
      if (mode == Mode::flock) fd = ::open("VELMAR.FLK", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      auto take = [&] {
        if (fd) {
          static_cast<void>(::flock(*fd, LOCK_EX));
        } else {
          lock.emplace(node.m, vel::visitor_file_name);
        }
      };
      auto let_go = [&] {
        if (fd) {
          static_cast<void>(::flock(*fd, LOCK_UN));
        } else {
          lock.reset();
        }
      };
      char c = 'g';
      bool holding = me == 0;
      if (holding) take();
      for (int turn = 0; turn < turns; ++turn) {
        if (holding) {
          if (write(to[other][1], &c, 1) != 1) _exit(1);
          usleep(1000);  // the other is in line by now
          released->store(steady_ms());
          let_go();
        } else {
          if (read(to[me][0], &c, 1) != 1) _exit(1);
          take();
          double ms = steady_ms() - released->load();
          if (write(times[1], &ms, sizeof ms) != sizeof ms) _exit(1);
        }
        holding = !holding;
      }
      if (holding) let_go();
      _exit(0);
    }
    if (pid < 0) return 1;
    children.push_back(pid);
  }
  close(times[1]);
  std::vector<double> ms;
  for (double t; read(times[0], &t, sizeof t) == sizeof t;) ms.push_back(t);
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  if (!ok || ms.size() != static_cast<std::size_t>(turns / 2) * 2) return 1;
  std::printf("median_us %.2f\np99_us %.2f\n", median(ms) * 1000, percentile(ms, 99) * 1000);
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
  auto mode = mode_named(argc > 4 ? argv[4] : argc > 2 ? argv[2] : "");
  if (what == "burst" && argc > 4 && mode) {
    code = burst(*mode, std::atoi(argv[2]), std::atof(argv[3]));
  } else if (what == "visits" && argc > 4 && mode) {
    code = visits(*mode, std::atoi(argv[2]), static_cast<std::uint32_t>(std::atol(argv[3])));
  } else if (what == "handoff" && argc > 2 && mode && *mode != Mode::none) {
    code = handoff(*mode, 400);
  } else if (what == "stale") {
    code = stale();
  } else if (what == "killed") {
    code = killed();
  } else if (what == "rounds" && argc > 2) {
    code = rounds(std::atol(argv[2]));
  } else {
    std::fprintf(stderr,
                 "usage: lock_burst burst N SECONDS MODE | visits N RECORDS MODE | handoff MODE | "
                 "stale | killed | rounds N   (MODE: lock, flock or none)\n");
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return code;
}
