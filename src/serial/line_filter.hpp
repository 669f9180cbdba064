#pragma once
// Layers a caller's line can speak on top of its bytes: telnet, UTF-8. Each layer is a pure byte
// translator; FilteredDriver puts one in front of any driver, and layers stack by nesting.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/cp437.hpp"
#include "serial/port.hpp"

namespace vel {

// How a caller's terminal is cleared. BBS terminal programs clear on a form feed; the VT-style
// terminals (xterm, PuTTY, tmux, the Linux console) take it for a line feed and are cleared with
// a sequence that also leaves the cursor at the top left.
enum class TerminalKind { bbs, vt };
inline constexpr std::string_view vt_clear = "\x1b[H\x1b[2J";

// The kind a terminal type name stands for, as a telnet client reports it (any case).
TerminalKind terminal_kind_of(std::string_view name);

class LineFilter {
 public:
  virtual ~LineFilter() = default;
  // What goes on the line before anything else once it is open.
  virtual void opening(std::string& to_line) { (void)to_line; }
  // True while an answer to the opening is awaited that the first screen depends on.
  virtual bool settling() const { return false; }
  // One byte of the program's output as the line carries it.
  virtual void encode(std::uint8_t c, std::string& to_line) = 0;
  // One byte from the line: what the program receives goes to to_program, an answer the line is
  // owed to to_line. to_line may still hold earlier answers that wait for the line: a filter that
  // answers keeps them few.
  virtual void decode(std::uint8_t c, std::string& to_program, std::string& to_line) = 0;
  // Received input thrown away: a half-read command is forgotten with it.
  virtual void reset_input() {}
  // True for a filter whose input asks for answers: its line is read while output waits, so that
  // a peer that does not read while it sends is not left stuck behind the answers.
  virtual bool answers() const { return false; }
};

namespace telnet {
inline constexpr std::uint8_t se = 240;
inline constexpr std::uint8_t nop = 241;
inline constexpr std::uint8_t sb = 250;
inline constexpr std::uint8_t will = 251;
inline constexpr std::uint8_t wont = 252;
inline constexpr std::uint8_t do_ = 253;
inline constexpr std::uint8_t dont = 254;
inline constexpr std::uint8_t iac = 255;
inline constexpr std::uint8_t echo = 1;
inline constexpr std::uint8_t suppress_go_ahead = 3;
inline constexpr std::uint8_t terminal_type = 24;
inline constexpr std::uint8_t is = 0;
inline constexpr std::uint8_t send = 1;
}  // namespace telnet

// The server side of a telnet connection. It offers to echo and to suppress go-ahead, so that
// clients leave line mode and local echo, and asks for the terminal type, which chooses how the
// screen is cleared. Those options follow what the client asks, as often as it asks; every
// other option either side asks for is refused, once, so that two polite ends never loop.
// A request for what is already in force, and the answer to a request of ours, get no answer.
class TelnetFilter final : public LineFilter {
 public:
  void opening(std::string& to_line) override;
  bool settling() const override { return type_awaited_; }
  void encode(std::uint8_t c, std::string& to_line) override;
  void decode(std::uint8_t c, std::string& to_program, std::string& to_line) override;
  void reset_input() override;
  bool answers() const override { return true; }
  TerminalKind terminal() const { return terminal_; }
  // Whether this side has `option` in force (or offered, its answer not yet come).
  bool ours_on(std::uint8_t option) const { return ours_[option] != Option::off; }

  // A subnegotiation longer than this is no answer of ours; the rest of it is dropped.
  static constexpr std::size_t max_subnegotiation = 64;
  // The most answers that may wait for the line, in bytes. Past it, a request that wants
  // something changed is dropped unanswered and changes nothing (a demand to stop an option is
  // still obeyed, its answer dropped): a client that sends requests and reads nothing gets no
  // more than this waiting for it.
  static constexpr std::size_t max_waiting_answers = 4096;

 private:
  enum class State { data, after_cr, command, option, subnegotiation, subnegotiation_iac };
  void negotiate(std::uint8_t verb, std::uint8_t option, std::string& to_line);
  void keep_subnegotiation_byte(std::uint8_t c);
  void subnegotiation_done();

