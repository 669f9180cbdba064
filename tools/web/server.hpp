#pragma once
// velmarro-web: the overview of a directory of node sockets and each node's live screen, served
// to a browser. HTTP and WebSocket are Boost.Beast's; the node side is the same console and
// status sockets velmarro-console uses. A node's console lets in one console at a time, so the
// server holds one connection per watched node and hands its screen to every viewer.
//
//   GET /, /app.js, /xterm.js, /xterm.css   the page
//   GET /nodes, /nodes?node=N               the overview as JSON, of every node or of node N
//   GET /ws/N  (WebSocket)                  node N's screen (DIR/nodeN.sock); keys when allowed
//
// Nothing a request says becomes a path but a node number, and only console sockets are opened.
// A request must name this server (its Host the listening address, localhost or a name given),
// come from its own page, and carry the token when keys are allowed. The nodes are asked for
// their status only when a page asks, at most once a second each: nobody watching, nothing wakes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/unix_socket.hpp"

namespace vel::web {

struct Limits {
  std::size_t max_connections = 64;
  std::size_t max_per_client = 16;   // of them from one address (an IPv6 /64 counts as one)
  std::size_t max_frame = 1024;      // a key message from the page
  std::size_t max_queued = 1 << 20;  // screen bytes a viewer may fall behind by
  int request_seconds = 10;          // to send a whole request
  int handshake_seconds = 10;
};

struct Options {
  std::string dir;
  std::string address = "127.0.0.1";
  unsigned short port = 8437;
  // Set when keys from the page are allowed: then every request must carry it.
  std::optional<std::string> token;
  // Host names the page may be reached by besides the listening address and localhost.
  std::vector<std::string> hosts;
  // Who may listen at a node's sockets.
  NodeUsers users;
  Limits limits;
};

// A token of 32 random bytes as hex, from the kernel's generator; empty when there is none.
std::string make_token();

// True when a and b are the same, in a time that does not tell how much of them matched.
bool same_secret(const std::string& a, const std::string& b);

// Serves until the process is ended. Calls ready(port) once listening. Returns the exit code.
int serve(const Options& options, void (*ready)(unsigned short port));

}  // namespace vel::web
