// The overview's list and the node's screen as velmarro-console draws it on a terminal of 80x24:
// every line kind shown whole in 79 columns, a mark for a node whose screen a console has, the
// node's status saying so, and the node's screen read back from its socket cell for cell.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "observe/node_view.hpp"
#include "overview/screen.hpp"
#include "overview/screen_reader.hpp"
#include "platform/screen_view.hpp"
#include "platform/terminal.hpp"
#include "shell/module.hpp"
#include "support/scripted_random.hpp"
#include "support/session_fixture.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

using overview::NodeView;

NodeView answered(const std::string& node, const std::string& line, const std::string& console,
                  const std::string& place = "the gate") {
  NodeView n;
  n.socket = "/run/velmarro/node" + node + ".sock";
  n.state = NodeView::State::answered;
  n.fields = {{"node", node},   {"player", "Player" + node},
              {"place", place}, {"chat", "no"},
              {"idle", "12"},   {"left", "3540"},
              {"line", line}};
  if (!console.empty()) n.fields["console"] = console;
  return n;
}

std::size_t width(const std::string& utf8) {
  return test::code_points(utf8).size();
}

struct LineCase {
  const char* line;
  const char* console;
  char mark;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.line << " console " << c.console;
}

class OverviewLineColumnTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(OverviewLineColumnTest, TheLineIsWholeAndAnAttachedConsoleIsMarked) {
  const LineCase& c = GetParam();
  std::vector<NodeView> nodes = {answered("1", "stdio", ""), answered("12", c.line, c.console)};
  auto lines = overview::overview_lines("/run/velmarro", nodes, 0, "12:00:00", "");
  ASSERT_EQ(lines.size(), 24u) << "no 25th row";
  for (const auto& l : lines) EXPECT_LE(width(l), 79u) << l;
  std::string row = lines[4];
  ASSERT_TRUE(row.substr(2).starts_with("12 ")) << row;
  std::string shown = row.substr(0, row.find_last_not_of(' ') + 1);
  shown = shown.substr(shown.rfind(' ') + 1);
  if (std::string(c.line).starts_with("serial ")) shown = "serial " + shown;
  EXPECT_EQ(shown, c.line) << row;
  EXPECT_EQ(row[1], c.mark) << row;
  EXPECT_EQ(lines[3][1], ' ') << "node 1 has no console: " << lines[3];
  EXPECT_EQ(lines[1].empty(), c.mark == ' ') << "the marks are told on row 2: " << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Lines, OverviewLineColumnTest,
                         ::testing::Values(LineCase{"socket+telnet+utf8", "attached", '*'},
                                           LineCase{"socket+telnet", "watched", '+'},
                                           LineCase{"socket", "none", ' '},
                                           LineCase{"serial COM4", "", ' '},
                                           LineCase{"local", "attached", '*'}));

