// velcfg where a sysop's set-up is not what it should be: a deleted working directory, words it
// does not take, a directory it may not write, names typed in another form than the file's. Each
// is one clear line and an exit status, never an abort, and the files stay as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/records.hpp"
#include "support/door_user.hpp"
#include "support/node_files.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int line_count(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Three visitors: one with a plain name, one whose name holds code page 437's e acute (82h), one
// from an earlier day.
class VelcfgEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(velcfg)) << velcfg << " is not built";
    test::write_node_files(module, game);
    std::string bytes;
    for (const auto& [name, date] : {std::pair<std::string, std::string>{"Sir Aldric", "12-24-26"},
                                     {"Bea \x82", "12-24-26"},
                                     {"Old", "01-01-90"}}) {
      VisitorRecord r;
      r.set_name(name);
      r.set_last_date(date);
      r.set(VisitorRecord::in_town, 0);
      bytes.append(r.bytes.begin(), r.bytes.end());
    }
    test::write_file(module / "VELMAR.DAT", bytes);
  }

  test::ToolRun run(const Words& args, const std::function<void()>& in_child = nullptr) {
    return test::run_tool(velcfg, args, module, in_child);
  }
  std::string files() const {
    return test::read_file(module / "VELCFG.DAT") + test::read_file(module / "VELMAR.DAT");
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(module), fs::directory_iterator()));
  }
  // The in_town byte of visitor record n.
  int in_town(std::size_t n) const {
    return static_cast<std::uint8_t>(
        test::read_file(module / "VELMAR.DAT")[n * VisitorRecord::size + VisitorRecord::in_town]);
  }

  fs::path velcfg = test::built_tool("velcfg");
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
};

TEST_F(VelcfgEdgesTest, InADeletedDirectoryEveryCommandSaysSoInOneLine) {
  fs::path gone = dir.path() / "gone";
  for (const Words& args :
       {Words{"show"}, Words{"visitors"}, Words{"visitors", "--json"}, Words{"let-in", "Al"},
        Words{"reset", "Al"}, Words{"--logging", "1"}, Words{"doctor", "1"}}) {
    SCOPED_TRACE(args[0]);
    fs::create_directories(gone);
    auto result = test::run_tool(velcfg, args, gone, [&] { ::rmdir(gone.c_str()); });
    EXPECT_TRUE(result.code == 1 || result.code == 2) << result.code << "\n" << result.err;
    EXPECT_EQ(result.err.rfind("velcfg: ", 0), 0u) << result.err;
    EXPECT_EQ(line_count(result.err), 1) << result.err;
    EXPECT_FALSE(fs::exists(gone));
  }
}

TEST_F(VelcfgEdgesTest, ExtraWordsAreRefusedInOneLineNamingThemAndAUsageLine) {
  std::string before = files();
  struct Case {
    Words args;
    std::string named;
  };
  for (const Case& c : {Case{{"show", "extra"}, "extra"}, Case{{"--help", "extra"}, "--help"},
                        Case{{"--version", "2"}, "--version"}, Case{{"visitors", "--all"}, "--all"},
                        Case{{"visitors", "--today", "now"}, "now"}, Case{{"let-in"}, "let-in"},
                        Case{{"--gate-cost", "5", "x"}, "x"}}) {
    SCOPED_TRACE(c.args[0]);
    auto refused = run(c.args);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(line_count(refused.err), 2) << refused.err;
    std::string first = refused.err.substr(0, refused.err.find('\n'));
    EXPECT_TRUE(has(first, c.named)) << refused.err;
    EXPECT_TRUE(has(refused.err, "\nusage: velcfg ")) << refused.err;
  }
  EXPECT_EQ(files(), before);
}

