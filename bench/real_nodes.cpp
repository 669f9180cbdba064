// Real nodes started together on one large VELMAR.DAT, as a board's callers would start them: N
// `velmarro` processes over pipes with a FOSSIL drop file each, held at one barrier and let go at
// once, each a short visit (past the title, the sign declined, in at the free gate, out again).
// Then the files are checked and the nodes' own lock-wait figures read from their --metrics files.
//   real_nodes VELMARRO NODES RECORDS ROUNDS
// Each round starts from a VELMAR.DAT of RECORDS earlier visitors, none of them a player of this
// host game, so every look-up reads the whole file and adds its player at the end: the look-ups of
// `lock_burst visits`. While the nodes run, a probe of ours takes VELMAR.DAT's lock now and then
// and, while it holds it, watches the file: anyone else opening or changing it is a node working
// without the lock, and a probe's lock file that is no longer its own was taken over while live.
// Prints "key value" lines for bench/run; exits non-zero when a check failed (said on stderr).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "door/door.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/terminal_console.hpp"
#include "shell/locks.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"
#include "support/module_files.hpp"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

const std::string keys = " NQ";  // past the title, no sign, the grounds left at once

std::string player_name(int k) {
  return "Rider " + std::to_string(k);
}
std::string earlier_name(std::uint32_t i) {
  return "Earlier " + std::to_string(i);
}

double ms_since(steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

int failures = 0;
void fail(const std::string& what) {
  std::fprintf(stderr, "real_nodes: %s\n", what.c_str());
  ++failures;
}

class NoLine final : public vel::DriverFactory {
 public:
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind) override { return nullptr; }
};

// A node of ours in this process, for the probe's lock.
struct ProbeNode {
  ProbeNode() {
    door.run_locally();
    door.player().set_name("Probe");
  }
  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  NoLine drivers;
  vel::ExitChain exits;
  vel::Door door{vel::DoorEnv{clock, console, drivers, exits}};
  vel::LcgRandom random{1};
  vel::Module m{door, random};
};

bool lock_is_mine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string record;
  std::getline(in, record);
  return record.starts_with("VELMARRO " + std::to_string(::getpid()) + " ");
}

int file_events(int watch) {
  alignas(inotify_event) char buffer[4096];
  int events = 0;
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      ++events;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return events;
}

struct ProbeReport {
  int holds = 0;
  int intruded = 0;    // VELMAR.DAT opened or changed by another while the probe held its lock
  int taken_over = 0;  // the probe's lock file not its own while it held it
};

// Until `stop` reads end of file: the lock held for 1 ms every 50 ms, the file watched meanwhile.
// One watch for the whole round: an inotify instance closed under the lock would hold the nodes up.
ProbeReport probe(const fs::path& module, int go, int stop) {
  ProbeReport r;
  if (::chdir(module.c_str()) != 0) return r;
  ProbeNode node;
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  char c;
  if (::read(go, &c, 1) != 0) return r;
  for (;;) {
    pollfd p{stop, POLLIN, 0};
    if (::poll(&p, 1, 50) != 0) break;
    if (!fs::exists(vel::visitor_file_name)) continue;
    vel::FileLock lock(node.m, vel::visitor_file_name);
    if (!lock.held()) continue;
    if (!lock_is_mine("VELMAR.DAX")) ++r.taken_over;
    ::inotify_add_watch(watch, vel::visitor_file_name, IN_OPEN | IN_MODIFY);
    file_events(watch);  // the last holder's, before it let go
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.intruded += file_events(watch) > 0 ? 1 : 0;
    if (!lock_is_mine("VELMAR.DAX")) ++r.taken_over;
    ++r.holds;
  }
  ::close(watch);
  return r;
}

struct Series {
  std::map<std::string, double> values;
  double get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? 0 : it->second;
  }
};

Series read_prom(const fs::path& path) {
  Series s;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    s.values[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return s;
}

const char* const bucket_bounds[] = {"0.001", "0.05", "0.1", "0.25", "0.5",
                                     "1",     "2.5",  "5",   "+Inf"};
const std::string family = "velmarro_lock_wait_seconds";
const std::string label = "file=\"VELMAR.DAT\"";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
  return v[std::max<std::size_t>(rank, 1) - 1];
}

