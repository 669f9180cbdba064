// The node's console and status sockets as files in a directory other nodes share: a node that
// ends removes its own socket file and no other, a leftover is replaced, a live one is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/console_server.hpp"
#include "platform/status_server.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Either server behind one face, so each case runs against both.
struct Listener {
  virtual ~Listener() = default;
  virtual std::string listen(const std::string& path) = 0;
  virtual void stop() = 0;
};
struct ConsoleListener final : Listener {
  FakeClock clock;
  ConsoleServer server{clock};
  std::string listen(const std::string& path) override { return server.listen(path); }
  void stop() override { server.stop(); }
};
struct StatusListener final : Listener {
  StatusServer server;
  std::string listen(const std::string& path) override { return server.listen(path); }
  void stop() override { server.stop(); }
};

class SocketFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<Listener> make() const {
    if (GetParam()) return std::make_unique<ConsoleListener>();
    return std::make_unique<StatusListener>();
  }
  test::TempDir dir;
  std::string path = (dir.path() / "node3.sock").string();
};

TEST_P(SocketFilesTest, AnEndingNodeRemovesItsOwnSocketFileAndNoOther) {
  auto first = make();
  ASSERT_EQ(first->listen(path), "");
  ASSERT_TRUE(fs::is_socket(path));
  EXPECT_NE(make()->listen(path), "") << "a socket someone listens on is not taken over";

  // The sysop clears the directory while the first node still runs and starts the node again.
  fs::remove(path);
  auto second = make();
  ASSERT_EQ(second->listen(path), "");
  first->stop();
  EXPECT_TRUE(fs::is_socket(path)) << "the first node took the second's socket file with it";

  second->stop();
  EXPECT_FALSE(fs::exists(path));
}

// What a node killed outright leaves: a socket file nobody listens on.
void leave_socket_file(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST_P(SocketFilesTest, ALeftoverSocketFileIsReplacedAndAnythingElseLeftAlone) {
  leave_socket_file(path);
  auto node = make();
  EXPECT_EQ(node->listen(path), "");
  node->stop();

  test::write_file(path, "notes");
  EXPECT_EQ(make()->listen(path), "exists and is not a socket");
  EXPECT_EQ(test::read_file(path), "notes");
}

INSTANTIATE_TEST_SUITE_P(Servers, SocketFilesTest, ::testing::Bool(), [](const auto& test_case) {
  return std::string(test_case.param ? "console" : "status");
});

}  // namespace
}  // namespace vel
