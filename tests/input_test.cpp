// Key input, the watchdogs, the sysop's keys and the status line.
#include <gtest/gtest.h>

#include "support/door_access.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

using test::DropLines;

// Converts whole seconds to the unit of the fake clock, so 125 becomes 125000 ms.
constexpr Millis seconds(int s) {
  return Millis{s * 1000};
}

class InputTest : public test::SessionTest {
 protected:
  // Reads keys until the program ends; returns the exit code.
  int read_keys_until_end() {
    // The loop has no exit of its own: get_key throws when the program is to end, and h.run turns
    // that into the exit code.
    return h.run([&] {
      for (;;) h.door.get_key();
    });
  }
  std::string row25() const { return h.console.screen().row_text(25); }
  StatusLine& status_line() { return DoorAccess::status_line(h.door); }
  // Gives tests the live countdown, so they can set the time left directly instead of letting
  // minutes pass on the clock.
  CountdownTimer& time_limit() { return DoorAccess::watchdogs(h.door).timers().time_limit_timer; }
  // The status clock's turn, between texts.
  void status_clock() { status_line().tick_clock(h.clock); }
};

TEST_F(InputTest, KeysComeFromTheCallerAndTheSysop) {
  start();
  h.line.incoming("a");
  EXPECT_EQ(h.door.get_key(), 'a');
  EXPECT_TRUE(DoorAccess::key_from_caller(h.door));
  h.console.keys("b");
  EXPECT_EQ(h.door.get_key(), 'b');
  EXPECT_FALSE(DoorAccess::key_from_caller(h.door));
}

TEST_F(InputTest, InactivityEndsAfter180SecondsEvenWhileTheSysopTypes) {
  start();
  // Forty sysop keys, one every 10 seconds up to 400. If they rearmed the timer, the end would
  // come near 580 seconds instead of just after 180.
  for (int s = 10; s <= 400; s += 10) h.console.keys("k", seconds(s));
  Millis started = h.clock.now();
  EXPECT_EQ(read_keys_until_end(), 0);
  EXPECT_TRUE(noticed("Keyboard Timeout!"));
  Millis waited = h.clock.now() - started;
  EXPECT_GE(waited, seconds(180));
  EXPECT_LT(waited, seconds(183));
}

TEST_F(InputTest, EveryCallerCharacterRearmsTheInactivityTimer) {
  start();
  h.line.incoming("a", seconds(170));
  // This is 340 seconds after the start but only 170 after the first character, so it arrives in
  // time only if that one restarted the 180 seconds.
  h.line.incoming("b", seconds(340));
  EXPECT_EQ(h.door.get_key(), 'a');
  EXPECT_EQ(h.door.get_key(), 'b');
}

TEST_F(InputTest, CarrierLossSavesTheRecordOnceAndWritesTheDropFile) {
  DropLines drop;
  drop.minutes = 10;
  start(drop);
  auto before = player_file();
  // Anything the session end wrote after the emergency save would carry this change.
  h.exits.install("after", [&] { h.door.player().set(player_field::gold, 12345); });
  h.line.drop_carrier_at(seconds(125));
  EXPECT_EQ(read_keys_until_end(), 0);
  EXPECT_TRUE(noticed("Carrier Dropped, returning TO BBS."));
  auto after = player_file();
  // The saved file must match the old one byte for byte, except that bytes 155 and 170 are cleared
  // to 0.
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i], (i == 155 || i == 170) ? 0 : before[i]) << i;
  }
  EXPECT_FALSE(h.door.player_loaded());
  EXPECT_TRUE(DoorAccess::session_ended(h.door));
  // About 7 minutes 54 seconds were left when the line dropped.
  EXPECT_EQ(drop_file().substr(0, 14), "0\r\n3\r\nRIP NO\r\n");
  // Ten minutes less 125 seconds leaves about 475 seconds, and the drop file takes whole minutes:
  // 7.
  EXPECT_NE(drop_file().find("FAIRY NO\r\n7\r\n"), std::string::npos);
  EXPECT_EQ(h.clock.sleeps.back(), Millis{1000});
}

TEST_F(InputTest, F8WithTwoMinutesOrLessEndsOnTheTimeLimit) {
  DropLines drop;
  drop.minutes = 2;
  start(drop);
  // F8 takes off two minutes, all that this session had, so the limit has passed as soon as the
  // key is handled.
  h.console.fkey(8);
  EXPECT_EQ(read_keys_until_end(), 0);
  EXPECT_TRUE(noticed("(*** Time limit exceeded ***)"));
  EXPECT_LT(h.clock.now(), seconds(5)) << "the end comes at the next watchdog step";
}

