#pragma once
// The built program with a pseudo-terminal as its caller's line, as a board that runs doors on
// one starts it: the slave side its controlling terminal, standard input and output, in the modes
// a new terminal has; the test holds the master side and types into it. The test keeps a slave
// descriptor of its own, so that the terminal's modes can be looked at after the program ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::test {

// Every field of two terminal settings alike; otherwise the first that differs, named.
inline std::string modes_differ(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag) return "c_iflag";
  if (a.c_oflag != b.c_oflag) return "c_oflag";
  if (a.c_cflag != b.c_cflag) return "c_cflag";
  if (a.c_lflag != b.c_lflag) return "c_lflag";
  if (a.c_line != b.c_line) return "c_line";
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return "c_cc[" + std::to_string(i) + "]";
  }
  if (::cfgetispeed(&a) != ::cfgetispeed(&b)) return "input speed";
  if (::cfgetospeed(&a) != ::cfgetospeed(&b)) return "output speed";
  return "";
}

class PtyChild {
 public:
  PtyChild(const std::string& binary, const std::vector<std::string>& args,
           const std::filesystem::path& cwd, const std::function<void()>& in_child = nullptr) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || ::tcgetattr(slave_, &found_) != 0) throw std::runtime_error("no slave");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // A session of its own whose controlling terminal is the line: the terminal's keys would
      // signal this process, as they do a door on a board's pseudo-terminal.
      ::setsid();
      if (::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(126);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      // A default disposition for every signal, whatever the test runner set.
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (in_child) in_child();
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(binary.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // The terminal's modes before the program started.
  const termios& found_modes() const { return found_; }
  // Its modes now, as the program or the test left them.
  termios modes() const {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) throw std::runtime_error("tcgetattr");
    return t;
  }

  void send(const std::string& bytes) {
    if (master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) < 0) return;
  }
  // The board's end of the line goes: the terminal hangs up.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

  bool read_until(const std::string& text, std::chrono::milliseconds timeout,
                  std::size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output.find(text, from) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      read_some(left);
    }
    return true;
  }

  // Waits for the exit, reading what is left; the exit code, 128 + a signal that ended it, or -1
  // on a time-out.
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (read_some(std::chrono::milliseconds(50))) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      read_some(std::chrono::milliseconds(20));
    }
  }

  std::string output;

 private:
  bool read_some(std::chrono::milliseconds timeout) {
    if (master_ < 0) {
      ::poll(nullptr, 0, static_cast<int>(timeout.count()));
      return false;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !(p.revents & POLLIN)) {
      return false;
    }
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  termios found_{};
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace vel::test
