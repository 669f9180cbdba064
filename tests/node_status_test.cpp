// The status a node hands the overview: how long the player has been idle is told from the keys
// of whoever plays, the caller on a remote line and the local keyboard in local mode.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "observe/node_view.hpp"
#include "shell/module.hpp"
#include "support/scripted_random.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;

struct IdleCase {
  const char* name;
  int comm_port;  // 0: local mode
  const char* idle;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
  *os << c.name;
}

class NodeStatusIdleTest : public test::SessionTest,
                           public ::testing::WithParamInterface<IdleCase> {
 protected:
  ScriptedRandom random;
};

// The caller types at 10 s (a remote line only), the local keyboard at 30 s; asked at 37 s.
TEST_P(NodeStatusIdleTest, IdleCountsFromThePlayersOwnLastKey) {
  const IdleCase& c = GetParam();
  start({.comm_port = c.comm_port});
  Millis t0 = h.clock.now();
  if (c.comm_port != 0) {
    h.line.incoming("a", t0 + 10s);
    EXPECT_EQ(h.door.get_key(), 'a');
  }
  h.console.keys("b", t0 + 30s);
  EXPECT_EQ(h.door.get_key(), 'b');
  h.clock.advance(t0 + 37s - h.clock.now());
  Module m{h.door, random};
  std::string status = node_status(m, "socket");
  EXPECT_NE(status.find(c.idle), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(Lines, NodeStatusIdleTest,
                         ::testing::Values(IdleCase{"remote", 1, "\nidle: 27\n"},
                                           IdleCase{"local", 0, "\nidle: 7\n"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace vel
