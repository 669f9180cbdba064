#pragma once
// The nodes of a directory of console sockets (velmarro-console DIR, velmarro-web): a node started
// with --console DIR/node3.sock is listed by its socket, and asked for its status at
// DIR/node3.sock.status. Every node is asked at once, so a node that does not answer holds up
// nobody for longer than the timeout.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unix_socket.hpp"

namespace vel::overview {

struct NodeView {
  std::string socket;  // the console socket's path
  // refused: the node turned us away; foreign: another user listens at its name, and nothing
  // of his is shown.
  enum class State { answered, stale, silent, refused, foreign } state = State::stale;
  std::map<std::string, std::string> fields;  // node, player, place, chat, idle, left, line

  std::string field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

// The console sockets in dir (names ending in ".sock" that are sockets), by node number.
std::vector<std::string> node_sockets(const std::string& dir);

// The "field: value" lines of a node's status.
std::map<std::string, std::string> parse_status(std::string_view text);

// Asks every node for its status at once; a node that has not answered in time is silent, a
// socket nobody listens on is stale. Only a listener users allow is read from.
std::vector<NodeView> ask_nodes(const std::vector<std::string>& sockets,
                                std::chrono::milliseconds timeout, const NodeUsers& users);

}  // namespace vel::overview
