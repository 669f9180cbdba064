#pragma once
// VELCFG.DAT, read once per run.
#include "shell/module.hpp"

namespace vel {

inline constexpr const char* config_file_name = "VELCFG.DAT";

void load_config(Module& m);

}  // namespace vel
