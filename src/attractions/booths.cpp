#include "attractions/booths.hpp"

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
      {Tent::blue, 'M', nullptr},
      {Tent::blue, 'X', enter<elephant_food>},
      {Tent::green, 'F', nullptr},
      {Tent::green, 'P', nullptr},
      {Tent::green, 'A', nullptr},
      {Tent::pink, 'C', nullptr},
      {Tent::pink, 'D', nullptr},
  };
  // clang-format on
}

}  // namespace vel
