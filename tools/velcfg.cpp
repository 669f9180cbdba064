// velcfg: creates and edits VELCFG.DAT, the module's configuration, in the current directory.
// It also lists the visitor file VELMAR.DAT and lets a player back in, under the lock the nodes
// use, checks a node's set-up and rotates the activity log. Each command lives in its own file
// under velcfg/; this is their dispatch.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "shell/log_rotation.hpp"
#include "velcfg/doctor.hpp"
#include "velcfg/settings.hpp"
#include "velcfg/tool.hpp"
#include "velcfg/visitors.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* usage_text =
    R"(Usage: velcfg show
       velcfg [--host-dir DIR] [--logging 0|1] [--gate-cost N] [--difficulty 1|2|3]
       velcfg            on a terminal: asks for each value, Enter keeps the current one
       velcfg visitors [--today] [--json]
       velcfg let-in NAME
       velcfg reset NAME
       velcfg doctor [NODE...] [--console PATH]
       velcfg rotate-log [--keep N]

Creates or edits VELCFG.DAT, the module's configuration, in the current directory
(run it in the module's own directory, where the module runs).

  show              print the settings
  --host-dir DIR    the host game's directory, holding PLAYER.DAT and LOGNOW.TXT; at most
                    80 characters; a relative path counts from the module's directory
  --logging 0|1     1 writes the activity log VELMAR.LOG, 0 does not
  --gate-cost N     gold charged at the gate, 0 to 65535 (0 is a free gate); the sign
                    shows the amounts 0, 1, 50, 100, 200, 300, 400 and 500
  --difficulty N    1 Easy, 2 Normal, 3 Hard
  --help            this text
  --version         the version

The visitor file VELMAR.DAT, in the same directory, safe while nodes run (each command
takes the file's lock VELMAR.DAX as a node does):
  visitors          one line per player: record number, name, the date of the day's
                    state (today, or an earlier day the next entry clears) and that
                    day's state: open or closed for the day, barred from the Pink Tent,
                    the booths tried, donations to the mime, trouble made
  --today           only the players whose day state is today's
  --json            the same as one JSON object per line
  let-in NAME       open the attraction again today for that player and set their
                    trouble back to 0; nothing else changes
  reset NAME        clear that player's day state as a new day would
  doctor [NODE...]  check what a node needs, one line a check, and change nothing: this
                    directory, VELCFG.DAT, the host directory's PLAYER.DAT and LOGNOW.TXT,
                    each NODE's drop file INFO.NODE, VELMAR.DAT, VELMAR.LOG, lock files and
                    temporary files left behind, and with --console PATH the socket's place;
                    exit status 0 when all is well, 1 otherwise
NAME is matched exactly, case included; quote a name of several words. It may be
given as the listing shows it (with its \xNN escapes) or in UTF-8. An unknown name
changes nothing and exits with status 2, listing the names close to it. The record
keeps no trace of the gate fee, which every entry pays.

  rotate-log        rename the activity log VELMAR.LOG to VELMAR.LOG.1 under its lock
                    VELMAR.LOX, as a node takes it, so no line is lost while nodes run;
                    older logs move up one number; the next node starts a new log
  --keep N          the old logs kept, 1 to 999 (default 7); those past it are removed
)";

int run(const std::vector<std::string>& args) {
  bool question =
      args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version");
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!question && here.empty()) {
    std::cerr << "velcfg: the current directory cannot be used (" << ec.message()
              << "); run velcfg in the module's directory\n";
    return 1;
  }
  std::string command = args.empty() ? "" : args[0];
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (command == "rotate-log") {
    return vel::rotate_log_command(words, velcfg::tool_lock_waiter(), std::cout, std::cerr);
  }
  // Before the options: a player's name is taken as it is, even one that looks like an option.
  if (command == "visitors") return velcfg::visitors(words);
  if (command == "let-in" || command == "reset") return velcfg::change_visitor(command, words);
  if (command == "doctor") return velcfg::doctor(words);
  for (const auto& a : args) {
    if (a != "--help" && a != "-h" && a != "--version") continue;
    if (args.size() > 1) return velcfg::usage_error(a + " stands alone, without other words");
    if (a == "--version") {
      std::cout << "velcfg " << vel::program_version_text << "\n";
    } else {
      std::cout << usage_text;
    }
    return 0;
  }
  if (command == "show") {
    if (!words.empty()) return velcfg::usage_error("show takes no further words, not " + words[0]);
    return velcfg::show_settings();
  }
  return velcfg::edit_settings(args);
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
