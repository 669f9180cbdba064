#pragma once
// The system log as a test sees it: the program runs in a mount namespace of its own whose
// /dev/log is a socket of the test's, so its syslog lines come here and reach no real log.
// Making the namespace needs root (or the capability); without it the child ends at once with
// `no_namespace` and the test skips.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::test {

class SystemLogCatcher {
 public:
  static constexpr int no_namespace = 99;

  explicit SystemLogCatcher(const std::filesystem::path& dir) : path_(dir / "log.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot bind " + path_.string());
  }
  ~SystemLogCatcher() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  SystemLogCatcher(const SystemLogCatcher&) = delete;
  SystemLogCatcher& operator=(const SystemLogCatcher&) = delete;

  // Runs in the child before the program starts: a /dev of its own, holding only null and the
  // log socket.
  std::function<void()> in_child() const {
    std::string socket = path_.string();
    return [socket] {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
        ::_exit(no_namespace);
      ::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
      int made = ::open("/dev/log", O_CREAT | O_WRONLY, 0666);
      if (made < 0) ::_exit(no_namespace);
      ::close(made);
      if (::mount(socket.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(no_namespace);
    };
  }

  // The messages sent since the last call, each without its syslog header.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (auto& entry : take_entries()) out.push_back(std::move(entry.text));
    return out;
  }

  struct Entry {
    int priority = -1;  // LOG_ERR, LOG_NOTICE, ... (the header's number without the facility)
    std::string text;
  };

  // The same, each with its priority.
  std::vector<Entry> take_entries() {
    std::vector<Entry> out;
    char buffer[2048];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
      std::string message(buffer, static_cast<std::size_t>(n));
      // "<13>Dec 24 08:30:00 velmarro[42]: text": the priority is the header's number modulo 8,
      // the text follows the ident's colon.
      Entry entry;
      if (message.size() > 2 && message[0] == '<') {
        entry.priority = std::atoi(message.c_str() + 1) & 7;
      }
      std::size_t text = message.find("]: ");
      entry.text = text == std::string::npos ? message : message.substr(text + 3);
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vel::test
