/*
 * Feeds text to the number converter and lists of lines to the drop-file code, and checks the
 * values, faults and text that come out. Most drop-file tests take the fourteen sound lines of
 * full_drop(), spoil some of them and watch the effect. Two levels of strictness are held apart:
 * parse_drop_file fills a DropFileValues even from short or odd lines, while check_drop_file names
 * the first unfit line and describe turns that fault into a message. format_drop_file is given
 * values that have been through the parser.
 */
#include "door/drop_file.hpp"

#include <gtest/gtest.h>

#include "door/number.hpp"

namespace vel {
namespace {

// Blanks are skipped in front only, so "  12" is 12 while "12 " and "1 2" have no value. A sign
// needs a digit after it, and empty text gives no value rather than 0.
TEST(NumberConverter, AcceptsBlanksSignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"12", 12},
      {"  12", 12},
      {"-5", -5},
      {"+7", 7},
      {"12 ", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
}

// Digits past the 64-bit range still give a value, and a large one: wrapping round could yield a
// small number that passes a range test.
TEST(NumberConverter, HugeValuesNeverOverflowAndFailRangeTests) {
  auto v = parse_number("99999999999999999999999999999");
  ASSERT_TRUE(v.has_value());
  EXPECT_GT(*v, 4294967295LL);
  EXPECT_FALSE(parse_number_in("99999999999999999999999999999", 0, 255).has_value());
  EXPECT_FALSE(parse_number_in("-99999999999999999999999999999", 0, 255).has_value());
  EXPECT_EQ(parse_number_in("255", 0, 255), 255);
  EXPECT_FALSE(parse_number_in("256", 0, 255).has_value());
}

std::vector<std::string> full_drop() {
  return {"3",         "2", "RIP YES", "FAIRY NO", "30",     "spare", "Sir Bob",
          "Bob Smith", "1", "38400",   "77",       "FOSSIL", "host",  "CLEAN MODE ON"};
}

TEST(DropFile, ReadsEveryLineByItsRule) {
  DropFileValues v;
  ASSERT_EQ(parse_drop_file(full_drop(), v), DropFileProblem::none);
  EXPECT_EQ(v.record_number, 3);
  EXPECT_EQ(static_cast<int>(v.emulation), 3) << "any value other than 1 is stored as 3";
  EXPECT_TRUE(v.rip);
  EXPECT_FALSE(v.fairy);
  EXPECT_EQ(v.minutes_left, 30);
  EXPECT_EQ(v.spare_text, "spare");
  EXPECT_EQ(v.status_text_1, "Sir Bob");
  EXPECT_EQ(v.status_text_2, "Bob Smith");
  EXPECT_EQ(v.comm_port, 1);
  EXPECT_EQ(v.baud_rate, 38400);
  EXPECT_EQ(v.spare_number, 77);
  EXPECT_TRUE(v.fossil);
  EXPECT_EQ(v.host_status, "host");
  EXPECT_TRUE(v.clean_mode);
}

TEST(DropFile, NumberAndKeywordEdgeCases) {
  auto lines = full_drop();
  lines[0] = "  5";       // leading blanks are skipped
  lines[4] = "12 ";       // a number followed by a blank is not a number
  lines[9] = "fast";      // not a number reads as 0
  lines[11] = "fossil";   // keywords are case-sensitive
  lines[2] = "RIP YES ";  // and compared with the whole line
  lines[1] = "1";
  DropFileValues v;
  ASSERT_EQ(parse_drop_file(lines, v), DropFileProblem::none);
  EXPECT_EQ(v.record_number, 5);
  EXPECT_EQ(v.minutes_left, 0);
  EXPECT_EQ(v.baud_rate, 0);
  EXPECT_FALSE(v.fossil);
  EXPECT_FALSE(v.rip);
  EXPECT_EQ(static_cast<int>(v.emulation), 1);
}

// The two fields set beforehand show that the parser overwrites them: a line that is absent resets
// its field instead of leaving the old value.
TEST(DropFile, MissingLinesReadAsEmptyZeroAndFalse) {
  DropFileValues v;
  v.fossil = true;
  v.status_text_1 = "old";
  ASSERT_EQ(parse_drop_file({"7", "3"}, v), DropFileProblem::none);
  EXPECT_EQ(v.record_number, 7);
  EXPECT_EQ(v.minutes_left, 0);
  EXPECT_EQ(v.status_text_1, "");
  EXPECT_EQ(v.comm_port, 0);
  EXPECT_FALSE(v.fossil);
  EXPECT_FALSE(v.clean_mode);
}

TEST(DropFile, RecordNumberOutOfRangeIsABadDropFile) {
  for (const char* bad : {"65536", "-1", "99999999999999999999"}) {
    auto lines = full_drop();
    lines[0] = bad;
    DropFileValues v;
    EXPECT_EQ(parse_drop_file(lines, v), DropFileProblem::bad_record_number) << bad;
  }
}

TEST(DropFile, TheStartUpsCheckFindsTheFirstUnfitLine) {
  struct Case {
    const char* what;
    std::size_t line;  // changed (1..14), or 0
    const char* text;
    std::size_t keep;  // lines kept
    // How many records the player file holds. Record numbers start at 0, so of 4 records number 3
    // is the last and 4 is not held; without a count that test is left out and 900 passes.
    std::optional<std::uint64_t> records;
    DropFileProblem problem;
    std::size_t named;  // the line the fault names
  };
  const Case cases[] = {
      {"sound", 0, "", 14, 4, DropFileProblem::none, 0},
      {"the last record", 1, "3", 14, 4, DropFileProblem::none, 0},
      {"the player file not known", 1, "900", 14, std::nullopt, DropFileProblem::none, 0},
      {"line 12 any word", 12, "fossil", 14, 4, DropFileProblem::none, 0},
      {"cut to 5 lines", 0, "", 5, 4, DropFileProblem::missing_line, 6},
      {"cut to 13 lines", 0, "", 13, 4, DropFileProblem::missing_line, 14},
      {"empty", 0, "", 0, 4, DropFileProblem::missing_line, 1},
      {"line 1 abc", 1, "abc", 14, 4, DropFileProblem::bad_record_number, 1},
      {"line 1 -1", 1, "-1", 14, 4, DropFileProblem::bad_record_number, 1},
      {"line 1 past the player file", 1, "4", 14, 4, DropFileProblem::record_not_held, 1},
      {"no player at all", 1, "0", 14, 0, DropFileProblem::record_not_held, 1},
      {"line 9 is 9", 9, "9", 14, 4, DropFileProblem::bad_comm_port, 9},
      {"line 9 is -1", 9, "-1", 14, 4, DropFileProblem::bad_comm_port, 9},
      {"line 9 empty", 9, "", 14, 4, DropFileProblem::bad_comm_port, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = full_drop();
    if (c.line) lines[c.line - 1] = c.text;
    // keep is at most 14, so this cuts lines and never adds empty ones, which would be a different
    // fault from a missing line.
    lines.resize(c.keep);
    DropFileFault fault = check_drop_file(lines, c.records);
    EXPECT_EQ(fault.problem, c.problem);
    EXPECT_EQ(fault.line, c.named);
    if (c.problem == DropFileProblem::none) continue;
    // The sysop's line names the file, the line and what it holds.
    std::string said = describe(fault, "/srv/game/INFO.1", "/srv/game/PLAYER.DAT");
    EXPECT_NE(said.find("/srv/game/INFO.1"), std::string::npos) << said;
    EXPECT_NE(said.find("line " + std::to_string(c.named)), std::string::npos) << said;
    if (c.keep == 14) {
      EXPECT_NE(said.find(c.text), std::string::npos) << said;
    }
  }
}

TEST(DropFile, WrittenBackInNormalisedFormWithCrLf) {
  auto lines = full_drop();
  lines[3] = "FAIRY maybe";
  lines[11] = "fossil";
  lines[13] = "clean";
  DropFileValues v;
  parse_drop_file(lines, v);
  EXPECT_EQ(format_drop_file(v),
            "3\r\n3\r\nRIP YES\r\nFAIRY NO\r\n30\r\nspare\r\nSir Bob\r\nBob Smith\r\n1\r\n"
            "38400\r\n77\r\nINTERNAL\r\nhost\r\nCLEAN MODE OFF\r\n");
}

}  // namespace
}  // namespace vel
