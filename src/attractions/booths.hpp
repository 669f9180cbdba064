#pragma once
// The booths of the three tents, by tent and menu key. A key with no booth here redraws its menu.
#include <vector>

#include "shell/module.hpp"

namespace vel {

std::vector<Booth> booths();

}  // namespace vel
