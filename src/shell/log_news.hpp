#pragma once
// The activity log VELMAR.LOG and the host's news file LOGNOW.TXT.
#include <string>
#include <string_view>
#include <vector>

#include "shell/file_names.hpp"
#include "shell/module.hpp"

namespace vel {

inline constexpr const char* news_rule_line =
    "`.                                `2-`0=`2-`0=`2-`0=`2-";

void log_activity(Module& m, std::string_view entry);
// The exit step's "***" line that separates the runs.
void log_separator(Module& m);
void append_news(Module& m, const std::vector<std::string>& lines);

}  // namespace vel
