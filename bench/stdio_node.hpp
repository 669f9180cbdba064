#pragma once
// A node over pipes as the whole-process benchmarks drive it: started in its module directory,
// walked from the credits to the grounds menu, and measured by its peak resident memory.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct StdioNode {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string output;

  // Reads until `text` appears after `from_pos`; false on a time-out or the node's end.
  bool read_until(const std::string& text, std::size_t from_pos, int timeout_ms = 10000) {
    using steady = std::chrono::steady_clock;
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (output.find(text, from_pos) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
      if (left.count() <= 0) return false;
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[8192];
      ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Writes all of `bytes`; false once the node no longer reads.
  bool send(const char* bytes, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(to, bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const std::string& keys) { return send(keys.data(), keys.size()); }

  // From the credits through the sign and the paid gate to the grounds menu. Says what was
  // missing, as `program`, and kills the node when a screen does not come.
  bool reach_grounds(const char* program) {
    struct Step {
      const char* text;
      const char* keys;
    };
    std::size_t mark = 0;
    for (const Step& step : {Step{"MORE", "x"}, Step{"Look at the sign first", "n"},
                             Step{"Pay it", "y"}, Step{"Your command", ""}}) {
      if (!read_until(step.text, mark)) {
        std::fprintf(stderr, "%s: no \"%s\" from the node in:\n%s\n", program, step.text,
                     output.c_str());
        ::kill(pid, SIGKILL);
        return false;
      }
      mark = output.find(step.text, mark) + std::strlen(step.text);
      send(step.keys, std::strlen(step.keys));
    }
    return true;
  }
};

// Node 1 on the host directory `game`, run in `module` with `options` after its two arguments.
// `binary` must be absolute: the node runs in the module's directory.
inline StdioNode start_stdio_node(const char* binary, const char* module, const char* game,
                                  const std::vector<std::string>& options) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  StdioNode node;
  node.pid = ::fork();
  if (node.pid == 0) {
    if (::chdir(module) != 0) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<const char*> argv = {binary, "1", game};
    for (const std::string& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    ::execv(binary, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  node.to = in[1];
  node.from = out[0];
  return node;
}

// The process's peak resident memory (VmHWM) in KiB; -1 when it cannot be read.
inline long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      break;
    }
  }
  return value;
}

}  // namespace bench
