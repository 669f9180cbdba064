#pragma once
// One door session with every outside effect scripted: a fake clock, a scripted caller line and
// sysop keyboard, and real files in a temporary directory (the host game in ./game).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "door/player_record.hpp"
#include "platform/clock.hpp"
#include "platform/exit_chain.hpp"
#include "support/fake_clock.hpp"
#include "support/module_files.hpp"
#include "support/scripted_console.hpp"
#include "support/scripted_driver.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {

class ScriptedFactory final : public DriverFactory {
 public:
  explicit ScriptedFactory(ScriptedLine& line) : line_(line) {}
  std::unique_ptr<PortDriver> make(DriverKind kind) override {
    made.push_back(kind);
    return std::make_unique<ScriptedDriver>(line_);
  }
  std::vector<DriverKind> made;

 private:
  ScriptedLine& line_;
};

class DoorHarness {
 public:
  DoorHarness() {
    std::filesystem::create_directories(game_dir());
    // An idle wait on the test clock ends when the next scripted byte, key or hang-up is due.
    clock.next_event = [this]() -> std::optional<Millis> {
      Millis now = clock.now();
      std::optional<Millis> next;
      for (auto at : {line.next_event(), console.next_key_at()}) {
        if (at && *at > now && (!next || *at < *next)) next = at;
      }
      return next;
    };
  }
  DoorHarness(const DoorHarness&) = delete;
  DoorHarness& operator=(const DoorHarness&) = delete;

  std::filesystem::path game_dir() const { return dir.path() / "game"; }
  std::string game_arg() const { return game_dir().string(); }
  std::vector<std::string> args(const std::string& node = "1") const { return {node, game_arg()}; }

  void write_drop(const DropLines& drop, const std::string& node = "1") {
    write_file(game_dir() / ("INFO." + node), drop_file_text(drop));
  }
  void write_players(const std::vector<PlayerRecord>& players) {
    test::write_players(game_dir(), players);
  }

  // Runs f as the program entry would: a stop unwinds to here and the exit chain runs.
  template <typename F>
  int run(F&& f) {
    int code = 0;
    try {
      f();
    } catch (const ProgramEnd& end) {
      code = end.code;
    } catch (const IoErrorStop& error) {
      exits.note_error(error);
    }
    return exits.run(code);
  }

  TempDir dir;
  FakeClock clock;
  ScriptedConsole console{clock};
  ScriptedLine line{clock};
  ScriptedFactory factory{line};
  ExitChain exits;
  Door door{DoorEnv{clock, console, factory, exits}};
};

}  // namespace vel::test
