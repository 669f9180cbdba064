#pragma once
// The overview of every node in a directory of console sockets: one row per node with its player,
// place, idle time, time left and line, drawn about once a second; the arrow keys choose a node
// and Enter watches it until Ctrl-] comes back here.
#include <functional>
#include <string>
#include <vector>

#include "overview/nodes.hpp"

namespace vel::overview {

// The whole 80x24 screen as text lines (UTF-8), the chosen node marked; message on the last line.
std::vector<std::string> overview_lines(const std::string& dir, const std::vector<NodeView>& nodes,
                                        std::size_t chosen, const std::string& clock,
                                        const std::string& message);

// Watches the node at a console socket; returns "" when it came back, else why it could not.
using Watch = std::function<std::string(const std::string& socket)>;

// Runs the overview on the terminal (standard input and output, raw mode already on) until Q;
// only nodes whose listener users allow are shown.
int run_overview(const std::string& dir, const Watch& watch, const NodeUsers& users);

}  // namespace vel::overview
