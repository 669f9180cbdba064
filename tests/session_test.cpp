// Start-up parameters, the drop file round trip, the player record on file, and the session end.
#include <gtest/gtest.h>

#include "support/door_access.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

using test::DropLines;
using test::read_file;

class SessionStart : public test::SessionTest {};

TEST_F(SessionStart, TooFewParametersShowTheUsageAndWriteNothing) {
  h.door.set_program("VLM", "");
  int code = h.run([&] { h.door.start_session({"1"}); });
  EXPECT_EQ(code, command_line_refused);
  std::string screen = screen_text();
  // The screen text has 80 columns and a line end for each row, so four rows are the first 324
  // characters. A text longer than 80 would make the subtraction wrap around.
  auto row = [](const std::string& text) {
    return text + std::string(80 - text.size(), ' ') + "\n";
  };
  EXPECT_EQ(screen.substr(0, std::size_t{4} * 81),
            row("**** One or more of the required param strings are missing!!!! ****") +
                row("Make sure the following lines are in your 3RDPARTY.DAT file.") +
                row("Proper usage for this file is :") + row("VLM * C:\\GAME\\Directory"));
  ASSERT_FALSE(h.clock.sleeps.empty());
  EXPECT_EQ(h.clock.sleeps.back(), Millis{1500});
  EXPECT_TRUE(std::filesystem::is_empty(h.game_dir()));
  EXPECT_FALSE(h.exits.installed(runtime_exit_name));
  // Before the line is known the sysop also gets it on standard error.
  EXPECT_FALSE(h.console.notices.empty());
}

TEST_F(SessionStart, MissingDropFileShowsItsMessageAndTouchesNothing) {
  h.door.set_program("VLM", "");
  // No drop file has been written at this point, so the start fails before the line is touched or
  // the game directory changes.
  int code = h.run([&] { h.door.start_session(h.args()); });
  EXPECT_EQ(code, static_cast<int>(StartFailure::no_drop_file));
  EXPECT_TRUE(noticed("The INFO.* file was ** NOT ** found!!!"));
  EXPECT_EQ(h.clock.sleeps.back(), Millis{1500});
  EXPECT_TRUE(std::filesystem::is_empty(h.game_dir())) << "the drop file is not written back";
  EXPECT_TRUE(h.line.calls.empty());
}

TEST_F(SessionStart, NodeThatIsNotANumberEndsAtOnceWithoutMessage) {
  // The node becomes the end of the drop file's name, as in INFO.3, so "../1" must be refused
  // before a path is built from it. "1a" shows that a leading digit is not enough.
  for (const char* node : {"x", "1a", "256", "-1", "../1"}) {
    // A harness of its own for each case, so a notice or pause from one cannot hide in the next.
    test::DoorHarness fresh;
    int code = fresh.run([&] { fresh.door.start_session({node, fresh.game_arg()}); });
    EXPECT_EQ(code, static_cast<int>(StartFailure::node)) << node;
    EXPECT_TRUE(fresh.console.notices.empty()) << node;
    EXPECT_TRUE(fresh.clock.sleeps.empty()) << node;
  }
}

TEST_F(SessionStart, GameDirectoryGetsItsBackslash) {
  struct Case {
    const char* dir;
    const char* player_file;
  };
  // A backslash is added when it is missing and not doubled when it is there. A bare drive stays
  // as it is, because "C:PLAYER.DAT" and "C:\PLAYER.DAT" name different places.
  for (const Case& c : {Case{"C:\\GAME", "C:\\GAME\\PLAYER.DAT"},
                        Case{"C:\\GAME\\", "C:\\GAME\\PLAYER.DAT"}, Case{"C:", "C:PLAYER.DAT"}}) {
    test::DoorHarness fresh;
    // The exit code is left alone: no drop file was written for these directories, and the paths
    // are checked as far as the start got.
    fresh.run([&] { fresh.door.start_session({"3", c.dir}); });
    EXPECT_EQ(fresh.door.session().player_file_path, c.player_file);
    EXPECT_EQ(
        fresh.door.session().drop_file_path.substr(fresh.door.session().drop_file_path.size() - 6),
        "INFO.3");
  }
}

