#include "record/replay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>

#include "door/number.hpp"
#include "door/watchdogs.hpp"
#include "platform/random.hpp"
#include "record/cast_format.hpp"
#include "shell/config.hpp"
#include "shell/log_news.hpp"
#include "shell/program.hpp"
#include "shell/visitor_file.hpp"
#include "version.hpp"

namespace vel {

namespace {

namespace fs = std::filesystem;

// The program's clock as a recording may give it: a steady clock's milliseconds, far from the
// ends of its type, so that no time of the replay overflows.
constexpr std::int64_t max_clock_ms = std::int64_t{1} << 50;

// How many bytes of each side a difference shows.
constexpr std::size_t context_bytes = 24;

// Why a replay was given up before its program ended by itself.
enum class GiveUp { none, no_progress, past_end, interrupted };

// The signal that asked the replay to stop (SIGINT, SIGTERM), or 0.
volatile std::sig_atomic_t stop_signal = 0;
void on_stop_signal(int signal) {
  stop_signal = signal;
}

// A program that waits for what the recording never gives would wait for ever on a clock that
// only moves with it: so many waits without a byte sent or taken, or a clock this far past the
// recording's end, and the replay is given up.
constexpr int max_idle_steps = 20000;
constexpr Millis past_end_limit{60 * 1000};
// Paced waits are cut into pieces this long, so that a signal is seen soon.
constexpr Millis paced_slice{100};

struct ReplayAbandoned : std::runtime_error {
  ReplayAbandoned() : std::runtime_error("the replay was given up") {}
};

Millis saturating_add(Millis a, Millis b) {
  constexpr auto top = std::numeric_limits<Millis::rep>::max();
  if (b.count() > 0 && a.count() > top - b.count()) return Millis{top};
  return a + b;
}

// The program's clock during a replay. It moves only when the program waits, or forward to the
// recorded time of a key taken or a screen sent, so every timer reads what it read in the visit.
// Paced, each move also takes its time for real, up to the end of the recording.
class ReplayClock final : public Clock {
 public:
  ReplayClock(Millis start, std::time_t local_start, bool paced, Millis end)
      : start_(start),
        now_(start),
        local_start_(local_start),
        paced_(paced),
        end_(start + end),
        limit_(start + end + past_end_limit) {}

  Millis now() const override { return now_; }
  void sleep(Millis duration) override {
    step();
    advance_to(saturating_add(now_, std::max(duration, Millis{0})));
  }
  void wait_readable(std::span<const int>, Millis timeout) override {
    step();
    Millis until = saturating_add(now_, std::max(timeout, Millis{0}));
    if (wake && given_up_ == GiveUp::none) {
      if (auto at = wake()) until = std::clamp(*at, now_, until);
    }
    advance_to(until);
  }
  LocalDateTime local_time() const override {
    std::time_t t = local_start_ + static_cast<std::time_t>((now_ - start_).count() / 1000);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  }
  void catch_up(Millis at) {
    if (at > now_) advance_to(at);
  }
  GiveUp given_up() const { return given_up_; }
  Millis given_up_at() const { return given_up_at_; }

  // When the next recorded input can be taken, if the program has come that far.
  std::function<std::optional<Millis>()> wake;
  // A count that grows with every byte the program sends or takes.
  std::function<std::uint64_t()> progress;
  // Ends the played line and asks the program to end, as a terminate signal would.
  std::function<void()> on_give_up;

 private:
  void step() {
    if (given_up_ != GiveUp::none) {
      // Asked to end and still waiting: it is stopped where it stands.
      if (++steps_after_ > max_idle_steps) throw ReplayAbandoned();
      return;
    }
    std::uint64_t p = progress ? progress() : 0;
    if (p != last_progress_) {
      last_progress_ = p;
      idle_steps_ = 0;
    }
    if (stop_signal != 0) {
      give_up(GiveUp::interrupted);
    } else if (++idle_steps_ > max_idle_steps) {
      give_up(GiveUp::no_progress);
    } else if (now_ > limit_) {
      give_up(GiveUp::past_end);
    }
  }
  void give_up(GiveUp why) {
    given_up_ = why;
    given_up_at_ = now_;
    if (on_give_up) on_give_up();
  }
  void advance_to(Millis t) {
    if (paced_) {
      Millis until = std::min(t, end_);
      for (Millis at = now_; at < until && stop_signal == 0; at += paced_slice)
        std::this_thread::sleep_for(std::min(paced_slice, until - at));
    }
    now_ = t;
  }

