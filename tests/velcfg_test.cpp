// The configuration program, run as the sysop runs it in the module's directory: every field
// lands at its offset in VELCFG.DAT, the bytes it does not own stay, and a value the record
// cannot hold is refused before anything is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test starts the built velcfg as a separate process in a fresh temporary module directory,
// then checks its exit code, its output and the raw bytes of VELCFG.DAT. Tests of edits and
// refusals first write a filled record there, so that a stray write shows as a changed byte. The
// expected bytes are put together by hand at fixed offsets: a length byte at 79, the host
// directory's text from 80, logging at 160, the gate cost in 161 and 162, difficulty at 163. Two
// derived fixtures run the same body over tables of accepted and of refused arguments.
class VelcfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so an unbuilt tool is reported once
    // and plainly.
    ASSERT_TRUE(fs::exists(velcfg)) << velcfg << " is not built";
    fs::create_directories(module);
    fs::create_directories(game);
  }

  test::ToolRun run(const std::vector<std::string>& args) {
    return test::run_tool(velcfg, args, module);
  }
  Bytes config() const { return test::read_bytes(module / "VELCFG.DAT"); }

  // A record another configuration program wrote: no byte is zero, so a byte velcfg zeroes or
  // moves shows; six bytes follow the record.
  Bytes foreign_record() const {
    Bytes b(164 + 6);
    // Setting the lowest bit makes every value odd, and it survives the cut to one byte: i = 7
    // gives 270, then 271, stored as 15.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 37 + 11) | 1);
    // The pattern alone would put 119 here, more than the 80 characters the field can hold.
    b[79] = 5;  // host_dir "/game" within its field
    std::string host = "/game";
    std::copy(host.begin(), host.end(), b.begin() + 80);
    return b;
  }
  void write_config(const Bytes& b) {
    test::write_file(module / "VELCFG.DAT", std::string(b.begin(), b.end()));
  }

  fs::path velcfg = test::built_tool("velcfg");
  // Must stay declared before module and game, whose initializers call dir.path(); members are
  // initialized in declaration order.
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
};

TEST_F(VelcfgTest, NewRecordHoldsEveryFieldAtItsOffsetAndShowReadsThemBack) {
  auto made = run(
      {"--host-dir", game.string(), "--logging", "1", "--gate-cost", "258", "--difficulty", "3"});
  ASSERT_EQ(made.code, 0) << made.err;

  // Bytes between the end of the path and offset 160 are expected to be zero in a new record.
  Bytes want(164, 0);
  std::string host = game.string();
  want[79] = static_cast<std::uint8_t>(host.size());
  std::copy(host.begin(), host.end(), want.begin() + 80);
  want[160] = 1;
  want[161] = 0x02;  // 258, little-endian
  want[162] = 0x01;
  want[163] = 3;
  EXPECT_EQ(config(), want);

  auto shown = run({"show"});
  EXPECT_EQ(shown.code, 0);
  for (const std::string& value : {host, std::string("258"), std::string("Hard")}) {
    EXPECT_NE(shown.out.find(value), std::string::npos) << value << "\n" << shown.out;
  }
}

// One accepted command line and the bytes it must leave from the given offset on.
struct Edit {
  std::vector<std::string> args;
  std::size_t offset;
  Bytes bytes;
};

// GoogleTest finds this by its name and argument type and prints the words instead of the struct's
// raw bytes. Comparing addresses, not text, drops the space before the first word only, even if a
// later word equals it.
void PrintTo(const Edit& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << (&arg == &c.args.front() ? "" : " ") << arg;
}

class VelcfgEditTest : public VelcfgTest, public ::testing::WithParamInterface<Edit> {};

TEST_P(VelcfgEditTest, ChangesOnlyTheFieldItIsGiven) {
  Bytes before = foreign_record();
  write_config(before);
  auto edited = run(GetParam().args);
  ASSERT_EQ(edited.code, 0) << edited.err;
  // The whole file is compared, so the six bytes after the record must survive too.
  Bytes want = before;
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(),
            want.begin() + static_cast<std::ptrdiff_t>(GetParam().offset));
  EXPECT_EQ(config(), want);
}

