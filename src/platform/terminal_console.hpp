#pragma once
// The sysop's console on the process's own terminal: the local screen drawn on the alternate
// screen and keys read in raw mode, when standard input and output are a terminal and the mode
// gives the terminal to the sysop. Otherwise the screen is kept but not drawn.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/console_server.hpp"
#include "platform/key_decoder.hpp"
#include "platform/screen_view.hpp"
#include "platform/status_server.hpp"
#include "platform/terminal.hpp"

namespace vel {

class TerminalConsole final : public Console {
 public:
  // The clock tells a lone ESC from the start of a key's sequence.
  explicit TerminalConsole(const Clock& clock) : clock_(clock) {}
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  ~TerminalConsole() override { restore(); }

  void attach(ConsoleMode mode) override;
  ConsoleMode mode() const override { return mode_; }
  void present() override;
  void beep() override;
  bool key_waiting() override;
  std::uint8_t read_key() override;
  int input_fd() const override { return keyboard_ ? 0 : -1; }
  int remote_fd() const override { return remote_.wait_fd(); }
  RemoteViewer remote_viewer() const override {
    return remote_.yielding()   ? RemoteViewer::watching
           : remote_.attached() ? RemoteViewer::attached
                                : RemoteViewer::none;
  }
  int status_fd() const override { return status_server_.wait_fd(); }
  void set_status(const std::function<std::string()>& status) override { status_ = status; }
  bool draws() const override { return drawing_ || remote_.attached(); }
  std::optional<Millis> deadline() const override;
  void notice(std::string_view line) override;
  void screen_note(std::string_view line) override { (void)line; }
  void log_end(std::string_view line) override;
  void set_node(std::string_view node) override { node_ = node; }
  bool uses_device_of(int fd) const override;
  void restore() override;
  // Lets velmarro-console attach at path, and overviews ask for the status at path + ".status";
  // empty when it worked, else the reason.
  std::string listen(const std::string& path);

 private:
  void read_available();
  void write_terminal(std::string_view bytes);
  // Fits the view to the terminal's size and clears it for a whole new frame.
  void fit_view();

  const Clock& clock_;
  ConsoleMode mode_ = ConsoleMode::before_line;
  ScreenView view_;
  KeyDecoder decoder_;
  RawMode raw_;
  bool drawing_ = false;
  bool keyboard_ = false;
  std::string last_logged_;  // the last notice sent to the system log
  std::string node_;
  ConsoleServer remote_{clock_};
  StatusServer status_server_;
  std::function<std::string()> status_;
  bool remote_pair_ = false;  // the scan code after a 0 from the remote console is due
};

}  // namespace vel
