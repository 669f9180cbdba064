/*
 * Sends lines to syslog, opening the log on the first call and turning each priority into a syslog
 * level.
 */
#include "platform/system_log.hpp"

#include <syslog.h>

#include <string>

namespace vel {

namespace {

int syslog_priority(LogPriority priority) {
  switch (priority) {
    case LogPriority::error:
      return LOG_ERR;
    case LogPriority::notice:
      return LOG_NOTICE;
    case LogPriority::info:
      return LOG_INFO;
  }
  return LOG_NOTICE;
}

}  // namespace

void system_log(std::string_view node, std::string_view line, LogPriority priority) {
  static bool opened = false;
  if (!opened) {
    ::openlog("velmarro", LOG_PID, LOG_USER);
    opened = true;
  }
  std::string text(line);
  // Node "3" with line "started" gives "node 3: started"; an empty node leaves the line unmarked.
  if (!node.empty()) text = "node " + std::string(node) + ": " + text;
  ::syslog(syslog_priority(priority), "%s", text.c_str());
}

}  // namespace vel
