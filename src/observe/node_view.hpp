#pragma once
// The node's status as the run holds it: the plain values the status is made of, taken from the
// module when someone asks.
#include <string>
#include <string_view>

#include "observe/node_status.hpp"
#include "shell/module.hpp"

namespace vel {

// line names how the caller is reached when the drop file says FOSSIL ("stdio", "socket+telnet").
NodeView node_view(Module& m, std::string_view line);
std::string node_status(Module& m, std::string_view line);

}  // namespace vel
