#pragma once
// The entry of every booth, each defined in a file of its own. A booth needs nothing but its room.
#include "attractions/booth.hpp"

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

}  // namespace vel