  Millis start_;
  Millis now_;
  std::time_t local_start_;
  bool paced_;
  Millis end_;
  Millis limit_;
  GiveUp given_up_ = GiveUp::none;
  Millis given_up_at_{0};
  std::uint64_t last_progress_ = 0;
  int idle_steps_ = 0;
  int steps_after_ = 0;
};

// The recorded visit: the output to expect, and the inputs in the order the program took them,
// each with the output sent before it. An input can be taken once everything before it has been
// and the replay has sent as much; taking it moves the clock to its recorded time.
class ReplayScript {
 public:
  struct Input {
    Millis at;
    char code;
    std::string bytes;
    std::size_t offset;
  };
  struct Difference {
    std::size_t offset;
    bool expected_end;  // the replay sent more than the recording holds
  };

  ReplayScript(const Cast& cast, Millis start, ReplayClock& clock) : clock_(clock) {
    for (const auto& e : cast.events) {
      Millis at = start + e.at;
      if (e.code == cast_output) {
        expected_ += e.data;
        outputs_.push_back({expected_.size(), at});
      } else if (e.code == cast_exit) {
        // An exit code the program could have ended with, or none.
        auto code = parse_number_in(e.data, 0, 255);
        if (!code) bad_exit_ = true;
        exit_code_ = static_cast<int>(code.value_or(0));
      } else if (e.code == cast_hang_up || e.code == cast_signal ||
                 ((e.code == cast_input || e.code == cast_local_key) && !e.data.empty())) {
        inputs_.push_back({at, e.code, e.data, expected_.size()});
      }
    }
  }

  const Input* ready(char code) const {
    if (stopped_ || next_ >= inputs_.size()) return nullptr;
    const Input& in = inputs_[next_];
    if (in.code != code || got_.size() < in.offset) return nullptr;
    return &in;
  }
  std::optional<Millis> ready_at() const {
    if (stopped_ || next_ >= inputs_.size() || got_.size() < inputs_[next_].offset)
      return std::nullopt;
    return inputs_[next_].at;
  }
  std::uint8_t take_byte() {
    const Input& in = inputs_[next_];
    clock_.catch_up(in.at);
    auto c = static_cast<std::uint8_t>(in.bytes[byte_]);
    ++taken_;
    if (++byte_ >= in.bytes.size()) {
      ++next_;
      byte_ = 0;
    }
    return c;
  }

  // A signal the visit took here is raised again, for the door's next look at its signals.
  void raise_due_signal() {
    if (const Input* in = ready(cast_signal)) {
      bool hang_up = in->bytes == signal_hang_up_text;
      take_event();
      if (hang_up) {
        Watchdogs::request_hangup();
      } else {
        Watchdogs::request_terminate();
      }
    }
  }
  // The next input taken whole (the line lost, a signal).
  void take_event() {
    clock_.catch_up(inputs_[next_].at);
    ++taken_;
    ++next_;
    byte_ = 0;
  }

  void sent(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t c : bytes) {
      if (played_all()) {
        stopped_ = true;
        return;
      }
      if (!difference_) {
        if (got_.size() >= expected_.size()) {
          difference_ = Difference{got_.size(), true};
        } else if (static_cast<std::uint8_t>(expected_[got_.size()]) != c) {
          difference_ = Difference{got_.size(), false};
        }
      }
      got_ += static_cast<char>(c);
    }
    // Enough to show: the visit is ended, by a lost line and no more keys.
    if (difference_ && got_.size() >= difference_->offset + context_bytes) stopped_ = true;
  }
  // A screen sent where the recording sent one: the clock is where the visit's was.
  void flushed() {
    while (next_output_ < outputs_.size() && outputs_[next_output_].first < got_.size())
      ++next_output_;
    if (next_output_ < outputs_.size() && outputs_[next_output_].first == got_.size())
      clock_.catch_up(outputs_[next_output_].second);
    if (difference_ || played_all()) stopped_ = true;
  }

