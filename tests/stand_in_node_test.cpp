// A neighbour standing in for a node: another user listening at a node's socket name, a link
// planted at one, a peer that never ends its greeting. velmarro-console and velmarro-web show
// him nothing and send him nothing.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef VELMARRO_WEB_BINARY
// After the standard headers: Asio 1.74 uses std::exchange without including <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#endif

#include "support/process.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

int listen_at(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A peer at a node's console and status sockets, in a process of its own (as another user when
// given): it greets as a node does, sends a screen that would set the terminal's title, answers
// the status with a player of its own, and reports every byte a client sends it.
class StandIn {
 public:
  StandIn(const fs::path& console, std::optional<uid_t> as, std::string greeting) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      // A client that hangs up before the answer is no reason to end.
      ::signal(SIGPIPE, SIG_IGN);
      if (as && (::setgroups(0, nullptr) != 0 || ::setgid(*as) != 0 || ::setuid(*as) != 0))
        ::_exit(1);
      int c = listen_at(console);
      int s = listen_at(console.string() + ".status");
      if (c < 0 || s < 0) ::_exit(2);
      if (::write(report[1], "ready\n", 6) != 6) ::_exit(3);
      for (;;) {
        pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) {
          int fd = ::accept(s, nullptr, nullptr);
          std::string status = "node: 1\nplayer: Impostor\n";
          if (::write(fd, status.data(), status.size()) < 0) {
          }
          ::close(fd);
        }
        if (p[0].revents) {
          int fd = ::accept(c, nullptr, nullptr);
          if (::write(fd, greeting.data(), greeting.size()) < 0) {
          }
          // Whatever the client sends within a second is reported.
          pollfd in{fd, POLLIN, 0};
          char buffer[256];
          while (::poll(&in, 1, 1000) > 0) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            if (::write(report[1], "got\n", 4) != 4) ::_exit(4);
          }
          ::close(fd);
        }
      }
    }
    ::close(report[1]);
    report_ = report[0];
    // Ready once the sockets are there.
    pollfd p{report_, POLLIN, 0};
    if (::poll(&p, 1, 5000) > 0) {
      char buffer[16];
      ready_ = ::read(report_, buffer, sizeof buffer) == 6;
    }
  }
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  bool ready() const { return ready_; }
  // True when a client has sent it anything by now.
  // A report ends the wait; nothing is known to be sent only once the stand-in's second is over.
  bool was_sent_anything() {
    pollfd p{report_, POLLIN, 0};
    char buffer[16] = {};
    return ::poll(&p, 1, 1200) > 0 && ::read(report_, buffer, sizeof buffer - 1) > 0 &&
           std::string(buffer).starts_with("got");
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool ready_ = false;
};

const std::string node_like = "VELMARRO-CONSOLE OK\n\x1b]2;stand-in\x07STAND-IN SCREEN\r\n";

class StandInNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // Another user may reach the run directory and make his socket there, as a member of the
    // run directory's group may.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::all);
  }

  test::TempDir dir;
  fs::path run = dir.path() / "run";
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(StandInNodeTest, TheConsoleShowsAndSendsNothingToAnotherUsersNode) {
  StandIn impostor(run / "node1.sock", nobody, node_like);
  ASSERT_TRUE(impostor.ready());
  auto one = test::run_tool(VELMARRO_CONSOLE_BINARY, {(run / "node1.sock").string()}, dir.path());
  EXPECT_EQ(one.code, 1);
  EXPECT_TRUE(has(one.err, "another user listens there")) << one.err;
  EXPECT_FALSE(has(one.out, "STAND-IN") || has(one.out, "stand-in")) << one.out;
  // The overview lists the name, and nothing of what he would say.
  auto all = test::run_tool(VELMARRO_CONSOLE_BINARY, {run.string()}, dir.path());
  EXPECT_TRUE(has(all.out, "node1.sock")) << all.out;
  EXPECT_TRUE(has(all.out, "another user listens here")) << all.out;
  EXPECT_FALSE(has(all.out, "Impostor")) << all.out;
  EXPECT_FALSE(impostor.was_sent_anything());

  // Named as the nodes' user, the same listener is a node: what the check keeps out is real.
  auto named =
      test::run_tool(VELMARRO_CONSOLE_BINARY, {"--node-user", "nobody", run.string()}, dir.path());
  EXPECT_TRUE(has(named.out, "Impostor")) << named.out;
}

