/*
 * Opens a listening Unix socket with owner-only file permissions, removes its file afterwards and
 * checks which user has connected. Opening records the file's device and inode in a SocketFile,
 * and removal compares them, so the caller keeps that record as long as the descriptor. A failed
 * open returns -1 with the reason in error.
 */
#include "platform/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console_server.hpp"

namespace vel {

namespace {

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The copy has no bound of its own: listen_private_socket checks the length first, and the
  // zeroed struct supplies the closing NUL.
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// True when something answers at path: another node's socket, not a leftover.
bool someone_listens(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

int listen_private_socket(const std::string& path, SocketFile& file, std::string& error) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "path too long";
    return -1;
  }
  sockaddr_un a = address_of(path);
  struct stat st {};
  // lstat does not follow links, so a symlink here counts as not a socket and is refused.
  if (::lstat(path.c_str(), &st) == 0) {
    error = !S_ISSOCK(st.st_mode) ? "exists and is not a socket"
            : someone_listens(a)  ? "another program listens there"
                                  : "";
    if (!error.empty()) return -1;
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // The socket is born private: nobody else may even knock between bind and chmod.
  mode_t saved = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // Kept at once, before umask and close can disturb errno; a failed listen replaces it below.
  int err = errno;
  ::umask(saved);
  if (bound != 0 || ::listen(fd, 4) != 0) {
    if (bound == 0) err = errno;
    ::close(fd);
    error = std::strerror(err);
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  struct stat made {};
  // If lstat fails the identity stays 0, 0, and remove_socket_file then leaves the file in place.
  file = SocketFile{path, 0, 0};
  if (::lstat(path.c_str(), &made) == 0) {
    file.device = made.st_dev;
    file.inode = made.st_ino;
  }
  return fd;
}

void remove_socket_file(const SocketFile& file) {
  struct stat st {};
  if (file.path.empty() || ::lstat(file.path.c_str(), &st) != 0) return;
  if (st.st_dev == file.device && st.st_ino == file.inode) ::unlink(file.path.c_str());
}

bool peer_is_own_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
         console_peer_allowed(peer.uid, ::geteuid());
}

}  // namespace vel
