#pragma once
// A door's parts, and the steps its front leaves to them, for the tests of the door runtime.
#include <cstdint>

#include "door/door.hpp"
#include "door/door_parts.hpp"

namespace vel {

class DoorAccess {
 public:
  static StatusLine& status_line(Door& door) { return door.status_line(); }
  static Watchdogs& watchdogs(Door& door) { return door.watchdogs(); }
  static ColourWriter& writer(Door& door) { return door.writer(); }

  static const ChatState& chat(const Door& door) { return door.chat_; }
  static bool key_from_caller(const Door& door) { return door.key_from_caller_; }
  static bool session_ended(const Door& door) { return door.session_ended_; }
  static std::uint8_t sysop_command(Door& door, int n) { return door.sysop_command(n); }
  static void page_pause(Door& door) { door.page_pause(); }
  static void emergency_save(Door& door) { door.emergency_save(); }
};

}  // namespace vel