  // An option's state on one side: offered is asked for by this side, its answer not yet come.
  enum class Option : std::uint8_t { off, on, offered };
  static bool room(const std::string& to_line, std::size_t bytes) {
    return to_line.size() + bytes <= max_waiting_answers;
  }

  State state_ = State::data;
  std::uint8_t verb_ = 0;
  std::string subnegotiation_;
  bool subnegotiation_cut_ = false;
  bool type_awaited_ = false;
  TerminalKind terminal_ = TerminalKind::bbs;
  std::array<Option, 256> ours_{};        // options of this side
  std::array<Option, 256> his_{};         // options of the client
  std::array<bool, 256> refused_ours_{};  // asked of this side and refused, once
  std::array<bool, 256> refused_his_{};   // offered by the client and refused, once
};

// A VT terminal: the form feed that clears the screen goes out as the VT sequence; every other
// byte as it is.
class VtFilter final : public LineFilter {
 public:
  void encode(std::uint8_t c, std::string& to_line) override;
  void decode(std::uint8_t c, std::string& to_program, std::string& to_line) override;
};

// A caller's terminal that reads and writes UTF-8: code page 437 above 7Fh goes out as its
// Unicode character, and each character typed that code page 437 holds comes in as its byte.
// Bytes below 80h (text, ANSI sequences) pass as they are; characters code page 437 lacks and
// malformed sequences are dropped, never split into keys.
class Utf8Filter final : public LineFilter {
 public:
  void encode(std::uint8_t c, std::string& to_line) override;
  void decode(std::uint8_t c, std::string& to_program, std::string& to_line) override;
  void reset_input() override { decoder_.reset(); }

 private:
  Utf8Decoder decoder_;
};

class FilteredDriver final : public ForwardingDriver {
 public:
  // The opening's wait for answers and the waits of a flush go by `clock`.
  FilteredDriver(std::unique_ptr<PortDriver> inner, std::unique_ptr<LineFilter> filter,
                 Clock& clock = system_clock())
      : ForwardingDriver(std::move(inner)), filter_(std::move(filter)), clock_(clock) {}

  int open(const LineSetup& setup) override;
  // The program's bytes, decoded.
  LineResult read(std::span<std::uint8_t> into) override;
  // Every byte encoded; a filter takes none of a write of what fits, so the program's output
  // goes through it byte by byte.
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override;
  Ready wait(Await what, Millis limit) override;
  int flush(Millis limit) override;
  int purge(PurgeWhat what) override;
  int close() override;
  LineState state() const override;

 private:
  bool char_ready();
  // A look at the inner line without waiting.
  bool inner_ready();
  // A byte the inner line has received; its status kept for the read that hands it on.
  std::uint8_t take_raw();
  int send_raw(const std::string& bytes);
  // Waits a little for the answers the filter's opening asked for.
  void settle();
  // Hands the waiting answers to the line as far as it takes them without waiting.
  void push_answers();
  // Reads what the line has, without waiting, while output waits for it: keys are held for the
  // program (up to max_held_keys), answers queued. True when it read anything.
  bool read_ahead();
  void forget_input();
  // One slice of a flush: output written as the line takes it until the slice is over, the
  // caller's input waking it as well where the line's descriptors are known.
  int flush_slice(std::chrono::milliseconds slice);
  // Notes whether the line has taken anything since it was last looked at.
  void look_at_line(Millis now);

  std::unique_ptr<LineFilter> filter_;
  Clock& clock_;
  std::string received_;  // decoded, not yet taken
  std::size_t received_next_ = 0;
  std::string scratch_;
  std::string answers_;      // owed to the line, not yet handed to it
  bool input_left_ = false;  // a read stopped at its burst, the line's input not all taken
  int read_status_ = 0;      // of the last byte taken from the line
  // What the line has taken of the bytes handed to it, as last seen, and when that last changed
  // while output waited.
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  bool was_waiting_ = false;
  Millis last_taken_at_{0};
};

}  // namespace vel
