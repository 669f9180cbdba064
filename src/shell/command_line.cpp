/*
 * Turns the command line's words into a CommandLine or a one-line refusal, and builds the usage
 * and help text from the same option table. parse_command_line looks for help and version first,
 * hands a leading --replay to parse_replay, and otherwise walks the words once, passing each
 * option's value to the take function of its row. That function stores the value and returns
 * nothing, or returns the middle of a refusal sentence, which the parser completes. Parsing stops
 * at the first refusal.
 */
#include "shell/command_line.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "door/number.hpp"

namespace vel {

namespace {

// One row an option. A value is checked with the converter every number of the program uses.
constexpr CommandLineOption option_table[] = {
    {"--seed", "N",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       // The bounds are those of uint32_t, so a number that passes keeps its value through the
       // cast below.
       auto n = parse_number_in(value, 0, 4294967295LL);
       if (!n) return "needs a number from 0 to 4294967295";
       line.seed = static_cast<std::uint32_t>(*n);
       return std::nullopt;
     },
     "draw from N (0 to 4294967295), to replay a visit exactly"},
    {"--socket", "FD",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       auto n = parse_number_in(value, 0, 65535);
       if (!n) return "needs a descriptor number from 0 to 65535";
       line.socket_fd = static_cast<int>(*n);
       return std::nullopt;
     },
     "the caller on the inherited connected socket FD"},
    {"--telnet", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.telnet = true;
       return std::nullopt;
     },
     "the socket still speaks telnet"},
    {"--utf8", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.utf8 = true;
       return std::nullopt;
     },
     "the caller's terminal reads and sends UTF-8 (implies --vt)"},
    {"--vt", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.vt = true;
       return std::nullopt;
     },
     "the caller's terminal is cleared as a VT terminal is"},
    {"--console", "PATH",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs the path of a socket";
       line.console_path = std::string(value);
       return std::nullopt;
     },
     "the sysop's screen and keys at socket PATH (velmarro-console)"},
    {"--record", "FILE",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs the name of the file to record in";
       line.record_path = std::string(value);
       return std::nullopt;
     },
     "record the visit in FILE, a new file (--replay plays it)"},
    {"--record-append", nullptr,
     [](CommandLine& line, std::string_view) -> std::optional<std::string> {
       line.record_append = true;
       return std::nullopt;
     },
     "with --record: add to the end of an existing recording"},
    {"--metrics", "DIR",
     [](CommandLine& line, std::string_view value) -> std::optional<std::string> {
       struct stat st {};
       std::string dir(value);
       // Tested left to right, so st is read only once stat has filled it. A link to a directory
       // passes, since stat follows links.
       if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
         return "needs a directory for the figures file";
       }
       line.metrics_dir = dir;
       return std::nullopt;
     },
     "add the run's figures to DIR/velmarro_nodeNODE.prom"},
};

