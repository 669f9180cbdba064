// velcfg: creates and edits VELCFG.DAT, the module's configuration, in the current directory.
// It also lists the visitor file VELMAR.DAT and lets a player back in, under the lock the nodes
// use, checks a node's set-up and rotates the activity log. Each command lives in its own file
// under velcfg/; this is their dispatch.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/options.hpp"
#include "shell/log_rotation.hpp"
#include "velcfg/arguments.hpp"
#include "velcfg/doctor.hpp"
#include "velcfg/settings.hpp"
#include "velcfg/tool.hpp"
#include "velcfg/visitors.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;

namespace opt = vel::options;

// Each command's options, one table a command. The values of the settings are checked where they
// are written, with the reasons a sysop needs; a table here only says which words a command takes.
using Words = std::vector<std::string>;

std::optional<std::string> any_value(Words&, std::string_view) {
  return std::nullopt;
}

constexpr opt::Option<Words> settings_options[] = {
    {"--host-dir", "DIR", any_value},
    {"--logging", "0|1", any_value},
    {"--gate-cost", "N", any_value},
    {"--difficulty", "1|2|3", any_value},
};

constexpr opt::Option<Words> visitors_options[] = {
    {"--today", nullptr, any_value},
    {"--json", nullptr, any_value},
};

constexpr opt::Option<Words> doctor_options[] = {
    {"--console", "PATH",
     [](Words&, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs the socket's path";
       return std::nullopt;
     }},
};

constexpr opt::Option<Words> rotate_options[] = {
    {"--keep", "N",
     [](Words&, std::string_view value) -> std::optional<std::string> {
       if (!velcfg::option_number(value, 1, vel::most_old_logs))
         return "is the number of old logs kept, 1 to " + std::to_string(vel::most_old_logs);
       return std::nullopt;
     }},
};

constexpr std::span<const opt::Option<Words>> no_options;

// A command, the words it takes besides its options, and its options.
struct Command {
  const char* name;  // "" for the settings, which are options alone
  const char* parameters;
  std::size_t most_parameters;
  std::span<const opt::Option<Words>> options;
};

const Command commands[] = {
    {"show", "", 0, no_options},           {"", "", 0, settings_options},
    {"visitors", "", 0, visitors_options}, {"let-in", "NAME", 1, no_options},
    {"reset", "NAME", 1, no_options},      {"doctor", "[NODE...]", 255, doctor_options},
    {"rotate-log", "", 0, rotate_options},
};

// "velcfg doctor [NODE...]": what comes before the command's options.
std::string head_of(const Command& c) {
  std::string head = "velcfg";
  if (*c.name) head += std::string(" ") + c.name;
  if (*c.parameters) head += std::string(" ") + c.parameters;
  return head;
}

std::string usage_of(const Command& c) {
  return opt::usage_line<Words>(head_of(c), c.options);
}

// The error and the usage line of the command it was meant for: exit status 2.
int refuse(const std::string& error, const std::string& usage) {
  std::cerr << "velcfg: " << error << "\nusage: " << usage << "\n";
  return 2;
}

// "--name=VALUE" as the two words "--name VALUE", the one form every command reads.
Words split_values(const Words& words, std::span<const opt::Option<Words>> options) {
  Words out;
  for (const std::string& word : words) {
    std::size_t equals = word.find('=');
    bool valued = word.starts_with("--") && equals != std::string::npos &&
                  std::any_of(options.begin(), options.end(), [&](const opt::Option<Words>& o) {
                    return o.value_name && word.compare(0, equals, o.name) == 0 &&
                           std::string_view(o.name).size() == equals;
                  });
    if (!valued) {
      out.push_back(word);
      continue;
    }
    out.push_back(word.substr(0, equals));
    out.push_back(word.substr(equals + 1));
  }
  return out;
}

std::string usage_block() {
  std::string out;
  const char* lead = "Usage: ";
  for (const Command& c : commands) {
    // Folded as the help of the other programs is, under a lead of the same width.
    out += lead + opt::folded_usage(usage_of(c), head_of(c).size()).substr(7);
    lead = "       ";
    if (!*c.name) {
      out += "       velcfg          on a terminal: asks for each value, Enter keeps it\n";
    }
  }
  return out + "       velcfg --help | --version\n";
}

constexpr const char* help_body =
    R"(
