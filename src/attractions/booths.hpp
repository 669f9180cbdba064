#pragma once
// The booths of the three tents, each in a file of its own, and the table that wires them to the
// keys of their tent's menu.
#include <vector>

#include "attractions/booth.hpp"
#include "shell/module.hpp"

namespace vel {

// Pink Tent
void pottery_jars(BoothRoom& room);
void mime_menu(BoothRoom& room);
// Green Tent
void fire_of_desire(BoothRoom& room);
void pickpocketing(BoothRoom& room);
void axe_throwing(BoothRoom& room);
// Blue Tent
void bearded_lady(BoothRoom& room);
void tent_stakes(BoothRoom& room);
void midget_brawl(BoothRoom& room);
void elephant_food(BoothRoom& room);

// Every booth by tent and menu key. A key with no booth here redraws its menu.
std::vector<Booth> booths();

}  // namespace vel
