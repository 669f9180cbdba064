#include "platform/status_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/unix_socket.hpp"

namespace vel {

std::string StatusServer::listen(const std::string& path) {
  stop();
  std::string error;
  listen_fd_ = listen_private_socket(path, file_, error);
  return error;
}

void StatusServer::stop() {
  if (listen_fd_ < 0) return;
  ::close(listen_fd_);
  remove_socket_file(file_);
  listen_fd_ = -1;
}

void StatusServer::answer(const std::function<std::string()>& status) {
  if (listen_fd_ < 0) return;
  // A few at a time: a flood of knocks cannot hold up the visit.
  for (int i = 0; i < 8; ++i) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A few hundred bytes fit the socket's buffer: the one send never waits, and whatever does
    // not fit is a reader's loss, not the node's.
    std::string text = peer_is_own_user(fd) && status ? status() : "refused: not the node's user\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }
}

}  // namespace vel
