#include "overview/screen.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "overview/keys.hpp"
#include "platform/screen_view.hpp"

namespace vel::overview {

namespace {

using namespace std::chrono_literals;

// 24 rows, the terminal's usual size: nothing needs a 25th.
constexpr int rows = 24;
constexpr int columns = 80;
constexpr auto refresh = 1s;
// No key is read while the nodes are asked, so this is also roughly the longest a key press waits.
constexpr auto answer_time = 300ms;

struct Column {
  const char* title;
  int width;
};
// 79 columns: a full row would leave the terminal waiting to wrap. The line is shown whole; a
// place longer than its column goes on in the row below.
constexpr Column table[] = {{"Node", 4}, {"Player", 16}, {"Where", 23},
                            {"Idle", 5}, {"Left", 6},    {"Line", 18}};
constexpr int where_indent = 2 + table[0].width + 1 + table[1].width + 1;

// Characters, not bytes, count for the width; a text too long is cut. A control character (C0,
// DEL or C1) is shown as '?': a node's text never moves the cursor or sets the terminal's title.
std::string fit(const std::string& text, int width, bool right = false) {
  std::string out;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) {
      if (count == width) break;
      ++count;
    }
    bool c1 = b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (b < 0x20 || b == 0x7F || c1) {
      out += '?';
      if (c1) ++i;
      continue;
    }
    out += text[i];
  }
  std::string pad(static_cast<std::size_t>(width - count), ' ');
  return right ? pad + out : out + pad;
}

// Where text of width characters breaks: after the last blank that leaves the first part in the
// width, else at the width. The byte offset; npos when it all fits.
std::size_t break_at(const std::string& text, int width) {
  int count = 0;
  std::size_t blank = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    if (count == width) return blank != std::string::npos ? blank + 1 : i;
    if (text[i] == ' ') blank = i;
    ++count;
  }
  return std::string::npos;
}

std::string minutes(const std::string& seconds_text) {
  // A missing value leaves the cell blank instead of showing 0:00; "125" becomes "2:05".
  if (seconds_text.empty()) return "";
  long s = std::strtol(seconds_text.c_str(), nullptr, 10);
  char text[48];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The mark beside a node's number: its screen has a console, or a viewer that gives way.
char console_mark(const NodeView& node) {
  std::string console = node.field("console");
  return console == "attached" ? '*' : console == "watched" ? '+' : ' ';
}

// A node's rows without their first two columns: one, or two when its place goes on.
std::vector<std::string> rows_of(const NodeView& node) {
  const std::string name = node.socket.substr(node.socket.rfind('/') + 1);
  if (node.state != NodeView::State::answered) {
    const char* what = node.state == NodeView::State::silent    ? "not answering"
                       : node.state == NodeView::State::refused ? "refused: not the node's user"
                       : node.state == NodeView::State::foreign ? "another user listens here"
                                                                : "stale socket, no node";
    return {fit(name, table[0].width + table[1].width + 1) + " " + what};
  }
  std::string place = node.field("place");
  if (node.field("chat") == "yes") place = "chat, " + place;
  std::string rest;
  std::size_t cut = break_at(place, table[2].width);
  if (cut != std::string::npos) {
    rest = place.substr(cut);
    place.erase(cut);
  }
  std::string idle = node.field("idle");
  std::vector<std::string> out = {fit(node.field("node"), table[0].width) + " " +
                                  fit(node.field("player"), table[1].width) + " " +
                                  fit(place, table[2].width) + " " +
                                  fit(idle.empty() ? "" : idle + "s", table[3].width, true) + " " +
                                  fit(minutes(node.field("left")), table[4].width, true) + " " +
                                  fit(node.field("line"), table[5].width)};
  if (!rest.empty()) {
    out.push_back(std::string(static_cast<std::size_t>(where_indent - 2), ' ') +
                  fit(rest, columns - 1 - where_indent));
  }
  return out;
}

Millis key_time() {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

std::string clock_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part of the bytes, so the rest is sent in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void draw(const std::vector<std::string>& lines) {
  // Starts at the top left and overwrites in place; clearing the whole screen on each refresh
  // would flicker.
  std::string out = "\x1b[H\x1b[0m";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes between lines, not after the last, because a newline on the bottom row would
    // scroll the screen. Raw mode may not add the carriage return, so it is sent here.
    if (i > 0) out += "\r\n";
    out += lines[i] + "\x1b[K";
  }
  write_all(out);
}

}  // namespace

