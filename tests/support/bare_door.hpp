#pragma once
// A door with no session behind it, for the module's file work: no caller line and a local screen
// that nobody draws. The player record is set directly.
#include <memory>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "platform/console.hpp"
#include "platform/exit_chain.hpp"

namespace vel::test {

class QuietConsole final : public Console {
 public:
  void attach(ConsoleMode m) override { mode_ = m; }
  ConsoleMode mode() const override { return mode_; }
  void present() override {}
  void beep() override {}
  bool key_waiting() override { return false; }
  std::uint8_t read_key() override { return 0; }
  int input_fd() const override { return -1; }
  void notice(std::string_view line) override { notices.emplace_back(line); }
  void restore() override {}

  std::vector<std::string> notices;

 private:
  ConsoleMode mode_ = ConsoleMode::local;
};

class NoDrivers final : public DriverFactory {
 public:
  std::unique_ptr<PortDriver> make(DriverKind) override { return nullptr; }
};

struct BareDoor {
  explicit BareDoor(Clock& clock, const std::string& player_name = "Zed") : door(env(clock)) {
    door.run_locally();
    door.player().set_name(player_name);
  }

  QuietConsole console;
  NoDrivers drivers;
  ExitChain exits;
  Door door;

 private:
  DoorEnv env(Clock& clock) { return DoorEnv{clock, console, drivers, exits}; }
};

}  // namespace vel::test
