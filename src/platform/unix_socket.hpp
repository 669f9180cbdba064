#pragma once
// A Unix socket the node listens on for its own user: made with mode 0600, replacing a socket
// left behind by a node that died, never one another program listens on.
#include <string>

namespace vel {

// The listening descriptor (non-blocking, close-on-exec), or -1 with the reason in error.
int listen_private_socket(const std::string& path, std::string& error);

// True when the connecting process on fd runs as the program's own user or as root.
bool peer_is_own_user(int fd);

}  // namespace vel
