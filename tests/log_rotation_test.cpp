// velcfg rotate-log: the activity log renamed to a numbered old log under its lock, the old logs
// moved up and the oldest removed, and the next node starting a new log with its header.
#include "shell/log_rotation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/random.hpp"
#include "shell/log_news.hpp"
#include "shell/module.hpp"
#include "support/bare_door.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_random.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Every file of the directory with its content.
std::map<std::string, std::string> files_here() {
  // A sorted map lets a test compare the whole directory in one check, so a lock left behind or a
  // stray file fails it just as wrong content does.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(".")) {
    files[e.path().filename().string()] = test::read_file(e.path());
  }
  return files;
}

// A waiter that must not be asked to wait: no other holder is there.
LockWaiter no_wait() {
  // Both callbacks record a failure without throwing, so the rotation still runs to its end and
  // the later checks of the test are reported too.
  return {[](Millis) { ADD_FAILURE() << "waited for a free lock"; },
          [](std::string_view text) { ADD_FAILURE() << text; }};
}

// One row of the rotation table: the directory given as name to content, the limit, and the
// directory expected afterwards. The content follows a log through its renames, since the name
// alone cannot tell which log it was.
struct RotationCase {
  const char* what;
  std::map<std::string, std::string> before;
  int keep;
  std::map<std::string, std::string> after;
  // Names as they were before the move, highest number first. With keep 2, VELMAR.LOG.2 holding
  // "c" is listed here, although a VELMAR.LOG.2 exists afterwards: that one holds "b", moved up
  // from number 1.
  std::vector<std::string> removed;
};

// Old log n becomes n + 1 and survives only while n + 1 is within keep. With keep 4, logs 9 and 5
// are removed, log 2 becomes 3, and the current log becomes 1; the missing numbers are not closed
// up.
TEST(LogRotation, RenamesTheLogMovesTheOldOnesUpAndKeepsAsMany) {
  // In the last row the odd names must not be taken for old logs: a suffix counts only as a plain
  // number from 1, so "0", "02", an empty suffix and "1.gz" are neither moved nor removed. Reading
  // "02" as 2 would rename a file that is not part of the series.
  const RotationCase cases[] = {
      {"the first rotation", {{"VELMAR.LOG", "a"}}, 7, {{"VELMAR.LOG.1", "a"}}, {}},
      {"old logs move up one",
       {{"VELMAR.LOG", "a"}, {"VELMAR.LOG.1", "b"}, {"VELMAR.LOG.2", "c"}},
       7,
       {{"VELMAR.LOG.1", "a"}, {"VELMAR.LOG.2", "b"}, {"VELMAR.LOG.3", "c"}},
       {}},
      {"the oldest goes when keep is reached",
       {{"VELMAR.LOG", "a"}, {"VELMAR.LOG.1", "b"}, {"VELMAR.LOG.2", "c"}},
       2,
       {{"VELMAR.LOG.1", "a"}, {"VELMAR.LOG.2", "b"}},
       {"VELMAR.LOG.2"}},
      {"keep 1 holds only the log just rotated",
       {{"VELMAR.LOG", "a"}, {"VELMAR.LOG.1", "b"}},
       1,
       {{"VELMAR.LOG.1", "a"}},
       {"VELMAR.LOG.1"}},
      {"a smaller keep than before removes every log past it, gaps stay gaps",
       {{"VELMAR.LOG", "a"}, {"VELMAR.LOG.2", "c"}, {"VELMAR.LOG.5", "e"}, {"VELMAR.LOG.9", "f"}},
       4,
       {{"VELMAR.LOG.1", "a"}, {"VELMAR.LOG.3", "c"}},
       {"VELMAR.LOG.9", "VELMAR.LOG.5"}},
      {"other files stay as they are",
       {{"VELMAR.LOG", "a"},
        {"VELMAR.DAT", "v"},
        {"VELMAR.LOG.old", "x"},
        {"VELMAR.LOG.1.gz", "y"},
        {"VELMAR.LOG.0", "z"},
        {"VELMAR.LOG.02", "w"},
        {"VELMAR.LOG.", "u"}},
       3,
       {{"VELMAR.LOG.1", "a"},
        {"VELMAR.DAT", "v"},
        {"VELMAR.LOG.old", "x"},
        {"VELMAR.LOG.1.gz", "y"},
        {"VELMAR.LOG.0", "z"},
        {"VELMAR.LOG.02", "w"},
        {"VELMAR.LOG.", "u"}},
       {}},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row keeps one row's files out of the next. It has to exist before
    // the writes, because the log names are relative and files_here lists the current directory.
    test::TempDir dir;
    for (const auto& [name, content] : c.before) test::write_file(name, content);
    LogRotation rotation = rotate_log(no_wait(), c.keep);
    EXPECT_TRUE(rotation.rotated);
    EXPECT_EQ(rotation.error, "");
    EXPECT_EQ(rotation.removed, c.removed);
    // The exact comparison also shows that VELMAR.LOX is gone after a successful rotation.
    EXPECT_EQ(files_here(), c.after);
  }
}

