// Drives the real program through a whole visit over stdio, as a caller would: it answers each
// prompt once the program is blocked in its key wait. Prints the time from the fork to the first
// byte to the caller, the peak resident memory (ru_maxrss) and how many keys it took.
//   visit_driver VELMARRO MODULE_DIR GAME_DIR SEED PLAN [TRANSCRIPT [STRACE_OUT [RECORDING]]]
// PLAN holds the menu keys, one per "Your command" prompt, in order.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../tests/support/prompts.hpp"

namespace {

using steady = std::chrono::steady_clock;

// The text without escape sequences, so prompts can be found.
std::string plain(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// True while the process sleeps in poll()/ppoll(): the key wait (a flush never blocks on a
// drained pipe).
bool in_key_wait(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  f >> nr;
  return nr == 7 || nr == 271;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: visit_driver VELMARRO MODULE_DIR GAME_DIR SEED PLAN [OUT]\n");
    return 2;
  }
  std::string plan = argv[5];
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  auto t0 = steady::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(argv[2]) != 0) _exit(127);
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    if (argc > 8) {
      // With the descriptors' paths (-y), so that the recording's own writes can be told apart.
      execlp("strace", "strace", "-y", "-o", argv[7], "-e", "trace=read,write", "-s", "8192",
             argv[1], "1", argv[3], "--seed", argv[4], "--record", argv[8],
             static_cast<char*>(nullptr));
    }
    if (argc > 7) {
      execlp("strace", "strace", "-o", argv[7], "-e", "trace=read,write", "-s", "8192", argv[1],
             "1", argv[3], "--seed", argv[4], static_cast<char*>(nullptr));
    }
    execl(argv[1], argv[1], "1", argv[3], "--seed", argv[4], static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);

  std::string all, recent;
  double first_byte_ms = -1;
  std::size_t next_plan = 0;
  int keys = 0, quiet_polls = 0;
  const std::string fallback = "1CD";
  std::size_t next_fallback = 0;
  auto give_up = t0 + std::chrono::seconds(120);
  bool open = true;
  pid_t watched = pid;
  while (open && steady::now() < give_up && keys < 1000) {
    pollfd p{from_child[0], POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      char buf[65536];
      ssize_t n = read(from_child[0], buf, sizeof buf);
      if (n <= 0) {
        open = false;
        break;
      }
      if (first_byte_ms < 0) {
        first_byte_ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
      }
      all.append(buf, static_cast<std::size_t>(n));
      recent.append(buf, static_cast<std::size_t>(n));
      quiet_polls = 0;
      continue;
    }
    if (argc > 7) {
      // Under strace the program is strace's child. It is looked up every time: before it, strace
      // starts short-lived children of its own to probe the kernel, and none may be there yet.
      std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                             "/children");
      if (pid_t child = 0; children >> child) watched = child;
    }
    if (++quiet_polls < 2 || !in_key_wait(watched)) continue;
    std::string text = plain(recent);
    std::string key;
    vel::test::Prompt prompt = vel::test::last_prompt(text);
    if (prompt == vel::test::Prompt::command) {
      // A booth's own menu (the brawl's moves) takes its first choice; the plan is for the
      // grounds and the tents.
      char choice = 'Q';
      if (next_plan < plan.size() &&
          (text.find(std::string("[") + plan[next_plan] + "]") != std::string::npos ||
           text.find("Go to the Blue Tent") != std::string::npos)) {
        choice = plan[next_plan++];
      } else if (auto at = text.find("  [", text.rfind("-=-")); at != std::string::npos) {
        choice = text[at + 3];
      }
      key = std::string(1, choice);
    } else if (prompt != vel::test::Prompt::none) {
      key = vel::test::usual_answer(prompt);
    } else {
      key = std::string(1, fallback[next_fallback++ % fallback.size()]);
    }
    if (write(to_child[1], key.data(), key.size()) < 0) break;
    ++keys;
    recent.clear();
    quiet_polls = 0;
  }
  close(to_child[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (argc > 6 && *argv[6]) std::ofstream(argv[6], std::ios::binary) << all;
  std::printf("first_byte_ms %.3f\nmaxrss_kib %ld\nkeys %d\nplan_used %zu/%zu\nexit %d\n",
              first_byte_ms, usage.ru_maxrss, keys, next_plan, plan.size(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
