// The demo's sandbox tool: the host game it makes is one the module accepts, and the report after
// a visit names what changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "door/drop_file.hpp"
#include "door/player_record.hpp"
#include "platform/files.hpp"
#include "shell/records.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
namespace pf = player_field;

// Runs the built velsandbox tool on a temporary directory and judges it by exit codes, printed
// output and the files it leaves. SetUp runs init before each test, so each one starts from a
// newly made host game and module directory. The readers players() and drop() go back to disk at
// each call and show what the last command wrote, so a test that compares states must keep its own
// earlier copy.
class VelsandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test works on a half-made
    // directory.
    ASSERT_TRUE(fs::exists(tool)) << tool << " is not built";
    auto made = run({"init", dir.path().string()});
    ASSERT_EQ(made.code, 0) << made.err;
  }

  test::ToolRun run(const std::vector<std::string>& args) {
    return test::run_tool(tool, args, dir.path());
  }
  std::vector<PlayerRecord> players() const {
    auto bytes = test::read_bytes(game / "PLAYER.DAT");
    // The division drops an incomplete record at the end of the file. The init test therefore
    // checks the remainder of the file size separately.
    std::vector<PlayerRecord> out(bytes.size() / PlayerRecord::size);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * PlayerRecord::size),
                  PlayerRecord::size, out[i].bytes.begin());
    }
    return out;
  }
  DropFileValues drop() const {
    DropFileValues d;
    // EXPECT is used because the ASSERT macros only work in functions that return void. After a
    // parse failure the caller still gets d as the parser left it.
    EXPECT_EQ(parse_drop_file(read_text_lines((game / "INFO.1").string(), 255, 8192), d),
              DropFileProblem::none);
    return d;
  }

  fs::path tool = test::built_tool("velsandbox");
  // dir must stay above game and module, since members are initialised in declaration order and
  // both paths are built from it.
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path module = dir.path() / "module";
};

TEST_F(VelsandboxTest, InitMakesAHostGameAndAConfiguredModuleDirectory) {
  EXPECT_EQ(fs::file_size(game / "PLAYER.DAT") % PlayerRecord::size, 0u);
  auto all = players();
  ASSERT_GE(all.size(), 3u);
  std::set<int> classes, levels;
  for (const auto& p : all) {
    EXPECT_NE(p.name(), "");
    classes.insert(p.get(pf::class_id));
    levels.insert(p.get(pf::level));
  }
  // Comparing whole sets demands that each of the three classes occurs and that no other value
  // does.
  EXPECT_EQ(classes, (std::set<int>{1, 2, 3}));
  EXPECT_GE(levels.size(), 3u);

  DropFileValues d = drop();
  EXPECT_EQ(d.record_number, 0);
  EXPECT_EQ(d.comm_port, 0) << "a local visit";
  EXPECT_GT(d.minutes_left, 0);
  EXPECT_EQ(d.status_text_1, all[0].name());

  EXPECT_GT(fs::file_size(game / "LOGNOW.TXT"), 0u) << "the news file exists already";

  auto config = test::read_bytes(module / "VELCFG.DAT");
  ASSERT_EQ(config.size(), 164u);
  // Byte 79 holds the length and the text starts at 80, so a length of 4 takes bytes 80 to 83. The
  // size check above keeps the fixed indexes up to 163 in range.
  std::string host(config.begin() + 80, config.begin() + 80 + config[79]);
  EXPECT_TRUE(fs::equivalent(module / host, game)) << host;
  EXPECT_EQ(config[160], 1);
  EXPECT_EQ(config[161], 100);
  EXPECT_EQ(config[162], 0);
  EXPECT_EQ(config[163], 2);
}

TEST_F(VelsandboxTest, DropPicksThePlayerAndRefusesOneThatIsNotThere) {
  auto all = players();
  ASSERT_EQ(run({"drop", dir.path().string(), "2"}).code, 0);
  EXPECT_EQ(drop().record_number, 2);
  EXPECT_EQ(drop().status_text_1, all[2].name());
  // Record numbers count from 0, so the number of players is the first one past the end. The
  // refusal must leave the earlier drop file in place.
  EXPECT_NE(run({"drop", dir.path().string(), std::to_string(all.size())}).code, 0);
  EXPECT_EQ(drop().record_number, 2);
}

