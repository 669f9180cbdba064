#pragma once
// The node's status for an overview of the nodes, made from what the run already holds, only when
// someone asks (the fields are listed in platform/status_server.hpp).
#include <string>
#include <string_view>

#include "shell/module.hpp"

namespace vel {

// line names how the caller is reached when the drop file says FOSSIL ("stdio", "socket+telnet").
std::string node_status(Module& m, std::string_view line);

// A menu line as a reader sees it: no colour codes, no leading blanks, no "[K] " key.
std::string plain_menu_text(std::string_view text);

}  // namespace vel
