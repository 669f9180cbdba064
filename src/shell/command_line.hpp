#pragma once
// The module's command line: NODE and GAME_DIR, then the options. Every option is one row of
// the table in command_line.cpp (its name, whether it takes a value, and how that value is
// checked and kept), so the usage line and the refusals all come from that one table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/options.hpp"

namespace vel {

struct CommandLine {
  // The words that are not options: NODE and GAME_DIR when the host gives both.
  std::vector<std::string> parameters;
  std::optional<std::uint32_t> seed;
  std::optional<int> socket_fd;
  bool telnet = false;
  bool utf8 = false;
  bool vt = false;
  std::optional<std::string> console_path;
  std::optional<std::string> record_path;
  // The recording may go on the end of an existing file of ours instead of a new one.
  bool record_append = false;
  std::optional<std::string> metrics_dir;
  // The other commands of the same program: the help, the version, a recorded visit replayed.
  bool help = false;
  bool version = false;
  std::optional<std::string> replay_path;
  bool replay_fast = false;
};

// One row of the table: its name, its value's name ("N", nullptr for none), the check that keeps
// the value, and its line of the help.
using CommandLineOption = options::Option<CommandLine>;

std::span<const CommandLineOption> command_line_options();

// "velmarro NODE GAME_DIR [--seed N] ...", from the table.
std::string command_line_usage();

// The usage of every command of the program and a line for each option, for --help.
std::string command_line_help();

struct CommandLineResult {
  CommandLine line;
  // One line naming the word that was refused; empty when the whole line was taken.
  std::string error;
  // The usage line of the command the words meant, to follow the refusal.
  std::string usage;
};

// Options may only follow NODE and GAME_DIR (the host's door line puts them there), each as
// "--name VALUE" or "--name=VALUE"; a word that is an option before them, an unknown option, an
// option without its value, a bad value or a third parameter is refused. --help (-h) and
// --version (-V) anywhere, and "--replay FILE [--fast]" in first place, are commands of their own.
CommandLineResult parse_command_line(const std::vector<std::string>& words);

}  // namespace vel