// Keep 1 makes this strict: a rotation that cleared the old logs before looking for the current
// one would remove VELMAR.LOG.1 here and leave no log at all.
TEST(LogRotation, WithoutALogNothingChanges) {
  test::TempDir dir;
  test::write_file("VELMAR.LOG.1", "b");
  LogRotation rotation = rotate_log(no_wait(), 1);
  EXPECT_FALSE(rotation.rotated);
  EXPECT_TRUE(rotation.removed.empty());
  EXPECT_EQ(files_here(), (std::map<std::string, std::string>{{"VELMAR.LOG.1", "b"}}));
}

// A node holds the log's lock and appends its line; the rotation waits for it, so the line is in
// the rotated log, and the lock is gone afterwards.
TEST(LogRotation, WaitsForTheNodeThatHoldsTheLogsLock) {
  test::TempDir dir;
  test::write_file("VELMAR.LOG", "header\r\n");
  // The presence of this file is enough to make the rotation wait; no process stands behind it.
  test::write_file("VELMAR.LOX", "");
  int waits = 0;
  LockWaiter waiter{[&](Millis) {
                      // The holder is played from inside the wait callback, so no real time passes
                      // and no thread is needed. The line is written before the lock is removed,
                      // the order a real holder keeps; the other way round, the rotation could
                      // rename the log before the line is in it.
                      if (++waits == 3) {
                        test::write_file("VELMAR.LOG", "header\r\nthe holder's line\r\n");
                        fs::remove("VELMAR.LOX");
                      }
                    },
                    [](std::string_view text) { ADD_FAILURE() << text; }};
  LogRotation rotation = rotate_log(waiter, 7);
  EXPECT_TRUE(rotation.rotated);
  // Exactly three: the rotation tries the lock again after each wait and goes on as soon as it is
  // free.
  EXPECT_EQ(waits, 3);
  // The holder's line is in the old log only if the rename comes after the lock is taken. The
  // missing VELMAR.LOX shows that the rotation released its own lock as well.
  EXPECT_EQ(
      files_here(),
      (std::map<std::string, std::string>{{"VELMAR.LOG.1", "header\r\nthe holder's line\r\n"}}));
}

// An old log that cannot be removed (a directory with files in it, which root cannot remove
// either): the log stays where it is, and the lock is released.
TEST(LogRotation, AFailureIsReportedAndReleasesTheLock) {
  test::TempDir dir;
  test::write_file("VELMAR.LOG", "a");
  // With keep 1 this entry has to go before the log can take its name. Its removal fails, so the
  // error comes while VELMAR.LOG is still untouched.
  test::write_file("VELMAR.LOG.1/in-the-way", "");
  std::ostringstream out, err;
  // Code 1 is a rotation that failed at its work; a refused option gives 2, as the command's
  // option test shows.
  EXPECT_EQ(rotate_log_command({"--keep", "1"}, no_wait(), out, err), 1);
  EXPECT_NE(err.str().find("cannot remove VELMAR.LOG.1: "), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("the log was not rotated"), std::string::npos) << err.str();
  EXPECT_EQ(test::read_file("VELMAR.LOG"), "a");
  EXPECT_FALSE(fs::exists("VELMAR.LOX"));
}

