#pragma once
// The host's per-node drop file INFO.<node>: 14 lines read at the start and written back at the
// end. Parsing and formatting only; the door reads and writes the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

// The drop file of node N is this name followed by N, in the host game's directory.
inline constexpr const char* drop_file_prefix = "INFO.";

// The longest line of the drop file read, and the most of it read at all: 14 lines of that length
// with their line ends fit well within the bound, and a larger file is not a drop file.
inline constexpr std::size_t drop_file_line_limit = 255;
inline constexpr std::size_t drop_file_size_limit = 8192;

// The drop file's emulation codes: plain text, or colour and cursor codes. Any other number is read
// as the second.
enum class Emulation : std::uint8_t { ascii = 1, ansi = 3 };

struct DropFileValues {
  std::uint16_t record_number = 0;
  Emulation emulation = Emulation::ansi;
  bool rip = false;
  bool fairy = false;
  std::int32_t minutes_left = 0;
  std::string spare_text;
  std::string status_text_1;
  std::string status_text_2;
  std::uint8_t comm_port = 0;
  std::int32_t baud_rate = 0;
  std::int32_t spare_number = 0;
  bool fossil = false;
  std::string host_status;
  bool clean_mode = false;
  // comm_port as read, before the 0..8 test (which ends the program).
  std::int64_t comm_port_read = 0;
};

enum class DropFileProblem { none, bad_record_number };

// Converts up to 14 lines (missing ones read as empty). A record number outside 0..65535 is a
// bad drop file: reading another player's record would overwrite it at the end.
DropFileProblem parse_drop_file(const std::vector<std::string>& lines, DropFileValues& out);

// The 14 lines in their written-back form, each ending in CR LF.
std::string format_drop_file(const DropFileValues& values);

}  // namespace vel