TEST_F(VelsandboxTest, DiffNamesTheChangedFieldsAndTheNewLines) {
  ASSERT_EQ(run({"drop", dir.path().string(), "1"}).code, 0);
  auto snap = run({"snapshot", dir.path().string()});
  ASSERT_EQ(snap.code, 0) << snap.err;
  // The snapshot arrives on standard output. It is stored beside the game and module directories,
  // not in them.
  test::write_file(dir.path() / "before", snap.out);

  // What a visit does: gold paid at the gate, a news entry and log lines appended.
  auto all = players();
  std::int32_t gold = all[1].get(pf::gold);
  all[1].set(pf::gold, gold - 100);
  std::string bytes;
  for (const auto& p : all) bytes.append(p.bytes.begin(), p.bytes.end());
  test::write_file(game / "PLAYER.DAT", bytes);
  std::string news = test::read_file(game / "LOGNOW.TXT");
  // The added line carries colour codes inside the sentence, while the report is searched for it
  // without them, so diff has to strip the codes.
  test::write_file(game / "LOGNOW.TXT", news + "  `0Somebody `2shaved a lady.\r\n");
  test::write_file(module / "VELMAR.LOG", "12-22-26 10:00 Somebody went into the Velmarro.\r\n");

  auto report = run({"diff", dir.path().string(), (dir.path() / "before").string()});
  ASSERT_EQ(report.code, 0) << report.err;
  EXPECT_NE(report.out.find("gold"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find(std::to_string(gold)), std::string::npos) << report.out;
  EXPECT_NE(report.out.find(std::to_string(gold - 100)), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find("gems"), std::string::npos) << "unchanged fields are not listed";
  EXPECT_NE(report.out.find("Somebody shaved a lady."), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find("news of the realm"), std::string::npos) << "old lines are not new";
  EXPECT_NE(report.out.find("Somebody went into the Velmarro."), std::string::npos);
}

TEST_F(VelsandboxTest, SetChangesThePlayersFieldsAndDifficultyTheModules) {
  auto before = players();
  auto set = run({"set", dir.path().string(), "1", "class=3", "gold=5000", "hit_points=7",
                  "skill_thief=-3", "sex=5"});
  ASSERT_EQ(set.code, 0) << set.err;
  auto after = players();
  EXPECT_EQ(after[1].get(pf::class_id), 3);
  EXPECT_EQ(after[1].get(pf::gold), 5000);
  EXPECT_EQ(after[1].get(pf::max_hit_points), 7);
  EXPECT_EQ(after[1].get(pf::skill_thief), -3);
  EXPECT_EQ(after[1].get(pf::sex), 5);
  EXPECT_EQ(after[0].bytes, before[0].bytes) << "another player changed";
  // No drop command ran here: init left record 0 in the drop file, and set moved it to 1.
  EXPECT_EQ(drop().record_number, 1) << "the visit is the changed player's";
  EXPECT_NE(drop().status_text_2.find("Thief"), std::string::npos) << drop().status_text_2;

  // A wrong field or value changes nothing, even beside a right one.
  for (std::string wrong : {"klass=1", "gold", "sex=256", "gems=40000", "level=x"}) {
    auto refused = run({"set", dir.path().string(), "1", "gems=9", wrong});
    EXPECT_EQ(refused.code, 2) << wrong;
    EXPECT_EQ(players()[1].bytes, after[1].bytes) << wrong;
  }

  ASSERT_EQ(run({"difficulty", dir.path().string(), "3"}).code, 0);
  EXPECT_EQ(test::read_bytes(module / "VELCFG.DAT")[163], 3);
  EXPECT_EQ(run({"difficulty", dir.path().string(), "4"}).code, 2);
  EXPECT_EQ(test::read_bytes(module / "VELCFG.DAT")[163], 3);
}

}  // namespace
}  // namespace vel
