/*
 * Builds the answer to a status request: one "name: value" line for each fact, read from the
 * module, its door and the console at the moment of asking. Since each fact must stay on its own
 * line, the player's name loses its control characters and the booth's menu line its colour codes.
 */
#include "shell/node_status.hpp"

#include <algorithm>

#include "door/door.hpp"
#include "platform/cp437.hpp"

namespace vel {

namespace {

std::string utf8_of(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    // Made unsigned first: in a signed char, bytes from 0x80 up would be negative and dropped
    // below as control characters.
    auto b = static_cast<std::uint8_t>(c);
    // A control character would end or break the line it stands in.
    if (b < 0x20 || b == 0x7F) continue;
    append_cp437_text(out, b);
  }
  return out;
}

}  // namespace

// "  `2[`0S`2] Shave the Bearded Lady" first becomes "  [S] Shave the Bearded Lady", then loses
// its blanks and the four characters "[S] ".
std::string plain_menu_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      ++i;
      continue;
    }
    out += text[i];
  }
  out.erase(0, std::min(out.find_first_not_of(' '), out.size()));
  if (out.size() >= 4 && out[0] == '[' && out[2] == ']' && out[3] == ' ') out.erase(0, 4);
  return out;
}

std::string node_status(Module& m, std::string_view line) {
  Door& d = m.door();
  const SessionValues& session = d.session();
  std::string place = m.where().area;
  if (m.where().booth) place += ": " + plain_menu_text(m.where().booth);
  // Local mode is tested first, so the drop file's port counts only for a remote caller.
  std::string kind = session.local_mode     ? "local"
                     : !session.drop.fossil ? "serial COM" + std::to_string(session.drop.comm_port)
                                            : std::string(line);
  Door::Glance glance = d.glance();
  std::string text;
  text += "node: " + session.node_text + "\n";
  // Until the player is loaded the line stays, with an empty value.
  text += "player: " + (d.player_loaded() ? utf8_of(d.player().name()) : std::string()) + "\n";
  text += "place: " + place + "\n";
  text += std::string("chat: ") + (glance.in_chat ? "yes" : "no") + "\n";
  text += "idle: " + std::to_string(glance.idle.count()) + "\n";
  text += "left: " + std::to_string(glance.left.count()) + "\n";
  text += "line: " + kind + "\n";
  RemoteViewer viewer = d.console().remote_viewer();
  text += std::string("console: ") +
          (viewer == RemoteViewer::attached   ? "attached"
           : viewer == RemoteViewer::watching ? "watched"
                                              : "none") +
          "\n";
  return text;
}

}  // namespace vel
