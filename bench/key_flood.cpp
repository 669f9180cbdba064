// A node over stdio given random keys at full speed from the grounds on (no Q and no N, so that
// it neither leaves nor declines, and tries booth after booth), against a quiet visit that waits
// at the grounds: the node's peak resident memory (VmHWM) at the end of each.
//   key_flood VELMARRO MODULE_DIR GAME_DIR quiet|keys [MEGABYTES] [SEED]
// Prints "key value" lines: peak_kib, sent_bytes, ended (1 when the node ended before the keys
// were all sent) and booth_tries (from the figures file the node writes in MODULE_DIR).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stdio_node.hpp"

namespace {

// Random bytes, none of them Q or N in either case.
std::string random_keys(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string keys;
  keys.reserve(size);
  while (keys.size() < size) {
    char c = static_cast<char>(gen() & 0xFF);
    if (c == 'Q' || c == 'q' || c == 'N' || c == 'n') continue;
    keys += c;
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: key_flood VELMARRO MODULE GAME quiet|keys [MB] [SEED]\n");
    return 2;
  }
  bool keys_mode = std::strcmp(argv[4], "keys") == 0;
  std::size_t size = static_cast<std::size_t>(argc > 5 ? std::atoll(argv[5]) : 20) * 1000 * 1000;
  std::string seed = argc > 6 ? argv[6] : "1";
  ::signal(SIGPIPE, SIG_IGN);

  char* binary = ::realpath(argv[1], nullptr);
  if (!binary) {
    std::perror(argv[1]);
    return 1;
  }
  bench::StdioNode node =
      bench::start_stdio_node(binary, argv[2], argv[3], {"--seed", seed, "--metrics", argv[2]});
  if (!node.reach_grounds("key_flood")) return 1;

  // What the node draws is read and let go, so that it never waits for the caller.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buffer[65536];
    while (!stop && ::read(node.from, buffer, sizeof buffer) > 0) {
    }
  });
  std::size_t sent = 0;
  bool ended = false;
  if (keys_mode) {
    std::string keys = random_keys(size, static_cast<unsigned>(std::atoi(seed.c_str())));
    const std::size_t block = 4096;
    for (; sent < keys.size(); sent += block) {
      if (!node.send(keys.data() + sent, std::min(block, keys.size() - sent))) {
        ended = true;
        break;
      }
    }
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  long peak = bench::peak_kib(node.pid);
  stop = true;
  ::kill(node.pid, SIGTERM);
  ::close(node.to);
  ::waitpid(node.pid, nullptr, 0);
  reader.join();
  // The booths tried, from the run's figures the node wrote as it ended.
  double tries = 0;
  std::ifstream figures(std::string(argv[2]) + "/velmarro_node1.prom");
  for (std::string line; std::getline(figures, line);) {
    if (line.rfind("velmarro_booth_outcomes_total{", 0) == 0) {
      tries += std::atof(line.substr(line.rfind(' ') + 1).c_str());
    }
  }
  std::printf("peak_kib %ld\nsent_bytes %zu\nended %d\nbooth_tries %.0f\n", peak,
              std::min(sent, size), ended ? 1 : 0, tries);
  return peak > 0 ? 0 : 1;
}
