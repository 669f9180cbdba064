/*
 * Words usage and file errors as single-line messages, and supplies the lock waiter that sleeps
 * between tries and reports on stderr.
 */
#include "velcfg/tool.hpp"

#include <iostream>
#include <string_view>
#include <thread>

#include "velcfg/arguments.hpp"

namespace velcfg {

int usage_error(const std::string& text) {
  std::cerr << "velcfg: " << text << " (velcfg --help lists the commands)\n";
  return 2;
}

std::string io_error_text(const vel::IoErrorStop& stop) {
  // Only builds the text, so the caller prints it; stop.place must read on after "cannot".
  return "cannot " + stop.place + " in " + current_dir_text() + " (" +
         vel::dos_error_meaning(stop.code) + "); nothing changed";
}

const vel::LockWaiter& tool_lock_waiter() {
  // Static, so the returned reference stays valid after the call.
  static const vel::LockWaiter waiter{
      [](vel::Millis duration) { std::this_thread::sleep_for(duration); },
      [](std::string_view text) { std::cerr << "velcfg: " << text << "\n"; }};
  return waiter;
}

}  // namespace velcfg
