#include "serial/line_filter.hpp"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <span>

#include "platform/cp437.hpp"

namespace vel {

namespace {
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t nul = 0x00;
constexpr std::uint8_t form_feed = 0x0C;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The terminal types of VT-style terminals, each also with a suffix after "-" or "."
// (xterm-256color, screen.xterm-256color). Anything else, ansi, ansi-bbs, syncterm, pcansi and
// unknown among them, is a BBS terminal program.
constexpr std::string_view vt_types[] = {
    "xterm", "vt100",  "vt102", "vt220",   "vt320",   "vt420",  "vt520",  "linux",     "screen",
    "tmux",  "putty",  "rxvt",  "konsole", "gnome",   "eterm",  "kitty",  "alacritty", "foot",
    "st",    "mlterm", "iterm", "iterm2",  "wezterm", "mintty", "cygwin",
};
}  // namespace

TerminalKind terminal_kind_of(std::string_view name) {
  std::string type;
  for (char c : name) type += lower(c);
  for (std::string_view vt : vt_types) {
    if (!type.starts_with(vt)) continue;
    if (type.size() == vt.size() || type[vt.size()] == '-' || type[vt.size()] == '.') {
      return TerminalKind::vt;
    }
  }
  return TerminalKind::bbs;
}

// ---------------------------------------------------------------------------------------------
// TelnetFilter

namespace {
void append_command(std::string& to_line, std::uint8_t verb, std::uint8_t option) {
  to_line += static_cast<char>(telnet::iac);
  to_line += static_cast<char>(verb);
  to_line += static_cast<char>(option);
}

bool offered(std::uint8_t option) {
  return option == telnet::echo || option == telnet::suppress_go_ahead;
}
}  // namespace

void TelnetFilter::opening(std::string& to_line) {
  for (std::uint8_t option : {telnet::echo, telnet::suppress_go_ahead}) {
    append_command(to_line, telnet::will, option);
    ours_[option] = Option::offered;
  }
  append_command(to_line, telnet::do_, telnet::terminal_type);
  his_[telnet::terminal_type] = Option::offered;
  type_awaited_ = true;
}

void TelnetFilter::encode(std::uint8_t c, std::string& to_line) {
  if (c == form_feed && terminal_ == TerminalKind::vt) {
    to_line += vt_clear;
    return;
  }
  if (c == telnet::iac) to_line += static_cast<char>(telnet::iac);
  to_line += static_cast<char>(c);
}

void TelnetFilter::decode(std::uint8_t c, std::string& to_program, std::string& to_line) {
  switch (state_) {
    case State::after_cr:
      state_ = State::data;
      // The client's end of line is one key, whichever form it takes.
      if (c == lf || c == nul) return;
      [[fallthrough]];
    case State::data:
      if (c == telnet::iac) {
        state_ = State::command;
      } else {
        to_program += static_cast<char>(c);
        if (c == cr) state_ = State::after_cr;
      }
      return;
    case State::command:
      if (c == telnet::iac) {
        to_program += static_cast<char>(c);
        state_ = State::data;
      } else if (c >= telnet::will) {
        verb_ = c;
        state_ = State::option;
      } else if (c == telnet::sb) {
        subnegotiation_.clear();
        subnegotiation_cut_ = false;
        state_ = State::subnegotiation;
      } else {
        state_ = State::data;  // NOP, go-ahead, break and the like mean nothing here
      }
      return;
    case State::option:
      negotiate(verb_, c, to_line);
      state_ = State::data;
      return;
    case State::subnegotiation:
      if (c == telnet::iac) {
        state_ = State::subnegotiation_iac;
      } else {
        keep_subnegotiation_byte(c);
      }
      return;
    case State::subnegotiation_iac:
      // Only IAC SE ends it. IAC IAC is a data byte of it; any other command inside is a fault
      // of the client's, dropped, and the subnegotiation goes on.
      if (c == telnet::se) {
        state_ = State::data;
        subnegotiation_done();
        return;
      }
      state_ = State::subnegotiation;
      if (c == telnet::iac) keep_subnegotiation_byte(c);
      return;
  }
}

void TelnetFilter::keep_subnegotiation_byte(std::uint8_t c) {
  if (subnegotiation_.size() < max_subnegotiation) {
    subnegotiation_ += static_cast<char>(c);
  } else {
    subnegotiation_cut_ = true;
  }
}

void TelnetFilter::subnegotiation_done() {
  if (subnegotiation_cut_ || subnegotiation_.size() < 2) return;
  if (static_cast<std::uint8_t>(subnegotiation_[0]) != telnet::terminal_type) return;
  if (static_cast<std::uint8_t>(subnegotiation_[1]) != telnet::is) return;
  terminal_ = terminal_kind_of(std::string_view(subnegotiation_).substr(2));
  type_awaited_ = false;
}

void TelnetFilter::negotiate(std::uint8_t verb, std::uint8_t option, std::string& to_line) {
  constexpr std::size_t command_size = 3;
  const std::string send_type{
      static_cast<char>(telnet::iac),           static_cast<char>(telnet::sb),
      static_cast<char>(telnet::terminal_type), static_cast<char>(telnet::send),
      static_cast<char>(telnet::iac),           static_cast<char>(telnet::se)};
  switch (verb) {
    case telnet::will: {
      Option& his = his_[option];
      if (his == Option::on) return;
      if (option == telnet::terminal_type) {
        // Agreement to our request needs no answer; then the type is asked for.
        bool agreed = his == Option::offered;
        std::size_t needed = send_type.size() + (agreed ? 0 : command_size);
        if (!room(to_line, needed)) {
          if (agreed) his = Option::on;
          type_awaited_ = false;
          return;
        }
        his = Option::on;
        if (!agreed) append_command(to_line, telnet::do_, option);
        type_awaited_ = true;
        to_line += send_type;
      } else if (!refused_his_[option] && room(to_line, command_size)) {
        refused_his_[option] = true;
        append_command(to_line, telnet::dont, option);
      }
      return;
    }
    case telnet::wont: {
      if (option == telnet::terminal_type) type_awaited_ = false;
      // Off already, or the refusal of our request: nothing to answer.
      bool was_on = his_[option] == Option::on;
      his_[option] = Option::off;
      if (was_on && room(to_line, command_size)) append_command(to_line, telnet::dont, option);
      return;
    }
    case telnet::do_: {
      Option& ours = ours_[option];
      if (ours == Option::on) return;
      if (ours == Option::offered) {
        ours = Option::on;
      } else if (offered(option)) {
        if (!room(to_line, command_size)) return;
        ours = Option::on;
        append_command(to_line, telnet::will, option);
      } else if (!refused_ours_[option] && room(to_line, command_size)) {
        refused_ours_[option] = true;
        append_command(to_line, telnet::wont, option);
      }
      return;
    }
    case telnet::dont: {
      bool was_on = ours_[option] == Option::on;
      ours_[option] = Option::off;
      if (was_on && room(to_line, command_size)) append_command(to_line, telnet::wont, option);
      return;
    }
    default:
      return;
  }
}

void TelnetFilter::reset_input() {
  state_ = State::data;
}

// ---------------------------------------------------------------------------------------------
// VtFilter

void VtFilter::encode(std::uint8_t c, std::string& to_line) {
  if (c == form_feed) {
    to_line += vt_clear;
  } else {
    to_line += static_cast<char>(c);
  }
}

void VtFilter::decode(std::uint8_t c, std::string& to_program, std::string&) {
  to_program += static_cast<char>(c);
}

// ---------------------------------------------------------------------------------------------
// Utf8Filter

void Utf8Filter::encode(std::uint8_t c, std::string& to_line) {
  append_cp437_text(to_line, c);
}

void Utf8Filter::decode(std::uint8_t c, std::string& to_program, std::string&) {
  // A malformed sequence is dropped; so is a character code page 437 lacks.
  Utf8Decoder::Step step = decoder_.feed(c);
  if (!step.code) return;
  if (auto b = unicode_to_cp437(*step.code)) to_program += static_cast<char>(*b);
}

// ---------------------------------------------------------------------------------------------
// FilteredDriver

int FilteredDriver::open(const LineSetup& setup) {
  forget_input();
  answers_.clear();
  was_waiting_ = false;
  if (int status = inner().open(setup); status != 0) return status;
  scratch_.clear();
  filter_->opening(scratch_);
  send_raw(scratch_);
  settle();
  return 0;
}

namespace {
// Long enough for a client's answers over a slow link; a client that never answers costs the
// caller no more than this once, at the start.
constexpr std::chrono::milliseconds settle_limit{1000};
}  // namespace

// The wait goes through the line, so a line that is played rather than live answers it in its
// own time.
void FilteredDriver::settle() {
  std::chrono::milliseconds left = settle_limit;
  if (!filter_->settling()) return;
  while (filter_->settling()) {
    // A client that sends without reading makes the flush take its time: that time is the
    // wait's too. (A played line flushes at once.)
    Millis flush_start = clock_.now();
    inner().flush(left);
    left -= clock_.now() - flush_start;
    if (left.count() <= 0) return;
    left = inner().wait(Await::input, left).left;
    if (left.count() <= 0) return;
    // Keys typed already end the wait; they are kept for the program.
    if (char_ready()) return;
    if (inner().state().lost) return;
  }
  // The answers to the client's last answers.
  inner().flush(settle_limit);
}

namespace {
// A flood of negotiation is read so much at a time, so that the watchdogs still get their turn;
// while output waits, more, since the wait itself is the watchdogs' turn.
constexpr std::size_t read_burst = std::size_t{64} * 1024;
constexpr std::size_t read_ahead_burst = std::size_t{1024} * 1024;
// Keys read ahead while output waits are held up to this many; past it the caller waits too.
constexpr std::size_t max_held_keys = 4096;
// While output waits for the line, the caller is read this often.
constexpr std::chrono::milliseconds read_slice{100};
// A line that takes nothing of the output for this long is left to the watchdogs, as the line's
// own flush leaves it.
constexpr std::chrono::milliseconds stall_limit{3000};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

int FilteredDriver::send_raw(const std::string& bytes) {
  handed_ += bytes.size();
  return inner().write(bytes_of(bytes), Take::all).status;
}

std::uint8_t FilteredDriver::take_raw() {
  std::uint8_t c = 0;
  read_status_ = inner().read(std::span(&c, 1)).status;
  return c;
}

bool FilteredDriver::inner_ready() {
  return inner().wait(Await::input, Millis{0}).ready;
}

void FilteredDriver::push_answers() {
  if (answers_.empty()) return;
  std::span<const std::uint8_t> bytes = bytes_of(answers_);
  std::size_t taken = inner().write(bytes, Take::what_fits).count;
  if (taken < answers_.size()) {
    if (inner().state().unsent) {
      // The line's buffer is full: one look without waiting, then what fits.
      inner().flush(Millis{0});
      taken += inner().write(bytes.subspan(taken), Take::what_fits).count;
    } else {
      // A line without a count of its own never waits to take a byte.
      inner().write(bytes.subspan(taken), Take::all);
      taken = answers_.size();
    }
  }
  handed_ += taken;
  answers_.erase(0, taken);
}

bool FilteredDriver::read_ahead() {
  if (received_next_ == received_.size()) {
    received_.clear();
    received_next_ = 0;
  }
  bool read = false;
  std::size_t n = 0;
  for (; n < read_ahead_burst; ++n) {
    if (received_.size() - received_next_ >= max_held_keys || !inner_ready()) break;
    filter_->decode(take_raw(), received_, answers_);
    read = true;
  }
  input_left_ = n == read_ahead_burst;
  push_answers();
  return read;
}

LineResult FilteredDriver::write(std::span<const std::uint8_t> bytes, Take take) {
  if (take == Take::what_fits) return {0, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    push_answers();
    scratch_.clear();
    filter_->encode(bytes[i], scratch_);
    if (int status = send_raw(scratch_); status != 0) return {i, status};
  }
  return {bytes.size(), 0};
}

Ready FilteredDriver::wait(Await what, Millis limit) {
  if (what == Await::room) {
    push_answers();
    Ready room = inner().wait(Await::room, limit);
    if (room.ready) return room;
    // The program waits for room and keeps the watchdogs running; the caller is read meanwhile.
    if (filter_->answers()) read_ahead();
    return room;
  }
  if (limit.count() <= 0) return {char_ready(), Millis{0}, 0};
  if (received_next_ < received_.size()) return {true, limit, 0};
  return inner().wait(Await::input, limit);
}

LineState FilteredDriver::state() const {
  LineState line = inner().state();
  if (line.unsent) *line.unsent += answers_.size();
  // Keys read ahead while output waited, or input a read left in the line's buffer, are where no
  // wait on the line would see them.
  if (input_left_ || received_next_ < received_.size()) line.poll_interval = Millis{0};
  return line;
}

void FilteredDriver::look_at_line(Millis now) {
  std::size_t unsent = inner().state().unsent.value_or(0);
  std::uint64_t taken = handed_ - unsent;
  if (taken != taken_ || !was_waiting_) last_taken_at_ = now;
  taken_ = taken;
  was_waiting_ = unsent > 0 || !answers_.empty();
}

int FilteredDriver::flush_slice(std::chrono::milliseconds slice) {
  LineState line = inner().state();
  int in = line.input_fd;
  int out = line.output_fd;
  bool keys_room = received_.size() - received_next_ < max_held_keys;
  if (in < 0 || out < 0 || !keys_room || slice.count() == 0) return inner().flush(slice);
  int status = inner().flush(Millis{0});
  if (inner().state().unsent.value_or(0) == 0) return status;
  pollfd p[2] = {{out, POLLOUT, 0}, {in, POLLIN, 0}};
  nfds_t n = 2;
  if (in == out) {
    p[0].events = POLLOUT | POLLIN;
    n = 1;
  }
  // A signal cuts the wait short like any wake: the caller of the flush looks again.
  clock_.wait_ready(std::span<pollfd>(p, n), slice);
  return inner().flush(Millis{0});
}

// Output waits in slices, the caller read between them, so that a client that sends without
// reading (its own sending blocked behind the answers it has not read) is still drained. Gives
// up at the limit, or once the line has taken nothing for the stall limit.
int FilteredDriver::flush(Millis limit) {
  using std::chrono::milliseconds;
  push_answers();
  if (!filter_->answers() || !inner().state().unsent) {
    int status = inner().flush(limit);
    push_answers();
    return status;
  }
  Millis start = clock_.now();
  was_waiting_ = false;
  look_at_line(start);
  for (;;) {
    Millis spent = clock_.now() - start;
    milliseconds left = limit > spent ? limit - spent : milliseconds{0};
    int status = flush_slice(std::min(left, read_slice));
    read_ahead();
    Millis now = clock_.now();
    look_at_line(now);
    if (!was_waiting_ || left.count() == 0 || inner().state().lost) return status;
    if (now - last_taken_at_ >= stall_limit) return status;
  }
}

// Takes raw bytes until one reaches the program, so that a line holding only commands reads as
// an empty one and the idle wait sleeps on it.
bool FilteredDriver::char_ready() {
  if (received_next_ < received_.size()) return true;
  received_.clear();
  received_next_ = 0;
  read_status_ = 0;
  std::size_t n = 0;
  for (; n < read_burst && inner_ready(); ++n) {
    filter_->decode(take_raw(), received_, answers_);
    if (!received_.empty()) break;
  }
  input_left_ = n == read_burst;
  push_answers();
  return !received_.empty();
}

LineResult FilteredDriver::read(std::span<std::uint8_t> into) {
  // A receive error comes with the bytes decoded from the line's last byte, as they are taken.
  bool fresh = received_next_ >= received_.size();
  std::size_t count = 0;
  int status = 0;
  while (count < into.size() && char_ready()) {
    if (fresh) status = read_status_;
    fresh = false;
    into[count++] = static_cast<std::uint8_t>(received_[received_next_++]);
  }
  return {count, status};
}

void FilteredDriver::forget_input() {
  input_left_ = false;
  received_.clear();
  received_next_ = 0;
  filter_->reset_input();
}

int FilteredDriver::purge(PurgeWhat what) {
  int status = inner().purge(what);
  if (what != PurgeWhat::transmit) forget_input();
  if (what != PurgeWhat::receive) answers_.clear();
  return status;
}

int FilteredDriver::close() {
  int status = inner().close();
  forget_input();
  answers_.clear();
  was_waiting_ = false;
  return status;
}

}  // namespace vel
