/*
 * Builds a node's status as "name: value" lines in a fixed order, from the plain values in a
 * NodeView. The booth's menu line loses its markup on the way, and the player's name goes from
 * code page 437 to Unicode text without control characters.
 */
#include "observe/node_status.hpp"

#include <algorithm>

#include "platform/cp437.hpp"

namespace vel {

namespace {

std::string utf8_of(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    auto b = static_cast<std::uint8_t>(c);
    // A control character would end or break the line it stands in.
    if (b < 0x20 || b == 0x7F) continue;
    append_cp437_text(out, b);
  }
  return out;
}

}  // namespace

std::string plain_menu_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The backtick and the character after it are dropped; a backtick at the very end just ends
    // the loop.
    if (text[i] == '`') {
      ++i;
      continue;
    }
    out += text[i];
  }
  // For text of blanks alone the search gives npos, which min turns into the full length.
  out.erase(0, std::min(out.find_first_not_of(' '), out.size()));
  if (out.size() >= 4 && out[0] == '[' && out[2] == ']' && out[3] == ' ') out.erase(0, 4);
  return out;
}

std::string node_status(const NodeView& view) {
  std::string place = view.area;
  if (view.booth) place += ": " + plain_menu_text(view.booth);
  std::string text;
  text += "node: " + view.node + "\n";
  text += "player: " + utf8_of(view.player) + "\n";
  text += "place: " + place + "\n";
  text += std::string("chat: ") + (view.in_chat ? "yes" : "no") + "\n";
  text += "idle: " + std::to_string(view.idle.count()) + "\n";
  text += "left: " + std::to_string(view.left.count()) + "\n";
  text += "line: " + view.line + "\n";
  text += std::string("console: ") +
          (view.viewer == RemoteViewer::attached   ? "attached"
           : view.viewer == RemoteViewer::watching ? "watched"
                                                   : "none") +
          "\n";
  return text;
}

}  // namespace vel
