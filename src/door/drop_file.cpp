/*
 * Turns the drop file's lines into typed values and back, and tests whether they are fit to start
 * on. check_drop_file is the strict side: it stops at the first fault, which describe puts into
 * words. parse_drop_file is lenient and gives every field a value even from short or malformed
 * input, so a caller that needs the strict rules must run the check first. format_drop_file writes
 * the fields in the order the parser reads them, so a change to one's line order must be made in
 * the other.
 */
#include "door/drop_file.hpp"

#include <algorithm>
#include <limits>

#include "door/number.hpp"

namespace vel {

namespace {

// A number line: not a number (or out of the field's range) reads as 0.
std::int64_t number_or_zero(const std::string& line, std::int64_t low, std::int64_t high) {
  return parse_number_in(line, low, high).value_or(0);
}

// A line's text as a sysop reads it in a message: a number as it stands, anything else quoted.
std::string shown(const std::string& line) {
  if (!parse_number(line)) return "\"" + line + "\"";
  // With no non-blank found, find_first_not_of gives npos; min turns that into the length, so
  // substr returns an empty string instead of throwing.
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

}  // namespace

DropFileFault check_drop_file(const std::vector<std::string>& lines,
                              std::optional<std::uint64_t> player_records) {
  if (lines.size() < drop_file_lines) {
    return {DropFileProblem::missing_line, lines.size() + 1, ""};
  }
  auto record = parse_number_in(lines[0], 0, 65535);
  if (!record) return {DropFileProblem::bad_record_number, 1, lines[0]};
  // Records count from 0, so with 150 held, 149 passes and 150 fails. The cast loses nothing
  // because the range test has already ruled out negatives.
  if (player_records && static_cast<std::uint64_t>(*record) >= *player_records) {
    return {DropFileProblem::record_not_held, 1, lines[0], *player_records};
  }
  if (!parse_number_in(lines[8], 0, 8)) return {DropFileProblem::bad_comm_port, 9, lines[8]};
  return {};
}

std::string describe(const DropFileFault& f, const std::string& drop_file,
                     const std::string& player_file) {
  std::string line =
      "line " + std::to_string(f.line) + " of the drop file " + drop_file + " is " + shown(f.value);
  switch (f.problem) {
    case DropFileProblem::none:
      return {};
    case DropFileProblem::bad_record_number:
      return line + ", not a record number from 0 to 65535";
    case DropFileProblem::missing_line:
      return "the drop file " + drop_file + " has " + std::to_string(f.line - 1) + " lines, not " +
             std::to_string(drop_file_lines) + ": line " + std::to_string(f.line) + " is missing";
    case DropFileProblem::record_not_held:
      return line + ", but " + player_file + " holds " + std::to_string(f.player_records) +
             (f.player_records == 1 ? " record" : " records") + " (counted from 0)";
    case DropFileProblem::bad_comm_port:
      return line + ", not a port from 0 to 8";
  }
  return {};
}

DropFileProblem parse_drop_file(const std::vector<std::string>& lines, DropFileValues& out) {
  auto line = [&](std::size_t n) -> std::string {
    // Takes line numbers from 1, as the file's description does; a line past the end reads as
    // empty.
    return n <= lines.size() ? lines[n - 1] : std::string();
  };
  constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

  DropFileProblem problem = DropFileProblem::none;
  auto record = parse_number(line(1));
  if (record && (*record < 0 || *record > 65535)) problem = DropFileProblem::bad_record_number;
  out.record_number = static_cast<std::uint16_t>(number_or_zero(line(1), 0, 65535));

  auto emulation = parse_number(line(2));
  // Only 1 selects ascii; text, a blank line or another number such as 7 becomes ansi and is
  // written back as 3.
  out.emulation = (emulation && *emulation == static_cast<std::int64_t>(Emulation::ascii))
                      ? Emulation::ascii
                      : Emulation::ansi;
  out.rip = line(3) == "RIP YES";
  out.fairy = line(4) == "FAIRY YES";
  if (auto minutes = parse_number(line(5))) {
    // Too large a value is held at the bound, not zeroed as in the other number fields: 3000000000
    // becomes 2147483647, so a huge allowance doesn't turn into no time.
    out.minutes_left = static_cast<std::int32_t>(std::clamp(*minutes, i32_min, i32_max));
  } else {
    out.minutes_left = 0;
  }
  out.spare_text = line(6);
  out.status_text_1 = line(7);
  out.status_text_2 = line(8);
  out.comm_port = static_cast<std::uint8_t>(number_or_zero(line(9), 0, 255));
  out.baud_rate = static_cast<std::int32_t>(number_or_zero(line(10), i32_min, i32_max));
  out.spare_number = static_cast<std::int32_t>(number_or_zero(line(11), i32_min, i32_max));
  out.fossil = line(12) == "FOSSIL";
  out.host_status = line(13);
  out.clean_mode = line(14) == "CLEAN MODE ON";
  return problem;
}

std::string format_drop_file(const DropFileValues& v) {
  std::string out;
  auto add = [&](const std::string& s) {
    out += s;
    out += "\r\n";
  };
  add(std::to_string(v.record_number));
  add(std::to_string(static_cast<int>(v.emulation)));
  add(v.rip ? "RIP YES" : "RIP NO");
  add(v.fairy ? "FAIRY YES" : "FAIRY NO");
  add(std::to_string(v.minutes_left));
  add(v.spare_text);
  add(v.status_text_1);
  add(v.status_text_2);
  add(std::to_string(v.comm_port));
  add(std::to_string(v.baud_rate));
  add(std::to_string(v.spare_number));
  add(v.fossil ? "FOSSIL" : "INTERNAL");
  add(v.host_status);
  add(v.clean_mode ? "CLEAN MODE ON" : "CLEAN MODE OFF");
  return out;
}

}  // namespace vel
