#pragma once
// The built program run as the host game runs it: in a directory of its own, with pipes as the
// caller's line on its standard input and output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::test {

class ChildProcess {
 public:
  // `in_child` runs in the child just before the program starts (limits, another user).
  ChildProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::function<void()>& in_child = nullptr) {
    int in[2], out[2];
    // Close-on-exec, so that a program started meanwhile on another thread holds no end of them.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::fcntl(0, F_SETFD, 0);
      ::fcntl(1, F_SETFD, 0);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      if (in_child) in_child();
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(binary.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~ChildProcess() {
    close_input();
    if (from_child_ >= 0) ::close(from_child_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& bytes) {
    if (::write(to_child_, bytes.data(), bytes.size()) < 0) return;
  }
  void close_input() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // Reads until the output holds `text` at or after `from` (true) or the time runs out (false).
  bool read_until(const std::string& text, std::chrono::milliseconds timeout,
                  std::size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output.find(text, from) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(left)) {
        return output.find(text, from) != std::string::npos;
      }
    }
    return true;
  }

  // Waits for the exit, reading what is left; the exit code, or -1 on a time-out.
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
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
    if (from_child_ < 0) return false;
    pollfd p{from_child_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n <= 0) {
      ::close(from_child_);
      from_child_ = -1;
      return false;
    }
    output.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool exited_ = false;
};

}  // namespace vel::test