  bool stopped() const { return stopped_; }
  void stop() { stopped_ = true; }
  bool bad_exit() const { return bad_exit_; }
  std::uint64_t progress() const { return got_.size() + taken_; }
  // The line's wait for the caller (the telnet negotiation's): the next input when it comes
  // within `limit`, at its recorded time, else the whole of `limit` passes.
  std::chrono::milliseconds wait_input(std::chrono::milliseconds limit) {
    Millis now = clock_.now();
    if (const Input* in = ready(cast_input); in && in->at - now <= limit) {
      clock_.catch_up(in->at);
      return std::max(limit - std::max(in->at - now, Millis{0}), std::chrono::milliseconds{1});
    }
    clock_.sleep(limit);
    return std::chrono::milliseconds{0};
  }
  // A run that was stopped (killed) before it ended leaves no exit event: such a recording is
  // played as far as it goes.
  bool cut_short() const { return !exit_code_; }
  bool played_all() const {
    return cut_short() && !difference_ && got_.size() >= expected_.size() &&
           next_ >= inputs_.size();
  }
  // After the run: a difference, or the replay's output ending before the recording's.
  std::optional<Difference> difference() const {
    if (difference_) return difference_;
    if (got_.size() < expected_.size()) return Difference{got_.size(), false};
    return std::nullopt;
  }
  const Input* unread() const { return next_ < inputs_.size() ? &inputs_[next_] : nullptr; }
  std::optional<int> exit_code() const { return exit_code_; }
  const std::string& expected() const { return expected_; }
  const std::string& got() const { return got_; }
  // When the recorded output at `offset` was sent.
  Millis time_of(std::size_t offset) const {
    for (const auto& [end, at] : outputs_) {
      if (end > offset) return at;
    }
    return outputs_.empty() ? Millis{0} : outputs_.back().second;
  }

 private:
  ReplayClock& clock_;
  std::string expected_;
  std::vector<std::pair<std::size_t, Millis>> outputs_;  // where each output event ends, when
  std::size_t next_output_ = 0;
  std::vector<Input> inputs_;
  std::size_t next_ = 0;
  std::size_t byte_ = 0;
  std::string got_;
  std::optional<Difference> difference_;
  bool stopped_ = false;
  std::optional<int> exit_code_;
  bool bad_exit_ = false;
  std::uint64_t taken_ = 0;
};

// The caller's raw line, played from the script; it is lost where the recorded one was.
class ReplayDriver final : public PortDriver {
 public:
  explicit ReplayDriver(ReplayScript& script) : script_(script) {}

  int open(const LineSetup&) override {
    look();
    status_ = unopened_ ? port_error_open_failed : 0;
    return status_;
  }
  LineResult read(std::span<std::uint8_t> into) override {
    std::size_t count = 0;
    while (count < into.size() && char_ready()) into[count++] = script_.take_byte();
    return {count, status_};
  }
  LineResult write(std::span<const std::uint8_t> bytes, Take) override {
    look();
    if (lost_) {
      refused(false);
      return {0, status_};
    }
    script_.sent(bytes);
    script_.raise_due_signal();
    status_ = 0;
    return {bytes.size(), 0};
  }
  Ready wait(Await what, Millis limit) override {
    look();
    if (what == Await::room) {
      if (lost_) return {refused(false), Millis{0}, status_};
      return {ok(true), Millis{0}, 0};
    }
    if (limit.count() <= 0) return {char_ready(), Millis{0}, status_};
    if (lost_) return {true, limit, status_};
    Millis left = script_.wait_input(limit);
    return {left.count() > 0, left, status_};
  }
  int flush(Millis) override {
    look();
    if (lost_) {
      refused(false);
      return status_;
    }
    status_ = 0;
    script_.flushed();
    return 0;
  }
  bool carrier() override {
    look();
    return ok(!gone_);
  }
  int purge(PurgeWhat) override { return status_ = 0; }
  int close() override { return status_ = 0; }
  LineState state() const override {
    LineState line;
    line.lost = lost_;
    return line;
  }

