#pragma once
// The node's status for an overview of the nodes, made only when someone asks, from plain values
// of the run (the fields are listed in platform/status_server.hpp).
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace vel {

// What the status tells of the run at the moment it is asked for.
struct NodeView {
  std::string node;    // as the command line gave it
  std::string player;  // the player's name in code page 437, empty before the record is read
  std::string area;    // where on the fair
  const char* booth = nullptr;  // the booth's line in its tent's menu, while one runs
  std::string line;  // how the caller is reached: "local", "serial COM1", "socket+telnet"
  bool in_chat = false;
  Seconds idle{0};  // since the player's last key
  Seconds left{0};  // of the caller's time
  RemoteViewer viewer = RemoteViewer::none;
};

std::string node_status(const NodeView& view);

// A menu line as a reader sees it: no colour codes, no leading blanks, no "[K] " key.
std::string plain_menu_text(std::string_view text);

}  // namespace vel
