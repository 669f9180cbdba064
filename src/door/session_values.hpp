#pragma once
// What a session is started with, read once at the start: the command line and the drop file.
#include <cstdint>
#include <string>

#include "door/drop_file.hpp"

namespace vel {

struct SessionValues {
  std::string program_name;
  std::string program_version;
  std::string node_text;
  std::uint8_t node_number = 0;
  std::string game_dir;
  std::string player_file_path;
  std::string drop_file_path;
  DropFileValues drop;
  bool drop_file_read = false;
  bool local_mode = false;
  bool colour_enabled = true;
  std::string comm_type;
  bool port_opened = false;
};

}  // namespace vel