TEST(OverviewLinesTest, APlaceTooLongForItsColumnGoesOnInTheRowBelow) {
  const std::string place = "Blue Tent: Shave the Bearded Lady";
  std::vector<NodeView> nodes = {answered("3", "socket+telnet+utf8", "", place),
                                 answered("4", "stdio", "")};
  auto lines = overview::overview_lines("/run", nodes, 1, "12:00:00", "");
  ASSERT_EQ(lines.size(), 24u);
  // Columns 25 to 47 are the place's, on its row and the one below.
  auto column = [](const std::string& row) {
    std::string part = row.size() > 24 ? row.substr(24, 23) : "";
    return part.erase(part.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(column(lines[3]) + " " + column(lines[4]), place) << lines[3] << "\n" << lines[4];
  EXPECT_EQ(lines[4].find_first_not_of(' '), 24u) << lines[4];
  EXPECT_TRUE(lines[5].substr(2).starts_with("4 ")) << lines[5];
  EXPECT_EQ(lines[5][0], '>');
}

TEST(OverviewLinesTest, TheChosenNodeStaysInViewAmongMany) {
  std::vector<NodeView> nodes;
  for (int i = 1; i <= 30; ++i) {
    nodes.push_back(answered(std::to_string(i), "stdio", "",
                             i % 2 ? "Blue Tent: Shave the Bearded Lady" : "the gate"));
  }
  for (std::size_t chosen : {std::size_t{0}, std::size_t{14}, std::size_t{29}}) {
    auto lines = overview::overview_lines("/run", nodes, chosen, "12:00:00", "a message");
    ASSERT_EQ(lines.size(), 24u);
    std::string number = std::to_string(chosen + 1) + " ";
    bool seen = false;
    for (const auto& l : lines)
      seen = seen || (l.starts_with("> ") && l.substr(2).starts_with(number));
    EXPECT_TRUE(seen) << chosen;
    EXPECT_EQ(lines[23].substr(0, lines[23].find_last_not_of(' ') + 1), " a message");
  }
}

class NodeStatusConsoleTest : public test::SessionTest {
 protected:
  ScriptedRandom random;
};

TEST_F(NodeStatusConsoleTest, TheStatusSaysWhetherAConsoleHasTheScreen) {
  start({.comm_port = 1});
  Module m{h.door, random};
  for (auto [viewer, text] : {std::pair{RemoteViewer::none, "\nconsole: none\n"},
                              std::pair{RemoteViewer::attached, "\nconsole: attached\n"},
                              std::pair{RemoteViewer::watching, "\nconsole: watched\n"}}) {
    h.console.viewer = viewer;
    std::string status = node_status(m, "socket+telnet+utf8");
    EXPECT_NE(status.find(text), std::string::npos) << status;
    EXPECT_NE(status.find("\nline: socket+telnet+utf8\n"), std::string::npos) << status;
  }
}

// What the node sends its console, read back, is the node's screen: every glyph, every colour,
// the status line's arrows (bytes below 20h) included, and each frame's changes.
TEST(ScreenReaderTest, TheNodesFramesReadBackCellForCell) {
  VirtualScreen node;
  // Byte 0 is drawn as a blank, and read back as one.
  node.put_cell(1, 1, ' ', 0xFF);
  for (int i = 1; i < 256; ++i) {
    node.put_cell(i % 80 + 1, i / 80 + 1, static_cast<std::uint8_t>(i),
                  static_cast<std::uint8_t>(255 - i));
  }
  node.put_cell(1, 25, 0x10, 0x5B);
  node.put_cell(80, 25, 0x1B, 0x8F);
  node.goto_xy(7, 12);
  TerminalRenderer renderer;
  VirtualScreen seen;
  overview::ScreenReader reader(seen);
  reader.feed("\x1b[0m\x1b[H\x1b[2J");
  for (int round = 0; round < 2; ++round) {
    std::string bytes = renderer.frame(node);
    // Cut anywhere: a read of the socket may end in a sequence or a character.
    reader.feed(bytes.substr(0, bytes.size() / 3));
    reader.feed(bytes.substr(bytes.size() / 3));
    for (int y = 1; y <= VirtualScreen::rows; ++y) {
      for (int x = 1; x <= VirtualScreen::columns; ++x) {
        ASSERT_EQ(seen.cell(x, y), node.cell(x, y)) << x << "," << y << " round " << round;
      }
    }
    EXPECT_EQ(seen.where_x(), node.where_x());
    EXPECT_EQ(seen.where_y(), node.where_y());
    node.put_cell(40, 10, 0xDB, 0x4E);
    node.put_cell(2, 25, 0x11, 0x07);
    node.goto_xy(1, 25);
  }
  reader.feed("\a\a");
  EXPECT_EQ(reader.take_beeps(), 2);
}

// At 24 rows the status line goes to the window's title and no byte is drawn on a 25th row;
// smaller, a line says why nothing is drawn.
TEST(ScreenViewTest, At80x24TheStatusLineIsTheTitleAndSmallerIsANote) {
  VirtualScreen screen;
  for (int x = 1; x <= 20; ++x) screen.put_cell(x, 25, 'S', 0x1F);
  screen.put_cell(21, 25, 0x10, 0x1F);  // an arrow, no control
  screen.goto_xy(1, 1);
  ScreenView view;
  std::string cleared = view.fit({80, 24});
  std::string frame = view.frame(screen);
  EXPECT_EQ(frame.find("\x1b[25;"), std::string::npos);
  EXPECT_NE(frame.find("\x1b]2;SSSSSSSSSSSSSSSSSSSS\u25BA\x07"), std::string::npos);
  EXPECT_EQ(view.frame(screen).find("\x1b]2;"), std::string::npos) << "the same title once";

  cleared = view.fit({60, 20});
  EXPECT_NE(cleared.find("The sysop's screen needs 80x24 at least, not 60x20."), std::string::npos);
  EXPECT_EQ(view.frame(screen), "");

  view.fit({80, 25});
  frame = view.frame(screen);
  EXPECT_NE(frame.find("\x1b[25;1H"), std::string::npos) << "row 25 drawn whole";
  EXPECT_EQ(frame.find("\x1b]2;"), std::string::npos);
}

}  // namespace
}  // namespace vel
