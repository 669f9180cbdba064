#pragma once
// The end of the program. Every end unwinds to the program entry as an exception; the exit
// procedures then run most recently installed first, each taken off the chain before it runs.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

// How a run ended, for the node's figures; the stop code alone does not tell.
enum class EndKind { orderly, time_limit, carrier, inactivity, failed_send, sysop, terminated };

// Thrown to end the program with a stop code (0 for every orderly or watchdog end).
struct ProgramEnd {
  int code = 0;
  EndKind kind = EndKind::orderly;
};

// The run time's I/O error stop: a DOS error number and the place, e.g. "read PLAYER.DAT".
struct IoErrorStop {
  int code = 0;
  std::string place;
};

// Any other failure still runs the exit procedures, as a run-time error stop: 203 for memory
// (the heap error), 217 for anything else.
IoErrorStop runtime_error_for(const std::exception& error);

class ExitChain {
 public:
  using Procedure = std::function<void()>;

  void install(std::string name, Procedure procedure);
  // Takes a procedure off the chain without running it. False when it was not installed.
  bool remove(const std::string& name);
  bool installed(const std::string& name) const;

  // Runs the chain until it is empty. A stop inside a procedure ends that procedure only.
  // The first I/O error stop seen (here or earlier, through note_error) decides the exit code.
  int run(int stop_code);

  void note_error(const IoErrorStop& error);
  const std::optional<IoErrorStop>& first_error() const { return first_error_; }

 private:
  struct Entry {
    std::string name;
    Procedure procedure;
  };
  std::vector<Entry> entries_;
  std::optional<IoErrorStop> first_error_;
};

}  // namespace vel
