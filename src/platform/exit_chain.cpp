/*
 * Keeps named procedures in a vector used as a stack and runs them from the back. Standard
 * exceptions that escape a procedure are turned into a recorded error so that the rest still run,
 * and the first recorded error overrides the caller's stop code.
 */
#include "platform/exit_chain.hpp"

#include <algorithm>
#include <new>

namespace vel {

IoErrorStop runtime_error_for(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return IoErrorStop{203, "heap"};
  return IoErrorStop{217, std::string("internal error (") + error.what() + ")"};
}

void ExitChain::install(std::string name, Procedure procedure) {
  entries_.push_back(Entry{std::move(name), std::move(procedure)});
}

bool ExitChain::remove(const std::string& name) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool ExitChain::installed(const std::string& name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.name == name; });
}

void ExitChain::note_error(const IoErrorStop& error) {
  if (!first_error_) first_error_ = error;
}

int ExitChain::run(int stop_code) {
  while (!entries_.empty()) {
    // The entry is moved out and popped before the call, so the procedure may itself install or
    // remove entries; one that it installs is the next to run.
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    try {
      entry.procedure();
    } catch (const ProgramEnd&) {
      // A stop inside an exit procedure ends that procedure; the chain goes on.
    } catch (const IoErrorStop& error) {
      note_error(error);
    } catch (const std::exception& error) {
      note_error(runtime_error_for(error));
    }
  }
  return first_error_ ? first_error_->code : stop_code;
}

}  // namespace vel
