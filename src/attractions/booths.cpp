#include "attractions/booths.hpp"

#include "attractions/booth_entries.hpp"

namespace vel {

namespace {

// A booth sees its room, never the module behind it.
template <void (*Run)(BoothRoom&)>
void enter(Module& m) {
  BoothRoom room{m};
  Run(room);
}

}  // namespace

std::vector<Booth> booths() {
  // clang-format off
  return {
      {Tent::blue, 'S', enter<bearded_lady>},
      {Tent::blue, 'L', enter<tent_stakes>},
      {Tent::blue, 'M', enter<midget_brawl>},
      {Tent::blue, 'X', enter<elephant_food>},
      {Tent::green, 'F', enter<fire_of_desire>},
      {Tent::green, 'P', enter<pickpocketing>},
      {Tent::green, 'A', enter<axe_throwing>},
      {Tent::pink, 'C', enter<pottery_jars>},
      {Tent::pink, 'D', enter<mime_menu>},
  };
  // clang-format on
}

}  // namespace vel