Creates or edits VELCFG.DAT, the module's configuration, in the current
directory (run it in the module's own directory, where the module runs). A value
follows its option as --name VALUE or --name=VALUE.

  show              print the settings
  --host-dir DIR    the host game's directory, holding PLAYER.DAT and
                    LOGNOW.TXT; at most 80 characters; a relative path counts
                    from the module's directory
  --logging 0|1     1 writes the activity log VELMAR.LOG, 0 does not
  --gate-cost N     gold charged at the gate, 0 to 65535 (0 is a free gate); the
                    sign shows the amounts 0, 1, 50, 100, 200, 300, 400 and 500
  --difficulty N    1 Easy, 2 Normal, 3 Hard
  --help, -h        this text
  --version, -V     the version

The visitor file VELMAR.DAT, in the same directory, safe while nodes run (each
command takes the file's lock VELMAR.DAX as a node does):
  visitors          one line per player: record number, name, the date of the
                    day's state (today, or an earlier day the next entry
                    clears) and that day's state: open or closed for the day,
                    barred from the Pink Tent, the booths tried, donations to
                    the mime, trouble made
  --today           only the players whose day state is today's
  --json            the same as one JSON object per line
  let-in NAME       open the attraction again today for that player and set
                    their trouble back to 0; nothing else changes
  reset NAME        clear that player's day state as a new day would
NAME is matched exactly, case included; quote a name of several words. It may be
given as the listing shows it (with its \xNN escapes) or in UTF-8. An unknown
name changes nothing and exits with status 2, listing the names close to it. The
record keeps no trace of the gate fee, which every entry pays.

  doctor [NODE...]  check what a node needs, one line a check, and change
                    nothing: this directory, VELCFG.DAT, the host directory's
                    PLAYER.DAT and LOGNOW.TXT, each NODE's drop file INFO.NODE,
                    VELMAR.DAT, VELMAR.LOG, lock files and temporary files left
                    behind; exit status 0 when all is well, 1 otherwise
  --console PATH    also check that a node's console socket can be made at PATH

  rotate-log        rename the activity log VELMAR.LOG to VELMAR.LOG.1 under
                    its lock VELMAR.LOX, as a node takes it, so no line is lost
                    while nodes run; older logs move up one number; the next
                    node starts a new log
  --keep N          the old logs kept, 1 to 999 (default 7); those past it are
                    removed
)";

int run(const std::vector<std::string>& args) {
  bool question = !args.empty() && (opt::is_help(args[0]) || opt::is_version(args[0]));
  if (question) {
    if (args.size() > 1)
      return refuse(args[0] + " stands alone, without other words, not " + opt::in_quotes(args[1]),
                    "velcfg --help | --version");
    if (opt::is_version(args[0])) {
      std::cout << "velcfg " << vel::program_version_text << "\n";
    } else {
      std::cout << usage_block() << help_body;
    }
    return 0;
  }
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (here.empty()) {
    std::cerr << "velcfg: the current directory cannot be used (" << ec.message()
              << "); run velcfg in the module's directory\n";
    return 1;
  }
  std::string name = args.empty() || opt::looks_like_option(args[0]) ? "" : args[0];
  const Command* command = nullptr;
  for (const Command& c : commands) {
    if (name == c.name) command = &c;
  }
  if (!command) {
    return refuse("unknown command " + opt::in_quotes(name),
                  "velcfg show | visitors | let-in | reset | doctor | rotate-log, or "
                  "velcfg [--host-dir DIR] ...");
  }
  Words words(args.begin() + (name.empty() ? 0 : 1), args.end());
  std::string usage = usage_of(*command);
  if (name == "let-in" || name == "reset") {
    // A player's name is taken as it is, even one that looks like an option.
    if (words.size() > 1) {
      std::string whole = words[0];
      for (std::size_t i = 1; i < words.size(); ++i) whole += " " + words[i];
      return refuse(name + " takes one player name; for a name of several words quote it: velcfg " +
                        name + " \"" + whole + "\"",
                    usage);
    }
    if (words.empty()) return refuse(name + " takes one player name", usage);
    return velcfg::change_visitor(name, words);
  }
  Words ignored;
  auto parsed = opt::parse<Words>(command->options, words, ignored, command->most_parameters,
                                  *command->parameters ? command->parameters : "");
  if (parsed.help) {
    std::cout << usage_block() << help_body;
    return 0;
  }
  if (parsed.version) {
    std::cout << "velcfg " << vel::program_version_text << "\n";
    return 0;
  }
  if (parsed.error.empty() && name == "doctor") {
    for (const std::string& node : parsed.parameters) {
      if (!velcfg::option_number(node, 0, 255)) {
        parsed.error = "doctor takes node numbers from 0 to 255, not " + opt::in_quotes(node);
        break;
      }
    }
  }
  if (!parsed.error.empty()) return refuse(parsed.error, usage);
  words = split_values(words, command->options);
  if (name == "rotate-log") {
    return vel::rotate_log_command(words, velcfg::tool_lock_waiter(), std::cout, std::cerr);
  }
  if (name == "visitors") return velcfg::visitors(words);
  if (name == "doctor") return velcfg::doctor(words);
  if (name == "show") return velcfg::show_settings();
  return velcfg::edit_settings(words);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const vel::IoErrorStop& stop) {
    std::cerr << "velcfg: " << velcfg::io_error_text(stop) << "\n";
    return 1;
  } catch (const vel::ProgramEnd&) {
    // A lock that cannot be taken (something else at its name): its line is already out.
    return 1;
  } catch (const std::exception& error) {
    // Whatever failed, the sysop gets one line; every write is a rename, so nothing is torn.
    std::cerr << "velcfg: " << error.what() << "; nothing changed\n";
    return 1;
  }
}
