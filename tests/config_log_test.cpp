// VELCFG.DAT, the activity log VELMAR.LOG and the host's news file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "shell/config.hpp"
#include "shell/log_news.hpp"
#include "shell/module.hpp"
#include "shell/records.hpp"
#include "support/bare_door.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_random.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

// A record laid out by the field table, the configuration program's 79 bytes filled with 0xEE.
std::string config_bytes(const std::string& host_dir, std::uint8_t logging, std::uint16_t gate,
                         std::uint8_t difficulty) {
  // The record starts as zeros, so a short host_dir leaves zeros behind its text. Byte 79 holds
  // the length and the text starts at 80, which gives it room for 80 characters before the logging
  // byte at 160.
  std::string r(164, '\0');
  for (int i = 0; i < 79; ++i) r[i] = '\xEE';
  r[79] = static_cast<char>(host_dir.size());
  r.replace(80, host_dir.size(), host_dir);
  r[160] = static_cast<char>(logging);
  // Low byte first: a gate of 0x1234 puts 0x34 at 161 and 0x12 at 162.
  r[161] = static_cast<char>(gate & 0xFF);
  r[162] = static_cast<char>(gate >> 8);
  r[163] = static_cast<char>(difficulty);
  return r;
}

// The names are sorted because a directory iterator promises no order; the tests compare the whole
// list, so a leftover lock file shows up as an extra name.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Single-digit month, day, hour and minute, so the log texts must show the padding: 03-05-97
    // 09:05.
    clock.local = {1997, 3, 5, 9, 5};
    fs::create_directory(host());
  }
  fs::path host() const { return dir.path() / "game"; }
  void logging(std::uint8_t on) {
    // Works on a copy of the current record and hands it back, so the other fields keep what an
    // earlier helper set.
    ConfigRecord config = m.config();
    config.set_logging_on(on);
    m.use_config(config);
  }
  void host_dir(const fs::path& path) {
    ConfigRecord config = m.config();
    config.set_host_dir(path.string());
    m.use_config(config);
  }

  // Order matters here: members are built from top to bottom, and bare needs clock, while m needs
  // bare and random.
  test::TempDir dir;
  FakeClock clock;
  test::BareDoor bare{clock};
  ScriptedRandom random;
  Module m{bare.door, random};
};

// --- the records ---

TEST(ConfigRecord, FieldsSitAtTheirOffsets) {
  ConfigRecord c;
  c.set_host_dir("C:\\GAME");
  c.set_logging_on(1);
  c.set_gate_cost(0x1234);
  c.set_difficulty(3);
  std::string expected = config_bytes("C:\\GAME", 1, 0x1234, 3);
  // The comparison starts at 79 because config_bytes fills the bytes before it with 0xEE, while no
  // setter here touches them in the new record.
  for (std::size_t i = 79; i < 164; ++i)
    EXPECT_EQ(c.bytes[i], static_cast<std::uint8_t>(expected[i])) << i;
  for (std::size_t i = 0; i < 79; ++i) EXPECT_EQ(c.bytes[i], 0) << i;
  // Ninety characters are cut to the field's 80, and the length byte says 80, not 90.
  c.set_host_dir(std::string(90, 'D'));
  EXPECT_EQ(c.bytes[79], 80);
  EXPECT_EQ(c.host_dir(), std::string(80, 'D'));
  EXPECT_EQ(c.logging_on(), 1);  // the text never runs into the next field
}

TEST(VisitorRecord, FieldsSitAtTheirOffsets) {
  VisitorRecord v;
  // A filler other than zero shows which bytes the setters write and which they leave alone.
  v.bytes.fill(0xCC);
  v.set_name("Zed");
  v.set_last_date("03-05-97");
  // Stored as two bytes, low first: -2 becomes 0xFE 0xFF at 516 and 517, and 518 keeps its filler.
  v.set_record_index(-2);
  v.set_trouble_count(-1);
  v.set(VisitorRecord::jar_taken, 1);
  EXPECT_EQ(v.bytes[0], 3);
  EXPECT_EQ(v.bytes[3], 'd');
  EXPECT_EQ(v.bytes[4], 0xCC);  // after the text: kept
  EXPECT_EQ(v.bytes[256], 8);
  EXPECT_EQ(v.bytes[257], '0');
  EXPECT_EQ(v.bytes[516], 0xFE);
  EXPECT_EQ(v.bytes[517], 0xFF);
  EXPECT_EQ(v.bytes[520], 0xFF);
  EXPECT_EQ(v.bytes[523], 1);
  EXPECT_EQ(v.bytes[518], 0xCC);
  v.bytes[0] = 255;  // a name of 255 characters fills its field
  EXPECT_EQ(v.name().size(), 255u);
  EXPECT_EQ(v.last_date(), "03-05-97");
}