 private:
  bool char_ready() {
    look();
    return ok(!lost_ && script_.ready(cast_input));
  }
  bool ok(bool result) {
    status_ = 0;
    return result;
  }
  bool refused(bool result) {
    status_ = port_error_send;
    return result;
  }
  void look() {
    script_.raise_due_signal();
    if (gone_) return;
    if (script_.stopped()) {
      gone_ = lost_ = true;
    } else if (const auto* in = script_.ready(cast_hang_up)) {
      gone_ = true;
      lost_ = in->bytes != line_carrier_text;
      unopened_ = in->bytes == line_unopened_text;
      script_.take_event();
    }
  }

  ReplayScript& script_;
  bool gone_ = false;  // no carrier
  bool lost_ = false;  // and nothing goes through
  bool unopened_ = false;
  int status_ = 0;
};

// The sysop's console: nothing drawn, the recorded local keys.
class ReplayConsole final : public Console {
 public:
  explicit ReplayConsole(ReplayScript& script) : script_(script) {}
  void attach(ConsoleMode mode) override { mode_ = mode; }
  ConsoleMode mode() const override { return mode_; }
  void present() override {}
  void beep() override {}
  bool key_waiting() override {
    script_.raise_due_signal();
    return script_.ready(cast_local_key) != nullptr;
  }
  std::uint8_t read_key() override { return key_waiting() ? script_.take_byte() : 0; }
  int input_fd() const override { return -1; }
  void notice(std::string_view) override {}
  void restore() override {}

 private:
  ReplayScript& script_;
  ConsoleMode mode_ = ConsoleMode::before_line;
};

class ReplayDrivers final : public DriverFactory {
 public:
  ReplayDrivers(ReplayScript& script, const LineWrapper& wrap, RecordedLine line)
      : script_(script), wrap_(wrap), line_(line) {}
  std::unique_ptr<PortDriver> make(DriverKind) override {
    return wrap_(std::make_unique<ReplayDriver>(script_), line_);
  }

