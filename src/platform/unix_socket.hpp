#pragma once
// A Unix socket the node listens on for its own user: made with mode 0600, replacing a socket
// left behind by a node that died, never one another program listens on.
#include <sys/types.h>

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

// True when the connecting process on fd runs as the program's own user or as root.
bool peer_is_own_user(int fd);

}  // namespace vel
