#pragma once
// The grounds and the three tents.
#include "shell/module.hpp"

namespace vel {

void grounds_menu(Module& m);
void blue_tent(Module& m);
void green_tent(Module& m);
void pink_tent(Module& m);

}  // namespace vel