struct Totals {
  std::vector<double> visit_wait_ms;  // each visit's VELMAR.DAT waits, summed
  std::vector<double> round_ms;
  double lookups = 0;
  double wait_sum_s = 0;
  std::vector<double> buckets = std::vector<double>(std::size(bucket_bounds), 0);
  ProbeReport probe;
};

std::string visitor_file_of(std::uint32_t records) {
  std::string bytes;
  bytes.reserve(std::size_t{records} * vel::VisitorRecord::size);
  vel::VisitorRecord r;
  r.set_last_date("01-01-97");
  r.set(vel::VisitorRecord::in_town, 1);
  for (std::uint32_t i = 0; i < records; ++i) {
    r.set_name(earlier_name(i));
    r.set_record_index(static_cast<std::int16_t>(i & 0xFFFF));
    bytes.append(r.bytes.begin(), r.bytes.end());
  }
  return bytes;
}

// Every earlier visitor where it was, every player once at the place its record names.
void check_visitors(const fs::path& file, int nodes, std::uint32_t records, int round) {
  std::string bytes = vel::test::read_file(file);
  std::size_t want =
      std::size_t{records + static_cast<std::uint32_t>(nodes)} * vel::VisitorRecord::size;
  if (bytes.size() != want) {
    fail("round " + std::to_string(round) + ": VELMAR.DAT holds " +
         std::to_string(bytes.size() / vel::VisitorRecord::size) + " records, not " +
         std::to_string(want / vel::VisitorRecord::size));
  }
  std::map<std::string, int> seen;
  for (std::size_t i = 0; (i + 1) * vel::VisitorRecord::size <= bytes.size(); ++i) {
    vel::VisitorRecord r;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * vel::VisitorRecord::size),
                vel::VisitorRecord::size, r.bytes.begin());
    if (r.record_index() != static_cast<std::int16_t>(i & 0xFFFF)) {
      fail("round " + std::to_string(round) + ": " + r.name() + " at " + std::to_string(i) +
           " names record " + std::to_string(r.record_index()));
    }
    if (i < records) {
      if (r.name() != earlier_name(static_cast<std::uint32_t>(i))) {
        fail("round " + std::to_string(round) + ": earlier visitor " + std::to_string(i) +
             " is now " + r.name());
      }
    } else {
      ++seen[r.name()];
    }
  }
  for (int k = 1; k <= nodes; ++k) {
    int n = seen[player_name(k)];
    if (n != 1) {
      fail("round " + std::to_string(round) + ": " + player_name(k) + " is in VELMAR.DAT " +
           std::to_string(n) + " times");
    }
  }
}

void check_log(const fs::path& log_file, int nodes, int round) {
  std::string log = vel::test::read_file(log_file);
  for (int k = 1; k <= nodes; ++k) {
    for (const char* what : {" went into the Velmarro.\r\n", " exited IGM.\r\n"}) {
      std::string line = " " + player_name(k) + what;
      std::size_t first = log.find(line);
      if (first == std::string::npos || log.find(line, first + 1) != std::string::npos) {
        fail("round " + std::to_string(round) + ": the log has not once \"" + player_name(k) +
             what + "\"");
      }
    }
  }
}

// Lock files and hidden temporary files left in the module's and the game's directory.
void check_left(const std::vector<fs::path>& dirs, int round) {
  for (const fs::path& d : dirs) {
    for (const auto& entry : fs::directory_iterator(d)) {
      std::string name = entry.path().filename().string();
      if (name.back() == 'X' || name.front() == '.') {
        fail("round " + std::to_string(round) + ": " + name + " left behind");
      }
    }
  }
}

void read_figures(const fs::path& metrics, int nodes, int round, Totals& t) {
  for (int k = 1; k <= nodes; ++k) {
    fs::path prom = metrics / ("velmarro_node" + std::to_string(k) + ".prom");
    if (!fs::exists(prom)) {
      fail("round " + std::to_string(round) + ": node " + std::to_string(k) + " wrote no figures");
      continue;
    }
    Series s = read_prom(prom);
    double count = s.get(family + "_count{" + label + "}");
    double sum = s.get(family + "_sum{" + label + "}");
    if (count == 0) {
      fail("round " + std::to_string(round) + ": node " + std::to_string(k) +
           " counted no wait for VELMAR.DAT");
      continue;
    }
    t.visit_wait_ms.push_back(sum * 1000);
    t.lookups += count;
    t.wait_sum_s += sum;
    for (std::size_t b = 0; b < std::size(bucket_bounds); ++b) {
      t.buckets[b] += s.get(family + "_bucket{" + label + ",le=\"" + bucket_bounds[b] + "\"}");
    }
  }
}