// Names must match exactly, case included. The pointer is into the static table, so it stays
// valid.
const CommandLineOption* find_option(std::string_view name) {
  for (const auto& option : option_table) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

using options::in_quotes;
using options::looks_like_option;

// "--name=VALUE" split at its first '='; the value is empty and not given without one.
struct OptionWord {
  std::string_view name;
  std::optional<std::string_view> value;
};

// Both views point into the word given, which must outlive the result.
OptionWord split_option(std::string_view word) {
  auto equals = word.find('=');
  // A word without the dashes stays whole, so a directory named a=b is not cut. "--record=" gives
  // an empty value, which is not the same as none.
  if (!word.starts_with("--") || equals == std::string_view::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

constexpr const char* replay_usage = "velmarro --replay FILE [--fast]";

// velmarro --replay FILE [--fast]: FILE and --fast, nothing else.
CommandLineResult parse_replay(const std::vector<std::string>& words) {
  CommandLineResult result;
  result.usage = replay_usage;
  OptionWord first = split_option(words[0]);
  std::size_t next = 1;
  // "--replay=FILE" leaves next at 1, while "--replay FILE" uses up a second word and moves it to
  // 2. An option is not taken as the file, so "--replay --fast" is refused below for want of a
  // value.
  if (first.value) {
    result.line.replay_path = std::string(*first.value);
  } else if (words.size() > 1 && !looks_like_option(words[1])) {
    result.line.replay_path = words[1];
    next = 2;
  }
  if (!result.line.replay_path || result.line.replay_path->empty()) {
    result.error = "--replay needs a value (FILE)";
    return result;
  }
  for (std::size_t i = next; i < words.size(); ++i) {
    // A second --fast fails this test and is refused like any other extra word.
    if (words[i] == "--fast" && !result.line.replay_fast) {
      result.line.replay_fast = true;
    } else {
      result.error = "--replay takes FILE and --fast only, not " + in_quotes(words[i]);
      return result;
    }
  }
  return result;
}

}  // namespace

std::span<const CommandLineOption> command_line_options() {
  return option_table;
}

constexpr std::string_view usage_head = "velmarro NODE GAME_DIR";

std::string command_line_usage() {
  return options::usage_line<CommandLine>(usage_head, option_table);
}

std::string command_line_help() {
  std::string help = options::folded_usage(command_line_usage(), usage_head.size());
  help += std::string("       ") + replay_usage + "\n";
  help += "       velmarro --help | --version\n\n";
  help +=
      "The fair the host game starts for a player, run in the module's own directory.\n"
      "NODE is the node number (the drop file is GAME_DIR/INFO.NODE) and GAME_DIR the\n"
      "host game's directory, which holds PLAYER.DAT. Options follow the two, as\n"
      "--name VALUE or --name=VALUE:\n";
  help += options::option_lines<CommandLine>(option_table, 18);
  // These have no row in option_table because the parser handles them apart, so their help is kept
  // in step by hand.
  help +=
      "\n  --replay FILE   play a recorded visit again and compare it\n"
      "  --fast          with --replay: without the recorded waits\n"
      "  --help, -h      this text\n"
      "  --version, -V   the version\n";
  return help;
}

CommandLineResult parse_command_line(const std::vector<std::string>& words) {
  CommandLineResult result;
  result.usage = command_line_usage();
  CommandLine& line = result.line;
  // All words are scanned before any is judged, so help wins over errors elsewhere, and even
  // "--record --help" asks for help.
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") line.help = true;
    if (word == "--version" || word == "-V") line.version = true;
  }
  if (line.help || line.version) return result;
  // Only the first word can start a replay; after NODE and GAME_DIR, --replay finds no row and is
  // refused as unknown.
  if (!words.empty() && split_option(words[0]).name == "--replay") return parse_replay(words);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    OptionWord given = split_option(word);
    if (line.parameters.size() < 2 && !looks_like_option(word)) {
      line.parameters.push_back(word);
      continue;
    }
    if (!looks_like_option(word)) {
      result.error = "unexpected word " + in_quotes(word) + " after NODE and GAME_DIR";
      return result;
    }
    // Looked up before the order is checked, so a misspelt option in front of NODE is reported as
    // unknown, not as misplaced.
    const CommandLineOption* option = find_option(given.name);
    if (!option) {
      result.error = "unknown option " + std::string(given.name);
      return result;
    }
    if (line.parameters.size() < 2) {
      result.error =
          std::string(given.name) + " comes before NODE and GAME_DIR; options follow them";
      return result;
    }
    std::string_view value;
    if (option->value_name) {
      if (given.value) {
        value = *given.value;
      } else if (i + 1 >= words.size()) {
        result.error = word + " needs a value (" + option->value_name + ")";
        return result;
      } else {
        // The next word is the value whatever it looks like: "--record --vt" names a file "--vt".
        // Advancing i keeps it from being parsed again.
        value = words[++i];
      }
    } else if (given.value) {
      result.error = std::string(given.name) + " takes no value, not " + in_quotes(*given.value);
      return result;
    }
    // A repeated option simply calls take again, so "--seed 1 --seed 2" leaves 2.
    if (auto refusal = option->take(line, value)) {
      result.error = std::string(given.name) + " " + *refusal + ", not " + in_quotes(value);
      return result;
    }
  }
  // An empty error does not prove that NODE and GAME_DIR were both given; parameters may hold
  // fewer than two words.
  return result;
}

}  // namespace vel
