#pragma once
// The sysop's console at a distance: a Unix socket where one velmarro-console at a time attaches
// to see the local screen and to type local keys. Only the program's own user or root is let in.
// The console is never the caller's: it sees the screen as the local renderer draws it, never a
// byte of the line, and its going away leaves the visit as it was.
//
// On the socket: the program first sends one line, "VELMARRO-CONSOLE OK" or
// "VELMARRO-CONSOLE REFUSED <reason>", then terminal output (UTF-8 text and ANSI sequences for an
// 80x25 screen). The console sends keys already in the BIOS form: a byte, or 0 and a scan code.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/screen.hpp"
#include "platform/terminal.hpp"

namespace vel {

inline constexpr std::string_view console_hello = "VELMARRO-CONSOLE OK\n";
inline constexpr std::string_view console_refusal = "VELMARRO-CONSOLE REFUSED ";

// A connecting process may watch and type when it runs as the program's own user or as root.
bool console_peer_allowed(uid_t peer, uid_t own);

class ConsoleServer {
 public:
  ConsoleServer() = default;
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;
  ~ConsoleServer() { stop(); }

  // Listens at path, made with mode 0600. Empty when it worked, else the reason.
  std::string listen(const std::string& path);
  void stop();
  bool listening() const { return listen_fd_ >= 0; }
  bool attached() const { return client_fd_ >= 0; }
  // Readable when a console knocks, types or goes, or can take more of the screen.
  int wait_fd() const { return epoll_fd_; }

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
  void detach();
  void watch_output(bool on);

  std::string path_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int epoll_fd_ = -1;
  bool watching_output_ = false;
  TerminalRenderer renderer_;
  std::string pending_;
  std::deque<std::uint8_t> keys_;
};

}  // namespace vel
