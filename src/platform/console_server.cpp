#include "platform/console_server.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vel {

namespace {

// A console that has stopped reading is let go rather than held in memory.
constexpr std::size_t max_pending = 1 << 20;

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// True when something answers at path: another node's console socket, not a leftover.
bool someone_listens(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return answered;
}

void send_all_now(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool console_peer_allowed(uid_t peer, uid_t own) {
  return peer == own || peer == 0;
}

std::string ConsoleServer::listen(const std::string& path) {
  stop();
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return "path too long";
  sockaddr_un a = address_of(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return "exists and is not a socket";
    if (someone_listens(a)) return "another program listens there";
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  // The socket is born private: nobody else may even knock between bind and chmod.
  mode_t saved = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  int err = errno;
  ::umask(saved);
  if (bound != 0 || ::listen(fd, 4) != 0) {
    if (bound == 0) err = errno;
    ::close(fd);
    return std::strerror(err);
  }
  ::chmod(path.c_str(), 0600);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::strerror(err);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  listen_fd_ = fd;
  path_ = path;
  return {};
}

void ConsoleServer::stop() {
  detach();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    listen_fd_ = -1;
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
}

void ConsoleServer::service() {
  if (!listening()) return;
  accept_one();
  if (attached()) read_keys();
  if (attached() && !pending_.empty()) write_pending();
}

void ConsoleServer::accept_one() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t len = sizeof peer;
    std::string refusal;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        !console_peer_allowed(peer.uid, ::geteuid())) {
      refusal = "not the node's user";
    } else if (attached()) {
      refusal = "another console is attached";
    }
    if (!refusal.empty()) {
      send_all_now(fd, std::string(console_refusal) + refusal + "\n");
      ::close(fd);
      continue;
    }
    client_fd_ = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    watching_output_ = false;
    keys_.clear();
    renderer_.invalidate();
    pending_ = console_hello;
  }
}

void ConsoleServer::read_keys() {
  for (;;) {
    std::uint8_t buffer[256];
    ssize_t n = ::recv(client_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      keys_.insert(keys_.end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    detach();  // gone, or broken
    return;
  }
}

void ConsoleServer::write_pending() {
  while (!pending_.empty()) {
    ssize_t n = ::send(client_fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    detach();
    return;
  }
  if (pending_.size() > max_pending) {
    detach();
    return;
  }
  watch_output(!pending_.empty());
}

void ConsoleServer::watch_output(bool on) {
  if (on == watching_output_) return;
  epoll_event ev{};
  ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
  ev.data.fd = client_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, client_fd_, &ev);
  watching_output_ = on;
}

void ConsoleServer::detach() {
  if (client_fd_ < 0) return;
  if (epoll_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, client_fd_, nullptr);
  ::close(client_fd_);
  client_fd_ = -1;
  pending_.clear();
  keys_.clear();
  watching_output_ = false;
}

void ConsoleServer::present(const VirtualScreen& screen) {
  service();
  if (!attached()) return;
  // What is still on its way goes first; the screen's changes wait and are sent as one frame.
  write_pending();
  if (!attached() || !pending_.empty()) return;
  pending_ = renderer_.frame(screen);
  write_pending();
}

void ConsoleServer::beep() {
  if (!attached()) return;
  pending_ += '\a';
  write_pending();
}

// A 0 whose scan code has not come yet is no key yet.
bool ConsoleServer::key_waiting() {
  service();
  return !keys_.empty() && !(keys_.size() == 1 && keys_.front() == 0);
}

std::uint8_t ConsoleServer::read_key() {
  if (keys_.empty()) return 0;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace vel