TEST_F(InputTest, F7GivesTwoMinutesButTheDropFileKeepsTheSessionClock) {
  DropLines drop;
  drop.minutes = 10;
  start(drop);
  h.console.fkey(7);
  // A function key is not returned by get_key, so a plain key is sent to end the wait in which F7
  // is handled.
  h.line.incoming("x", seconds(1));
  EXPECT_EQ(h.door.get_key(), 'x');
  // 10 + 2 minutes are 720 seconds; 718 allows for the little time that has run.
  EXPECT_GE(time_limit().seconds_left(h.clock).count(), 11 * 60 + 58);
  h.door.end_session();
  // Counted from the original 10 minutes, 9 whole ones are left; the two added by F7 would have
  // made it 11.
  EXPECT_NE(drop_file().find("FAIRY NO\r\n9\r\n"), std::string::npos);
}

TEST_F(InputTest, F10KicksTheCallerOffInOrder) {
  start();
  h.console.fkey(10);
  EXPECT_EQ(read_keys_until_end(), 0);
  EXPECT_NE(h.line.sent.find("\r\nReturning TO BBS, please stAND-by....\r\n"), std::string::npos);
  EXPECT_TRUE(DoorAccess::session_ended(h.door));
  EXPECT_NE(std::find(h.line.calls.begin(), h.line.calls.end(), "close"), h.line.calls.end());
}

