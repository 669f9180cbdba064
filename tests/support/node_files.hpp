#pragma once
// One node's files as a working set-up has them: the module's directory with its configuration
// (a free gate, logging as asked) and the host game's directory with the drop file of node 1,
// one player and the news file.
#include <filesystem>
#include <string>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {

inline void write_node_files(const std::filesystem::path& module, const std::filesystem::path& game,
                             std::uint8_t logging = 0) {
  std::filesystem::create_directories(module);
  std::filesystem::create_directories(game);
  ConfigRecord config;
  config.set_host_dir(game.string());
  config.set_logging_on(logging);
  config.set_gate_cost(0);
  config.set_difficulty(2);
  write_file(module / "VELCFG.DAT", std::string(config.bytes.begin(), config.bytes.end()));
  write_file(game / "INFO.1", drop_file_text(DropLines{}));
  PlayerRecord player = sample_player("Zed");
  write_file(game / "PLAYER.DAT", std::string(player.bytes.begin(), player.bytes.end()));
  write_file(game / "LOGNOW.TXT", "");
}

}  // namespace vel::test
