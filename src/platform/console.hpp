#pragma once
// The sysop's console: the virtual local screen, the local keyboard, and where local-only
// messages go when no screen is drawn.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/screen.hpp"

namespace vel {

// BIOS scan codes of F1..F10, which the local keyboard delivers after a 0 byte.
inline constexpr std::uint8_t scan_f1 = 0x3B;
inline constexpr std::uint8_t scan_f10 = 0x44;

enum class ConsoleMode {
  before_line,    // the drop file is not read yet: local messages also go to standard error
  local,          // local mode: the terminal is the console
  serial_device,  // serial device: the terminal (when there is one) is the console
  stdio,          // the standard streams are the caller's: nothing drawn, no keyboard
};

// Who has the local screen at a distance: nobody, a viewer that gives way to the next (a web page),
// or a velmarro-console that keeps others out.
enum class RemoteViewer { none, watching, attached };

class Console {
 public:
  virtual ~Console() = default;

  // The local screen every mode keeps, and the interpreter that feeds it the caller's output.
  VirtualScreen& screen() { return screen_; }
  const VirtualScreen& screen() const { return screen_; }
  AnsiInterpreter& ansi() { return ansi_; }

  virtual void attach(ConsoleMode mode) = 0;
  virtual ConsoleMode mode() const = 0;
  // Draws what changed on the local screen (before every wait).
  virtual void present() = 0;
  virtual void beep() = 0;
  // The local keyboard in BIOS form: a byte, or 0 followed by a scan code.
  virtual bool key_waiting() = 0;
  virtual std::uint8_t read_key() = 0;
  // Descriptor for the idle wait; -1 when there is no keyboard.
  virtual int input_fd() const = 0;
  // A second one for a console at a distance (its socket); -1 when there is none.
  virtual int remote_fd() const { return -1; }
  virtual RemoteViewer remote_viewer() const { return RemoteViewer::none; }
  // True when the local screen is drawn somewhere, so that its clock is worth redrawing.
  virtual bool draws() const { return false; }
  // The moment the keyboard must be looked at again even without input (a lone ESC).
  virtual std::optional<Millis> deadline() const { return std::nullopt; }
  // A local-only line that must also reach the sysop when no screen is drawn: standard error
  // before the line is known, the system log in stdio mode.
  virtual void notice(std::string_view line) = 0;
  // A local-only line that is for the screen alone: said at every end, or a refused start's text
  // whose reason the sysop has had already. A console on a terminal passes it on nowhere; one that
  // only keeps a record of the notices keeps it with them.
  virtual void screen_note(std::string_view line) { notice(line); }
  // Why the run ends before the visit could begin (or with a run-time error): one line for the
  // system log in every mode, so that a door that seemed to do nothing leaves a trail.
  virtual void log_end(std::string_view line) { (void)line; }
  // True when the console's own terminal is the device behind fd (a serial caller on the
  // process's own terminal): then that terminal is the caller's, never the sysop's.
  virtual bool uses_device_of(int fd) const {
    (void)fd;
    return false;
  }
  // Where the node's status is asked for (an overview of the nodes); -1 when nobody can ask.
  virtual int status_fd() const { return -1; }
  // What makes the node's status text when it is asked for; nothing once reset.
  virtual void set_status(const std::function<std::string()>& status) { (void)status; }
  // The node this run serves, for messages that leave the screen (a many-node board's log).
  virtual void set_node(std::string_view node) { (void)node; }
  // The terminal as found, normal cursor shown.
  virtual void restore() = 0;

 private:
  VirtualScreen screen_;
  AnsiInterpreter ansi_{screen_};
};

}  // namespace vel
