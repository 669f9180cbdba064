#include "shell/command_line.hpp"

#include <sys/stat.h>

#include "door/number.hpp"

namespace vel {

namespace {

// One row an option. A value is checked with the converter every number of the program uses.
constexpr CommandLineOption options[] = {
    {"--seed", "N",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       auto n = parse_number_in(value, 0, 4294967295LL);
       if (!n) return "needs a number from 0 to 4294967295";
       line.seed = static_cast<std::uint32_t>(*n);
       return std::nullopt;
     }},
    {"--socket", "FD",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       auto n = parse_number_in(value, 0, 65535);
       if (!n) return "needs a descriptor number from 0 to 65535";
       line.socket_fd = static_cast<int>(*n);
       return std::nullopt;
     }},
    {"--telnet", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.telnet = true;
       return std::nullopt;
     }},
    {"--utf8", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.utf8 = true;
       return std::nullopt;
     }},
    {"--vt", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.vt = true;
       return std::nullopt;
     }},
    {"--console", "PATH",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs the path of a socket";
       line.console_path = std::string(value);
       return std::nullopt;
     }},
    {"--record", "FILE",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs the name of the file to record in";
       line.record_path = std::string(value);
       return std::nullopt;
     }},
    {"--record-append", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.record_append = true;
       return std::nullopt;
     }},
    {"--metrics", "DIR",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       struct stat st {};
       std::string dir(value);
       if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
         return "needs a directory for the figures file";
       }
       line.metrics_dir = dir;
       return std::nullopt;
     }},
};

const CommandLineOption* find_option(std::string_view name) {
  for (const auto& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// A word in the options' place that means to be one.
bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

// Quoted, so that an empty word or one with blanks is seen for what it is. Appended piece by
// piece: GCC 12 warns falsely on "\"" + a temporary string.
std::string quoted(std::string_view word) {
  std::string out = "\"";
  out += word;
  out += '"';
  return out;
}

}  // namespace

std::span<const CommandLineOption> command_line_options() {
  return options;
}

std::string command_line_usage() {
  std::string usage = "velmarro NODE GAME_DIR";
  for (const auto& option : options) {
    usage += " [";
    usage += option.name;
    if (option.value_name) {
      usage += ' ';
      usage += option.value_name;
    }
    usage += ']';
  }
  return usage;
}

CommandLineResult parse_command_line(const std::vector<std::string>& words) {
  CommandLineResult result;
  CommandLine& line = result.line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (line.parameters.size() < 2) {
      // A node may be "-1" (out of range, which the start-up handles); only "--" marks an option.
      if (word.starts_with("--")) {
        result.error = word + " comes before NODE and GAME_DIR; options follow them";
        return result;
      }
      line.parameters.push_back(word);
      continue;
    }
    if (!looks_like_option(word)) {
      result.error = "unexpected word " + quoted(word) + " after NODE and GAME_DIR";
      return result;
    }
    const CommandLineOption* option = find_option(word);
    if (!option) {
      result.error = "unknown option " + word;
      return result;
    }
    std::string_view value;
    if (option->value_name) {
      if (i + 1 >= words.size()) {
        result.error = word + " needs a value (" + option->value_name + ")";
        return result;
      }
      value = words[++i];
    }
    if (auto refusal = option->take(line, value)) {
      result.error = word + " " + *refusal + ", not " + quoted(value);
      return result;
    }
  }
  return result;
}

}  // namespace vel
