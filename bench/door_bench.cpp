// In-process figures, each against a baseline in the same run:
//   - output throughput through Door::show (colour codes, the local ANSI interpreter, the virtual
//     screen, the watchdog checks, the line driver) against a plain copy of the same bytes with
//     the one write a screen takes;
//   - find_visitor of the last record of a VELMAR.DAT of 32,767 records against a sequential
//     read of the same file.
// bench/run prints the ratios; run alone: door_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/terminal_console.hpp"
#include "serial/stdio_driver.hpp"
#include "shell/module.hpp"
#include "shell/records.hpp"
#include "shell/visitor_file.hpp"

namespace fs = std::filesystem;

namespace {

// One tent screen as the menus write it: colour codes on most lines.
std::string menu_screen() {
  const char* lines[] = {
      "",
      "",
      "",
      "  `0Checking out the Blue Tent",
      "  `0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-",
      "",
      "",
      "  `2While everyone is rushing around, getting ready to put on the next",
      "  freak show, you decide what on what you should do.",
      "",
      "",
      "  `2[`0S`2] Shave the Bearded Lady",
      "  `2[`0L`2] Loosen the tent stakes",
      "  `2[`0M`2] Stomp the midgets",
      "  `2[`0X`2] Lace the Elephant food with Ex-Lax",
      "  `2[`0Q`2] Get outta here",
      "",
      "   `2Your command`0,`2 Brannoch`2? ",
  };
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

fs::path bench_dir(const char* what) {
  fs::path dir = fs::temp_directory_path() /
                 ("velmarro-" + std::string(what) + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// The caller's line: nothing ever arrives, output goes to /dev/null.
class NullLineDrivers final : public vel::DriverFactory {
 public:
  NullLineDrivers() {
    if (pipe(quiet_) != 0) std::abort();
    sink_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~NullLineDrivers() override {
    ::close(quiet_[0]);
    ::close(quiet_[1]);
    ::close(sink_);
  }
  std::unique_ptr<vel::PortDriver> make(vel::DriverKind) override {
    return std::make_unique<vel::StdioDriver>(quiet_[0], sink_);
  }
  int sink() const { return sink_; }

 private:
  int quiet_[2];
  int sink_;
};

// A caller's session in stdio mode with colour, as the host game starts it.
struct CallerSession {
  CallerSession() : dir(bench_dir("show")) {
    std::ofstream(dir / "INFO.1", std::ios::binary)
        << "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\n\r\nBench\r\nBench\r\n1\r\n38400\r\n0\r\n"
           "FOSSIL\r\n\r\nCLEAN MODE OFF\r\n";
    std::ofstream(dir / "PLAYER.DAT", std::ios::binary) << std::string(236, '\0');
    door.set_program("VLM", "2.0");
    door.start_session({"1", dir.string()});
  }
  ~CallerSession() { fs::remove_all(dir); }
  fs::path dir;
  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  NullLineDrivers drivers;
  vel::ExitChain exits;
  vel::Door door{vel::DoorEnv{clock, console, drivers, exits}};
};

void BM_ShowScreen(benchmark::State& state) {
  static CallerSession session;
  const std::string screen = menu_screen();
  for (auto _ : state) {
    session.door.clear_screen();
    session.door.show(screen);
    session.door.flush_output();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_ShowScreen);

void BM_PlainCopy(benchmark::State& state) {
  static NullLineDrivers drivers;
  const std::string screen = menu_screen();
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    std::memcpy(buffer.data(), screen.data(), screen.size());
    benchmark::DoNotOptimize(buffer.data());
    if (::write(drivers.sink(), buffer.data(), screen.size()) < 0) state.SkipWithError("write");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_PlainCopy);

constexpr std::uint32_t visitor_records = 32767;

// A module directory whose VELMAR.DAT holds 32,767 visitors; the player is the last one.
struct VisitorDirectory {
  VisitorDirectory() : dir(bench_dir("visitors")) {
    fs::current_path(dir);
    std::string bytes;
    bytes.reserve(std::size_t{visitor_records} * vel::VisitorRecord::size);
    for (std::uint32_t i = 0; i < visitor_records; ++i) {
      vel::VisitorRecord v;
      v.set_name("Visitor " + std::to_string(i));
      v.set_last_date("01-01-99");
      bytes.append(v.bytes.begin(), v.bytes.end());
    }
    std::ofstream(dir / vel::visitor_file_name, std::ios::binary) << bytes;
    door.run_locally();
    door.player().set_name("Visitor " + std::to_string(visitor_records - 1));
  }
  ~VisitorDirectory() {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
  }
  fs::path dir;
  vel::SystemClock clock;
  vel::TerminalConsole console{clock};
  NullLineDrivers drivers;
  vel::ExitChain exits;
  vel::Door door{vel::DoorEnv{clock, console, drivers, exits}};
  vel::LcgRandom random{1};
  vel::Module m{door, random};
};

VisitorDirectory& visitors() {
  static VisitorDirectory d;
  return d;
}

void BM_FindLastVisitor(benchmark::State& state) {
  VisitorDirectory& d = visitors();
  for (auto _ : state) {
    vel::find_visitor(d.m);
    if (d.m.visitor_position() != visitor_records - 1) state.SkipWithError("not the last record");
  }
}
BENCHMARK(BM_FindLastVisitor)->Unit(benchmark::kMillisecond);

void BM_SequentialRead(benchmark::State& state) {
  VisitorDirectory& d = visitors();
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    int fd = ::open((d.dir / vel::visitor_file_name).c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
