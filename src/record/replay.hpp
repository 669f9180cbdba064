#pragma once
// Plays a recorded visit again in a private temporary directory made from the recording's
// starting state: the recorded keys come at their recorded times (at once, on a clock that only
// moves when the program waits, when fast), and every byte the program sends to the caller is
// compared with the recording. The sysop's own files are never opened.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/recording.hpp"
#include "serial/port.hpp"
#include "shell/module.hpp"

namespace vel {

// Puts the recorded line's filters (telnet, UTF-8) around the replayed raw line.
using LineWrapper =
    std::function<std::unique_ptr<PortDriver>(std::unique_ptr<PortDriver>, const RecordedLine&)>;

struct ReplayResult {
  // 0 the same bytes and the end state, 1 a difference, 2 a recording that cannot be played.
  int exit_code = 2;
  std::string text;
};

ReplayResult replay_visit(const std::string& path, bool fast, std::vector<Booth> booths,
                          const LineWrapper& wrap_line);

}  // namespace vel
