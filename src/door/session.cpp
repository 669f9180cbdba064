// Start-up parameters, the drop file, the idle wait and the credits box.
#include <algorithm>
#include <utility>

#include "door/door_parts.hpp"
#include "door/number.hpp"
#include "door/player_record.hpp"
#include "platform/files.hpp"

namespace vel {

namespace {

constexpr std::size_t receive_buffer_size = 2048;
constexpr std::size_t transmit_buffer_size = 2078;
constexpr std::int32_t max_minutes = 1440;

// The credits box, 35 characters a line in code page 437.
constexpr const char* box_top =
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xBF";
constexpr const char* box_bottom =
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xD9";
constexpr const char* box_lines[] = {
    "\xB3         Compiled using          \xB3",
    "\xB3   the Velmarro door runtime,    \xB3",
    "\xB3  C++20 for Linux: local, stdio  \xB3",
    "\xB3     or serial caller lines      \xB3",
};

}  // namespace

Door::Door(DoorEnv env)
    : env_(env),
      started_(std::filesystem::file_time_type::clock::now()),
      parts_(std::make_unique<Parts>(*this)) {}

Door::~Door() = default;

void Door::set_program(std::string name, std::string version) {
  session_.program_name = std::move(name);
  session_.program_version = std::move(version);
}

void Door::start_session(const std::vector<std::string>& args) {
  take_command_line(args);
  // The start's own output looks at the caller's inactivity: armed before anything goes out.
  watchdogs().timers().inactivity_timer.set(clock(), inactivity_limit);
  prepare_screen();
  env_.exits.install(runtime_exit_name, [this] { runtime_exit(); });
  console().screen().set_attr(0x07);
  read_drop_file();
  apply_drop_file();
  open_line();
  greet();
}

void Door::take_command_line(const std::vector<std::string>& args) {
  if (args.size() < 2) usage_error();

  session_.node_text = args[0];
  auto node = parse_number_in(session_.node_text, 0, 255);
  if (!node) {
    refuse_start(StartFailure::node, "the node \"" + session_.node_text +
                                         "\" is not a number from 0 to 255; no drop file was read");
    throw ProgramEnd{static_cast<int>(StartFailure::node)};
  }
  session_.node_number = static_cast<std::uint8_t>(*node);
  console().set_node(session_.node_text);

  session_.game_dir = args[1];
  if (!session_.game_dir.empty() && session_.game_dir.back() != ':' &&
      session_.game_dir.back() != '\\')
    session_.game_dir += '\\';
  session_.player_file_path = session_.game_dir + player_file_name;
  session_.drop_file_path = session_.game_dir + drop_file_prefix + session_.node_text;
  // A rewrite of this node's drop file that was killed left its temporary file; only this node
  // writes that file, so whatever of it is older than this start is left over.
  remove_stale_temporaries(session_.drop_file_path, started_);
}

// The whole screen cleared, then rows 1 to 24 the output's window: row 25 is the status line's.
void Door::prepare_screen() {
  VirtualScreen& screen = console().screen();
  screen.set_window(1, 1, VirtualScreen::columns, VirtualScreen::rows);
  screen.set_attr(0x07);
  screen.clear_window();
  screen.set_window(1, 1, VirtualScreen::columns, VirtualScreen::rows - 1);
}

// The drop file's time and terminal: the time limit and the session clock, the colour codes.
void Door::apply_drop_file() {
  std::int32_t minutes =
      session_.drop.minutes_left > max_minutes ? max_minutes : session_.drop.minutes_left;
  watchdogs().timers().time_limit_timer.set(clock(), std::chrono::minutes{minutes});
  watchdogs().timers().session_clock.set(clock(), std::chrono::minutes{minutes});

  if (session_.drop.emulation == Emulation::ascii) {
    session_.colour_enabled = false;
  } else {
    session_.drop.emulation = Emulation::ansi;
    session_.colour_enabled = true;
  }
}

// The caller's line as the drop file names it, and the console attached to match.
void Door::open_line() {
  DriverKind kind = session_.drop.fossil ? DriverKind::stdio : DriverKind::serial_device;
  port_.select(env_.drivers.make(kind));
  session_.comm_type = session_.drop.fossil ? "Fossil" : "UART";

  session_.local_mode = session_.drop.comm_port == 0;
  if (session_.local_mode) console().attach(ConsoleMode::local);

  if (!session_.local_mode) {
    // The call must stay up when the module hands the line back to the BBS.
    int status = port_.open({.index = session_.drop.comm_port - 1,
                             .receive_buffer = receive_buffer_size,
                             .transmit_buffer = transmit_buffer_size,
                             .hang_up_on_close = false});
    // Closing the port would hang up the caller otherwise.
    if (status == port_error_keep_up) line_failure("could not be kept up on close");
    if (status != 0) line_failure("could not be opened");
    session_.port_opened = true;
    // A serial caller on the process's own terminal: that terminal is the caller's, so it is
    // neither drawn on nor read as the sysop's keyboard.
    bool terminal_is_callers =
        session_.drop.fossil || console().uses_device_of(port_.state().input_fd);
    console().attach(terminal_is_callers ? ConsoleMode::stdio : ConsoleMode::serial_device);
  }
  if (session_.local_mode) session_.drop.emulation = Emulation::ansi;
}

// The credits box in the start's colours; the caller's inactivity and the clock start after it.
void Door::greet() {
  writer().set_foreground(7);
  writer().set_background(0);
  credits_box();

  if (session_.node_number == 0) {
    session_.node_number = 1;
    // The status line was drawn with the first character of the credits box, naming node 0.
    status_line().draw();
  }
  watchdogs().timers().inactivity_timer.set(clock(), inactivity_limit);
  status_line().defer_clock();
}

void Door::read_drop_file() {
  std::vector<std::string> lines;
  try {
    lines = read_text_lines(session_.drop_file_path, drop_file_line_limit, drop_file_size_limit);
  } catch (const FileTooLarge& error) {
    console().log_end("ended: the drop file " + drop_file_place() + " is larger than " +
                      std::to_string(error.limit) + " bytes, which no drop file is");
    drop_file_error();
  } catch (const IoErrorStop& error) {
    refuse_start(StartFailure::no_drop_file, "the drop file " + drop_file_place() +
                                                 " could not be read (" +
                                                 dos_error_meaning(error.code) + ")");
    drop_file_error();
  }
  // The record of line 1 must be there before anything is read or written for it.
  std::optional<std::uint64_t> records;
  std::error_code ec;
  std::filesystem::path players = resolve_path(session_.player_file_path);
  if (std::filesystem::is_regular_file(players, ec)) {
    auto size = std::filesystem::file_size(players, ec);
    if (!ec) records = size / PlayerRecord::size;
  }
  DropFileFault fault = check_drop_file(lines, records);
  if (fault.problem != DropFileProblem::none) {
    refuse_start(StartFailure::bad_drop_file,
                 describe(fault, drop_file_place(), players.string()) + "; nothing was changed");
    // Line 9 out of range ends without a word on the screen, as it always did.
    if (fault.problem == DropFileProblem::bad_comm_port) {
      throw ProgramEnd{static_cast<int>(StartFailure::bad_drop_file)};
    }
    drop_file_error();
  }
  parse_drop_file(lines, session_.drop);
  session_.drop_file_read = true;
}

void Door::write_drop_file() {
  std::string content = format_drop_file(session_.drop);
  try {
    replace_file(session_.drop_file_path, content);
  } catch (const IoErrorStop& error) {
    console().log_end("the drop file " + drop_file_place() + " could not be written back (" +
                      dos_error_meaning(error.code) + ")");
    drop_file_error();
  }
}

void Door::usage_error() {
  console().screen().clear_window();
  local_line("**** One or more of the required param strings are missing!!!! ****");
  local_line("Make sure the following lines are in your 3RDPARTY.DAT file.");
  local_line("Proper usage for this file is :");
  local_line(session_.program_name + " * C:\\GAME\\Directory");
  local_line("");
  console().log_end(
      "ended: fewer than two parameters (NODE and GAME_DIR); the usage message was "
      "shown");
  delay(Millis{1500});
  throw ProgramEnd{command_line_refused};
}

std::string Door::drop_file_place() const {
  return resolve_path(session_.drop_file_path).string();
}

void Door::line_failure(std::string_view what) {
  std::string device = session_.drop.fossil ? "standard input and output"
                                            : "the serial device /dev/ttyS" +
                                                  std::to_string(session_.drop.comm_port - 1);
  refuse_start(StartFailure::line,
               "the caller's line COM" + std::to_string(session_.drop.comm_port) + " (line 9 of " +
                   drop_file_place() + ": " + device + ") " + std::string(what));
  screen_line("");
  screen_line("Async Structure was NOT initialized properly!");
  throw ProgramEnd{static_cast<int>(StartFailure::line)};
}

void Door::refuse_start(StartFailure cause, std::string reason) {
  console().log_end("ended: " + reason);
  if (!refused_) refused_ = RefusedStart{cause, std::move(reason)};
}

void Door::drop_file_error() {
  // A refused start has put its reason in the system log and on standard error already.
  if (refused_) {
    screen_line("The INFO.* file was ** NOT ** found!!!");
  } else {
    local_line("The INFO.* file was ** NOT ** found!!!");
  }
  delay(Millis{1500});
  throw ProgramEnd{refused_ ? static_cast<int>(refused_->cause) : 0};
}

// Sleeps until the next thing that can happen: a byte from the caller, a local key, a signal, or
// the nearest deadline. A caller thinking at a prompt costs what a blocked process costs.
void Door::release_time_slice() {
  flush_output();
  int fds[5] = {session_.local_mode ? -1 : port_.state().input_fd, console().input_fd(),
                console().remote_fd(), console().status_fd(), Watchdogs::signal_fd()};
  if (env_.observer) env_.observer->key_wait();
  clock().wait_readable(fds, idle_timeout());
  Watchdogs::drain_signal_pipe();
  // A wake for the clock's next second shows it at once, whatever the call count says.
  if (console().draws()) status_line().clock_due();
}

Millis Door::idle_timeout() {
  Millis timeout = watchdogs().timers().time_limit_timer.until_expiry(clock());
  if (!session_.local_mode) {
    // A line found lost while reading has nothing left to wake the wait: the carrier watchdog
    // must see it now, not at the next deadline.
    if (session_.port_opened && !port_.carrier()) return Millis{0};
    timeout = std::min(timeout, watchdogs().timers().inactivity_timer.until_expiry(clock()));
    if (auto interval = port_.state().poll_interval) timeout = std::min(timeout, *interval);
    // A lone ESC from the caller becomes the key when nothing follows it in time.
    if (auto at = caller_keys_.deadline()) {
      timeout = std::min(timeout, std::max(*at - clock().now(), Millis{0}));
    }
  }
  if (console().draws()) {
    timeout = std::min(timeout, watchdogs().timers().time_limit_timer.until_next_second(clock()));
  }
  if (auto at = console().deadline()) {
    timeout = std::min(timeout, std::max(*at - clock().now(), Millis{0}));
  }
  return timeout;
}

void Door::credits_box() {
  clear_screen();
  writer().set_colours(0, 4);
  show_line("");
  int row = 1;
  goto_xy(22, row++);
  show_line(box_top);
  for (const char* line : box_lines) {
    goto_xy(22, row++);
    show_line(line);
  }
  writer().set_colours(0, 4);
  goto_xy(22, row);
  show_line(box_bottom);
  show_line("");
  writer().set_colours(15, 0);
  delay(Millis{500});
}

void Door::delay(Millis duration) {
  flush_output();
  if (env_.observer) env_.observer->pausing(duration);
  clock().sleep(duration);
}

void Door::flush_output() {
  if (!session_.local_mode && session_.port_opened) {
    // A caller who stops reading must not hold the session past its deadlines.
    port_.flush_within(std::min(watchdogs().timers().time_limit_timer.until_expiry(clock()),
                                watchdogs().timers().inactivity_timer.until_expiry(clock())));
  }
  console().present();
  writer().flushed();
}

void Door::local_line(std::string_view text) {
  vel::local_line(console(), text);
}

void Door::screen_line(std::string_view text) {
  VirtualScreen& screen = console().screen();
  for (char c : text) screen.write_char(static_cast<std::uint8_t>(c));
  screen.write_char('\r');
  screen.write_char('\n');
  if (!text.empty()) console().screen_note(text);
}

}  // namespace vel