// One Module logs before and after the rotation, so it must notice that the log is gone at the
// time of writing. A file kept open, or a remembered "header written", would put the second entry
// in the old log or leave the new one without a header.
TEST(LogRotation, TheNextNodeStartsANewLogWithItsHeader) {
  test::TempDir dir;
  FakeClock clock;
  // Year, month, day, hour, minute. The log puts the month first and pads to two digits, so this
  // comes out as 03-05-97 09:05. The clock stands still, which is why both headers carry the same
  // time.
  clock.local = {1997, 3, 5, 9, 5};
  test::BareDoor bare{clock};
  ScriptedRandom random;
  Module m{bare.door, random};
  ConfigRecord config;
  config.set_logging_on(1);
  m.use_config(config);
  log_activity(m, "Zed went into the Velmarro.");
  // Fatal on failure, because everything below reads the two files this rotation makes.
  ASSERT_TRUE(rotate_log(no_wait(), 7).rotated);
  log_activity(m, "Zed exited IGM.");
  log_separator(m);
  EXPECT_EQ(test::read_file("VELMAR.LOG.1"),
            "*** Velmarro logfile created at 09:05 on 03-05-97. ***\r\n"
            "03-05-97 09:05 Zed went into the Velmarro.\r\n");
  EXPECT_EQ(test::read_file("VELMAR.LOG"),
            "*** Velmarro logfile created at 09:05 on 03-05-97. ***\r\n"
            "03-05-97 09:05 Zed exited IGM.\r\n"
            "***\r\n");
}

TEST(LogRotationCommand, KeepIsANumberOfOldLogsFromOne) {
  // One command line with its exit code: 0 for a rotation done, 2 for options refused.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;  // a part of the message, or "" for none
  };
  // The rows take the range at its edges: 999 passes, 0 and 1000 are refused. The value may follow
  // --keep as its own argument or after an equals sign, and no option at all is valid.
  const Case cases[] = {
      {{}, 0, ""},
      {{"--keep", "3"}, 0, ""},
      {{"--keep=999"}, 0, ""},
      {{"--keep", "0"}, 2, "--keep is the number of old logs kept, 1 to 999, not \"0\""},
      {{"--keep", "1000"}, 2, "1 to 999"},
      {{"--keep", "two"}, 2, "not \"two\""},
      {{"--keep"}, 2, "--keep needs the number of old logs to keep"},
      {{"--all"}, 2, "rotate-log takes only --keep N, not --all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    test::TempDir dir;
    test::write_file("VELMAR.LOG", "a");
    std::ostringstream out, err;
    EXPECT_EQ(rotate_log_command(c.args, no_wait(), out, err), c.code);
    // Searching for "" succeeds in any text, so for the good rows this line proves nothing; the
    // empty error output is checked separately below.
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    // Checked in both directions: options are judged before any file is touched, so a refusal
    // leaves the log under its own name.
    EXPECT_EQ(fs::exists("VELMAR.LOG.1"), c.code == 0) << "a refused option rotates nothing";
    if (c.code == 0) {
      EXPECT_EQ(err.str(), "");
      EXPECT_NE(out.str().find("VELMAR.LOG is now VELMAR.LOG.1"), std::string::npos) << out.str();
    }
  }
}

TEST(LogRotationCommand, SaysWhatItRemovedAndWhenThereWasNoLog) {
  test::TempDir dir;
  std::ostringstream out, err;
  EXPECT_EQ(rotate_log_command({}, no_wait(), out, err), 0);
  EXPECT_EQ(out.str(), "no VELMAR.LOG here: nothing to rotate\n");
  test::write_file("VELMAR.LOG", "a");
  test::write_file("VELMAR.LOG.1", "b");
  // Only out is emptied between the two calls. err keeps what both wrote, so the last check covers
  // the first call too.
  out.str("");
  EXPECT_EQ(rotate_log_command({"--keep", "1"}, no_wait(), out, err), 0);
  EXPECT_NE(out.str().find("removed VELMAR.LOG.1\n"), std::string::npos) << out.str();
  // The name just reported as removed is in use again: "b" was deleted and "a" moved into its
  // place.
  EXPECT_EQ(test::read_file("VELMAR.LOG.1"), "a");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace vel
