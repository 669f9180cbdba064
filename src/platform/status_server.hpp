#pragma once
// The node's status for an overview of every node (velmarro-console DIR, velmarro-web): a Unix
// socket beside the console's, at the console's path with ".status" added. A process of the node's
// own user (or root) that connects is sent the status as it is at that moment and the connection is
// closed; nothing is read from it. The status is made only when someone asks.
//
// The status is UTF-8 text, one "field: value" line each, in this order:
//   node: 3
//   player: Sir Test Tester
//   place: Blue Tent: Shave the Bearded Lady
//   chat: no
//   idle: 12         (seconds since the caller's last key)
//   left: 3540       (seconds the caller has left)
//   line: stdio
//   console: none    (attached: a velmarro-console has the screen; watched: a viewer that gives
//                    way to the next, a web page)
#include <functional>
#include <string>
#include <string_view>

#include "platform/unix_socket.hpp"

namespace vel {

inline constexpr std::string_view status_suffix = ".status";

class StatusServer {
 public:
  StatusServer() = default;
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;
  ~StatusServer() { stop(); }

  // Listens at path, made with mode 0600. Empty when it worked, else the reason.
  std::string listen(const std::string& path);
  void stop();
  // Readable when someone asks; -1 when not listening.
  int wait_fd() const { return listen_fd_; }
  // Answers whoever is waiting with what status() makes now. Never blocks.
  void answer(const std::function<std::string()>& status);

 private:
  SocketFile file_;
  int listen_fd_ = -1;
};

}  // namespace vel
