#pragma once
// The files of a visit as a sysop and the host game leave them: the module's directory with its
// VELCFG.DAT, and the host game's directory with PLAYER.DAT and the drop file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door/player_record.hpp"
#include "shell/records.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {

struct DropLines {
  int record_number = 0;
  std::string emulation = "3";
  int minutes = 60;
  int comm_port = 1;
  bool fossil = true;
  std::string status_1 = "Sir Test";
  std::string status_2 = "Tester";
  std::string baud = "38400";
};

inline std::string drop_file_text(const DropLines& d) {
  std::vector<std::string> lines = {std::to_string(d.record_number),
                                    d.emulation,
                                    "RIP NO",
                                    "FAIRY NO",
                                    std::to_string(d.minutes),
                                    "spare",
                                    d.status_1,
                                    d.status_2,
                                    std::to_string(d.comm_port),
                                    d.baud,
                                    "0",
                                    d.fossil ? "FOSSIL" : "INTERNAL",
                                    "host status",
                                    "CLEAN MODE OFF"};
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A player record with a name and recognisable host bytes everywhere else.
inline PlayerRecord sample_player(const std::string& name, std::int32_t gold = 1000) {
  PlayerRecord p;
  for (std::size_t i = 0; i < PlayerRecord::size; ++i) {
    p.bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
  }
  p.set_name(name);
  p.set(player_field::gold, gold);
  return p;
}

// VELCFG.DAT's four settings, by default those most visits run with.
struct ModuleConfig {
  std::string host_dir;
  std::uint8_t logging_on = 1;
  std::uint16_t gate_cost = 0;
  std::uint8_t difficulty = 2;
};

inline void write_config(const std::filesystem::path& module_dir, const ModuleConfig& c) {
  ConfigRecord config;
  config.set_host_dir(c.host_dir);
  config.set_logging_on(c.logging_on);
  config.set_gate_cost(c.gate_cost);
  config.set_difficulty(c.difficulty);
  write_file(module_dir / "VELCFG.DAT", std::string(config.bytes.begin(), config.bytes.end()));
}

inline void write_players(const std::filesystem::path& game_dir,
                          const std::vector<PlayerRecord>& players) {
  std::string bytes;
  for (const auto& p : players) bytes.append(p.bytes.begin(), p.bytes.end());
  write_file(game_dir / "PLAYER.DAT", bytes);
}

}  // namespace vel::test