// --- load_config ---

TEST_F(ConfigLogTest, RecordIsReadAsFoundFromAFileOfOneRecordOrLonger) {
  // Nothing extra, part of a second record, and a whole second record: in each case only the first
  // 164 bytes count.
  for (std::size_t extra : {0, 36, 164}) {
    // Logging 2 and difficulty 9 must come back unchanged; loading does not force values into a
    // range.
    std::string bytes = config_bytes("C:\\GAME", 2, 75, 9);
    test::write_file("VELCFG.DAT", bytes + std::string(extra, 'z'));
    // A new module each round, so config_loaded cannot be left true by the round before.
    Module fresh{bare.door, random};
    load_config(fresh);
    EXPECT_TRUE(fresh.config_loaded());
    EXPECT_EQ(std::string(fresh.config().bytes.begin(), fresh.config().bytes.end()), bytes)
        << extra;
    EXPECT_EQ(fresh.config().host_dir(), "C:\\GAME");
    EXPECT_EQ(fresh.config().logging_on(), 2);
    EXPECT_EQ(fresh.config().gate_cost(), 75);
    EXPECT_EQ(fresh.config().difficulty(), 9);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"VELCFG.DAT", "game"}));
  }
}

TEST_F(ConfigLogTest, HostDirIsReadWholeOrAsItsCapacity) {
  std::string full(80, 'H');
  test::write_file("VELCFG.DAT", config_bytes(full, 1, 0, 2));
  load_config(m);
  EXPECT_EQ(m.config().host_dir(), full);
  // 80 characters of directory plus the 11 of the separator and file name make 91, so the joined
  // path is not cut to the field's capacity.
  EXPECT_EQ((m.config().host_dir() + "\\LOGNOW.TXT").size(), 91u);

  std::string bytes = config_bytes(full, 1, 0, 2);
  // A length byte of 200 claims more than the field holds; host_dir stops at 80 and does not take
  // in the fields behind it.
  bytes[79] = static_cast<char>(200);
  test::write_file("VELCFG.DAT", bytes);
  load_config(m);
  EXPECT_EQ(m.config().host_dir(), full);
}

TEST_F(ConfigLogTest, TruncatedFileIsAReadErrorStopThatReleasesTheLock) {
  // Only 100 of the 164 bytes are there. The stop must leave the module without a configuration
  // and still remove the lock, VELCFG.DAX.
  test::write_file("VELCFG.DAT", config_bytes("C:\\GAME", 1, 0, 2).substr(0, 100));
  try {
    load_config(m);
    FAIL() << "no stop";
  } catch (const IoErrorStop& e) {
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.place, "read VELCFG.DAT");
  }
  EXPECT_FALSE(m.config_loaded());
  EXPECT_FALSE(fs::exists("VELCFG.DAX"));
}

TEST_F(ConfigLogTest, StaleConfigLockDelaysByNinePolls) {
  test::write_file("VELCFG.DAT", config_bytes("C:\\GAME", 1, 0, 2));
  test::write_file("VELCFG.DAX", "");
  load_config(m);
  EXPECT_TRUE(m.config_loaded());
  // Nine waits of 50 ms, 450 ms in all; then the load goes ahead despite the lock and removes it.
  EXPECT_EQ(clock.idle_waits, std::vector<Millis>(9, Millis{50}));
  EXPECT_FALSE(fs::exists("VELCFG.DAX"));
}

// --- the activity log ---

// A clock at the stroke of midnight: every reading of the local time is a minute later.
class MidnightClock final : public Clock {
 public:
  Millis now() const override { return Millis{0}; }
  void sleep(Millis) override {}
  void wait_readable(std::span<const int>, Millis) override {}
  LocalDateTime local_time() const override {
    // Only the first reading gives 23:59. Separate readings for date and time would mix the two
    // days, such as 12-31-99 with 00:00.
    return readings++ == 0 ? LocalDateTime{1999, 12, 31, 23, 59} : LocalDateTime{2000, 1, 1, 0, 0};
  }
  mutable int readings = 0;
};

TEST(LogLine, DateAndTimeOfOneLineBelongTogether) {
  test::TempDir dir;
  MidnightClock clock;
  test::BareDoor bare{clock};
  ScriptedRandom random;
  Module m{bare.door, random};
  ConfigRecord config;
  config.set_logging_on(1);
  m.use_config(config);
  log_activity(m, "Zed went into the Velmarro.");
  // Header and entry both show the first reading, so one call that creates the log takes the time
  // once for both lines.
  EXPECT_EQ(test::read_file("VELMAR.LOG"),
            "*** Velmarro logfile created at 23:59 on 12-31-99. ***\r\n"
            "12-31-99 23:59 Zed went into the Velmarro.\r\n");
}

