// A whole visit through every booth, with the caller's line closed at each key wait in turn: the
// records come back whole with exactly what had changed by then, and nothing else is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "attractions/booths.hpp"
#include "platform/random.hpp"
#include "shell/program.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_console.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// The caller: types the script's keys one by one as the program asks for them, and hangs up when
// the program asks for key number `hang_at` (or has used them all).
struct Caller {
  std::string keys;
  std::size_t hang_at = never;
  std::size_t delivered = 0;
  bool lost = false;
  std::string sent;
  // Called as key number `delivered` is handed over: the program is waiting for it.
  std::function<void(std::size_t)> on_key;

  std::size_t available() const { return std::min(hang_at, keys.size()); }
};

class CallerDriver final : public PortDriver {
 public:
  explicit CallerDriver(Caller& c) : c_(c) {}
  int open(const LineSetup&) override { return 0; }
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override {
    if (take == Take::what_fits) return {0, 0};
    if (!c_.lost) c_.sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {bytes.size(), 0};
  }
  int flush(Millis) override { return 0; }
  // A look for a waiting key after the key just taken is no key wait: the line closes when the
  // program looks again without taking one, as a key wait does on its first pass.
  Ready wait(Await what, Millis) override {
    if (what == Await::room) return {!c_.lost, Millis{0}, 0};
    return {char_ready(), Millis{0}, 0};
  }
  LineResult read(std::span<std::uint8_t> into) override {
    if (into.empty() || !char_ready()) return {0, 0};
    if (c_.on_key) c_.on_key(c_.delivered);
    looked_ = false;
    into[0] = static_cast<std::uint8_t>(c_.keys[c_.delivered++]);
    return {1, 0};
  }
  bool carrier() override { return !c_.lost; }
  int purge(PurgeWhat) override { return 0; }
  int close() override { return 0; }
  LineState state() const override { return {}; }

 private:
  bool char_ready() {
    if (c_.lost) return false;
    if (c_.delivered < c_.available()) return true;
    if (looked_) c_.lost = true;
    looked_ = true;
    return false;
  }

  Caller& c_;
  bool looked_ = false;
};

class CallerDrivers final : public DriverFactory {
 public:
  explicit CallerDrivers(Caller& c) : c_(c) {}
  std::unique_ptr<PortDriver> make(DriverKind) override {
    return std::make_unique<CallerDriver>(c_);
  }

 private:
  Caller& c_;
};

// Every booth is entered through a wrapper that tells the test where the module's records are.
Module* current_module = nullptr;
std::vector<Booth> real_booths;
std::vector<std::string> entered;

template <std::size_t I>
void observed_booth(Module& m) {
  current_module = &m;
  entered.push_back(std::string(1, real_booths[I].key));
  real_booths[I].run(m);
}

template <std::size_t... I>
std::vector<Booth> observed_booths(std::index_sequence<I...>) {
  return {Booth{real_booths[I].tent, real_booths[I].key, observed_booth<I>}...};
}

struct Snapshot {
  PlayerRecord player;
  VisitorRecord visitor;
};

struct RunResult {
  int code = -1;
  std::size_t keys_used = 0;
  std::vector<std::optional<Snapshot>> at_key;  // the records in memory at each key wait
};

class HangupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_booths = booths();
    ASSERT_EQ(real_booths.size(), 9u);
    clock.local = LocalDateTime{1997, 3, 5, 9, 5};
    test::DropLines drop;
    drop.record_number = 1;
    drop_text = test::drop_file_text(drop);
    players = {test::sample_player("Al", 77), test::sample_player("Zed", 20000)};
    players[1].set(player_field::emergency_clear_1, 5);
    players[1].set(player_field::emergency_clear_2, 6);
  }

  // A fresh module directory and host game, as before the visit.
  void reset_files() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path(), ec);
    fs::create_directories(game());
    test::write_file(game() / "INFO.1", drop_text);
    test::write_players(game(), players);
    test::write_config(dir.path(), {.host_dir = "game"});
  }

  RunResult run(const std::string& keys, std::size_t hang_at, std::uint32_t seed) {
    reset_files();
    current_module = nullptr;
    entered.clear();
    Caller caller;
    caller.keys = keys;
    caller.hang_at = hang_at;
    RunResult result;
    caller.on_key = [&](std::size_t n) {
      result.at_key.resize(n + 1);
      if (current_module) {
        result.at_key[n] = Snapshot{current_module->door().player(), current_module->visitor()};
      }
    };
    CallerDrivers drivers{caller};
    test::ScriptedConsole console{clock};
    LcgRandom random(seed);
    result.code = run_program({"1", game().string()},
                              ProgramEnv{clock, console, drivers, random,
                                         observed_booths(std::make_index_sequence<9>{})});
    result.keys_used = caller.delivered;
    last_sent = caller.sent;
    current_module = nullptr;
    return result;
  }

  fs::path game() const { return dir.path() / "game"; }

  test::TempDir dir;
  FakeClock clock;
  std::string drop_text;
  std::vector<PlayerRecord> players;
  std::string last_sent;
};

