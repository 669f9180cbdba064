#pragma once
// Runs one of the built command-line tools to its end, in a directory of its own, with no
// terminal on standard input; its exit code and both output streams are kept.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::test {

// The built program of that name, beside the module's binary.
inline std::filesystem::path built_tool(const std::string& name) {
  return std::filesystem::path(VELMARRO_BINARY).parent_path() / name;
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// `in_child` runs in the child just before the program starts (limits, another user).
inline ToolRun run_tool(const std::filesystem::path& binary, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd,
                        const std::function<void()>& in_child = nullptr) {
  int out[2], err[2];
  // Close-on-exec, so that a program started meanwhile on another thread holds no end of them.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (in_child) in_child();
    std::vector<char*> argv;
    std::string path = binary.string();
    argv.push_back(path.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ToolRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace vel::test
