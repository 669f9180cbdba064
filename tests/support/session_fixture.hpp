#pragma once
// A door session started as the host starts it, for tests of the door runtime.
#include <gtest/gtest.h>

#include "support/door_harness.hpp"

namespace vel::test {

class SessionTest : public ::testing::Test {
 protected:
  // Writes the drop file and PLAYER.DAT, then runs the start-up and loads the player.
  void start(const DropLines& drop = {}, std::vector<PlayerRecord> players = {}) {
    if (players.empty()) players.push_back(sample_player("Zed"));
    h.write_drop(drop);
    h.write_players(players);
    h.door.set_program("VLM", "2.0");
    h.door.start_session(h.args());
    h.door.load_player();
  }

  std::string screen_text() const {
    std::string all;
    for (int row = 1; row <= VirtualScreen::rows; ++row)
      all += h.console.screen().row_text(row) + "\n";
    return all;
  }

  // A local-only message; the session end clears the local screen, so look at what the console
  // was asked to pass on.
  bool noticed(std::string_view text) const {
    for (const auto& n : h.console.notices) {
      if (n.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::uint8_t> player_file() const { return read_bytes(h.game_dir() / "PLAYER.DAT"); }
  std::string drop_file() const { return read_file(h.game_dir() / "INFO.1"); }

  DoorHarness h;
};

}  // namespace vel::test
