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
};

enum class DropFileProblem {
  none,
  bad_record_number,  // line 1 is no record number from 0 to 65535
  missing_line,       // the file ends before line 14
  record_not_held,    // line 1 names a record past the end of the player file
  bad_comm_port,      // line 9 is no port from 0 to 8
};

// Why a drop file is unfit to start a visit on: the fault, the line (1..14) and what it holds.
struct DropFileFault {
  DropFileProblem problem = DropFileProblem::none;
  std::size_t line = 0;
  std::string value;
  std::uint64_t player_records = 0;  // what the player file holds, for record_not_held
};

// The number of lines a drop file has; every one of them is read.
inline constexpr std::size_t drop_file_lines = 14;

// Converts up to 14 lines (missing ones read as empty). A record number outside 0..65535 is a
// bad drop file: reading another player's record would overwrite it at the end.
DropFileProblem parse_drop_file(const std::vector<std::string>& lines, DropFileValues& out);

// The test a drop file passes before anything is read from it or written back: all 14 lines
// there, line 1 a record that the player file holds (`player_records` whole records; nullopt when
// its size is not known, and opening it will say why) and line 9 a port from 0 to 8. A file that
// fails it would play another player's record, or a local visit nobody sits at.
DropFileFault check_drop_file(const std::vector<std::string>& lines,
                              std::optional<std::uint64_t> player_records);

// The fault in words, for a sysop: "line 9 of the drop file is 9, not a port from 0 to 8".
std::string describe(const DropFileFault& fault, const std::string& drop_file,
                     const std::string& player_file);

// The 14 lines in their written-back form, each ending in CR LF.
std::string format_drop_file(const DropFileValues& values);

}  // namespace vel
