#pragma once
// The table that wires the booths to the keys of their tent's menu.
#include <vector>

#include "shell/module.hpp"

namespace vel {

// Every booth by tent and menu key. A key with no booth here redraws its menu.
std::vector<Booth> booths();

}  // namespace vel
