#include "attractions/booths.hpp"

namespace vel {

std::vector<Booth> booths() {
  return {};
}

}  // namespace vel
