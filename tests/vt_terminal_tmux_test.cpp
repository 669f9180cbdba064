// A caller on a VT-style terminal, played end to end: a tmux pane is the caller's terminal, once
// running Debian's telnet against --socket --telnet, once holding the module itself on its
// standard streams with --utf8. The sysop is velmarro-console in a tmux of its own. Every screen
// of the visit must stand alone in the pane (a form feed would only move a VT terminal down a
// line), and the chat must open on rows 19 to 24 of the screen it interrupts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::any_row_has;
using test::has;
using test::Rows;
using test::sh_word;
using test::Tmux;

// A screen as the module draws it: three empty rows, its title on row 4, and none of the texts
// of the screens before it anywhere.
::testing::AssertionResult clean(const Rows& r, const std::string& title,
                                 const std::vector<std::string>& gone) {
  for (int i = 0; i < 3; ++i) {
    if (!r[i].empty()) return ::testing::AssertionFailure() << "row " << i + 1 << ": " << r[i];
  }
  if (!has(r[3], title)) return ::testing::AssertionFailure() << "row 4: " << r[3];
  for (const std::string& text : gone) {
    if (any_row_has(r, text)) return ::testing::AssertionFailure() << "still shown: " << text;
  }
  return ::testing::AssertionSuccess();
}

class VtTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = test::find_on_path("tmux");
    if (!found) GTEST_SKIP() << "tmux is not installed";
    tmux_binary = *found;
    fs::create_directories(module);
    fs::create_directories(game);
    ConfigRecord config;
    config.set_host_dir(game.string());
    config.set_logging_on(1);
    config.set_gate_cost(100);
    config.set_difficulty(2);
    test::write_file(module / "VELCFG.DAT", std::string(config.bytes.begin(), config.bytes.end()));
    test::write_file(game / "INFO.1", test::drop_file_text(test::DropLines{}));
    test::write_file(game / "LOGNOW.TXT", "");
    PlayerRecord player = test::sample_player("Zed", 5000);
    test::write_file(game / "PLAYER.DAT", std::string(player.bytes.begin(), player.bytes.end()));
    caller.emplace(tmux_binary, dir.path() / "caller.sock");
    sysop.emplace(tmux_binary, dir.path() / "sysop.sock");
  }

  // The module's arguments after the two parameters, the line's options first.
  std::vector<std::string> options(const std::vector<std::string>& line) const {
    std::vector<std::string> all = {"1", game.string(), "--seed", "1"};
    all.insert(all.end(), line.begin(), line.end());
    all.push_back("--console");
    all.push_back(console.string());
    return all;
  }

  // Waits for the screen that shows `marker`, then finds it clean.
  void screen(const std::string& marker, const std::string& title,
              const std::vector<std::string>& gone) {
    Tmux& t = *caller;
    ASSERT_TRUE(t.wait_for([&](const Rows& r) { return any_row_has(r, marker); }))
        << t.last_screen();
    EXPECT_TRUE(clean(t.last, title, gone)) << t.last_screen();
  }

  // The visit: the title, the gate, the grounds, the Blue Tent and the bearded lady, with a chat
  // from the sysop in the booth; `typed` is what the caller types in the chat and sees there,
  // after the chat's prompt as the caller's terminal shows it.
  void visit(const std::vector<std::string>& before_title, const std::string& prompt,
             const std::string& typed) {
    Tmux& t = *caller;
    std::vector<std::string> gone = before_title;
    gone.push_back("Compiled using");  // the credits box
    screen("<MORE>", "-=-=-=-=", gone);
    EXPECT_TRUE(any_row_has(t.last, "Velmarro IGM 2.0")) << t.last_screen();
    t.keys("Enter");
    screen("Look at the sign first before entering?", "-=-=-=-=", {"Velmarro IGM 2.0"});
    t.type("n");
    screen("Pay it? [Y,N]", "-=-=-=-=", {"Velmarro IGM 2.0"});
    t.type("y");
    screen("[B] Go to the Blue Tent", "*** Staring at the freaks ***",
           {"Look at the sign first", "Pay it?"});
    t.type("b");
    screen("You hastily move over to the Blue Tent", "Checking out the Blue Tent",
           {"Staring at the freaks", "[B] Go to the Blue Tent"});
    t.keys("Enter");
    screen("[S] Shave the Bearded Lady", "Checking out the Blue Tent", {"You hastily move"});
    t.type("s");
    screen("Really shave her?", "Shaving the Bearded Lady",
           {"[S] Shave the Bearded Lady", "Checking out the Blue Tent"});

    // The sysop breaks in: rows 19 to 24 become the chat, the booth's screen stays above.
    attach_sysop();
    sysop->keys("F2");
    ASSERT_TRUE(t.wait_for([&](const Rows& r) {
      return r[18] == " With a blinding FLASH! A higher power appears before you!" &&
             r[19] == prompt;
    })) << t.last_screen();
    EXPECT_TRUE(clean(t.last, "Shaving the Bearded Lady", {"Checking out the Blue Tent"}))
        << t.last_screen();
    for (int row = 9; row <= 18; ++row) EXPECT_EQ(t.last[row - 1], "") << t.last_screen();
    for (int row = 21; row <= 25; ++row) EXPECT_EQ(t.last[row - 1], "") << t.last_screen();
    t.type(typed);
    ASSERT_TRUE(t.wait_for([&](const Rows& r) { return r[19] == prompt + typed; }))
        << t.last_screen();
    ASSERT_TRUE(sysop->wait_for([&](const Rows& r) { return r[19] == "»" + typed; }))
        << sysop->last_screen();
    sysop->keys("Escape");
    ASSERT_TRUE(t.wait_for([](const Rows& r) { return !any_row_has(r, "With a blinding FLASH"); }))
        << t.last_screen();
    EXPECT_TRUE(any_row_has(t.last, "Really shave her?")) << t.last_screen();
    for (int row = 19; row <= 25; ++row) EXPECT_EQ(t.last[row - 1], "") << t.last_screen();

    t.type("n");
    screen("[S] Shave the Bearded Lady", "Checking out the Blue Tent", {"Really shave her?"});
    t.type("q");
    screen("[B] Go to the Blue Tent", "*** Staring at the freaks ***",
           {"Checking out the Blue Tent"});
    t.type("q");
  }

  void attach_sysop() {
    std::string pane =
        sh_word(VELMARRO_CONSOLE_BINARY) + " " + sh_word(console.string()) + "; sleep 30";
    ASSERT_EQ(sysop->run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " + sh_word(pane)),
              0);
    ASSERT_TRUE(sysop->wait_for([](const Rows& r) { return any_row_has(r, "Really shave her?"); }))
        << sysop->last_screen();
  }

  // The visit's traces in the module's files.
  void expect_visit_logged() {
    std::string log = test::read_file(module / "VELMAR.LOG");
    EXPECT_NE(log.find(" Zed went into the Velmarro.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Zed entered the Blue Tent.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Zed exited IGM.\r\n"), std::string::npos) << log;
  }

  std::string tmux_binary;
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path console = dir.path() / "node1.sock";
  std::optional<Tmux> caller;
  std::optional<Tmux> sysop;
};

