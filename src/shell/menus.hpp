#pragma once
// The grounds and the three tents.
#include <span>

#include "shell/module.hpp"

namespace vel {

// One entry of a tent's menu: the key that picks it, its line on the screen, and the name its
// booth has in the node's figures.
struct MenuEntry {
  char key;
  const char* text;
  const char* figure = nullptr;
};
// The key that leaves a tent; every other key of a menu belongs to a booth.
inline constexpr char leave_key = 'Q';

std::span<const MenuEntry> tent_menu(Tent tent);

void grounds_menu(Module& m);
void blue_tent(Module& m);
void green_tent(Module& m);
void pink_tent(Module& m);

}  // namespace vel
