#pragma once
// What a Door is given: the clock, the sysop's console, the maker of the caller's line, the exit
// procedures and an observer. Apart from door.hpp, so that what only makes or passes these needs
// no Door.
#include <memory>

#include "door/door_observer.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/exit_chain.hpp"
#include "serial/port.hpp"

namespace vel {

class DriverFactory {
 public:
  virtual ~DriverFactory() = default;
  virtual std::unique_ptr<PortDriver> make(DriverKind kind) = 0;
};

struct DoorEnv {
  Clock& clock;
  Console& console;
  DriverFactory& drivers;
  ExitChain& exits;
  DoorObserver* observer = nullptr;
};

}  // namespace vel