 private:
  ReplayScript& script_;
  const LineWrapper& wrap_;
  RecordedLine line_;
};

std::string escaped(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    char text[8];
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(text, sizeof text, "\\x%02x", c);
      out += text;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A text of the recording's as a line of ours shows it: every control byte and every byte past
// ASCII escaped, so that nothing in a file from elsewhere reaches the sysop's terminal as a
// command.
std::string shown(std::string_view text) {
  std::string quoted = escaped(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_all(const fs::path& p, std::string_view bytes, std::uint64_t at = 0) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// A starting file of the header: absent (null) or its bytes.
struct StartFile {
  bool ok = true;
  std::optional<std::string> bytes;
};
StartFile start_file(const JsonValue& v) {
  if (v.is_null()) return {};
  if (v.kind != JsonValue::Kind::string) return {false, {}};
  auto bytes = base64_decode(v.text);
  return {bytes.has_value(), bytes};
}

// "YYYY-MM-DD HH:MM:SS" as the recorder writes it, each field in its range.
std::optional<std::time_t> parse_local_time(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  auto field = [&](std::size_t at, std::size_t length, int low, int high) -> std::optional<int> {
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    auto n = parse_number_in(text.substr(at, length), low, high);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
  };
  for (auto [at, c] : {std::pair{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}}) {
    if (text[static_cast<std::size_t>(at)] != c) return std::nullopt;
  }
  auto year = field(0, 4, 1970, 9999), month = field(5, 2, 1, 12), day = field(8, 2, 1, 31),
       hour = field(11, 2, 0, 23), minute = field(14, 2, 0, 59), second = field(17, 2, 0, 59);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  return ::timegm(&tm);
}

// SIGINT and SIGTERM stop a replay instead of the process, for the length of the replay, so
// that its temporary directory goes with it; the signal then ends the process as it would have.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    if (stop_signal != 0) ::raise(stop_signal);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The private directory of one replay, removed with everything in it.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "velmarro-replay-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) root_ = buffer.data();
  }
  ~Sandbox() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The current directory for the length of the run, given back after it.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(::open(".", O_RDONLY | O_DIRECTORY)) {
    entered_ = old_ >= 0 && ::chdir(dir.c_str()) == 0;
  }
  ~InDirectory() {
    if (old_ >= 0) {
      [[maybe_unused]] int r = ::fchdir(old_);
      ::close(old_);
    }
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool entered() const { return entered_; }

 private:
  int old_;
  bool entered_ = false;
};

ReplayResult unusable(const std::string& path, const std::string& why) {
  return {2, "velmarro: --replay " + path + ": " + why + "\n"};
}

// The starting state a recording's header gives, each value in its range.
struct StartState {
  std::uint32_t seed = 0;
  Millis clock{0};
  std::time_t local_start = 0;
  std::uint16_t record = 0;  // the player's record in PLAYER.DAT
  StartFile drop, player, visitor, config;
  std::string node;
  RecordedLine line;
  bool host_is_game = false;  // the visit found a PLAYER.DAT in the game's directory
  bool host_news_file = false;
};

std::optional<StartState> start_state(const JsonValue& v) {
  auto seed = v["seed"].integer();
  auto clock_ms = v["clock_ms"].integer();
  auto local_start = v["local_time"].kind == JsonValue::Kind::string
                         ? parse_local_time(v["local_time"].text)
                         : std::nullopt;
  auto record = v["player_record"].integer();
  StartFile drop = start_file(v["drop"]), player = start_file(v["player"]),
            visitor = start_file(v["visitor"]), config = start_file(v["config"]);
  if (v.kind != JsonValue::Kind::object || !seed || *seed < 0 || *seed > 0xFFFFFFFFLL ||
      !clock_ms || *clock_ms < 0 || *clock_ms > max_clock_ms || !local_start || !record ||
      *record < 0 || *record > 0xFFFF || !drop.ok || !player.ok || !visitor.ok || !config.ok ||
      (player.bytes && player.bytes->size() != PlayerRecord::size) ||
      (config.bytes && config.bytes->size() != ConfigRecord::size) ||
      (visitor.bytes && visitor.bytes->size() != VisitorRecord::size) ||
      v["node"].kind != JsonValue::Kind::string || !parse_number_in(v["node"].text, 0, 255)) {
    // The node names the drop file: only a number the module itself would take, never a path.
    return std::nullopt;
  }
  StartState state;
  state.seed = static_cast<std::uint32_t>(*seed);
  state.clock = Millis{*clock_ms};
  state.local_start = *local_start;
  state.record = static_cast<std::uint16_t>(*record);
  state.drop = std::move(drop);
  state.player = std::move(player);
  state.visitor = std::move(visitor);
  state.config = std::move(config);
  state.node = v["node"].text;
  state.line = RecordedLine{v["line"]["socket"].boolean, v["line"]["telnet"].boolean,
                            v["line"]["utf8"].boolean, v["line"]["vt"].boolean};
  state.host_is_game = v["host_player_file"].boolean;
  state.host_news_file = v["host_news_file"].boolean;
  return state;
}

// The notes before the verdict: another version's recording, a file of several visits.
std::string notes_on(const Cast& cast) {
  std::string text;
  const JsonValue& v = cast.header["velmarro"];
  if (v["program"].text != program_version_text) {
    text += "note: recorded by velmarro " + shown(v["program"].text) + ", replayed by " +
            program_version_text + "\n";
  }
  if (cast.visits > 1) {
    text += "note: the file holds " + std::to_string(cast.visits) +
            " recorded visits; the last is played\n";
  }
  return text;
}

// The directories of a replay in its sandbox. The host directory is the game's when the visit
// found a PLAYER.DAT there, else one without.
struct ReplayDirs {
  fs::path game, module, host;
};

ReplayDirs replay_dirs(const fs::path& root, const StartState& state) {
  return {root / "game", root / "module", state.host_is_game ? root / "game" : root / "host"};
}

// The starting files as the recording holds them, the configuration pointed at the sandbox's
// host directory. False when one could not be written.
bool lay_out_start(const StartState& state, const ReplayDirs& dirs) {
  std::error_code ec;
  fs::create_directories(dirs.game, ec);
  fs::create_directories(dirs.module, ec);
  fs::create_directories(dirs.host, ec);
  bool made = !ec;
  const StartFile& player = state.player;
  if (state.drop.bytes)
    made = made && write_all(dirs.game / (drop_file_prefix + state.node), *state.drop.bytes);
  if (player.bytes) {
    made = made && write_all(dirs.game / player_file_name, *player.bytes,
                             std::uint64_t{state.record} * player.bytes->size());
  }
  if (state.visitor.bytes)
    made = made && write_all(dirs.module / visitor_file_name, *state.visitor.bytes);
  if (state.config.bytes) {
    ConfigRecord c;
    std::copy(state.config.bytes->begin(), state.config.bytes->end(), c.bytes.begin());
    c.set_host_dir(state.host_is_game ? "../game" : "../host");
    made = made && write_all(dirs.module / config_file_name,
                             std::string_view(reinterpret_cast<const char*>(c.bytes.data()),
                                              c.bytes.size()));
  }
  if (state.host_news_file) made = made && write_all(dirs.host / news_file_name, "");
  return made;
}

Millis recording_length(const Cast& cast) {
  Millis length{0};
  for (const auto& e : cast.events) length = std::max(length, e.at);
  return length;
}

// Runs the program in the module's directory on the replayed clock, line and console: its exit
// code, -1 when the replay gave it up, nothing when the directory could not be entered.
std::optional<int> play(const StartState& state, const ReplayDirs& dirs, ReplayClock& clock,
                        ReplayScript& script, std::vector<Booth> booths,
                        const LineWrapper& wrap_line) {
  clock.wake = [&script] { return script.ready_at(); };
  clock.progress = [&script] { return script.progress(); };
  clock.on_give_up = [&script] {
    script.stop();
    Watchdogs::request_terminate();
  };
  ReplayConsole console(script);
  ReplayDrivers drivers(script, wrap_line, state.line);
  LcgRandom random(state.seed);
  int code = 0;
  {
    InDirectory in(dirs.module);
    if (!in.entered()) return std::nullopt;
    try {
      code = run_program({state.node, dirs.game.string()},
                         ProgramEnv{clock, console, drivers, random, std::move(booths)});
    } catch (const ReplayAbandoned&) {
      code = -1;
    }
  }
  // A signal the replay raised and the program never looked at is not for the next run.
  Watchdogs::take_terminate_request();
  Watchdogs::take_hangup_request();
  return code;
}

// How the replayed visit ended against the recording, when otherwise than the same: the line
// that says so and the replay's exit code.
struct Verdict {
  std::string text;
  int exit_code;
};

std::optional<Verdict> compare(ReplayScript& script, ReplayClock& clock, int code, Millis start) {
  if (auto d = script.difference()) {
    const std::string& expected = script.expected();
    const std::string& got = script.got();
    std::string want = d->expected_end ? "" : expected.substr(d->offset, context_bytes);
    std::string came = d->offset < got.size() ? got.substr(d->offset, context_bytes) : "";
    return Verdict{
        "difference at " + cast_seconds(script.time_of(d->offset) - start) + " s, byte " +
            std::to_string(d->offset) + " of the output to the caller\n" +
            "  expected: " + (want.empty() ? "(the end of the output)" : escaped(want)) +
            "\n  got:      " + (came.empty() ? "(the end of the output)" : escaped(came)) + "\n",
        1};
  }
  if (clock.given_up() != GiveUp::none && !script.played_all()) {
    const char* why = clock.given_up() == GiveUp::no_progress
                          ? "it went on waiting without a byte sent or taken"
                          : "its clock passed the recording's end by a minute";
    return Verdict{"difference at " + cast_seconds(clock.given_up_at() - start) +
                       " s: the replayed visit waits for what the recording never gives (" + why +
                       ")\n",
                   1};
  }
  if (const auto* in = script.unread()) {
    return Verdict{"difference at " + cast_seconds(in->at - start) + " s, byte " +
                       std::to_string(in->offset) +
                       " of the output to the caller: the visit ended with recorded input unread\n",
                   1};
  }
  if (script.cut_short()) {
    return Verdict{"same as far as the recording goes: it ends before the visit did\n", 0};
  }
  if (script.exit_code() && *script.exit_code() != code) {
    return Verdict{"difference at the end: exit code " + std::to_string(code) + ", recorded " +
                       std::to_string(*script.exit_code()) + "\n",
                   1};
  }
  return std::nullopt;
}

// The files as the visit left them: the player's record (with the fields the booths change, for a
// reader), every visitor record, the drop file and the news.
std::string end_state(const StartState& state, const ReplayDirs& dirs) {
  std::string text;
  std::string players = read_all(dirs.game / player_file_name);
  std::uint64_t at = std::uint64_t{state.record} * PlayerRecord::size;
  if (state.player.bytes && players.size() >= at + PlayerRecord::size) {
    PlayerRecord p;
    std::copy_n(players.begin() + static_cast<std::ptrdiff_t>(at), PlayerRecord::size,
                p.bytes.begin());
    text +=
        "  PLAYER.DAT record " + std::to_string(state.record) + ": " +
        hex(std::string_view(players).substr(static_cast<std::size_t>(at), PlayerRecord::size)) +
        "\n";
    namespace pf = player_field;
    text += "    " + shown(p.name()) + ": gold " + std::to_string(p.get(pf::gold)) + ", gems " +
            std::to_string(p.get(pf::gems)) + ", experience " +
            std::to_string(p.get(pf::experience)) + ", charm " + std::to_string(p.get(pf::charm)) +
            ", strength " + std::to_string(p.get(pf::strength)) + ", defence " +
            std::to_string(p.get(pf::defence)) + ", max hit points " +
            std::to_string(p.get(pf::max_hit_points)) + ", forest fights " +
            std::to_string(p.get(pf::forest_fights)) + "\n";
  }
  std::string visitors = read_all(dirs.module / visitor_file_name);
  for (std::size_t i = 0; i + VisitorRecord::size <= visitors.size(); i += VisitorRecord::size) {
    text +=
        "  VELMAR.DAT record: " + hex(std::string_view(visitors).substr(i, VisitorRecord::size)) +
        "\n";
  }
  if (state.drop.bytes) {
    text += "  " + std::string(drop_file_prefix) + state.node + ": " +
            escaped(read_all(dirs.game / (drop_file_prefix + state.node))) + "\n";
  }
  std::string news = read_all(dirs.host / news_file_name);
  if (!news.empty()) text += "  " + std::string(news_file_name) + ": " + escaped(news) + "\n";
  return text;
}

ReplayResult replay_in_sandbox(const std::string& path, bool fast, std::vector<Booth> booths,
                               const LineWrapper& wrap_line);

}  // namespace

ReplayResult replay_visit(const std::string& path, bool fast, std::vector<Booth> booths,
                          const LineWrapper& wrap_line) {
  StopSignals signals;
  return replay_in_sandbox(path, fast, std::move(booths), wrap_line);
}

namespace {

ReplayResult replay_in_sandbox(const std::string& path, bool fast, std::vector<Booth> booths,
                               const LineWrapper& wrap_line) {
  CastRead read = read_cast(path);
  if (!read.cast) return unusable(path, read.error);
  const Cast& cast = *read.cast;
  std::optional<StartState> state = start_state(cast.header["velmarro"]);
  if (!state) return unusable(path, "the header holds no starting state this program can use");
  ReplayResult result;
  result.text = notes_on(cast);

  Sandbox sandbox;
  if (sandbox.root().empty()) return unusable(path, "no temporary directory could be made");
  ReplayDirs dirs = replay_dirs(sandbox.root(), *state);
  if (!lay_out_start(*state, dirs))
    return unusable(path, "the replay's temporary files could not be written");

  const Millis start = state->clock;
  ReplayClock clock(start, state->local_start, !fast, recording_length(cast));
  ReplayScript script(cast, start, clock);
  if (script.bad_exit()) return unusable(path, "an exit event holds no exit code from 0 to 255");
  std::optional<int> code = play(*state, dirs, clock, script, std::move(booths), wrap_line);
  if (!code) return unusable(path, "the replay's directory could not be entered");
  if (clock.given_up() == GiveUp::interrupted) {
    return unusable(path, "stopped by signal " + std::to_string(stop_signal));
  }

  if (auto verdict = compare(script, clock, *code, start)) {
    result.text += verdict->text;
    result.exit_code = verdict->exit_code;
    return result;
  }
  result.text += "same\nend state:\n" + end_state(*state, dirs);
  result.exit_code = 0;
  return result;
}

}  // namespace

}  // namespace vel