TEST_F(VtTerminalTest, DebiansTelnetOnASocketSeesEveryScreenClean) {
  auto telnet = test::find_on_path("telnet");
  if (!telnet) GTEST_SKIP() << "telnet is not installed";
  test::Listener listener = test::loopback_listener();
  ASSERT_GE(listener.fd, 0);
  std::string pane = sh_word(*telnet) + " 127.0.0.1 " + std::to_string(listener.port) +
                     "; echo telnet-done; sleep 30";
  ASSERT_EQ(caller->run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " + sh_word(pane)), 0);
  int node = ::accept(listener.fd, nullptr, nullptr);
  ::close(listener.fd);
  ASSERT_GE(node, 0);
  test::ChildProcess module_process(
      VELMARRO_BINARY, options({"--socket", std::to_string(node), "--telnet"}), module);
  ::close(node);

  // Telnet's own lines stand above the first screen until it is cleared.
  // Code page 437 goes out as it is without --utf8: its » is no character to a UTF-8 terminal.
  visit({"Trying 127.0.0.1", "Connected to", "Escape character is"}, "", "Hi");
  ASSERT_TRUE(caller->wait_for([](const Rows& r) { return any_row_has(r, "telnet-done"); }))
      << caller->last_screen();
  expect_visit_logged();
}

TEST_F(VtTerminalTest, Utf8OnTheStandardStreamsSeesEveryScreenClean) {
  // The pane as a BBS hands a raw terminal line to a door.
  std::string command =
      "stty raw -echo; cd " + sh_word(module.string()) + " && exec " + sh_word(VELMARRO_BINARY);
  for (const std::string& arg : options({"--utf8"})) command += " " + sh_word(arg);
  std::string pane = "echo before-the-visit; " + command;
  ASSERT_EQ(caller->run("new-session -d -x 80 -y 25 -s " + Tmux::session + " " +
                        sh_word("sh -c " + sh_word(pane) + "; echo module-done; sleep 30")),
            0);
  // é as the caller types it reaches both screens as é.
  visit({"before-the-visit"}, "»", "café");
  ASSERT_TRUE(caller->wait_for([](const Rows& r) { return any_row_has(r, "module-done"); }))
      << caller->last_screen();
  expect_visit_logged();
}

}  // namespace
}  // namespace vel
