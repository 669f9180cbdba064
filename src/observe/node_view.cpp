/*
 * Collects the status values from the module and its door at the moment of the call and passes
 * them to the plain-value node_status for the text.
 */
#include "observe/node_view.hpp"

#include "door/door.hpp"

namespace vel {

NodeView node_view(Module& m, std::string_view line) {
  Door& d = m.door();
  const SessionValues& session = d.session();
  Door::Glance glance = d.glance();
  NodeView view;
  view.node = session.node_text;
  if (d.player_loaded()) view.player = d.player().name();
  view.area = m.where().area;
  view.booth = m.where().booth;
  // The order decides: local mode wins over whatever the drop file says about the line.
  view.line = session.local_mode     ? "local"
              : !session.drop.fossil ? "serial COM" + std::to_string(session.drop.comm_port)
                                     : std::string(line);
  view.in_chat = glance.in_chat;
  view.idle = glance.idle;
  view.left = glance.left;
  view.viewer = d.console().remote_viewer();
  return view;
}

std::string node_status(Module& m, std::string_view line) {
  return node_status(node_view(m, line));
}

}  // namespace vel
