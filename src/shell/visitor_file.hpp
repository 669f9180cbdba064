#pragma once
// VELMAR.DAT: the visitor record of every player who ever came, found by name, and the daily
// reset of its day fields.
#include "shell/module.hpp"

namespace vel {

inline constexpr const char* visitor_file_name = "VELMAR.DAT";

void find_visitor(Module& m);
void load_visitor(Module& m);
void save_visitor(Module& m);
void daily_reset(Module& m);

}  // namespace vel
