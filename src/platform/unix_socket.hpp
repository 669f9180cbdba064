#pragma once
// A Unix socket the node listens on for its own user: made with mode 0600, replacing a socket
// left behind by a node that died, never one another program listens on.
#include <sys/types.h>

#include <optional>
#include <string>

namespace vel {

// The socket file a listener made, told apart from one made at the same path after it.
struct SocketFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The listening descriptor (non-blocking, close-on-exec), or -1 with the reason in error; file
// names the socket file made.
int listen_private_socket(const std::string& path, SocketFile& file, std::string& error);

// Removes the socket file only while it is still the one made: a node started since at the same
// path (its socket file removed by hand in between) keeps its own.
void remove_socket_file(const SocketFile& file);

// A connecting process may watch and type when it runs as the program's own user or as root.
bool console_peer_allowed(uid_t peer, uid_t own);
// True when the connecting process on fd runs as the program's own user or as root.
bool peer_is_own_user(int fd);

// Who a client lets stand at a node's socket: its own user, root, and the user named as the
// nodes' own (a root sysop watching the nodes of the BBS's user). Anyone else listening at a
// node's name stands in for it.
struct NodeUsers {
  uid_t own = 0;
  std::optional<uid_t> named;
  bool allows(uid_t uid) const { return uid == 0 || uid == own || (named && uid == *named); }
};

// The user a name or a number gives, if there is one.
std::optional<uid_t> user_id(const std::string& name_or_number);

// A node's socket, connected.
struct NodeSocket {
  enum class Failure {
    none,
    absent,
    not_socket,
    unreachable,
    busy,
    foreign
  } failure = Failure::none;
  int fd = -1;         // connected, close-on-exec; -1 when it failed
  uid_t listener = 0;  // the user listening there, when one was reached
  std::string error;   // why it failed, for a line to the sysop
};

// Connects to the socket at path without following a symlink at its name (the name must be a
// socket itself) and checks who listens before a byte passes: a listener users do not allow is
// refused and the connection closed. Never blocks: a node whose queue is full is busy.
NodeSocket connect_node_socket(const std::string& path, const NodeUsers& users);

}  // namespace vel
