/*
 * Turns one run's figures into Prometheus counter and histogram series and adds them to the node's
 * text file. add_to_metrics_file drives it: it takes a lock, parses the old text into a map from
 * series key to value, adds the map built from the run, formats the sums and replaces the file.
 * The family table ties these steps together, since parsing keeps only series of a family listed
 * there and formatting walks the table in order. The lock is held from before the read until after
 * the replacement, because two runs starting from the same old text would lose one run's counts.
 */
#include "observe/figures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <span>

#include "platform/files.hpp"

namespace vel {

namespace {

struct Family {
  const char* name;
  const char* type;
  const char* help;
  std::span<const char* const> buckets;  // a histogram's upper bounds, +Inf last
};

// Kept as text because each bound goes into the le label as it stands. Spelling one differently,
// say 1.0 for 1, would start that bucket from zero, and the old one would not be written again.
constexpr const char* lock_wait_buckets[] = {"0.001", "0.05", "0.1", "0.25", "0.5",
                                             "1",     "2.5",  "5",   "+Inf"};
// The run's lock waits come already counted by bound, and series_of pairs them with these texts by
// index. Only the number of bounds is checked here, so a changed value or order has to be made in
// both lists.
static_assert(std::size(lock_wait_buckets) == lock_wait_bound_seconds.size());
constexpr const char* visit_buckets[] = {"10",  "30",   "60",   "120",  "300",
                                         "600", "1200", "1800", "3600", "+Inf"};

constexpr const char* visits = "velmarro_visits_total";
constexpr const char* tent_entries = "velmarro_tent_entries_total";
constexpr const char* booth_outcomes = "velmarro_booth_outcomes_total";
constexpr const char* hangups = "velmarro_hangups_total";
constexpr const char* watchdog_ends = "velmarro_watchdog_ends_total";
constexpr const char* sysop_ends = "velmarro_sysop_ends_total";
constexpr const char* runtime_errors = "velmarro_runtime_errors_total";
constexpr const char* lock_wait = "velmarro_lock_wait_seconds";
constexpr const char* visit_duration = "velmarro_visit_duration_seconds";

// metrics_text writes the families in this order. Empty buckets mark a plain counter; the type
// text is only printed and steers nothing.
constexpr Family families[] = {
    {visits, "counter", "Visits: runs that logged the player going into the Velmarro.", {}},
    {tent_entries, "counter", "Tents entered, by tent.", {}},
    {booth_outcomes,
     "counter",
     "Booths tried, by booth and what they did to the player's record.",
     {}},
    {hangups, "counter", "Visits ended by the caller's line going: hang-up or failed send.", {}},
    {watchdog_ends, "counter", "Visits ended by a watchdog, by kind.", {}},
    {sysop_ends, "counter", "Visits ended by the sysop's F10.", {}},
    {runtime_errors, "counter", "Runs stopped by a runtime error, by its number.", {}},
    {lock_wait, "histogram", "Time taken to get a lock file, by the file it guards.",
     lock_wait_buckets},
    {visit_duration, "histogram", "Time a run lasted, from start to the hand-back.", visit_buckets},
};

// The fallback to the first entry gives every path a value; the one caller passes a name that is
// in the table.
const Family& family_named(std::string_view name) {
  for (const Family& f : families) {
    if (f.name == name) return f;
  }
  return families[0];
}

// Paired by index with watchdog_end_kinds in series_of, so the two lists have to change together.
constexpr const char* watchdog_kinds[] = {"time_limit", "inactivity", "carrier"};

const char* outcome_label(BoothOutcome outcome) {
  switch (outcome) {
    case BoothOutcome::nothing:
      return "nothing";
    case BoothOutcome::won:
      return "won";
    case BoothOutcome::lost:
      return "lost";
    case BoothOutcome::traded:
      return "traded";
    case BoothOutcome::ended_visit:
      return "ended_visit";
    case BoothOutcome::interrupted:
      break;
  }
  return "interrupted";
}

// The tents' labels by their order (blue, green, pink).
constexpr const char* tent_labels[] = {"blue", "green", "pink"};
static_assert(std::size(tent_labels) == RunFigures::tent_kinds);

// Label values come from fixed names; anything else is not let into the file's syntax.
std::string label_value(std::string_view text) {
  // One foreign character turns the whole value into "other": "pink tent" becomes "other" because
  // of its blank. Quotes, backslashes and line ends therefore never need escaping, but all such
  // names share one series.
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (!plain) return "other";
  }
  return text.empty() ? "other" : std::string(text);
}

// The result is both the map key and the text in the file, so labels must be given in the same
// order and spelling each time, or a run's count would not meet its old total.
std::string series_key(std::string_view name, std::string_view labels) {
  std::string key(name);
  if (labels.empty()) return key;
  // Piece by piece: GCC 12 warns falsely of overlap (-Wrestrict) for "{" + string.
  key += '{';
  key += labels;
  key += '}';
  return key;
}

// to_chars gives the shortest text that from_chars reads back as the same double, whatever the
// locale, so totals do not drift by being written and read again at each run.
std::string number_text(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

double seconds_of(Millis duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

// Buckets are cumulative: 90 seconds adds 1 to the visit buckets 120 and above, +Inf included, and
// 0 to 10, 30 and 60. Adding 0 still creates the key.
void observe(MetricSeries& s, const Family& family, const std::string& labels, double value) {
  std::string base(family.name);
  std::string prefix = labels.empty() ? "" : labels + ",";
  for (const char* bound : family.buckets) {
    // For +Inf the value is compared with itself, so that bucket takes every observation and
    // agrees with _count.
    double limit = std::strcmp(bound, "+Inf") == 0 ? value : std::strtod(bound, nullptr);
    s[series_key(base + "_bucket", prefix + "le=\"" + bound + "\"")] += value <= limit ? 1 : 0;
  }
  s[series_key(base + "_sum", labels)] += value;
  s[series_key(base + "_count", labels)] += 1;
}

// The name must match in full, apart from the three suffixes a histogram's series carry:
// velmarro_lock_wait_seconds_sum is found, velmarro_visits_total_sum is not.
const Family* family_of(std::string_view key) {
  std::string_view name = key.substr(0, key.find('{'));
  for (const Family& f : families) {
    std::string_view fname = f.name;
    if (name == fname) return &f;
    if (f.buckets.empty() || !name.starts_with(fname)) continue;
    std::string_view rest = name.substr(fname.size());
    if (rest == "_bucket" || rest == "_sum" || rest == "_count") return &f;
  }
  return nullptr;
}

// The labels of a series, without the braces; "" when it has none.
std::string_view labels_of(std::string_view key) {
  std::size_t open = key.find('{');
  if (open == std::string_view::npos || key.back() != '}') return {};
  return key.substr(open + 1, key.size() - open - 2);
}

// Each _count series stands for one set of labels and leads to its buckets and sum; buckets
// without a _count are not written. The bounds are taken from the family because the map's text
// order would put +Inf first and 1200 before 30.
void write_histogram(std::string& out, const Family& f, const MetricSeries& series) {
  const std::string count_name = std::string(f.name) + "_count";
  for (const auto& [key, value] : series) {
    if (key.substr(0, key.find('{')) != count_name) continue;
    std::string labels(labels_of(key));
    std::string prefix = labels.empty() ? "" : labels + ",";
    for (const char* bound : f.buckets) {
      std::string bucket =
          series_key(std::string(f.name) + "_bucket", prefix + "le=\"" + bound + "\"");
      auto it = series.find(bucket);
      out += bucket + " " + number_text(it == series.end() ? 0 : it->second) + "\n";
    }
    std::string sum = series_key(std::string(f.name) + "_sum", labels);
    auto it = series.find(sum);
    out += sum + " " + number_text(it == series.end() ? 0 : it->second) + "\n";
    out += key + " " + number_text(value) + "\n";
  }
}

// The lock file beside the node's file, never reached through a link: an existing regular file is
// opened, a missing one made with O_EXCL, anything else refused.
class LockedFile {
 public:
  LockedFile(const std::string& path, Clock& clock) {
    // When the file is missing at the first open but there at the second, another run made it in
    // between, and the next attempt opens that one. Three such rounds without success leave error_
    // empty, which the message after the loop covers.
    for (int attempt = 0; attempt < 3 && fd_ < 0 && error_.empty(); ++attempt) {
      mode_t kind = 0;
      fd_ = open_regular(path, O_RDWR | O_NOFOLLOW, kind);
      if (kind != 0) {
        error_ = path + " is " + file_kind_text(kind) + ", not a regular file";
      } else if (fd_ < 0 && errno == ENOENT) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Made by another run meanwhile: opened as it is at the next attempt.
        if (fd_ < 0 && errno != EEXIST) error_ = error_text(path);
      } else if (fd_ < 0) {
        error_ = error_text(path);
      }
    }
    if (fd_ < 0) {
      if (error_.empty()) error_ = path + ": made and removed again while it was opened";
      return;
    }
    // Another run of the same node holds it only while it writes: a short wait.
    for (int tries = 0; tries < 200; ++tries) {
      // LOCK_NB makes flock return at once, so 200 tries with 10 ms between them bound the wait at
      // about two seconds by the given clock. Any failure leads to another try, and after the last
      // one locked_ stays false with error_ empty.
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      clock.sleep(Millis{10});
    }
  }
  ~LockedFile() {
    // Closing gives up the lock. The file itself stays: were it removed, one run could hold the
    // old file while another locked a new one of the same name.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  // Why it could not be opened; "" when it was.
  const std::string& error() const { return error_; }
  // False with an empty error() means the file was opened but no try got the lock, so both must be
  // asked.
  bool locked() const { return locked_; }

 private:
  // Reads errno, so it has to follow the failed call before anything else can change it.
  static std::string error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
  }
  int fd_ = -1;
  bool locked_ = false;
  std::string error_;
};

// The most a node's file is read: its series are a few hundred lines at most.
constexpr std::size_t metrics_file_limit = std::size_t{1024} * 1024;

// The old file's text; an error text when it is there but cannot be read (then nothing is
// written over it).
std::string read_old(const std::string& path, std::string& text) {
  BoundedRead read = read_regular(path, metrics_file_limit, false, false);
  switch (read.status) {
    case BoundedRead::Status::read:
      text = std::move(read.bytes);
      return "";
    // No file yet is no error: text stays empty and the totals start from this run.
    case BoundedRead::Status::missing:
      return "";
    // Refused rather than read in part, since the file is rewritten from what was read and the
    // rest would be lost.
    case BoundedRead::Status::too_large:
      return path + " is larger than " + std::to_string(metrics_file_limit) +
             " bytes, not a file of this node's";
    case BoundedRead::Status::not_regular:
    case BoundedRead::Status::failed:
      break;
  }
  return bounded_read_problem(path, read);
}

}  // namespace

std::string metrics_file_name(int node) {
  return "velmarro_node" + std::to_string(node) + ".prom";
}

// The values are this run's increments, not totals; the caller adds them to the old ones.
MetricSeries series_of(const RunFigures& run) {
  MetricSeries s;
  // Present from the first run on, so that a rate over them is defined before anything happens.
  s[visits] += run.visit ? 1 : 0;
  // A lost carrier counts here and again under the watchdog kind "carrier", so the two families
  // overlap.
  s[hangups] += run.end == EndKind::carrier || run.end == EndKind::failed_send ? 1 : 0;
  s[sysop_ends] += run.end == EndKind::sysop ? 1 : 0;
  const EndKind watchdog_end_kinds[] = {EndKind::time_limit, EndKind::inactivity, EndKind::carrier};
  for (std::size_t i = 0; i < std::size(watchdog_kinds); ++i) {
    s[series_key(watchdog_ends, std::string("kind=\"") + watchdog_kinds[i] + "\"")] +=
        run.end == watchdog_end_kinds[i] ? 1 : 0;
  }
  for (std::size_t tent = 0; tent < RunFigures::tent_kinds; ++tent) {
    auto entered = run.tent_entries[tent];
    // Unlike the series above, a tent or booth outcome without a count is left out, so its series
    // appears only once it has happened.
    if (entered == 0) continue;
    s[series_key(tent_entries, std::string("tent=\"") + tent_labels[tent] + "\"")] +=
        static_cast<double>(entered);
  }
  for (const auto& [booth, counts] : run.booth_outcomes) {
    for (std::size_t kind = 0; kind < counts.size(); ++kind) {
      if (counts[kind] == 0) continue;
      s[series_key(booth_outcomes, "booth=\"" + label_value(booth) + "\",outcome=\"" +
                                       outcome_label(static_cast<BoothOutcome>(kind)) + "\"")] +=
          static_cast<double>(counts[kind]);
    }
  }
  if (run.runtime_error) {
    s[series_key(runtime_errors, "code=\"" + std::to_string(*run.runtime_error) + "\"")] += 1;
  }
  for (const auto& [file, waits] : run.lock_waits) {
    const std::string base(lock_wait);
    const std::string labels = "file=\"" + label_value(file) + "\"";
    // The counts are copied without summing, so at_most must already be cumulative: a wait of 0.3
    // seconds belongs under 0.5 and each larger bound.
    for (std::size_t i = 0; i < waits.at_most.size(); ++i) {
      s[series_key(base + "_bucket", labels + ",le=\"" + lock_wait_buckets[i] + "\"")] +=
          static_cast<double>(waits.at_most[i]);
    }
    s[series_key(base + "_sum", labels)] += waits.seconds;
    s[series_key(base + "_count", labels)] += static_cast<double>(waits.count);
  }
  // Observed for each run, even one that did not count as a visit, so this _count can exceed the
  // visits counter.
  observe(s, family_named(visit_duration), "", seconds_of(run.duration));
  return s;
}

MetricSeries read_metric_series(std::string_view text) {
  MetricSeries s;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    // The last blank parts key from value: "velmarro_visits_total 42" gives that name and 42.
    std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    std::string_view key = line.substr(0, space);
    std::string_view value = line.substr(space + 1);
    double v = 0;
    auto result = std::from_chars(value.data(), value.data() + value.size(), v);
    // The number must fill the rest of the line; "42x" is skipped like any other line that does
    // not parse.
    if (result.ec != std::errc{} || result.ptr != value.data() + value.size()) continue;
    // Assigned, not added, so the last of two lines with the same key wins.
    if (family_of(key)) s[std::string(key)] = v;
  }
  return s;
}

