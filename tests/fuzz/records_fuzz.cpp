// Fuzz entry for what the module reads from other programs' files: the drop file's lines, the
// number converter, and the three record layouts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "door/drop_file.hpp"
#include "door/number.hpp"
#include "door/player_record.hpp"
#include "shell/records.hpp"

// Splits the input into lines, parses them as a drop file, and checks that the formatted result
// parses again and formats to identical bytes. The same raw input then overlays three records,
// whose accessors must keep text within its field. A broken property traps, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With <=, empty input still gives one empty line, as does a final newline.
  while (start <= text.size() && lines.size() < 20) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, std::min<std::size_t>(end - start, 255)));
    start = end + 1;
  }
  vel::DropFileValues values;
  // The result is ignored: even a refused file leaves values that must survive the round trip.
  vel::parse_drop_file(lines, values);
  std::string back = vel::format_drop_file(values);
  // What is written back must read back to the same values.
  std::vector<std::string> again;
  for (std::size_t s = 0, e; (e = back.find("\r\n", s)) != std::string::npos; s = e + 2) {
    again.push_back(back.substr(s, e - s));
  }
  vel::DropFileValues reread;
  if (vel::parse_drop_file(again, reread) != vel::DropFileProblem::none) __builtin_trap();
  if (vel::format_drop_file(reread) != back) __builtin_trap();
  for (const auto& line : lines) vel::parse_number(line);

  vel::PlayerRecord player;
  vel::ConfigRecord config;
  vel::VisitorRecord visitor;
  // Input shorter than the record leaves its remaining bytes as constructed.
  std::copy_n(data, std::min(size, player.bytes.size()), player.bytes.begin());
  std::copy_n(data, std::min(size, config.bytes.size()), config.bytes.begin());
  std::copy_n(data, std::min(size, visitor.bytes.size()), visitor.bytes.begin());
  if (player.name().size() > vel::PlayerRecord::name_span) __builtin_trap();
  if (config.host_dir().size() > vel::ConfigRecord::host_dir_capacity) __builtin_trap();
  // Three input bytes already add 3,000,000,000, above the signed 32-bit maximum where gold
  // saturates.
  player.add(vel::player_field::gold, static_cast<std::int64_t>(size) * 1000000000LL);
  visitor.set_name(visitor.last_date());
  return 0;
}
