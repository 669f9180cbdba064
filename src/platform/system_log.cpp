/*
 * Writes each line to syslog at notice level, opening the log on the first call and prefixing any
 * non-empty node.
 */
#include "platform/system_log.hpp"

#include <syslog.h>

#include <string>

namespace vel {

void system_log(std::string_view node, std::string_view line) {
  static bool opened = false;
  if (!opened) {
    ::openlog("velmarro", LOG_PID, LOG_USER);
    opened = true;
  }
  std::string text(line);
  if (!node.empty()) text = "node " + std::string(node) + ": " + text;
  ::syslog(LOG_NOTICE, "%s", text.c_str());
}

}  // namespace vel
