#pragma once
// The visit's end from anywhere in it: the run unwinds to the program entry, and the exit step
// still writes the records back.
#include "platform/exit_chain.hpp"

namespace vel {

[[noreturn]] inline void end_module() {
  throw ProgramEnd{0};
}

}  // namespace vel
