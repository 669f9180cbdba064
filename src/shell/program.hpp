#pragma once
// The module's own program: start-up to the paid gate, the single exit step, and the entry that
// ties the door runtime, the menus and the exit procedures together.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "shell/end_module.hpp"
#include "shell/module.hpp"

namespace vel {

inline constexpr const char* exit_step_name = "exit_step";
// What the sysop's console passes on when the sysop sent the caller back (F10).
inline constexpr const char* sysop_end_notice = "The sysop sent the caller back to the BBS (F10).";
// SIGTERM, SIGINT or SIGQUIT from outside: the same end as F10.
inline constexpr const char* terminated_notice =
    "A signal from outside ended the visit as F10 does; the records were written back.";

void main_sequence(Module& m, const std::vector<std::string>& args);
void sign_screen(Module& m);
void exit_step(Module& m);

struct ProgramEnv {
  Clock& clock;
  Console& console;
  DriverFactory& drivers;
  Random& random;
  std::vector<Booth> booths;
  VisitObserver* observer = nullptr;
  // Adds the run's figures to the node's file: empty when it worked, else why not. Without it no
  // figures are kept.
  std::function<std::string(int node, const RunFigures& run)> add_figures{};
  // The node's status, made when someone asks; without it the run tells none.
  std::function<std::string(Module& m)> status{};
  // How a FOSSIL caller is reached, for the node's status: "stdio", "socket+telnet", ...
  std::string line_kind = "stdio";
};

// The whole run from the command line to the exit code.
int run_program(const std::vector<std::string>& args, ProgramEnv env);

}  // namespace vel