TEST_F(SessionStart, NodeZeroReadsInfoZeroAndShowsNodeOne) {
  h.write_drop(DropLines{}, "0");
  h.write_players({test::sample_player("Zed")});
  h.door.start_session(h.args("0"));
  // The node shown and the file read part ways here: the session counts as node 1 while its drop
  // file stays INFO.0.
  EXPECT_EQ(h.door.session().node_number, 1);
  // Gives get_key a character to return with.
  h.line.incoming("x");
  h.door.get_key();
  EXPECT_NE(h.console.screen().row_text(25).find("Node 1 38400"), std::string::npos);
  EXPECT_EQ(h.door.session().drop_file_path.substr(h.door.session().drop_file_path.size() - 6),
            "INFO.0");
}

TEST_F(SessionStart, MinutesAreCappedAtOneDay) {
  DropLines drop;
  // Cut to 1440 minutes, which is 86400 seconds. The half second already gone leaves 86399 whole
  // seconds on both timers.
  drop.minutes = 2000;
  start(drop);
  // The credits box took half a second of it.
  EXPECT_EQ(DoorAccess::watchdogs(h.door).timers().time_limit_timer.seconds_left(h.clock).count(),
            1440 * 60 - 1);
  EXPECT_EQ(DoorAccess::watchdogs(h.door).timers().session_clock.seconds_left(h.clock).count(),
            1440 * 60 - 1);
}

TEST_F(SessionStart, CommPortOutsideRangeEndsWithoutTouchingThePort) {
  DropLines drop;
  // The port number is refused while the drop file is being judged, before any driver call, and
  // the file keeps its bytes.
  drop.comm_port = 9;
  h.write_drop(drop);
  int code = h.run([&] { h.door.start_session(h.args()); });
  EXPECT_EQ(code, static_cast<int>(StartFailure::bad_drop_file));
  EXPECT_TRUE(h.line.calls.empty());
  EXPECT_FALSE(noticed("The INFO.* file was ** NOT ** found!!!")) << "no message, as before";
  EXPECT_EQ(drop_file(), test::drop_file_text(drop)) << "not written back";
}

TEST_F(SessionStart, OpensTheLineKeepingDtrUpAndShowsTheCreditsBox) {
  start();
  ASSERT_EQ(h.factory.made.size(), 1u);
  EXPECT_EQ(h.factory.made[0], DriverKind::stdio);
  EXPECT_EQ(h.door.session().comm_type, "Fossil");
  EXPECT_EQ(h.line.opened_index, 0);
  EXPECT_FALSE(h.line.drop_dtr);
  // A corner, 33 horizontal strokes and a corner make the 35 characters that the loop below
  // measures on each row.
  const std::string top = "\xDA" + std::string(33, '\xC4') + "\xBF";
  const std::string bottom = "\xC0" + std::string(33, '\xC4') + "\xD9";
  EXPECT_NE(h.line.sent.find("\x1b[1;22f" + top + "\r\n"), std::string::npos);
  EXPECT_NE(h.line.sent.find("\x1b[2;22f\xB3         Compiled using          \xB3\r\n"),
            std::string::npos);
  EXPECT_NE(h.line.sent.find("\x1b[6;22f" + bottom + "\r\n"), std::string::npos);
  EXPECT_NE(h.line.sent.find("\x1b[0;30;41m"), std::string::npos);
  EXPECT_NE(h.line.sent.find("\x1b[1;37;40m"), std::string::npos);
  // Every line of the box is 35 characters between the place it starts and its line end.
  for (int row = 1; row <= 6; ++row) {
    std::string tag = "\x1b[" + std::to_string(row) + ";22f";
    auto at = h.line.sent.find(tag);
    ASSERT_NE(at, std::string::npos) << row;
    auto end = h.line.sent.find("\r\n", at);
    // Counts the bytes between the cursor sequence and the line end, so a colour sequence inside a
    // row would make the count too large.
    EXPECT_EQ(end - at - tag.size(), 35u) << row;
  }
  EXPECT_EQ(h.console.screen().cell(22, 1).ch, 0xDA);
}

