// The built program, run as the host game runs it, with pipes as the caller's line.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/run_tool.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;

// Runs the built binary as a child process and judges it by its exit code, the bytes the caller
// receives and the files it leaves. The fixture lays out a temporary game directory with a drop
// file and two players and keeps a copy of the player file. A test then starts the child, waits
// for a prompt, answers, hangs up or signals, and compares the files once the child has ended.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(game);
    test::DropLines drop;
    drop.emulation = "2";
    drop.minutes = 30;
    // Records count from zero, so 1 selects Zed, the second player written below.
    drop.record_number = 1;
    test::write_file(game / "INFO.1", test::drop_file_text(drop));
    test::write_players(game, {test::sample_player("Al"), test::sample_player("Zed", 5000)});
    // Taken after the players are written and before a child starts, so a later comparison shows
    // only what the visit changed.
    player_before = test::read_bytes(game / "PLAYER.DAT");
  }

  // Kept out of SetUp because one test needs the module to start without a configuration.
  void write_config() { test::write_config(dir.path(), {.host_dir = game.string()}); }

  test::ChildProcess start() {
    // The first argument is the node number and must match the suffix of INFO.1; the fixed seed
    // makes runs repeatable.
    return test::ChildProcess(VELMARRO_BINARY, {"1", game.string(), "--seed", "7"}, dir.path());
  }

  std::string drop_back() const { return test::read_file(game / "INFO.1"); }

  test::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path game = dir.path() / "game";
  std::vector<std::uint8_t> player_before;
};

TEST_F(ProcessTest, CallerSeesTheCreditsBoxInColourAndTheRecordsComeBack) {
  auto child = start();  // no VELCFG.DAT: the module stops after the credits box
  ASSERT_TRUE(child.read_until("MORE", 20s)) << child.output;
  child.send("x");
  EXPECT_EQ(child.wait(20s), static_cast<int>(StartFailure::no_config));
  // In code page 437 this is a corner, 33 horizontal bars and a corner: 35 columns starting at row
  // 1, column 22, so ending at column 56.
  const std::string top = "\x1b[1;22f\xDA" + std::string(33, '\xC4') + "\xBF\r\n";
  EXPECT_NE(child.output.find(top), std::string::npos);
  EXPECT_NE(child.output.find("\x1b[0;37m\x1b[40m"), std::string::npos);
  EXPECT_NE(child.output.find("\x1b[0;30;41m"), std::string::npos);
  EXPECT_NE(child.output.find("\x1b[1;36mTell your sysop to run VELCFG.EXE ! Exiting ..."),
            std::string::npos);
  std::string drop = drop_back();
  EXPECT_EQ(drop.substr(0, 6), "1\r\n3\r\n") << "emulation 2 is written back as 3";
  // The drop file went in with 30 minutes and comes back with 29.
  EXPECT_NE(drop.find("FAIRY NO\r\n29\r\n"), std::string::npos);
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), player_before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "VELMAR.DAT"));
}

TEST_F(ProcessTest, CallerHangingUpAtAPromptEndsCleanly) {
  write_config();
  auto child = start();
  ASSERT_TRUE(child.read_until("MORE", 20s)) << child.output;
  child.close_input();
  EXPECT_EQ(child.wait(20s), 0);
  auto after = test::read_bytes(game / "PLAYER.DAT");
  ASSERT_EQ(after.size(), player_before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Player records are 236 bytes, so Zed's starts at 236. Only its bytes 155 and 170, file
    // offsets 391 and 406, may change, and both must end as zero.
    EXPECT_EQ(after[i], (i == 236 + 155 || i == 236 + 170) ? 0 : player_before[i]) << i;
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "VELMAR.DAT"), 524u);
  EXPECT_NE(drop_back().find("FOSSIL"), std::string::npos);
}

TEST_F(ProcessTest, TerminateSignalEndsLikeTheSysopsKickOff) {
  write_config();
  auto child = start();
  ASSERT_TRUE(child.read_until("MORE", 20s)) << child.output;
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(20s), 0);
  // Unlike the hang-up above, this ending leaves even those two bytes as they were.
  EXPECT_EQ(test::read_bytes(game / "PLAYER.DAT"), player_before);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "VELMAR.DAT"), 524u);
  std::string log = test::read_file(dir.path() / "VELMAR.LOG");
  EXPECT_NE(log.find("Zed exited IGM.\r\n***\r\n"), std::string::npos);
}

// --version and --help answer on standard output; any other short argument list is the host's
// usage error.
TEST_F(ProcessTest, VersionAndHelpAnswerAndAnythingElseShortGetsTheUsageMessage) {
  for (const char* word : {"--version", "-V"}) {
    auto version = test::run_tool(VELMARRO_BINARY, {word}, dir.path());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "velmarro 2.0\n");
    EXPECT_EQ(version.err, "");
  }
  for (const char* word : {"--help", "-h"}) {
    auto help = test::run_tool(VELMARRO_BINARY, {word}, dir.path());
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part : {"usage: velmarro NODE GAME_DIR [--seed N]", "velmarro --replay FILE",
                             "--version", "--seed N", "--socket FD", "--telnet", "--utf8", "--vt",
                             "--console PATH", "--record FILE", "--metrics DIR"}) {
      EXPECT_NE(help.out.find(part), std::string::npos) << part << " in\n" << help.out;
    }
  }

  // The first element spells out its type because the list's element type is deduced from it; a
  // bare {"1"} gives nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"1"}}) {
    auto usage = test::run_tool(VELMARRO_BINARY, args, dir.path());
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    // Too few parameters are a refused command line.
    EXPECT_EQ(usage.code, command_line_refused);
    EXPECT_NE(usage.err.find("Proper usage for this file is :"), std::string::npos) << usage.err;
    EXPECT_NE(usage.err.find("VLM * C:\\GAME\\Directory"), std::string::npos) << usage.err;
    EXPECT_EQ(usage.out.find("velmarro 2.0"), std::string::npos);
  }
}

}  // namespace
}  // namespace vel