// The median from the cumulative buckets, as Prometheus' histogram_quantile estimates it: linear
// within the bucket it falls in.
double bucket_median_ms(const Totals& t) {
  double total = t.buckets.back();
  if (total == 0) return 0;
  double rank = total / 2;
  double below = 0;
  double lower = 0;
  for (std::size_t b = 0; b < std::size(bucket_bounds); ++b) {
    double upper = std::strcmp(bucket_bounds[b], "+Inf") == 0 ? lower : std::atof(bucket_bounds[b]);
    if (t.buckets[b] >= rank) {
      double in = t.buckets[b] - below;
      return 1000 * (in > 0 ? lower + (upper - lower) * (rank - below) / in : upper);
    }
    below = t.buckets[b];
    lower = upper;
  }
  return 1000 * lower;
}

void write_drop(const fs::path& game, int node) {
  vel::test::DropLines drop;
  drop.record_number = node - 1;
  drop.status_1 = player_name(node);
  vel::test::write_file(game / ("INFO." + std::to_string(node)), vel::test::drop_file_text(drop));
}

void round_of(const std::string& velmarro, const fs::path& work, int nodes, std::uint32_t records,
              const std::string& visitors, int round, Totals& t) {
  fs::path game = work / "game";
  fs::path module = work / "module";
  fs::path metrics = work / ("metrics" + std::to_string(round));
  fs::path out = work / ("out" + std::to_string(round));
  fs::create_directories(metrics);
  fs::create_directories(out);
  fs::remove(module / "VELMAR.LOG");
  vel::test::write_file(module / "VELMAR.DAT", visitors);

  int go[2], stop[2];
  if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    fail("pipe");
    return;
  }
  int reports[2];
  if (::pipe2(reports, O_CLOEXEC) != 0) {
    fail("pipe");
    return;
  }
  pid_t prober = ::fork();
  if (prober == 0) {
    ::close(go[1]);
    ::close(stop[1]);
    ProbeReport r = probe(module, go[0], stop[0]);
    ::_exit(::write(reports[1], &r, sizeof r) == sizeof r ? 0 : 1);
  }
  ::close(reports[1]);
  ::close(stop[0]);

  std::vector<pid_t> pids;
  std::vector<int> lines;
  const std::string seed_base = std::to_string(round * 1000);
  for (int k = 1; k <= nodes; ++k) {
    int line[2];
    if (::pipe2(line, O_CLOEXEC) != 0) {
      fail("pipe");
      break;
    }
    std::string node = std::to_string(k);
    std::string seed = std::to_string(round * 1000 + k);
    std::string out_file = (out / ("node" + node + ".out")).string();
    std::string err_file = (out / ("node" + node + ".err")).string();
    std::string metrics_dir = metrics.string();
    std::string game_dir = game.string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (o < 0 || e < 0 || ::dup2(line[0], 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
          ::chdir(module.c_str()) != 0) {
        ::_exit(127);
      }
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(127);
      ::execl(velmarro.c_str(), velmarro.c_str(), node.c_str(), game_dir.c_str(), "--seed",
              seed.c_str(), "--metrics", metrics_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(line[0]);
    if (pid < 0) {
      ::close(line[1]);
      fail("fork");
      break;
    }
    // The keys wait on the line before the node starts; the line stays up until it ends.
    if (::write(line[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      fail("keys");
    }
    pids.push_back(pid);
    lines.push_back(line[1]);
  }
  ::close(go[0]);
  auto t0 = steady::now();
  ::close(go[1]);  // every node starts now

  // Each node to its end; one the keys did not end within the time is hung up, then killed.
  std::vector<bool> done(pids.size(), false);
  std::size_t left = pids.size();
  auto deadline = t0 + std::chrono::seconds(60);
  bool hung_up = false;
  while (left > 0) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid == 0) {
      if (steady::now() > deadline) {
        if (hung_up) {
          for (std::size_t i = 0; i < pids.size(); ++i) {
            if (!done[i]) ::kill(pids[i], SIGKILL);
          }
        } else {
          for (std::size_t i = 0; i < pids.size(); ++i) {
            if (!done[i]) {
              fail("round " + std::to_string(round) + ": node " + std::to_string(i + 1) +
                   " did not end its visit");
              ::close(lines[i]);
              lines[i] = -1;
            }
          }
          hung_up = true;
          deadline = steady::now() + std::chrono::seconds(10);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (pid < 0) break;
    auto it = std::find(pids.begin(), pids.end(), pid);
    if (it == pids.end()) continue;  // the probe
    auto i = static_cast<std::size_t>(it - pids.begin());
    done[i] = true;
    --left;
    if (lines[i] >= 0) ::close(lines[i]);
    lines[i] = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail("round " + std::to_string(round) + ": node " + std::to_string(i + 1) + " ended with " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
  }
  t.round_ms.push_back(ms_since(t0));
  ::close(stop[1]);
  ProbeReport r;
  if (::read(reports[0], &r, sizeof r) != sizeof r)
    fail("round " + std::to_string(round) + ": the probe did not report");
  ::close(reports[0]);
  ::waitpid(prober, nullptr, 0);
  t.probe.holds += r.holds;
  t.probe.intruded += r.intruded;
  t.probe.taken_over += r.taken_over;

  for (int k = 1; k <= nodes; ++k) {
    fs::path err = out / ("node" + std::to_string(k) + ".err");
    std::string text = vel::test::read_file(err);
    if (!text.empty()) {
      fail("round " + std::to_string(round) + ": node " + std::to_string(k) +
           " said: " + text.substr(0, text.find('\n')));
    }
  }
  check_visitors(module / "VELMAR.DAT", nodes, records, round);
  check_log(module / "VELMAR.LOG", nodes, round);
  check_left({module, game}, round);
  read_figures(metrics, nodes, round, t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: real_nodes VELMARRO NODES RECORDS ROUNDS\n");
    return 2;
  }
  std::string velmarro = fs::absolute(argv[1]).string();
  int nodes = std::atoi(argv[2]);
  auto records = static_cast<std::uint32_t>(std::atol(argv[3]));
  int rounds = std::atoi(argv[4]);
  if (nodes < 1 || nodes > 255 || rounds < 1 ||
      records + static_cast<std::uint32_t>(nodes) > 32767) {
    std::fprintf(stderr, "real_nodes: 1 to 255 nodes, at most 32,767 records in all\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::string pattern = (fs::temp_directory_path() / "velmarro-nodes-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path work = pattern;
  fs::path game = work / "game";
  fs::path module = work / "module";
  fs::create_directories(game);
  fs::create_directories(module);
  std::vector<vel::PlayerRecord> players;
  for (int k = 1; k <= nodes; ++k) {
    players.push_back(vel::test::sample_player(player_name(k), 20000));
    write_drop(game, k);
  }
  vel::test::write_players(game, players);
  vel::test::write_config(module, {.host_dir = game.string(), .gate_cost = 0});
  const std::string visitors = visitor_file_of(records);

  Totals t;
  for (int round = 1; round <= rounds; ++round) {
    round_of(velmarro, work, nodes, records, visitors, round, t);
  }
  fs::remove_all(work);

  std::printf("visits %zu\nlookups %.0f\n", t.visit_wait_ms.size(), t.lookups);
  std::printf("visit_wait_median_ms %.1f\nvisit_wait_p99_ms %.1f\nvisit_wait_max_ms %.1f\n",
              percentile(t.visit_wait_ms, 50), percentile(t.visit_wait_ms, 99),
              percentile(t.visit_wait_ms, 100));
  std::printf("lookup_wait_mean_ms %.1f\nlookup_wait_median_ms %.1f\n",
              t.lookups > 0 ? 1000 * t.wait_sum_s / t.lookups : 0, bucket_median_ms(t));
  std::printf("round_median_ms %.1f\n", percentile(t.round_ms, 50));
  std::printf("probe_holds %d\nprobe_intruded %d\nprobe_taken_over %d\n", t.probe.holds,
              t.probe.intruded, t.probe.taken_over);
  if (t.probe.intruded > 0) fail("VELMAR.DAT was opened or changed under the probe's lock");
  if (t.probe.taken_over > 0) fail("the probe's live lock was taken over");
  if (t.probe.holds == 0) fail("the probe never held the lock");
  std::printf("failures %d\n", failures);
  return failures > 0 ? 1 : 0;
}
