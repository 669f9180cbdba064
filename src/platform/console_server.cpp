#include "platform/console_server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/unix_socket.hpp"

namespace vel {

namespace {

constexpr Millis progress_interval{100};

void send_all_now(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ConsoleServer::listen(const std::string& path) {
  stop();
  std::string error;
  SocketFile file;
  int fd = listen_private_socket(path, file, error);
  if (fd < 0) return error;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    int err = errno;
    ::close(fd);
    remove_socket_file(file);
    return std::strerror(err);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  listen_fd_ = fd;
  file_ = file;
  return {};
}

void ConsoleServer::stop() {
  detach();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    remove_socket_file(file_);
    listen_fd_ = -1;
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
}

std::optional<Millis> ConsoleServer::deadline() const {
  if (!attached()) return std::nullopt;
  std::optional<Millis> at;
  auto sooner = [&at](Millis t) { at = at ? std::min(*at, t) : t; };
  if (held_since_) {
    sooner(*held_since_ + console_drop_after);
    // The next batch of keys the allowance lets in, when the queue has room for them.
    if (keys_.size() < console_key_queue && allowance_ < console_key_batch) {
      double wait = (console_key_batch - allowance_) * 1000.0 / console_keys_per_second;
      sooner(allowance_at_ + Millis{static_cast<long>(wait) + 1});
    }
  }
  if (unread_since_) sooner(*unread_since_ + console_drop_after);
  return at;
}

void ConsoleServer::service() {
  if (!listening()) return;
  accept_one();
  if (attached()) read_keys();
  if (attached() && !pending_.empty()) write_pending();
  // Often enough to let a console go in time, seldom enough to cost nothing per key check.
  if (attached() && clock_.now() - checked_at_ >= progress_interval) check_progress();
}

// The peer has closed or broken its end (keys it left unread go with it).
bool ConsoleServer::client_gone() const {
  pollfd p{client_fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// What the kernel holds of ours that the console has not read yet.
std::size_t ConsoleServer::unread_by_console() const {
  int queued = 0;
  if (::ioctl(client_fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// A console that floods the node with keys, or reads nothing of the screen, is let go after a
// while; one that has read anything since is not.
void ConsoleServer::check_progress() {
  Millis now = clock_.now();
  checked_at_ = now;
  std::size_t unread = unread_by_console() + pending_.size();
  if (unread == 0 || unread < unread_) {
    unread_since_.reset();
  } else if (!unread_since_) {
    unread_since_ = now;
  }
  unread_ = unread;
  bool stalled = unread_since_ && now - *unread_since_ >= console_drop_after;
  bool flooding = held_since_ && now - *held_since_ >= console_drop_after;
  if (stalled || flooding || pending_.size() > console_max_unsent) detach();
}

void ConsoleServer::accept_one() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string refusal;
    if (!peer_is_own_user(fd)) {
      refusal = "not the node's user";
    } else if (attached() && (yielding_ || client_gone())) {
      // The console before has closed, or only watched for others: the slot is free now.
      detach();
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
    watching_input_ = true;
    watching_output_ = false;
    keys_.clear();
    allowance_ = static_cast<double>(console_key_queue);
    allowance_at_ = clock_.now();
    held_since_.reset();
    unread_since_.reset();
    unread_ = 0;
    zero_pending_ = false;
    yielding_ = false;
    renderer_.invalidate();
    pending_ = console_hello;
  }
}

// Takes what the allowance and the queue let in; the rest stays in the socket, where it holds
// the console's sends back, and the socket is not watched meanwhile so the idle wait still
// sleeps.
void ConsoleServer::read_keys() {
  Millis now = clock_.now();
  allowance_ = std::min(static_cast<double>(console_key_queue),
                        allowance_ + static_cast<double>((now - allowance_at_).count()) *
                                         console_keys_per_second / 1000.0);
  allowance_at_ = now;
  for (;;) {
    // A 0 and its second byte may go in together, one past the queue's size.
    std::size_t free = keys_.size() < console_key_queue ? console_key_queue - keys_.size() : 0;
    auto room = std::min(free, static_cast<std::size_t>(allowance_));
    std::uint8_t buffer[256];
    int flags = MSG_DONTWAIT | (room == 0 ? MSG_PEEK : 0);
    ssize_t n = ::recv(client_fd_, buffer, std::clamp<std::size_t>(room, 1, sizeof buffer), flags);
    if (n > 0 && room == 0) {
      // More has come than may be taken now.
      if (!held_since_) held_since_ = now;
      watch(false, watching_output_);
      return;
    }
    if (n > 0) {
      take(buffer, static_cast<std::size_t>(n));
      allowance_ -= static_cast<double>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      held_since_.reset();
      watch(true, watching_output_);
      return;
    }
    detach();  // gone, or broken
    return;
  }
}

// Keys go to the queue; the two requests are done here and never reach the door.
void ConsoleServer::take(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = bytes[i];
    if (!zero_pending_) {
      if (b == 0) {
        zero_pending_ = true;
      } else {
        keys_.push_back(b);
      }
      continue;
    }
    zero_pending_ = false;
    if (b == console_request_yield) {
      yielding_ = true;
    } else if (b == console_request_repaint) {
      renderer_.invalidate();
    } else {
      keys_.push_back(0);
      keys_.push_back(b);
    }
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
  if (pending_.size() > console_max_unsent) {
    detach();
    return;
  }
  watch(watching_input_, !pending_.empty());
}

void ConsoleServer::watch(bool input, bool output) {
  if (input == watching_input_ && output == watching_output_) return;
  epoll_event ev{};
  ev.events = (input ? EPOLLIN : 0u) | (output ? EPOLLOUT : 0u);
  ev.data.fd = client_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, client_fd_, &ev);
  watching_input_ = input;
  watching_output_ = output;
}

void ConsoleServer::detach() {
  if (client_fd_ < 0) return;
  if (epoll_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, client_fd_, nullptr);
  ::close(client_fd_);
  client_fd_ = -1;
  pending_.clear();
  keys_.clear();
  watching_input_ = false;
  watching_output_ = false;
  held_since_.reset();
  unread_since_.reset();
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
