#pragma once
// The sysop's console at a distance: a Unix socket where one velmarro-console at a time attaches
// to see the local screen and to type local keys. Only the program's own user or root is let in.
// The console is never the caller's: it sees the screen as the local renderer draws it, never a
// byte of the line, and its going away leaves the visit as it was.
//
// The protocol, a byte stream each way:
//   node to console: one line first, "VELMARRO-CONSOLE OK\n", or
//     "VELMARRO-CONSOLE REFUSED <reason>\n" and the connection closes; after OK, terminal output
//     (UTF-8 text and ANSI sequences for an 80x25 screen, the whole screen first), until the
//     node ends or lets the console go.
//   console to node: keys already in the BIOS form, a byte, or 0 and a scan code (3Bh..44h for
//     F1..F10). A 0 followed by any other byte is no key: that space is left for requests, and
//     two are known: 0 80h, "I only watch for others": a console that comes later is let in in
//     this one's place (a web page never keeps the sysop's own console out); 0 81h, "the whole
//     screen again", sent at the next frame (for a viewer that has just come).
// The node holds its side small: keys are taken at most `console_keys_per_second` a second with
// at most `console_key_queue` waiting, the rest left in the socket (the console's sends block);
// a console held back so for `console_drop_after`, or one that has read nothing of what it was
// sent for that long, is let go (the node closes the connection) and the slot is free.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/screen.hpp"
#include "platform/terminal.hpp"
#include "platform/unix_socket.hpp"

namespace vel {

inline constexpr std::string_view console_hello = "VELMARRO-CONSOLE OK\n";
inline constexpr std::string_view console_refusal = "VELMARRO-CONSOLE REFUSED ";

inline constexpr std::uint8_t console_request_yield = 0x80;
inline constexpr std::uint8_t console_request_repaint = 0x81;

// Far more than a sysop types or pastes, far less than a runaway program sends.
inline constexpr int console_keys_per_second = 250;
inline constexpr std::size_t console_key_queue = 256;
// A throttled console's keys are let in this many at a time, so the node wakes seldom for them.
inline constexpr int console_key_batch = 25;
inline constexpr Millis console_drop_after{5000};
// Output the console has not taken yet beyond this lets it go at once.
inline constexpr std::size_t console_max_unsent = std::size_t{256} * 1024;

class ConsoleServer {
 public:
  explicit ConsoleServer(const Clock& clock) : clock_(clock) {}
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;
  ~ConsoleServer() { stop(); }

  // Listens at path, made with mode 0600. Empty when it worked, else the reason.
  std::string listen(const std::string& path);
  void stop();
  bool listening() const { return listen_fd_ >= 0; }
  bool attached() const { return client_fd_ >= 0; }
  // The attached console only watches and gives way to the next.
  bool yielding() const { return attached() && yielding_; }
  // Readable when a console knocks, types or goes, or can take more of the screen.
  int wait_fd() const { return epoll_fd_; }
  // When the server must be looked at although its descriptor is quiet: a throttled console's
  // next keys, or the moment a console that floods or stopped reading is let go.
  std::optional<Millis> deadline() const;

  // Lets a console in, takes its keys and notices when it has gone. Never blocks.
  void service();
  // Sends the attached console what changed on the screen.
  void present(const VirtualScreen& screen);
  void beep();
  bool key_waiting();
  std::uint8_t read_key();

 private:
  void accept_one();
  void read_keys();
  void write_pending();
  void check_progress();
  bool client_gone() const;
  std::size_t unread_by_console() const;
  void detach();
  void watch(bool input, bool output);
  void take(const std::uint8_t* bytes, std::size_t n);

  const Clock& clock_;
  SocketFile file_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int epoll_fd_ = -1;
  bool watching_input_ = false;
  bool watching_output_ = false;
  TerminalRenderer renderer_;
  std::string pending_;
  std::deque<std::uint8_t> keys_;
  // The keys the console may still send now, refilled with time up to the queue's size.
  double allowance_ = 0;
  Millis allowance_at_{0};
  std::optional<Millis> held_since_;    // keys waiting in the socket that the node left there
  std::optional<Millis> unread_since_;  // output sent that the console has not read
  std::size_t unread_ = 0;              // how much of it, when last looked at
  Millis checked_at_{0};
  bool zero_pending_ = false;  // a 0 taken whose second byte has not come yet
  bool yielding_ = false;      // the attached console gives way to the next
};

}  // namespace vel
