// Each early end of the start-up leaves one line for the system log, naming its cause and the
// file, so that a door that seemed to do nothing can be traced, and ends with the exit code of its
// cause.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/door_harness.hpp"

namespace vel {
namespace {

using test::DropLines;

TEST(EarlyEndLogTest, EachEndOfTheStartUpNamesItsCauseAndFile) {
  struct Case {
    const char* what;
    std::function<void(test::DoorHarness&)> arrange;
    std::vector<std::string> args;   // "GAME" is the harness's game directory
    std::vector<std::string> parts;  // "INFO" is the harness's drop file of node 1
    int code;
  };
  auto drop = [](const std::function<void(DropLines&)>& change) {
    return [change](test::DoorHarness& h) {
      DropLines d;
      change(d);
      h.write_drop(d);
    };
  };
  const Case cases[] = {
      {"too few parameters",
       [](test::DoorHarness&) {},
       {"1"},
       {"fewer than two parameters"},
       command_line_refused},
      {"a node that is no number",
       [](test::DoorHarness&) {},
       {"1x", "GAME"},
       {"\"1x\"", "not a number"},
       static_cast<int>(StartFailure::node)},
      {"a node out of range",
       [](test::DoorHarness&) {},
       {"256", "GAME"},
       {"\"256\""},
       static_cast<int>(StartFailure::node)},
      {"no drop file",
       [](test::DoorHarness&) {},
       {"1", "GAME"},
       {"drop file", "INFO", "error 2, file not found"},
       static_cast<int>(StartFailure::no_drop_file)},
      {"a record number out of range",
       drop([](DropLines& d) { d.record_number = 70000; }),
       {"1", "GAME"},
       {"line 1", "INFO"},
       static_cast<int>(StartFailure::bad_drop_file)},
      {"line 9 out of range",
       drop([](DropLines& d) { d.comm_port = 9; }),
       {"1", "GAME"},
       {"line 9", "is 9", "INFO"},
       static_cast<int>(StartFailure::bad_drop_file)},
      {"a line that cannot be opened",
       [](test::DoorHarness& h) {
         h.write_drop(DropLines{});
         h.line.fail_open();
       },
       {"1", "GAME"},
       {"COM1", "INFO", "could not be opened"},
       static_cast<int>(StartFailure::line)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::DoorHarness h;
    h.door.set_program("VLM", "2.0");
    c.arrange(h);
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "GAME") a = h.game_arg();
    }
    EXPECT_EQ(h.run([&] { h.door.start_session(args); }), c.code);
    ASSERT_EQ(h.console.end_lines.size(), 1u);
    const std::string& line = h.console.end_lines[0];
    for (std::string part : c.parts) {
      if (part == "INFO") part = (h.game_dir() / "INFO.1").string();
      EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    }
  }
}

}  // namespace
}  // namespace vel
