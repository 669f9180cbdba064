#pragma once
// The door runtime: everything between the module and the BBS session. One Door object holds the
// session's state (drop file values, player record, output and input state, timers) and talks to
// the outside world only through the interfaces it is given.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/drop_file.hpp"
#include "door/player_record.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/exit_chain.hpp"
#include "serial/caller_keys.hpp"
#include "serial/port.hpp"
#include "serial/timer.hpp"

namespace vel {

class DriverFactory {
 public:
  virtual ~DriverFactory() = default;
  virtual std::unique_ptr<PortDriver> make(DriverKind kind) = 0;
};

inline constexpr std::uint8_t key_backspace = 0x08;
inline constexpr std::uint8_t key_tab = 0x09;
inline constexpr std::uint8_t key_cr = 0x0D;
inline constexpr std::uint8_t key_escape = 0x1B;
inline constexpr std::uint8_t key_after_chat = 0x03;

// Names of the exit procedures on the chain.
inline constexpr const char* runtime_exit_name = "runtime_exit";

// Without a character from the caller for this long the session ends.
inline constexpr Seconds inactivity_limit{180};

// The watchdogs a check looks at. Whatever the set, they are looked at in one order, the order of
// these fields, which decides the ending a caller gets when two are due at once.
struct Watchdogs {
  bool inactivity = false;  // never in local mode
  bool time_limit = false;
  bool carrier = false;  // never in local mode
  bool signals = false;  // SIGHUP ends as a lost carrier, SIGTERM as the sysop's F10
};
inline constexpr Watchdogs all_watchdogs{true, true, true, true};

// Sees what reaches the door from outside but the caller's line, as it is taken (a recording of
// the visit): every key from the local keyboard, and a hang-up or terminate signal.
class DoorObserver {
 public:
  virtual ~DoorObserver() = default;
  virtual void local_key(std::uint8_t key) = 0;
  virtual void signal_taken(bool hang_up) = 0;
};

struct DoorEnv {
  Clock& clock;
  Console& console;
  DriverFactory& drivers;
  ExitChain& exits;
  DoorObserver* observer = nullptr;
};

// Read once at the start: the command line and the drop file.
struct SessionValues {
  std::string program_name;
  std::string program_version;
  std::string node_text;
  std::uint8_t node_number = 0;
  std::string game_dir;
  std::string player_file_path;
  std::string drop_file_path;
  DropFileValues drop;
  bool drop_file_read = false;
  bool local_mode = false;
  bool colour_enabled = true;
  std::string comm_type;
  bool port_opened = false;
};

// The watchdogs' timers, and the clock that gives the minutes written back to the drop file.
struct SessionTimers {
  CountdownTimer time_limit_timer;
  CountdownTimer session_clock;
  CountdownTimer inactivity_timer;
};

struct OutputState {
  std::uint8_t line_counter = 1;
  std::optional<int> last_foreground;  // none until a colour has gone out
  int current_foreground = 7;
  int current_background = 0;
};

// The status line on row 25 and the key wait's counters that pace it.
struct StatusLineState {
  std::int16_t poll_counter = 0;
  std::uint8_t status_mode = 1;
  bool redraw_pending = true;
  std::int16_t clock_countdown = 0;
  std::string last_clock_text;
  bool key_from_caller = false;
};

struct ChatState {
  bool in_chat = false;
  std::string chat_word;  // the word being typed, carried to the next line when it wraps
  int chat_word_column = 0;
};

class Door {
 public:
  explicit Door(DoorEnv env);

  // --- start-up parameters and drop file ---
  void start_session(const std::vector<std::string>& args);
  void read_drop_file();
  void write_drop_file();
  [[noreturn]] void usage_error();
  [[noreturn]] void drop_file_error();
  void release_time_slice();
  void credits_box();

  // --- host player record ---
  void load_player();
  void save_player();
  void emergency_save();

  // --- colour-coded output ---
  void show(std::string_view text);
  void show_line(std::string_view text);
  void show_number(std::int32_t n);
  void show_number_line(std::int32_t n);
  void clear_screen();
  void goto_xy(int column, int row);
  void clear_to_eol();
  void clear_lines(int column, int first, int last);
  void set_foreground(int colour);
  void set_background(int colour);
  void set_colours(int foreground, int background);
  void put_char(std::uint8_t c);
  void page_pause();

  // --- input and watchdogs ---
  std::uint8_t get_key();
  std::string read_line();
  bool key_waiting();
  std::uint8_t line_key();
  std::uint8_t wait_key();
  std::optional<std::uint8_t> poll_remote();
  std::uint8_t read_local_key();
  std::uint8_t sysop_command(int n);
  [[noreturn]] void kick_off();
  void check_watchdogs(Watchdogs which);
  void status_poll();
  void status_clock();
  [[noreturn]] void time_limit_exit();
  [[noreturn]] void carrier_exit();
  [[noreturn]] void inactivity_exit();

