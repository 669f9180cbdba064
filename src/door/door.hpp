#pragma once
// The door runtime: everything between the module and the BBS session. One Door object holds the
// session (drop file values, player record, the caller's line and keys) and talks to the outside
// world only through the interfaces it is given; its parts, the status line, the watchdogs, the
// poll that runs both and the colour writer (door_parts.hpp), do the rest.
//
// Where each part of Door lives:
//   session.cpp       the start (command line, drop file, line, credits box), the idle wait, delays
//   session_end.cpp   the end of the session, the runtime's exit procedure, a watchdog's ending
//   input.cpp         keys: the key wait and its turns of the poll, the sysop's function keys,
//   lines output.cpp        text to the caller and the local screen, pages, numbers, the cursor
//   player.cpp        the player record's load, save and emergency save
//   chat.cpp          the sysop's chat
// and of its parts:
//   poll.cpp          the poll: the watchdogs and the status line's pace, in their one order
//   watchdogs.cpp     the watchdogs and the signals' requests
//   status_line.cpp   the status line on row 25 and its clock
//   colour_writer.cpp the caller's output: colour codes, runs, a write's turn of the poll
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/chat_state.hpp"
#include "door/door_env.hpp"
#include "door/door_keys.hpp"
#include "door/door_observer.hpp"
#include "door/player_record.hpp"
#include "door/session_values.hpp"
#include "door/start_failure.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/exit_chain.hpp"
#include "serial/caller_keys.hpp"
#include "serial/port.hpp"

namespace vel {

class ColourWriter;
class StatusLine;
class Watchdogs;
struct PollTurn;

// Names of the exit procedures on the chain.
inline constexpr const char* runtime_exit_name = "runtime_exit";

class Door {
 public:
  explicit Door(DoorEnv env);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // --- the session's start and end ---
  // The program's name and version, shown in the usage message and on the status line.
  void set_program(std::string name, std::string version);
  void start_session(const std::vector<std::string>& args);
  // Work without a caller (the module's own tests and tools): local mode, no line.
  void run_locally() { session_.local_mode = true; }
  void end_session();
  // A start that cannot become a visit: the reason goes to the system log at once and is kept
  // for the exit code and standard error. What the caller and the local screen see is the
  // caller's own business.
  void refuse_start(StartFailure cause, std::string reason);
  const std::optional<RefusedStart>& refused_start() const { return refused_; }

  // --- host player record ---
  void load_player();
  void save_player();
  PlayerRecord& player() { return player_; }
  const PlayerRecord& player() const { return player_; }
  bool player_loaded() const { return player_loaded_; }
  const SessionValues& session() const { return session_; }

  // --- colour-coded output ---
  void show(std::string_view text);
  void show_line(std::string_view text);
  void show_number(std::int32_t n);
  void show_number_line(std::int32_t n);
  void clear_screen();
  void goto_xy(int column, int row);

  // --- input ---
  std::uint8_t get_key();
  std::string read_line();
  bool key_waiting();

  // What the sysop's overview shows of the session, read when it asks.
  struct Glance {
    bool in_chat = false;
    Seconds idle{0};  // since the player's last key
    Seconds left{0};  // of the caller's time
  };
  Glance glance();

  // The millisecond wait: output goes out and the screen is drawn first.
  void delay(Millis duration);
  // A line on the local screen only (never to the caller), also passed to the console's notice.
  void local_line(std::string_view text);
  // A line on the local screen only, passed on nowhere else (the console's screen_note).
  void screen_line(std::string_view text);
  // Output collected so far goes to the caller and the local screen is drawn.
  void flush_output();

  Clock& clock() { return env_.clock; }
  Console& console() { return env_.console; }
  Port& port() { return port_; }

 private:
  struct Parts;
  // The tests reach the parts, and the steps the front leaves out, through this.
  friend class DoorAccess;

  Watchdogs& watchdogs();
  StatusLine& status_line();
  ColourWriter& writer();

  // --- start-up parameters, the drop file and the idle wait ---
  // The steps of the start, in their order.
  void take_command_line(const std::vector<std::string>& args);
  void prepare_screen();
  void read_drop_file();
  void apply_drop_file();
  void open_line();
  void greet();
  void write_drop_file();
  [[noreturn]] void usage_error();
  [[noreturn]] void drop_file_error();
  void credits_box();
  // The drop file as the file layer finds it, for a system log line that names the real path.
  std::string drop_file_place() const;
  // The refusal when the caller's line cannot be set up.
  [[noreturn]] void line_failure(std::string_view what);
  // Sleeps until the next thing that can happen.
  void release_time_slice();
  // How long the idle key wait may sleep before a watchdog or the clock has something to do.
  Millis idle_timeout();

  // A watchdog's ending before the program ends: the record saved, the message shown.
  void watchdog_ending(std::string_view message);
  void emergency_save();
  void page_pause();
  void runtime_exit();

  // --- keys, the sysop's function keys and chat ---
  std::uint8_t line_key();
  std::uint8_t wait_key();
  // The pass's byte from the caller's line, when one was found waiting, through the key decoder.
  std::optional<std::uint8_t> read_remote(bool byte_waiting);
  std::uint8_t read_local_key();
  // One byte from the local keyboard, shown to the key observer.
  std::uint8_t take_local_key();
  std::uint8_t sysop_command(int n);
  [[noreturn]] void kick_off();
  void sysop_chat();
  void chat_line_end(bool wrapped);
  // One turn of the poll (the watchdogs and the status line), at the output's time.
  void poll(const PollTurn& turn);

  DoorEnv env_;
  // When this run began, to tell its own temporary files from a killed run's.
  std::filesystem::file_time_type started_;
  Port port_;
  CallerKeys caller_keys_;
  SessionValues session_;
  PlayerRecord player_;
  bool player_loaded_ = false;
  ChatState chat_;
  // The last key came from the caller, not the sysop's keyboard.
  bool key_from_caller_ = false;
  bool session_ended_ = false;
  std::optional<RefusedStart> refused_;
  bool prefer_local_ = false;
  std::unique_ptr<Parts> parts_;
  // When the local keyboard last gave a key: in local mode the player's last key.
  std::optional<Millis> last_local_key_;
};

}  // namespace vel
