#pragma once
// The fair's three tents. The node's figures count them by this order (blue, green, pink).

namespace vel {

enum class Tent { blue, green, pink };

}  // namespace vel
