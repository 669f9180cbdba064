#pragma once
// The system log (syslog, ident velmarro): the one place a sysop of a headless BBS can look
// afterwards. Lines are UTF-8 text; a node's lines are marked with its number.
#include <string_view>

namespace vel {

// How much a line matters to a sysop: a run-time error or a refused start, an end of a visit that
// someone or something forced (a watchdog, the sysop), or a line kept for the record.
enum class LogPriority { error, notice, info };

void system_log(std::string_view node, std::string_view line,
                LogPriority priority = LogPriority::notice);

}  // namespace vel