TEST_F(VelcfgEdgesTest, ANameOfSeveralWordsGetsTheHintToQuoteIt) {
  std::string before = files();
  for (const char* command : {"let-in", "reset"}) {
    auto refused = run({command, "Sir", "Aldric"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(line_count(refused.err), 2) << refused.err;
    EXPECT_TRUE(has(refused.err, std::string("\nusage: velcfg ") + command + " NAME\n"))
        << refused.err;
    EXPECT_TRUE(has(refused.err, std::string("velcfg ") + command + " \"Sir Aldric\""))
        << refused.err;
  }
  EXPECT_EQ(files(), before);
  auto quoted = run({"let-in", "Sir Aldric"});
  EXPECT_EQ(quoted.code, 0) << quoted.err;
  EXPECT_EQ(in_town(0), 1);
}

TEST_F(VelcfgEdgesTest, ANameIsTakenAsTheListingShowsItAndAsUtf8) {
  // A terminal that reads no UTF-8 lists the name so, a UTF-8 one with the letter itself; the
  // sysop may copy either with or without its quotes, or type the letter.
  auto listed = run({"visitors"}, [] { ::setenv("LC_ALL", "C", 1); });
  ASSERT_TRUE(has(listed.out, "\"Bea \\x82\"")) << listed.out;
  listed = run({"visitors"}, [] { ::setenv("LC_ALL", "C.UTF-8", 1); });
  ASSERT_TRUE(has(listed.out, "\"Bea \xC3\xA9\"")) << listed.out;
  for (const std::string& typed : {std::string("\"Bea \\x82\""), std::string("Bea \\x82"),
                                   std::string("Bea \xC3\xA9"), std::string("\"Bea \xC3\xA9\"")}) {
    SCOPED_TRACE(typed);
    SetUp();
    auto let = run({"let-in", typed});
    EXPECT_EQ(let.code, 0) << let.err;
    EXPECT_EQ(in_town(1), 1);
    EXPECT_EQ(in_town(0), 0);
  }
  // A character code page 437 lacks can name no record.
  SetUp();
  std::string before = files();
  auto euro = run({"let-in", "Bea \xE2\x82\xAC"});
  EXPECT_EQ(euro.code, 2);
  EXPECT_TRUE(has(euro.err, "U+20AC")) << euro.err;
  EXPECT_EQ(files(), before);
}

TEST_F(VelcfgEdgesTest, JsonDatesAreIso8601AndTheFileKeepsItsOwnForm) {
  std::string before = files();
  auto listed = run({"visitors", "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "\"last_date\":\"2026-12-24\"")) << listed.out;
  EXPECT_TRUE(has(listed.out, "\"last_date\":\"1990-01-01\"")) << listed.out;
  EXPECT_FALSE(has(listed.out, "12-24-26")) << listed.out;
  // The plain listing shows the file's own form.
  EXPECT_TRUE(has(run({"visitors"}).out, "\"01-01-90\""));
  EXPECT_EQ(files(), before);
}

// A module directory the door's user may not write: the path and the reason, the warning first,
// and the record and the directory as they were.
TEST_F(VelcfgEdgesTest, AReadOnlyDirectoryNamesThePathAndTheReason) {
  test::DoorUser user(dir.path());
  fs::permissions(module, fs::perms(0555));
  std::string before = files();
  std::size_t count = entries();

  auto written = run({"--gate-cost", "75"}, user.in_child());
  EXPECT_EQ(written.code, 1);
  EXPECT_TRUE(has(written.err, module.string())) << written.err;
  EXPECT_TRUE(has(written.err, "Permission denied")) << written.err;
  std::size_t warning = written.err.find("75");
  std::size_t failure = written.err.find("cannot create");
  EXPECT_NE(warning, std::string::npos) << written.err;
  EXPECT_LT(warning, failure) << "the gate-cost warning comes before the write";

  fs::permissions(module / "VELMAR.DAT", fs::perms(0444));
  auto let = run({"let-in", "Old"}, user.in_child());
  EXPECT_EQ(let.code, 1);
  EXPECT_TRUE(has(let.err, "VELMAR.DAT in " + module.string())) << let.err;
  EXPECT_TRUE(has(let.err, "access denied")) << let.err;
  EXPECT_EQ(line_count(let.err), 1) << let.err;

  EXPECT_EQ(files(), before);
  EXPECT_EQ(entries(), count);
  fs::permissions(module, fs::perms(0755));
}

}  // namespace
}  // namespace vel