  // --- sysop chat ---
  void sysop_chat();
  void chat_line_end(bool wrapped);

  // --- session end ---
  void end_session();
  void runtime_exit();

  // The millisecond wait: output goes out and the screen is drawn first.
  void delay(Millis duration);
  // A line on the local screen only (never to the caller), also passed to the console's notice.
  void local_line(std::string_view text);
  // Output collected so far goes to the caller and the local screen is drawn.
  void flush_output();

  // The program's name and version, shown in the usage message and on the status line.
  void set_program(std::string name, std::string version);
  // Work without a caller (the module's own tests and tools): local mode, no line.
  void run_locally() { session_.local_mode = true; }

  PlayerRecord& player() { return player_; }
  const PlayerRecord& player() const { return player_; }
  bool player_loaded() const { return player_loaded_; }
  const SessionValues& session() const { return session_; }
  // The sysop's F7 and F8 move the time limit; so may a test.
  SessionTimers& timers() { return timers_; }
  const OutputState& output() const { return output_; }
  const StatusLineState& status_line() const { return status_; }
  const ChatState& chat() const { return chat_; }
  // When the local keyboard last gave a key: in local mode the player's last key.
  std::optional<Millis> last_local_key() const { return last_local_key_; }

  Clock& clock() { return env_.clock; }
  Console& console() { return env_.console; }
  Port& port() { return port_; }
  ExitChain& exits() { return env_.exits; }
  bool session_ended() const { return session_ended_; }

  // Asynchronous requests from signal handlers, looked at by the watchdogs.
  static void request_hangup();
  static void request_terminate();

 private:
  // The drop file as the file layer finds it, for a system log line that names the real path.
  std::string drop_file_place() const;
  // The system log line when the caller's line cannot be set up.
  void log_line_failure(std::string_view what);
  void draw_status_line();
  // One byte from the local keyboard, shown to the key observer.
  std::uint8_t take_local_key();
  // status_poll with its watchdog checks narrowed to `which`.
  void status_poll(Watchdogs which);
  void show_locally(std::uint8_t c);
  void show_locally(std::span<const std::uint8_t> text);
  // Characters without colour codes, as put_char would put them one by one.
  void put_run(std::span<const std::uint8_t> run);
  // The per-character checks before a character goes out, and its wait for room and send.
  void checks_before_char();
  void send_char(std::uint8_t c);
  // How many of the next characters pass their checks with nothing to do but count; and counting
  // them.
  std::size_t quiet_chars();
  void count_quiet_chars(std::size_t n);
  [[noreturn]] void watchdog_exit(std::string_view message, EndKind kind);
  // Each takes the signal handler's request, so one signal ends the program once.
  static bool take_hangup_request();
  static bool take_terminate_request();
  // The read end of the pipe a signal handler writes to.
  static int signal_fd();
  static void drain_signal_pipe();
  // How long the idle key wait may sleep before a watchdog or the clock has something to do.
  Millis idle_timeout();

  // The time the characters of one show() are checked against: taken once per text and again
  // whenever the output waits, so the watchdogs cost no clock read per character.
  class OutputClock final : public Clock {
   public:
    explicit OutputClock(Clock& real) : real_(real) {}
    Millis now() const override { return held_ ? *held_ : real_.now(); }
    void sleep(Millis duration) override { real_.sleep(duration); }
    void wait_readable(std::span<const int> fds, Millis timeout) override {
      real_.wait_readable(fds, timeout);
    }
    LocalDateTime local_time() const override { return real_.local_time(); }
    // Held while depth > 0; nested texts (a colour change inside a text) keep the outer time.
    void hold() {
      if (depth_++ == 0) held_ = real_.now();
    }
    void release() {
      if (--depth_ == 0) held_.reset();
    }
    void refresh() {
      if (held_) held_ = real_.now();
    }
    bool held() const { return held_.has_value(); }

   private:
    Clock& real_;
    std::optional<Millis> held_;
    int depth_ = 0;
  };

  DoorEnv env_;
  // When this run began, to tell its own temporary files from a killed run's.
  std::filesystem::file_time_type started_;
  OutputClock output_clock_{env_.clock};
  // The seconds left that the clock text on the status line was made from.
  std::optional<std::int64_t> clock_text_seconds_;
  // The last status_clock found the clock text showing the seconds left: at the same time it
  // would find so again.
  bool clock_text_current_ = false;
  // How many characters after the last one checked in this text would pass their checks with
  // nothing to do but count: the same held time, nothing written to the line since.
  std::size_t quiet_budget_ = 0;
  Port port_;
  CallerKeys caller_keys_;
  SessionValues session_;
  SessionTimers timers_;
  PlayerRecord player_;
  bool player_loaded_ = false;
  OutputState output_;
  StatusLineState status_;
  ChatState chat_;
  bool session_ended_ = false;
  bool prefer_local_ = false;
  std::optional<Millis> last_local_key_;
};

}  // namespace vel
