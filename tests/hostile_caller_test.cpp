// A hostile caller: random bytes at full speed, NUL and 0xFF, escape sequences and lines of 100 KB
// at the donation prompt. The program must not crash, its watchdogs must still end the call, the
// sysop's screen must never take the caller's escape sequences, and memory must stay bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "attractions/booths.hpp"
#include "shell/program.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/process.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Through the gates (<MORE>, no sign, pay) into the Pink Tent (its <MORE>), the mime (D), a
// donation (D) and the <MORE> before the amount is asked for.
const std::string to_donation_prompt = " NYP DD ";

void write_config(const fs::path& module_dir, const fs::path& game) {
  test::write_config(module_dir, {.host_dir = game.string(), .gate_cost = 500});
}

// Random bytes with every hostile kind mixed in: NUL, 0xFF, escape sequences, CRs.
std::string hostile_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  const std::string pieces[] = {"\x1b[2J",     "\x1b[H", "\x1b[99;99H",        "\x1b]0;x\x07",
                                "\x1b",        "\r",     std::string(1, '\0'), "\xff",
                                "\xff\xfb\x01"};
  std::string out;
  while (out.size() < size) {
    if (gen() % 8 == 0) {
      out += pieces[gen() % std::size(pieces)];
    } else {
      out += static_cast<char>(gen() & 0xFF);
    }
  }
  return out;
}

// --- in process, on the fake clock: the watchdogs and the local screen -----------------------

struct InProcess : ::testing::Test {
  InProcess() {
    h.clock.local = LocalDateTime{1997, 3, 5, 9, 5};
    test::DropLines drop;
    drop.record_number = 1;
    h.write_drop(drop);
    h.write_players({test::sample_player("Al", 77), test::sample_player("Zed", 5000)});
    write_config(h.dir.path(), "game");
    h.console.drawn = true;
    // Every frame the sysop sees: no cell may hold the caller's escape character.
    h.console.on_present = [this](const VirtualScreen& screen) {
      for (int row = 1; row <= VirtualScreen::rows; ++row) {
        for (int column = 1; column <= VirtualScreen::columns; ++column) {
          if (screen.cell(column, row).ch == 0x1B) ++escape_cells;
        }
        if (screen.row_text(row).find("[2J") != std::string::npos) escape_echoed = true;
      }
      ++frames;
    };
  }
  int run() {
    LcgRandom random(3);
    return run_program(h.args(), ProgramEnv{h.clock, h.console, h.factory, random, booths()});
  }
  bool noticed(const std::string& text) const {
    for (const auto& n : h.console.notices) {
      if (n.find(text) != std::string::npos) return true;
    }
    return false;
  }

  test::DoorHarness h;
  int escape_cells = 0;
  bool escape_echoed = false;
  int frames = 0;
};

TEST_F(InProcess, LongLinesAndEscapesAtTheDonationPromptThenSilenceEndAtTheInactivityLimit) {
  // The escape sequence arrives on its own, so the sysop's screen is drawn with it in the line.
  // Lines far beyond the 255 characters kept (the real binary below takes 100 KB lines; here
  // every echoed key draws a frame that is searched whole).
  h.line.incoming(to_donation_prompt + std::string(std::size_t{8} * 1024, '7'));
  h.line.incoming("\x1b[2J", Millis{1000});
  h.line.incoming("\r" + std::string(std::size_t{8} * 1024, '\xff') + "\r", Millis{2000});
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(noticed("Keyboard Timeout!"));
  EXPECT_GT(frames, 0);
  EXPECT_EQ(escape_cells, 0);
  // The caller's escape sequence is read whole and dropped: nothing of it is echoed.
  EXPECT_FALSE(escape_echoed);
  EXPECT_NE(h.line.sent.find("How much shall you give? "), std::string::npos);
  EXPECT_NE(h.line.sent.find("Nah. I changed my mind."), std::string::npos)
      << "a line that is no number counts as 0";
  EXPECT_EQ(fs::file_size(h.dir.path() / "VELMAR.DAT"), VisitorRecord::size);
  EXPECT_EQ(fs::file_size(h.game_dir() / "PLAYER.DAT"), 2 * PlayerRecord::size);
}

TEST_F(InProcess, RandomBytesAtEveryPromptThenSilenceEndAtAWatchdog) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    escape_cells = 0;
    h.console.notices.clear();
    fs::remove(h.dir.path() / "VELMAR.DAT");
    h.line.incoming(hostile_bytes(std::size_t{64} * 1024, seed), h.clock.now());
    EXPECT_EQ(run(), 0);
    // Random keys leave by the gates or end in silence; either way an orderly end.
    EXPECT_TRUE(noticed("De-initializing Async Handler!"));
    EXPECT_EQ(escape_cells, 0);
    EXPECT_EQ(fs::file_size(h.game_dir() / "PLAYER.DAT"), 2 * PlayerRecord::size);
  }
}

// --- the real binary, on pipes: no crash, memory bounded ---------------------------------------

long high_water_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HostileCallerTest, TheRealProgramTakesAFloodAtFullSpeedInBoundedMemory) {
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::create_directories(game);
  test::DropLines drop;
  drop.record_number = 1;
  test::write_file(game / "INFO.1", test::drop_file_text(drop));
  test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
  write_config(dir.path(), game);

  test::ChildProcess child(VELMARRO_BINARY, {"1", game.string(), "--seed", "7"}, dir.path());
  child.send(to_donation_prompt);
  ASSERT_TRUE(child.read_until("donate", 20s)) << child.output;
  long before = high_water_kib(child.pid());
  // The writer blocks while the program is busy echoing; the reader keeps its output moving.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    child.send("\x1b[2J" + std::string(std::size_t{100} * 1024, '9') + "\r");
    child.send(std::string(std::size_t{100} * 1024, '\0') + "\r");
    child.send(hostile_bytes(std::size_t{1024} * 1024, 99));
    written = true;
  });
  // The writer blocks while the program is busy echoing; reading keeps its output moving.
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!written && std::chrono::steady_clock::now() < deadline) {
    child.read_until(std::string(1, '\x01') + "never sent", 100ms);
  }
  // Lets the program take in what the pipe still holds.
  child.read_until(std::string(1, '\x01') + "never sent", 500ms);
  writer.join();
  long after = high_water_kib(child.pid());
  child.close_input();
  EXPECT_EQ(child.wait(60s), 0) << "no crash: a lost carrier ends the call";
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 4 * 1024)
      << "the high-water mark grew by " << (after - before) << " KiB";
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT").size(), 2 * PlayerRecord::size);
  EXPECT_EQ(fs::file_size(dir.path() / "VELMAR.DAT"), VisitorRecord::size);
}

}  // namespace
}  // namespace vel
