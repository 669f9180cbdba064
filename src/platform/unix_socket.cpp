/*
 * Makes the Unix socket a node listens on and connects clients to such sockets. The listening side
 * clears a leftover, binds a new file and records its device and inode, which removal compares
 * later so that a successor's file stays. The client side holds the file behind the name by a
 * descriptor, connects through it, and asks the kernel who listens before handing the connection
 * over. In both directions the kernel's record of the peer decides who is allowed.
 */
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vel {

namespace {

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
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
  // lstat looks at the name itself, so a symlink here is refused as no socket, even one that
  // points at a socket.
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
  // bind creates the file with mode 0777 less the umask: with 0177 taken away, 0600 is left. The
  // umask belongs to the whole process, so it goes back right after.
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  int err = errno;
  ::umask(saved);
  if (bound != 0 || ::listen(fd, 4) != 0) {
    // err was read for bind; when bind worked it was listen that failed, so errno is read afresh
    // before close can change it.
    if (bound == 0) err = errno;
    ::close(fd);
    error = std::strerror(err);
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  struct stat made {};
  file = SocketFile{path, 0, 0};
  // If this look fails, device and inode stay 0, which remove_socket_file will not match to an
  // ordinary file.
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

bool console_peer_allowed(uid_t peer, uid_t own) {
  return peer == own || peer == 0;
}

bool peer_is_own_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
         console_peer_allowed(peer.uid, ::geteuid());
}

std::optional<uid_t> user_id(const std::string& name_or_number) {
  if (name_or_number.empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long n = std::strtoul(name_or_number.c_str(), &end, 10);
  // strtoul also takes leading blanks and a sign, so digits alone are asked for: "1000" is a
  // number, "+5" is looked up as a name. The bound keeps out 4294967295, which is uid_t's -1, and
  // the value strtoul gives on overflow.
  if (*end == '\0' && name_or_number.find_first_not_of("0123456789") == std::string::npos &&
      n < 0xFFFFFFFFul) {
    return static_cast<uid_t>(n);
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwnam_r(name_or_number.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return std::nullopt;
  return found->pw_uid;
}

NodeSocket connect_node_socket(const std::string& path, const NodeUsers& users) {
  NodeSocket result;
  // Closes the socket but not the descriptor at, which the steps below close themselves. The error
  // text is made before this runs, since close may change errno.
  auto fail = [&result](NodeSocket::Failure why, std::string error) {
    if (result.fd >= 0) ::close(result.fd);
    result.fd = -1;
    result.failure = why;
    result.error = std::move(error);
    return result;
  };
  // The name itself, never what a link there points at: connecting through the descriptor
  // reaches the very socket file looked at.
  int at = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) {
    int err = errno;
    return fail(err == ENOENT ? NodeSocket::Failure::absent : NodeSocket::Failure::unreachable,
                std::strerror(err));
  }
  struct stat st {};
  if (::fstat(at, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    // With O_PATH and O_NOFOLLOW a symlink is opened itself instead of failing, so its type shows
    // here and the error can name it.
    bool link = S_ISLNK(st.st_mode);
    ::close(at);
    return fail(NodeSocket::Failure::not_socket,
                link ? "a symbolic link, not a node's socket" : "not a socket");
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // For descriptor 7 the address is /proc/self/fd/7, which leads to the opened file even if the
  // path has since been given to another.
  std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d", at);
  result.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (result.fd < 0) {
    int err = errno;
    ::close(at);
    return fail(NodeSocket::Failure::unreachable, std::strerror(err));
  }
  int connected = ::connect(result.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  int err = errno;
  if (connected != 0 && err == ENOENT) {
    // No /proc: the name as it stands, checked again just before.
    sockaddr_un by_name = address_of(path);
    struct stat now {};
    if (path.size() < sizeof by_name.sun_path && ::lstat(path.c_str(), &now) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      connected = ::connect(result.fd, reinterpret_cast<const sockaddr*>(&by_name), sizeof by_name);
      err = errno;
    }
  }
  ::close(at);
  if (connected != 0) {
    // A non-blocking connect to a Unix socket gives EAGAIN when the listener's queue is full.
    if (err == EAGAIN) return fail(NodeSocket::Failure::busy, "the node is busy");
    if (err == ECONNREFUSED) return fail(NodeSocket::Failure::absent, "nobody listens there");
    return fail(NodeSocket::Failure::unreachable, std::strerror(err));
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(result.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
    return fail(NodeSocket::Failure::unreachable, std::strerror(errno));
  // Kept before the check, so a refused result still tells which user was found.
  result.listener = peer.uid;
  if (!users.allows(peer.uid)) {
    std::string who = std::to_string(peer.uid);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(peer.uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
      who = std::string(found->pw_name) + " (" + who + ")";
    return fail(NodeSocket::Failure::foreign,
                "another user listens there (" + who + "), not the node's");
  }
  return result;
}

}  // namespace vel
