#pragma once
// A real program started with the node's end of a connection as an inherited descriptor, as a
// BBS starts a door with --socket: its standard streams go nowhere (or to one file), so a byte
// of the visit there would be a fault. Killed at the end of the test if it is still running.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vel::test {

class SocketNode {
 public:
  SocketNode() = default;
  SocketNode(const SocketNode&) = delete;
  SocketNode& operator=(const SocketNode&) = delete;
  ~SocketNode() { kill(); }

  // Runs args[0] with args in `cwd`, the descriptor `node` inherited and closed here afterwards;
  // standard output and error to `output` when given; `in_child` just before the program.
  void start(std::vector<std::string> args, const std::filesystem::path& cwd, int node,
             const std::filesystem::path& output = {}, const std::function<void()>& in_child = {}) {
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      int out = output.empty() ? null : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      if (in_child) in_child();
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(node);
  }

  // The exit status once the program ends (128 + the signal for one killed); nullopt when it is
  // still running at the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds{20}) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto code = ended()) return code;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  }

  // The exit status if the program has ended by now, without waiting.
  std::optional<int> ended() {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  pid_t pid = -1;
};

}  // namespace vel::test