TEST_F(ConfigLogTest, LoggingOffWritesNothing) {
  logging(0);
  log_activity(m, "Zed went into the Velmarro.");
  log_separator(m);
  EXPECT_EQ(files_in("."), std::vector<std::string>{"game"});
}

TEST_F(ConfigLogTest, FirstEntryCreatesTheLogWithItsHeader) {
  logging(1);
  log_activity(m, "Zed went into the Velmarro.");
  EXPECT_EQ(test::read_file("VELMAR.LOG"),
            "*** Velmarro logfile created at 09:05 on 03-05-97. ***\r\n"
            "03-05-97 09:05 Zed went into the Velmarro.\r\n");
  // The later entry gets the new time, while the header keeps the time of creation; 2001 is
  // written as 01.
  clock.local = {2001, 1, 9, 23, 59};
  log_activity(m, "Zed exited IGM.");
  log_separator(m);
  EXPECT_EQ(test::read_file("VELMAR.LOG"),
            "*** Velmarro logfile created at 09:05 on 03-05-97. ***\r\n"
            "03-05-97 09:05 Zed went into the Velmarro.\r\n"
            "01-09-01 23:59 Zed exited IGM.\r\n"
            "***\r\n");
  EXPECT_EQ(files_in("."), (std::vector<std::string>{"VELMAR.LOG", "game"}));
}

TEST_F(ConfigLogTest, ExistingLogGetsNoSecondHeader) {
  // A logging value of 2 also switches the log on, not just 1.
  logging(2);
  test::write_file("VELMAR.LOG", "kept\r\n");
  log_activity(m, "Zed entered the Blue Tent.");
  EXPECT_EQ(test::read_file("VELMAR.LOG"), "kept\r\n03-05-97 09:05 Zed entered the Blue Tent.\r\n");
  EXPECT_FALSE(fs::exists("VELMAR.LOX"));
}

TEST_F(ConfigLogTest, LogEntryWaitsForTheLogsLock) {
  logging(1);
  test::write_file("VELMAR.LOX", "");
  log_activity(m, "Zed went into the Velmarro.");
  // As with the configuration, the lock is waited for nine times, then the entry is written and
  // the lock is gone.
  EXPECT_EQ(clock.idle_waits.size(), 9u);
  EXPECT_EQ(files_in("."), (std::vector<std::string>{"VELMAR.LOG", "game"}));
}

// --- the host's news ---

const std::string rule = "`.                                `2-`0=`2-`0=`2-`0=`2-";

TEST_F(ConfigLogTest, NewsEntryAppendsItsLinesAndTheClosingRule) {
  // Guards the literal itself, as a blank lost from its long run would be hard to see.
  ASSERT_EQ(rule.size(), 55u);
  host_dir(host());
  test::write_file(host() / "LOGNOW.TXT", "earlier news\r\n");
  append_news(m, {"  `0Zed beat up a mime at the `$Velmarro!", "  `2The mime cried."});
  EXPECT_EQ(test::read_file(host() / "LOGNOW.TXT"),
            "earlier news\r\n"
            "  `0Zed beat up a mime at the `$Velmarro!\r\n"
            "  `2The mime cried.\r\n" +
                rule + "\r\n");
  // The host's directory is left without a lock file, and nothing is written to the module's own
  // directory.
  EXPECT_EQ(files_in(host()), std::vector<std::string>{"LOGNOW.TXT"});
  EXPECT_EQ(files_in("."), std::vector<std::string>{"game"});
}

TEST_F(ConfigLogTest, MissingNewsFileIsNeverCreated) {
  host_dir(host());
  // With no news file the entry is dropped without an error.
  append_news(m, {"  `0Zed got lucky."});
  EXPECT_TRUE(files_in(host()).empty());
  EXPECT_EQ(files_in("."), std::vector<std::string>{"game"});
}

TEST_F(ConfigLogTest, NewsFileSpelledInLowerCaseIsAppendedTo) {
  host_dir(host());
  // The file is found whatever the case of its name and keeps its spelling; no second LOGNOW.TXT
  // appears beside it.
  test::write_file(host() / "lognow.txt", "");
  append_news(m, {"  `0Zed got lucky."});
  EXPECT_EQ(test::read_file(host() / "lognow.txt"), "  `0Zed got lucky.\r\n" + rule + "\r\n");
  EXPECT_EQ(files_in(host()), std::vector<std::string>{"lognow.txt"});
}

}  // namespace
}  // namespace vel
