#pragma once
// What every command of velcfg shares: its one-line messages and its waits for a lock.
#include <string>

#include "platform/files.hpp"
#include "shell/locks.hpp"

namespace velcfg {

// One line: what was wrong, and where the rest is told. The exit status 2.
int usage_error(const std::string& text);

// A file error in a message: what could not be done, where, and that nothing changed.
std::string io_error_text(const vel::IoErrorStop& stop);

// A lock wait is a plain sleep here: there is no caller and no watchdog.
const vel::LockWaiter& tool_lock_waiter();

}  // namespace velcfg