TEST_F(SessionStart, UartDriverForAnyOtherLineTwelve) {
  DropLines drop;
  drop.fossil = false;
  drop.comm_port = 3;
  start(drop);
  EXPECT_EQ(h.factory.made[0], DriverKind::serial_device);
  EXPECT_EQ(h.door.session().comm_type, "UART");
  // The drop file counts ports from 1 and the line index starts at 0, so port 3 opens index 2.
  EXPECT_EQ(h.line.opened_index, 2);
}

TEST_F(SessionStart, SerialCallerOnTheProcesssOwnTerminalIsNotTheSysopsConsole) {
  DropLines drop;
  drop.fossil = false;
  for (bool same : {false, true}) {
    test::DoorHarness fresh;
    fresh.write_drop(drop);
    // When the process's terminal is the caller's own line, the console is attached in stdio mode
    // even though the caller comes in over a serial device.
    fresh.console.terminal_is_callers = same;
    fresh.door.start_session(fresh.args());
    ASSERT_FALSE(fresh.console.attached.empty());
    EXPECT_EQ(fresh.console.attached.back(),
              same ? ConsoleMode::stdio : ConsoleMode::serial_device);
  }
}

TEST_F(SessionStart, FailedPortOpenEndsWithTheAsyncMessage) {
  h.write_drop(DropLines{});
  h.line.fail_open();
  int code = h.run([&] { h.door.start_session(h.args()); });
  EXPECT_EQ(code, static_cast<int>(StartFailure::line));
  EXPECT_TRUE(noticed("Async Structure was NOT initialized properly!"));
  EXPECT_EQ(drop_file(), test::drop_file_text(DropLines{}))
      << "a line never set up hands nothing back";
}

TEST_F(SessionStart, LineThatWouldHangUpOnCloseEndsWithTheAsyncMessage) {
  h.write_drop(DropLines{});
  // A line that cannot be kept up over the close counts as a failed line, with the same code and
  // message as a failed open.
  h.line.fail_keep_dtr();
  int code = h.run([&] { h.door.start_session(h.args()); });
  EXPECT_EQ(code, static_cast<int>(StartFailure::line));
  EXPECT_TRUE(noticed("Async Structure was NOT initialized properly!"));
  EXPECT_TRUE(h.line.sent.empty()) << "nothing shown to a caller the close would hang up";
}