std::vector<std::string> leftover_locks(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.back() == 'X' || name.front() == '.') found.push_back(name);
  }
  return found;
}

// Keys for one booth: the tent, a key past its MORE, the booth, then answers that most prompts take
// (a yes, a small number, a key to go on), then leaving the tent.
std::string booth_keys(char tent, char booth) {
  std::string keys{tent, ' ', booth};
  for (int i = 0; i < 6; ++i) keys += "Y1\r \r";
  return keys + "Q";
}

struct Scenario {
  const char* name;
  std::uint32_t seed;
  std::string keys;
};

TEST_F(HangupTest, TheLineClosedAtEveryKeyWaitLeavesWholeRecordsWithTheChangesSoFar) {
  const std::string start = " N";  // the title's MORE, then no look at the sign
  const Scenario scenarios[] = {
      {"the Blue Tent", 11,
       start + booth_keys('B', 'S') + booth_keys('B', 'L') + booth_keys('B', 'X') +
           booth_keys('B', 'M') + "Q"},
      {"the Green Tent", 12,
       start + booth_keys('G', 'F') + booth_keys('G', 'P') + booth_keys('G', 'A') + "Q"},
      {"the Pink Tent", 13, start + booth_keys('P', 'C') + booth_keys('P', 'D') + "Q"},
  };
  std::vector<std::string> all_entered;
  int runs = 0;
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    RunResult reference = run(s.keys, never, s.seed);
    EXPECT_EQ(reference.code, 0);
    all_entered.insert(all_entered.end(), entered.begin(), entered.end());
    ASSERT_GT(reference.keys_used, 3u);

    for (std::size_t k = 0; k < reference.keys_used; ++k) {
      SCOPED_TRACE("line closed at key wait " + std::to_string(k));
      RunResult r = run(s.keys, k, s.seed);
      ++runs;
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.keys_used, k);
      EXPECT_TRUE(leftover_locks(dir.path()).empty());
      EXPECT_TRUE(leftover_locks(game()).empty());

      auto player_bytes = test::read_bytes(game() / "PLAYER.DAT");
      ASSERT_EQ(player_bytes.size(), 2 * PlayerRecord::size);
      EXPECT_TRUE(
          std::equal(players[0].bytes.begin(), players[0].bytes.end(), player_bytes.begin()))
          << "another player's record is the host's";
      PlayerRecord stored;
      std::copy_n(player_bytes.begin() + PlayerRecord::size, PlayerRecord::size,
                  stored.bytes.begin());

      auto visitor_bytes = test::read_bytes(dir.path() / "VELMAR.DAT");
      ASSERT_EQ(visitor_bytes.size(), VisitorRecord::size);
      VisitorRecord visitor;
      std::copy(visitor_bytes.begin(), visitor_bytes.end(), visitor.bytes.begin());
      EXPECT_EQ(visitor.name(), "Zed");

      // Before the first booth nothing of the player has changed yet.
      PlayerRecord expected = players[1];
      std::optional<Snapshot> snap =
          k < reference.at_key.size() ? reference.at_key[k] : std::nullopt;
      if (snap) expected = snap->player;
      expected.set(player_field::emergency_clear_1, 0);
      expected.set(player_field::emergency_clear_2, 0);
      for (std::size_t i = 0; i < PlayerRecord::size; ++i) {
        EXPECT_EQ(stored.bytes[i], expected.bytes[i]) << "player byte " << i;
      }
      if (snap) {
        VisitorRecord v = snap->visitor;
        if (v.trouble_count() >= 3) v.set(VisitorRecord::in_town, 0);
        for (std::size_t i = 0; i < VisitorRecord::size; ++i) {
          EXPECT_EQ(visitor.bytes[i], v.bytes[i]) << "visitor byte " << i;
        }
      }
      EXPECT_NE(test::read_file(game() / "INFO.1").find("FOSSIL\r\n"), std::string::npos);
    }
  }
  std::sort(all_entered.begin(), all_entered.end());
  EXPECT_EQ(all_entered, (std::vector<std::string>{"A", "C", "D", "F", "L", "M", "P", "S", "X"}))
      << "every booth is visited";
  RecordProperty("runs", runs);
}

}  // namespace
}  // namespace vel