std::string metrics_text(const MetricSeries& series) {
  std::string out;
  for (const Family& f : families) {
    std::string body;
    if (!f.buckets.empty()) {
      write_histogram(body, f, series);
    } else {
      for (const auto& [key, value] : series) {
        if (key.substr(0, key.find('{')) == f.name) body += key + " " + number_text(value) + "\n";
      }
    }
    // A family without series gets no HELP or TYPE lines either.
    if (body.empty()) continue;
    out += std::string("# HELP ") + f.name + " " + f.help + "\n";
    out += std::string("# TYPE ") + f.name + " " + f.type + "\n";
    out += body;
  }
  return out;
}

std::string add_to_metrics_file(const std::string& dir, int node, const RunFigures& run,
                                Clock& clock) {
  const std::string path = dir + "/" + metrics_file_name(node);
  // The lock file is not a .prom file: the collector passes it by.
  LockedFile lock(dir + "/velmarro_node" + std::to_string(node) + ".lock", clock);
  if (!lock.error().empty()) return lock.error();
  if (!lock.locked()) return path + ": another run of this node keeps it locked";
  std::string old;
  if (std::string error = read_old(path, old); !error.empty()) return error;
  MetricSeries series = read_metric_series(old);
  // A series new to the file starts at 0, and one the run did not touch keeps its old value: 41
  // visits and one more give 42.
  for (const auto& [key, value] : series_of(run)) series[key] += value;
  ReplaceResult result = replace_path(path, metrics_text(series), false);
  return replace_problem(path, result);
}

}  // namespace vel
