// Writes to the caller per screen of a long midget brawl: the booth played in-process with a
// group of 41 midgets (the rolls and keys of a whole brawl) over the real buffered line, whose
// output goes to a datagram socket so that every write() arrives as one message. A screen is what
// goes out between two keys the caller presses.
//   brawl_writes            prints one line per screen, then the totals bench/run reads
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "door/door.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/terminal_console.hpp"
#include "serial/buffered_line.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"
#include "support/scripted_random.hpp"

namespace fs = std::filesystem;

namespace {

struct Screen {
  std::size_t writes = 0;
  std::size_t bytes = 0;
  std::string text;
};

// The caller's line: keys from a pipe filled beforehand, output to a SOCK_SEQPACKET socket.
// Before each key is taken, the writes of the screen it answers are collected.
class CountedLine final : public vel::BufferedDriver {
 public:
  CountedLine(int in_fd, int out_fd, int peer_fd, std::vector<Screen>& screens)
      : in_fd_(in_fd), out_fd_(out_fd), peer_fd_(peer_fd), screens_(screens) {}
  int open(const vel::LineSetup& setup) override {
    line_.start(in_fd_, out_fd_, setup.receive_buffer, setup.transmit_buffer);
    return 0;
  }
  bool carrier() override { return !line_.lost(); }
  int close() override {
    line_.stop();
    return 0;
  }
  vel::LineResult read(std::span<std::uint8_t> into) override {
    collect();
    return line_.read(into);
  }
  void collect() {
    Screen screen;
    std::vector<char> message(65536);
    for (ssize_t n; (n = ::recv(peer_fd_, message.data(), message.size(), MSG_DONTWAIT)) > 0;) {
      ++screen.writes;
      screen.bytes += static_cast<std::size_t>(n);
      screen.text.append(message.data(), static_cast<std::size_t>(n));
    }
    if (screen.writes > 0) screens_.push_back(std::move(screen));
  }

 private:
  int in_fd_, out_fd_, peer_fd_;
  std::vector<Screen>& screens_;
};

class Drivers final : public vel::DriverFactory {
 public:
  Drivers(const std::string& keys, std::vector<Screen>& screens) : screens_(screens) {
    int sv[2];
    if (pipe(keys_) != 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      std::abort();
    }
    out_ = sv[0];
    peer_ = sv[1];
    int big = 1 << 20;
    setsockopt(out_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (::write(keys_[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::abort();
    }
  }
  ~Drivers() override {
    for (int fd : {keys_[0], keys_[1], out_, peer_}) ::close(fd);
  }
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind) override {
    auto line = std::make_unique<CountedLine>(keys_[0], out_, peer_, screens_);
    last = line.get();
    return line;
  }
  CountedLine* last = nullptr;

 private:
  int keys_[2];
  int out_, peer_;
  std::vector<Screen>& screens_;
};

std::string plain(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
      continue;
    }
    if (s[i] == '\r' || s[i] == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("velmarro-brawl-" + std::to_string(getpid()));
  fs::create_directories(dir / "game");
  {
    std::ofstream(dir / "game" / "INFO.1", std::ios::binary)
        << "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\n\r\nBench\r\nBench\r\n1\r\n38400\r\n0\r\n"
           "FOSSIL\r\n\r\nCLEAN MODE OFF\r\n";
    vel::PlayerRecord p;
    p.set_name("Zed");
    p.set(vel::player_field::level, 1);
    p.set(vel::player_field::strength, 50);
    p.set(vel::player_field::gold, 500);
    p.set(vel::player_field::experience, 7000);
    std::ofstream(dir / "game" / "PLAYER.DAT", std::ios::binary)
        .write(reinterpret_cast<const char*>(p.bytes.data()), vel::PlayerRecord::size);
    std::ofstream(dir / "game" / "LOGNOW.TXT");
  }
  fs::current_path(dir);

  // Yes, spit, the closing pause; round 1 close-line, its pages; round 2 grab; victory.
  const std::string keys =
      "Y " + std::string("1   ") + "C" + std::string(11, ' ') + "G" + std::string(4, ' ') + "  ";
  vel::ScriptedRandom random;
  // The group (39 + 1 + level 1 = 41), the condition, sober.
  for (std::uint32_t v : {39u, 6u, 0u}) random.push(v);
  // Round 1: 41 charges, every other one a hit, the last one too (21 down).
  for (std::uint32_t i = 0; i < 41; ++i) {
    bool hit = i % 2 == 1 || i == 40;
    random.push(i % 4);
    random.push(hit ? 0u : 89u);
  }
  // The 20 left attack, all missing; round 2: 20 charges, all down.
  for (std::uint32_t i = 0; i < 20; ++i) {
    random.push(i % 15);
    random.push(1);
  }
  for (int i = 0; i < 20; ++i) {
    random.push(3);
    random.push(49);
  }

  std::vector<Screen> screens;
  {
    vel::SystemClock clock;
    vel::TerminalConsole console{clock};
    Drivers drivers{keys, screens};
    vel::ExitChain exits;
    vel::Door door{vel::DoorEnv{clock, console, drivers, exits}};
    vel::Module m{door, random};
    door.set_program("VLM", "2.0");
    door.start_session({"1", (dir / "game").string()});
    door.load_player();
    vel::ConfigRecord config;
    config.set_host_dir((dir / "game").string());
    config.set_logging_on(0);
    config.set_difficulty(2);
    m.use_config(config);
    vel::find_visitor(m);
    vel::daily_reset(m);
    try {
      vel::BoothRoom room{m};
      vel::midget_brawl(room);
      door.flush_output();
    } catch (const vel::ProgramEnd&) {
    }
    if (drivers.last) drivers.last->collect();
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);

  std::size_t most = 0, most_bytes = 0, pages = 0, page_writes = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Screen& s = screens[i];
    std::string words = plain(s.text);
    // The brawl's pages: charges and the midgets' attacks, ten lines a page.
    bool brawl_page = words.find("You charge a midget") != std::string::npos ||
                      words.find("A midget attacks") != std::string::npos;
    std::printf("screen %2zu: %zu write(s), %4zu bytes: %.60s\n", i + 1, s.writes, s.bytes,
                words.c_str() + std::min<std::size_t>(words.size(), 2));
    most = std::max(most, s.writes);
    if (brawl_page) {
      ++pages;
      page_writes = std::max(page_writes, s.writes);
      most_bytes = std::max(most_bytes, s.bytes);
    }
  }
  std::printf(
      "screens %zu\nbrawl_pages %zu\nbrawl_most_writes %zu\nbrawl_most_bytes %zu\n"
      "most_writes %zu\nrandom_exhausted %d\n",
      screens.size(), pages, page_writes, most_bytes, most, random.exhausted() ? 1 : 0);
  return random.exhausted() ? 0 : 1;
}