// All 5000 characters are waiting from the start, so the sysop's keys must be looked at between
// them and not only once the line is empty.
TEST_F(InputTest, AFloodingCallerCannotLockOutTheSysop) {
  start();
  h.line.incoming(std::string(5000, 'a'));
  h.console.fkey(10);
  int keys = 0;
  int code = h.run([&] {
    for (;;) {
      h.door.get_key();
      ++keys;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_LT(keys, 5);
}

TEST_F(InputTest, ClockShowsMinutesAndSecondsLeft) {
  start();
  struct Case {
    int seconds;
    const char* text;
  };
  // The values straddle the minute, where the minutes drop to 0 and the seconds must keep two
  // digits.
  for (const Case& c : {Case{61, "     1:01"}, Case{60, "     1:00"}, Case{59, "     0:59"}}) {
    // The clock text is recomputed only when its countdown has reached 0, so the loop below runs
    // it down and one more call draws the new time.
    time_limit().set(h.clock, Seconds{c.seconds});
    while (status_line().state().clock_countdown > 0) status_clock();
    status_clock();
    // Offset 69 in the string is screen column 70, since cells count from 1; the nine characters
    // are six for minutes, a colon and two for seconds.
    EXPECT_EQ(row25().substr(69, 9), c.text) << c.seconds;
    EXPECT_EQ(h.console.screen().cell(70, 25).attr, 0x5E);
  }
}

TEST_F(InputTest, ClockIsRecomputedOnlyEveryEleventhCall) {
  start();
  time_limit().set(h.clock, Seconds{61});
  while (status_line().state().clock_countdown > 0) status_clock();
  status_clock();
  // The new time must stay hidden for ten calls, with 1:01 still on show, and appear as 0:59 on
  // the eleventh.
  time_limit().set(h.clock, Seconds{59});
  for (int i = 0; i < 10; ++i) status_clock();
  EXPECT_EQ(row25().substr(69, 9), "     1:01");
  status_clock();
  EXPECT_EQ(row25().substr(69, 9), "     0:59");
}

TEST_F(InputTest, StatusLineShowsTheCallerAndF1SwapsIt) {
  start();
  h.line.incoming("x");
  h.door.get_key();
  const std::string first = "Sir Test Tester \x10VLM 2.0 \x10Node 1 38400";
  EXPECT_EQ(row25().substr(0, first.size()), first);
  EXPECT_EQ(h.console.screen().cell(1, 25).attr, 0x5F);
  // Column 1 lies in the caller's name and column 20 is the M of VLM, so the two checks cover two
  // differently coloured parts.
  EXPECT_EQ(h.console.screen().cell(20, 25).attr, 0x5B);
  DoorAccess::sysop_command(h.door, 1);
  // The literal is split after \x10 because a hex escape takes every hex digit that follows:
  // joined to F2, it would be read as one oversized character.
  const std::string help =
      "F1 Help \x10"
      "F2 Chat \x10"
      "F7 +2 \x10"
      "F8 -2 \x10"
      "F10 Kick Off\x10.ANS \x10"
      "Fossil ";
  EXPECT_EQ(row25().substr(0, help.size()), help);
  DoorAccess::sysop_command(h.door, 1);
  EXPECT_EQ(row25().substr(0, first.size()), first);
}

TEST_F(InputTest, LocalModeShowsLocalAndSkipsCarrierAndInactivity) {
  DropLines drop;
  drop.comm_port = 0;
  drop.fossil = false;
  start(drop);
  // Far beyond the 180 seconds a remote caller is allowed, yet the key is still delivered.
  h.console.keys("x", seconds(400));
  EXPECT_EQ(h.door.get_key(), 'x');
  EXPECT_NE(row25().find("Node 1 Local"), std::string::npos);
  h.door.end_session();
  EXPECT_TRUE(h.line.calls.empty()) << "no port operation in local mode";
  EXPECT_FALSE(drop_file().empty());
}

TEST_F(InputTest, TimeLimitAppliesInLocalModeToo) {
  DropLines drop;
  drop.comm_port = 0;
  drop.minutes = 1;
  start(drop);
  EXPECT_EQ(read_keys_until_end(), 0);
  EXPECT_TRUE(noticed("(*** Time limit exceeded ***)"));
}

TEST_F(InputTest, ReadLineEditsFiltersAndCaps) {
  start();
  // The backspace removes the 2 before the 3 is added, so 12 becomes 1 and then 13.
  h.line.incoming("12\b3\r");
  EXPECT_EQ(h.door.read_line(), "13");
  // The bytes 0x01 and 0xFF are each kept as a dot, while the tab stays as it is.
  h.line.incoming(std::string("a\x01\xff\tb\r"));
  EXPECT_EQ(h.door.read_line(), "a..\tb");
  // The 45 characters past 255 are dropped, and the carriage return after them still ends the
  // line.
  h.line.incoming(std::string(300, 'z') + "\r");
  EXPECT_EQ(h.door.read_line(), std::string(255, 'z'));
  h.line.sent.clear();
  h.line.incoming("\bq\b\r");
  EXPECT_EQ(h.door.read_line(), "");
  // The first backspace sends nothing; the second sends back, space, back to wipe the q from the
  // caller's screen.
  EXPECT_EQ(h.line.sent, "q\b \b\r\n") << "a backspace on an empty text shows nothing";
}

TEST_F(InputTest, LineErrorIsReportedLocallyAndTheCharacterStillDelivered) {
  start();
  h.line.line_error_on_next();
  h.line.incoming("a");
  EXPECT_EQ(h.door.get_key(), 'a');
  EXPECT_TRUE(noticed("LineError"));
}

// The line threw away what followed the error; the sequence it cut is not finished by whatever
// comes next.
TEST_F(InputTest, ALineErrorDropsAHalfReadSequence) {
  start();
  // The error falls on the third byte, after ESC and [ have been taken as the start of an arrow
  // key.
  h.line.line_error_on_next(2);
  h.line.incoming("\x1b[Ax");
  h.line.incoming("z", seconds(1));
  EXPECT_EQ(h.door.get_key(), 'A') << "the byte with the error read afresh, not as the arrow's end";
  EXPECT_TRUE(noticed("LineError"));
  EXPECT_EQ(h.door.get_key(), 'z') << "what followed the error was purged";
}

TEST_F(InputTest, ANulFromTheCallerDoesNotHoldBackTheNextKey) {
  start();
  // The explicit length is needed: without it the string would stop at the NUL and the x would
  // never be sent.
  h.line.incoming(std::string("\r\0x", 3));
  EXPECT_EQ(h.door.get_key(), '\r');
  Millis before = h.clock.now();
  EXPECT_EQ(h.door.get_key(), 'x');
  EXPECT_EQ(h.clock.now(), before) << "no idle wait while bytes are waiting";
}

TEST_F(InputTest, OtherExtendedKeysAreIgnored) {
  start();
  // The zero marks an extended key and the next byte is its code. Taken separately, 0x48 would
  // come out as the letter H.
  h.console.keys(std::string("\0\x48", 2));  // cursor up
  h.console.fkey(3);
  // Sent a second later, so both ignored keys are handled first and must not end the wait.
  h.line.incoming("z", seconds(1));
  EXPECT_EQ(h.door.get_key(), 'z');
}

}  // namespace
}  // namespace vel