TEST_F(SessionStart, DropFileIsWrittenBackNormalisedWithMinutesLeft) {
  DropLines drop;
  drop.emulation = "2";
  // The box's half second and the five minutes below leave 24 minutes and 59.5 seconds of the 30,
  // and whole minutes are written, so the file ends up with 24.
  drop.minutes = 30;
  h.write_drop(drop);
  // Keywords that match neither word and an LF-only file.
  std::string text = test::drop_file_text(drop);
  std::string lf;
  for (char c : text) {
    if (c != '\r') lf += c;
  }
  auto at = lf.find("RIP NO");
  // The words are matched with their case, so "rip yes" is not a yes and comes back as RIP NO.
  // Emulation 2 is written back as 3, and the bare line feeds become CR LF.
  lf.replace(at, 6, "rip yes");
  test::write_file(h.game_dir() / "INFO.1", lf);
  h.write_players({test::sample_player("Zed")});
  int code = h.run([&] {
    h.door.start_session(h.args());
    h.door.load_player();
    h.clock.advance(Millis{5 * 60 * 1000});
    h.door.end_session();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(drop_file(),
            "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n24\r\nspare\r\nSir Test\r\nTester\r\n1\r\n38400\r\n"
            "0\r\nFOSSIL\r\nhost status\r\nCLEAN MODE OFF\r\n");
}

TEST_F(SessionStart, PlayerRecordComesBackByteForByteInPlace) {
  std::vector<PlayerRecord> players = {test::sample_player("Al"), test::sample_player("Zed")};
  DropLines drop;
  // Records count from 0, so 1 is the second player, "Zed", and saving has to write at that place
  // and leave "Al" as it was.
  drop.record_number = 1;
  h.write_drop(drop);
  h.write_players(players);
  auto before = player_file();
  int code = h.run([&] {
    h.door.start_session(h.args());
    h.door.load_player();
    EXPECT_EQ(h.door.player().name(), "Zed");
    h.door.end_session();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(player_file(), before);
}

TEST_F(SessionStart, ARecordPastThePlayerFileIsABadDropFileAndNothingIsWritten) {
  DropLines drop;
  // With one player on file the valid record is 0, so 1 is the first number past the end.
  drop.record_number = 1;
  h.write_drop(drop);
  h.write_players({test::sample_player("Al")});
  auto before = player_file();
  int code = h.run([&] {
    h.door.start_session(h.args());
    h.door.load_player();
  });
  EXPECT_EQ(code, static_cast<int>(StartFailure::bad_drop_file));
  // The refusal is an ordinary end of the session and leaves no error noted.
  EXPECT_FALSE(h.exits.first_error().has_value());
  EXPECT_TRUE(h.line.calls.empty()) << "refused before the line";
  EXPECT_EQ(player_file(), before);
  EXPECT_EQ(drop_file(), test::drop_file_text(drop));
}

TEST_F(SessionStart, APlayerFileCutInARecordIsAnIoErrorStopAndNothingIsWritten) {
  // Record 1 of a file that holds one and a half: the record is not there.
  h.write_drop(DropLines{.record_number = 1});
  h.write_players({test::sample_player("Al"), test::sample_player("Zed")});
  std::filesystem::resize_file(h.game_dir() / "PLAYER.DAT", PlayerRecord::size * 3 / 2);
  auto before = player_file();
  int code = h.run([&] {
    h.door.start_session(h.args());
    h.door.load_player();
  });
  // Half a record counts as no record, so the session ends with the same code as for a number past
  // the end of the file.
  EXPECT_EQ(code, static_cast<int>(StartFailure::bad_drop_file));
  EXPECT_EQ(player_file(), before);
}

TEST_F(SessionStart, EmergencySaveBeforeLoadChangesOnlyTheTwoBytes) {
  h.write_drop(DropLines{});
  h.write_players({test::sample_player("Zed")});
  auto before = player_file();
  h.door.start_session(h.args());
  // The player has not been loaded yet, so there is no record in memory worth saving. Writing a
  // whole one would replace the caller's data, which is why bytes 155 and 170 are set to 0 in the
  // file and the others stay.
  DoorAccess::emergency_save(h.door);
  auto after = player_file();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i == 155 || i == 170) {
      EXPECT_EQ(after[i], 0) << i;
    } else {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
}

TEST_F(SessionStart, DropFileWithOverlongAndStrayLinesIsReadByTheRules) {
  std::string text = std::string(400, '7') + "\r\n\x01\x02\xff\r\nRIP YES";
  test::write_file(h.game_dir() / "INFO.1", text);
  h.write_players({test::sample_player("Zed")});
  // 255 sevens is out of range for a record number: a bad drop file, not a crash.
  int code = h.run([&] { h.door.start_session(h.args()); });
  EXPECT_EQ(code, static_cast<int>(StartFailure::bad_drop_file));
  // Unlike the start with comm port 9, which ends with the same code in silence, this one shows
  // the missing-file message.
  EXPECT_TRUE(noticed("The INFO.* file was ** NOT ** found!!!"));
  test::DoorHarness again;
  // The same kinds of bad line in places where they do no harm: an unreadable emulation becomes 3,
  // 300 characters of spare text are cut to 255, empty lines are accepted, and comm port 0 means
  // local mode.
  test::write_file(again.game_dir() / "INFO.1",
                   "0\r\n\x01\x02\xff\r\nRIP YES\r\nFAIRY NO\r\n10\r\n" + std::string(300, 'x') +
                       "\r\n\r\n\r\n0\r\n\r\n\r\n\r\n\r\nCLEAN MODE OFF");
  int code2 = again.run([&] { again.door.start_session(again.args()); });
  EXPECT_EQ(code2, 0);
  EXPECT_TRUE(again.door.session().drop.rip);
  EXPECT_EQ(static_cast<int>(again.door.session().drop.emulation), 3);
  EXPECT_EQ(again.door.session().drop.spare_text, std::string(255, 'x'));
  EXPECT_TRUE(again.door.session().local_mode);
}

}  // namespace
}  // namespace vel