INSTANTIATE_TEST_SUITE_P(
    EachField, VelcfgEditTest,
    ::testing::Values(
        // A shorter text leaves the rest of the old one in the field: it has no meaning there.
        Edit{{"--host-dir", "ab"}, 79, {2, 'a', 'b'}},
        Edit{{"--host-dir", std::string(80, 'h')},
             79,
             [] {
               // The largest host directory: the length at 79 and 80 characters at 80 to 159,
               // ending just before the logging byte.
               Bytes b(81, 'h');
               b[0] = 80;
               return b;
             }()},
        Edit{{"--logging", "0"}, 160, {0}}, Edit{{"--logging=1"}, 160, {1}},
        Edit{{"--gate-cost", "65535"}, 161, {0xFF, 0xFF}}, Edit{{"--gate-cost", "0"}, 161, {0, 0}},
        Edit{{"--difficulty", "1"}, 163, {1}}, Edit{{"--difficulty", "2"}, 163, {2}}));

class VelcfgRefusalTest : public VelcfgTest,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

// Runs the same arguments twice, since creating a file and replacing one can fail in different
// ways.
TEST_P(VelcfgRefusalTest, WritesNothing) {
  auto into_empty = run(GetParam());
  EXPECT_EQ(into_empty.code, 2);
  EXPECT_NE(into_empty.err, "");
  EXPECT_TRUE(fs::is_empty(module)) << "no VELCFG.DAT and no temporary file";

  Bytes before = foreign_record();
  write_config(before);
  auto over_existing = run(GetParam());
  EXPECT_EQ(over_existing.code, 2);
  EXPECT_EQ(config(), before);
  // VELCFG.DAT is the one entry allowed, so a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(module), fs::directory_iterator()), 1);
}

// Numbers sit just outside their ranges, such as 65536 for a two-byte cost. The first case pairs a
// bad value with a good one, so a partial write would show.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, VelcfgRefusalTest,
    ::testing::Values(
        std::vector<std::string>{"--host-dir", std::string(81, 'h'), "--logging", "0"},
        std::vector<std::string>{"--difficulty", "0"},
        std::vector<std::string>{"--difficulty", "4"},
        std::vector<std::string>{"--gate-cost", "65536"},
        std::vector<std::string>{"--gate-cost", "-1"}, std::vector<std::string>{"--logging", "2"},
        // One rule for every number: digits only.
        std::vector<std::string>{"--gate-cost", "+5"},
        std::vector<std::string>{"--gate-cost", " 5"},
        std::vector<std::string>{"--difficulty", "+2"}, std::vector<std::string>{"--logging", "-0"},
        std::vector<std::string>{"--logging"}, std::vector<std::string>{"--colour", "1"},
        // No options and no terminal to ask on.
        std::vector<std::string>{}));

TEST_F(VelcfgTest, HostDirectoryOf81CharactersIsRefusedWithTheLimit) {
  auto refused = run({"--host-dir", std::string(81, 'h')});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("81"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("80"), std::string::npos) << refused.err;
}

TEST_F(VelcfgTest, WarnsAboutWhatTheModuleWouldMissButWrites) {
  struct Case {
    std::vector<std::string> host_files;
    std::string gate_cost;
    std::vector<std::string> warnings;  // words each warning holds; none expected when empty
  };
  const Case cases[] = {
      {{"PLAYER.DAT", "LOGNOW.TXT"}, "100", {}},
      // The host's files may be spelled in lower case on Linux.
      {{"player.dat", "lognow.txt"}, "500", {}},
      {{"LOGNOW.TXT"}, "0", {"PLAYER.DAT"}},
      {{"PLAYER.DAT"}, "1", {"LOGNOW.TXT"}},
      {{"PLAYER.DAT", "LOGNOW.TXT"}, "75", {"75"}},
  };
  for (const auto& c : cases) {
    // Starts each case without the host files of the one before; VELCFG.DAT stays and is edited
    // again.
    fs::remove_all(game);
    fs::create_directories(game);
    for (const auto& f : c.host_files) test::write_file(game / f, "x");
    auto written = run({"--host-dir", game.string(), "--gate-cost", c.gate_cost});
    SCOPED_TRACE(c.gate_cost);
    EXPECT_EQ(written.code, 0);
    // Compares the low byte only: 500 is 0x01F4, so 0xF4 is expected.
    EXPECT_EQ(config()[161], static_cast<std::uint8_t>(std::stoi(c.gate_cost)));
    if (c.warnings.empty()) {
      EXPECT_EQ(written.err, "");
    }
    for (const auto& w : c.warnings)
      EXPECT_NE(written.err.find(w), std::string::npos) << written.err;
  }
}

TEST_F(VelcfgTest, VersionAndHelpAnswerAndWriteNothing) {
  auto version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "velcfg 2.0\n");
  EXPECT_EQ(version.err, "");
  auto help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: velcfg show\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_FALSE(fs::exists(module / "VELCFG.DAT"));
}

}  // namespace
}  // namespace vel