TEST_F(StandInNodeTest, TheConsoleFollowsNoLinkAndBoundsTheGreeting) {
  // A node of the console's own user elsewhere, and a link to it at a node's name.
  fs::create_directories(dir.path() / "elsewhere");
  StandIn real(dir.path() / "elsewhere/node.sock", std::nullopt, node_like);
  ASSERT_TRUE(real.ready());
  fs::create_symlink(dir.path() / "elsewhere/node.sock", run / "node2.sock");
  auto linked =
      test::run_tool(VELMARRO_CONSOLE_BINARY, {(run / "node2.sock").string()}, dir.path());
  EXPECT_EQ(linked.code, 1);
  EXPECT_TRUE(has(linked.err, "symbolic link")) << linked.err;
  EXPECT_FALSE(has(linked.out, "STAND-IN")) << linked.out;

  // A peer of its own user that greets without end: the console gives up on it.
  StandIn endless(run / "node3.sock", std::nullopt, std::string(std::size_t{1} << 20, 'A'));
  ASSERT_TRUE(endless.ready());
  auto start = std::chrono::steady_clock::now();
  auto flood = test::run_tool(VELMARRO_CONSOLE_BINARY, {(run / "node3.sock").string()}, dir.path());
  EXPECT_EQ(flood.code, 1);
  EXPECT_TRUE(has(flood.err, "no answer from the node")) << flood.err.substr(0, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(has(flood.out, "AAAA"));
}

#ifdef VELMARRO_WEB_BINARY
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The whole answer to one GET.
std::string http_get(unsigned short port, const std::string& target) {
  net::io_context io;
  tcp::socket s(io);
  beast::error_code ec;
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return "";
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  net::write(s, net::buffer(request), ec);
  std::string answer;
  char buffer[4096];
  for (;;) {
    std::size_t n = s.read_some(net::buffer(buffer), ec);
    if (ec) break;
    answer.append(buffer, n);
  }
  return answer;
}

// What a viewer of /ws/N gets until the server closes (or a few seconds pass, or, when
// `until_screen`, its first screen frame comes): its text notes and its screen's bytes.
struct Viewed {
  bool opened = false;
  std::string notes;
  std::size_t screen_bytes = 0;
};
Viewed view(unsigned short port, int node, bool until_screen = false) {
  Viewed v;
  net::io_context io;
  websocket::stream<tcp::socket> ws(io);
  beast::error_code ec;
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) ws.handshake("127.0.0.1:" + std::to_string(port), "/ws/" + std::to_string(node), ec);
  if (ec) return v;
  v.opened = true;
  timeval wait{1, 0};
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Until the server closes, or for four seconds at most.
  auto until = std::chrono::steady_clock::now() + 4s;
  while (!ec && std::chrono::steady_clock::now() < until) {
    beast::flat_buffer frame;
    ws.read(frame, ec);
    if (ec) break;
    if (ws.got_text()) {
      v.notes += beast::buffers_to_string(frame.data()) + "\n";
    } else {
      v.screen_bytes += frame.size();
      if (until_screen) break;
    }
  }
  return v;
}

TEST_F(StandInNodeTest, TheWebShowsAndSendsNothingToAnotherUsersNodeNorFollowsALink) {
  StandIn impostor(run / "node1.sock", nobody, node_like);
  ASSERT_TRUE(impostor.ready());
  fs::create_directories(dir.path() / "elsewhere");
  StandIn real(dir.path() / "elsewhere/node.sock", std::nullopt, node_like);
  ASSERT_TRUE(real.ready());
  fs::create_symlink(dir.path() / "elsewhere/node.sock", run / "node2.sock");

  test::ChildProcess web(VELMARRO_WEB_BINARY, {run.string(), "--listen", "127.0.0.1:0"},
                         dir.path());
  ASSERT_TRUE(web.read_until("\n", 10s)) << web.output;
  std::size_t colon = web.output.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << web.output;
  auto port = static_cast<unsigned short>(std::atoi(web.output.c_str() + colon + 10));

  std::string nodes = http_get(port, "/nodes");
  EXPECT_TRUE(has(nodes, "\"state\":\"foreign\"")) << nodes;
  EXPECT_FALSE(has(nodes, "Impostor")) << nodes;
  EXPECT_FALSE(has(nodes, "node2.sock")) << "a link is no node's socket: " << nodes;

  Viewed one = view(port, 1);
  EXPECT_TRUE(has(one.notes, "another user listens there")) << one.notes;
  EXPECT_EQ(one.screen_bytes, 0u);
  Viewed two = view(port, 2);
  EXPECT_TRUE(has(two.notes, "symbolic link")) << two.notes;
  EXPECT_EQ(two.screen_bytes, 0u);
  // A node the server trusts is sent the page's word that it only watches at once: neither
  // listener here was sent a byte.
  // Their seconds are waited out together.
  auto impostor_sent = std::async(std::launch::async, [&] { return impostor.was_sent_anything(); });
  EXPECT_FALSE(real.was_sent_anything());
  EXPECT_FALSE(impostor_sent.get());
  StandIn trusted(run / "node4.sock", std::nullopt, node_like);
  ASSERT_TRUE(trusted.ready());
  Viewed four = view(port, 4, true);
  EXPECT_GT(four.screen_bytes, 0u) << four.notes;
  EXPECT_TRUE(trusted.was_sent_anything());
}
#endif

}  // namespace
}  // namespace vel