std::vector<std::string> overview_lines(const std::string& dir, const std::vector<NodeView>& nodes,
                                        std::size_t chosen, const std::string& clock,
                                        const std::string& message) {
  std::vector<std::string> lines;
  std::string title = " Velmarro: every node in " + dir;
  lines.push_back(fit(title, columns - 11) + fit(clock, 10, true));
  bool marked = std::any_of(nodes.begin(), nodes.end(),
                            [](const NodeView& n) { return console_mark(n) != ' '; });
  lines.push_back(marked ? "  * a console is attached, + a viewer watches" : "");
  std::string heading = "  ";
  for (const Column& c : table) heading += fit(c.title, c.width) + " ";
  heading.pop_back();
  lines.push_back(heading);
  std::vector<std::vector<std::string>> rows_each;
  for (const NodeView& node : nodes) rows_each.push_back(rows_of(node));
  // The first node shown is the one that leaves the chosen one's rows in view.
  const std::size_t room = rows - 4;
  std::size_t first = 0;
  auto rows_from = [&](std::size_t from) {
    std::size_t n = 0;
    for (std::size_t i = from; i <= chosen && i < rows_each.size(); ++i) n += rows_each[i].size();
    return n;
  };
  while (first < chosen && rows_from(first) > room) ++first;
  for (std::size_t i = first; i < nodes.size(); ++i) {
    for (std::size_t k = 0; k < rows_each[i].size() && lines.size() < rows - 1; ++k) {
      std::string lead =
          k > 0 ? "  " : std::string{i == chosen ? '>' : ' ', console_mark(nodes[i])};
      lines.push_back(lead + rows_each[i][k]);
    }
  }
  if (nodes.empty()) lines.push_back("  No node is running (no node*.sock here).");
  while (lines.size() < rows - 1) lines.emplace_back();
  lines.push_back(message.empty()
                      ? " Up/Down choose, Enter watches the node (Ctrl-] comes back), Q quits"
                      : fit(" " + message, columns - 1));
  return lines;
}

int run_overview(const std::string& dir, const Watch& watch, const NodeUsers& users) {
  KeyReader keys;
  std::size_t chosen = 0;
  std::string message;
  std::vector<NodeView> nodes;
  auto next_refresh = std::chrono::steady_clock::now();
  catch_resizes();
  // A terminal smaller than the list gets a line saying so instead.
  TerminalSize size = terminal_size(1);
  auto show = [&] {
    if (screen_fit(size) == ScreenFit::too_small) {
      write_all("\x1b[0m\x1b[H\x1b[2J" + too_small_line(size) + "\r\n");
    } else {
      draw(overview_lines(dir, nodes, chosen, clock_text(), message));
    }
  };
  write_all("\x1b[?1049h\x1b[?25l\x1b[2J");
  for (;;) {
    if (resized()) {
      size = terminal_size(1);
      write_all("\x1b[0m\x1b[H\x1b[2J");
      show();
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= next_refresh) {
      nodes = ask_nodes(node_sockets(dir), answer_time, users);
      if (chosen >= nodes.size()) chosen = nodes.empty() ? 0 : nodes.size() - 1;
      show();
      next_refresh = std::chrono::steady_clock::now() + refresh;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        next_refresh - std::chrono::steady_clock::now());
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      keys.idle(key_time());
      continue;
    }
    unsigned char buffer[64];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;  // the terminal has gone
    for (ssize_t i = 0; i < n; ++i) {
      for (Key key : keys.feed(buffer[i], key_time())) {
        if (key == Key::quit) {
          write_all("\x1b[0m\x1b[?25h\x1b[?1049l");
          return 0;
        }
        if (key == Key::up && chosen > 0) --chosen;
        if (key == Key::down && chosen + 1 < nodes.size()) ++chosen;
        if (key == Key::enter && chosen < nodes.size()) {
          message = watch(nodes[chosen].socket);
          write_all("\x1b[?1049h\x1b[0m\x1b[?25l\x1b[2J");
          size = terminal_size(1);  // it may have changed while the node was watched
        }
      }
      next_refresh = std::chrono::steady_clock::now();
    }
  }
  write_all("\x1b[0m\x1b[?25h\x1b[?1049l");
  return 0;
}

}  // namespace vel::overview
