// Recordings of whole visits and their replays: what the file holds (read back by Debian's
// asciinema), a replay of every booth giving the same bytes and the same records, and a recording
// edited by hand giving its first difference where the edit is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record/cast_format.hpp"
#include "record/replay.hpp"
#include "support/process.hpp"
#include "support/recorded_visit.hpp"
#include "support/side_by_side.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::asciinema_cat;
using test::read_file;
using test::RecordedVisit;
using test::run_tool;
using test::write_file;

const char* every_booth = "GFPAQPCDQBSLMXQQ";

std::unique_ptr<PortDriver> plain_line(std::unique_ptr<PortDriver> line, const RecordedLine&) {
  return line;
}

// The value after "NAME: " on the replay's line that starts so.
std::string reported(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  " + name + ": ", 0) == 0) return line.substr(name.size() + 4);
  }
  return "";
}

std::vector<std::string> lines_of(const fs::path& cast) {
  std::ifstream in(cast);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_lines(const fs::path& cast, const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  write_file(cast, all);
}

// --- the file format -----------------------------------------------------------------------------

TEST(CastFormatTest, EveryByteComesBackFromItsJsonString) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // Valid UTF-8, a sequence cut short, an overlong form, an encoded surrogate, code page 437.
  std::vector<std::string> cases = {all,
                                    "caf\xC3\xA9 \xE2\x94\x80",
                                    "\xE2\x94",
                                    "\xC0\xAF",
                                    "\xED\xA0\x80",
                                    "\xDA\xC4\xC4\xBF\r\n\xB3 \xB3"};
  for (const auto& bytes : cases) {
    std::string json;
    append_json_string(json, bytes);
    auto back = parse_json(json);
    ASSERT_TRUE(back) << json;
    EXPECT_EQ(back->text, bytes) << json;
  }
  EXPECT_EQ(base64_decode(base64_encode(
                std::span(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()))),
            all);
  EXPECT_FALSE(base64_decode("abc"));
  EXPECT_FALSE(parse_json("[1, \"x\""));
}

TEST(CastFormatTest, AsciinemaCatGivesBackTheBytesOfEveryEvent) {
  test::TempDir dir;
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string file = "{\"version\": 2, \"width\": 80, \"height\": 25}\n[0.000, \"o\", ";
  append_json_string(file, all);
  file += "]\n[0.100, \"i\", \"x\"]\n[0.200, \"o\", ";
  append_json_string(file, std::string_view("\xC4\xC4 caf\xC3\xA9\x1b[0m"));
  file += "]\n";
  write_file(dir.path() / "bytes.cast", file);
  auto cat = asciinema_cat(dir.path() / "bytes.cast");
  if (!cat) GTEST_SKIP() << "asciinema is not installed";
  EXPECT_EQ(*cat, all + "\xC4\xC4 caf\xC3\xA9\x1b[0m");
}

// A write that fails (past the file-size limit here) shows at the end, when the events go out.
TEST(RecordFileTest, AFailedWriteIsReported) {
  test::TempDir dir;
  fs::path cast = dir.path() / "limited.cast";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FakeClock clock;
    VisitRecorder recorder(clock, cast.string(), 1, {});
    bool reported = recorder.error().empty() && !recorder.finish(0) && !recorder.error().empty();
    ::_exit(reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Whatever another user put at the recording's name before the visit, nothing is written through
// it, nothing is emptied, nothing waits: the recording is refused with a reason, and with
// --record-append only a plain file of ours with no other name is added to.
TEST(RecordFileTest, APlantedNameIsNeverWrittenThroughNorEmptied) {
  test::TempDir dir;
  fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string precious = "players' records";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* refusal;         // without --record-append
    const char* append_refusal;  // with it; nullptr: added to
  };
  std::vector<Case> cases = {
      {"a link to a file elsewhere",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "PLAYER.DAT", p); }, "exists",
       "symbolic link"},
      {"a link to nothing yet",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "NEW.DAT", p); }, "exists",
       "symbolic link"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "exists",
       "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "exists", "symbolic link"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "exists", ""},
      {"a hard link to a file elsewhere",
       [&](const fs::path& p) { fs::create_hard_link(elsewhere / "PLAYER.DAT", p); }, "exists",
       "other names"},
      {"a sparse file of 2 GiB",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, std::uintmax_t{2} << 30);
       },
       "exists", nullptr},
      {"an old recording", [&](const fs::path& p) { write_file(p, "{\"version\": 2}\n[0.1"); },
       "exists", nullptr},
  };
  for (const auto& c : cases) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (append ? ", appending" : ""));
      write_file(elsewhere / "PLAYER.DAT", precious);
      fs::remove(elsewhere / "NEW.DAT");
      fs::path name = dir.path() / "visit.cast";
      fs::remove_all(name);
      c.plant(name);
      auto before = fs::symlink_status(name);
      std::uintmax_t size_before = fs::is_regular_file(before) ? fs::file_size(name) : 0;
      std::string start = fs::is_regular_file(before) && size_before < 4096 ? read_file(name) : "";

      FakeClock clock;
      auto began = std::chrono::steady_clock::now();
      VisitRecorder recorder(clock, name.string(), 1, {}, append);
      EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "no wait on the name";
      const char* refusal = append ? c.append_refusal : c.refusal;
      if (refusal) {
        EXPECT_NE(recorder.error(), "");
        EXPECT_NE(recorder.error().find(refusal), std::string::npos) << recorder.error();
      } else {
        ASSERT_EQ(recorder.error(), "");
        EXPECT_TRUE(recorder.finish(0));
        // Added after what was there, on a line of its own.
        EXPECT_GT(fs::file_size(name), size_before);
        if (!start.empty()) {
          std::string after = read_file(name);
          EXPECT_EQ(after.substr(0, start.size() + 1), start + "\n");
          EXPECT_NE(after.find("\"x\", \"0\""), std::string::npos);
        }
      }
      EXPECT_EQ(read_file(elsewhere / "PLAYER.DAT"), precious);
      EXPECT_FALSE(fs::exists(elsewhere / "NEW.DAT"));
      EXPECT_EQ(fs::symlink_status(name).type(), before.type());
      if (fs::is_regular_file(before) && refusal) {
        EXPECT_EQ(fs::file_size(name), size_before);
      }
    }
  }

  // A new file is the recorder's own, mode 0600 whatever the umask, and it is only made new.
  mode_t old_umask = ::umask(0);
  FakeClock clock;
  VisitRecorder fresh(clock, (dir.path() / "new.cast").string(), 1, {});
  ::umask(old_umask);
  ASSERT_EQ(fresh.error(), "");
  EXPECT_TRUE(fresh.finish(0));
  EXPECT_EQ(fs::status(dir.path() / "new.cast").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  VisitRecorder missing_dir(clock, (dir.path() / "no" / "such.cast").string(), 1, {});
  EXPECT_NE(missing_dir.error(), "");
}

// The program refuses a name that exists with one line and exit code 2, before the visit.
TEST(RecordFileTest, TheProgramRefusesAnExistingNameBeforeTheVisit) {
  RecordedVisit setup;
  setup.h.write_drop(setup.drop);
  fs::path cast = setup.h.dir.path() / "planted.cast";
  fs::create_symlink(setup.h.game_dir() / "PLAYER.DAT", cast);
  std::string players = read_file(setup.h.game_dir() / "PLAYER.DAT");
  auto run = run_tool(VELMARRO_BINARY, {"1", setup.h.game_arg(), "--record", cast.string()},
                      setup.h.dir.path());
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err.rfind("velmarro: --record " + cast.string() + ": exists already", 0), 0u)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(setup.h.game_dir() / "PLAYER.DAT"), players);
}

// --- whole visits --------------------------------------------------------------------------------

// A visit through every booth, recorded with each seed, played by asciinema and by the real
// program: the caller's bytes exactly, "same", and the records the visit left.
TEST(RecordingTest, EveryBoothReplaysTheSameBytesAndRecords) {
  std::set<std::string> end_states;
  for (std::uint32_t seed : {7u, 1997u, 424242u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RecordedVisit v(every_booth);
    ASSERT_EQ(v.run(seed), 0);
    EXPECT_EQ(v.plan_used, std::string(every_booth).size());
    struct stat st {};
    ASSERT_EQ(::stat(v.cast_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    if (auto cat = asciinema_cat(v.cast_path())) {
      EXPECT_EQ(*cat, v.h.line.sent);
    }

    auto replay =
        run_tool(VELMARRO_BINARY, {"--replay", v.cast_path().string(), "--fast"}, v.h.dir.path());
    EXPECT_EQ(replay.code, 0) << replay.out << replay.err;
    EXPECT_EQ(replay.out.substr(0, 5), "same\n") << replay.out;
    EXPECT_EQ(reported(replay.out, "PLAYER.DAT record 1"), v.player_hex());
    EXPECT_EQ(reported(replay.out, "VELMAR.DAT record"), v.visitor_hex());
    PlayerRecord after;
    std::string players = read_file(v.h.game_dir() / "PLAYER.DAT");
    std::copy_n(players.begin() + 236, 236, after.bytes.begin());
    EXPECT_NE(replay.out.find("    Zed: gold " + std::to_string(after.get(player_field::gold)) +
                              ", gems " + std::to_string(after.get(player_field::gems)) + ","),
              std::string::npos)
        << replay.out;
    end_states.insert(v.player_hex());
  }
  // The seeds lead to different fortunes: the jars and the booths won here and lost there.
  EXPECT_EQ(end_states.size(), 3u);
}

// The caller gets the same bytes in the same writes whether the visit is recorded or not.
TEST(RecordingTest, TheCallerSeesNoDifference) {
  // One after the other: each visit is the current directory's while it lives.
  struct Seen {
    std::string sent;
    std::vector<std::string> calls;
    std::size_t sends;
    std::string player;
  };
  auto visit = [](bool recorded) {
    RecordedVisit v(every_booth);
    EXPECT_EQ(v.run(1997, recorded), 0);
    return Seen{v.h.line.sent, v.h.line.calls, v.h.line.send_count, v.player_hex()};
  };
  Seen plain = visit(false), recorded = visit(true);
  EXPECT_EQ(recorded.sent, plain.sent);
  EXPECT_EQ(recorded.calls, plain.calls);
  EXPECT_EQ(recorded.sends, plain.sends);
  EXPECT_EQ(recorded.player, plain.player);
}

// The endings a recording must cover: the caller hanging up, the time running out, and a chat
// with the sysop typed at the local keyboard, each replayed in process to the same bytes.
TEST(RecordingTest, HangUpTimeLimitAndChatReplayTheSame) {
  struct Case {
    const char* name;
    const char* ending;  // the local screen's last words, or none
    std::function<void(RecordedVisit&)> set_up;
  };
  std::vector<Case> cases = {
      {"hang-up in the Green Tent", "Carrier Dropped, returning TO BBS.",
       [](RecordedVisit& v) { v.h.line.drop_carrier_at(Millis{9'400}); }},
      {"time limit in mid-visit", "(*** Time limit exceeded ***)",
       [](RecordedVisit& v) {
         v.drop.minutes = 1;
         v.think = 4'000ms;
       }},
      {"a serial line that cannot be opened", "Async Structure was NOT initialized properly!",
       [](RecordedVisit& v) {
         v.drop.fossil = false;
         v.h.line.fail_open();
       }},
      {"sysop chat on a serial line", nullptr,
       [](RecordedVisit& v) {
         v.drop.fossil = false;
         v.h.console.fkey(2, Millis{5'000});
         v.h.console.keys("Hello there\r", Millis{5'100});
         v.h.console.keys("\x1b", Millis{9'000});
         v.h.console.fkey(8, Millis{9'500});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedVisit v(every_booth);
    c.set_up(v);
    v.run(99);
    if (c.ending) {
      EXPECT_NE(std::find(v.h.console.notices.begin(), v.h.console.notices.end(), c.ending),
                v.h.console.notices.end());
    }
    std::string cast = read_file(v.cast_path());
    auto replay = replay_visit(v.cast_path().string(), true, booths(), plain_line);
    EXPECT_EQ(replay.exit_code, 0) << replay.text;
    EXPECT_EQ(replay.text.substr(0, 5), "same\n") << replay.text;
    // Before the line is open no record has been read, and none is shown.
    bool opened = !std::string_view(c.name).starts_with("a serial line");
    EXPECT_EQ(reported(replay.text, "PLAYER.DAT record 1"), opened ? v.player_hex() : "");
    if (!opened) {
      EXPECT_NE(cast.find("\"h\", \"unopened\""), std::string::npos);
    }
    if (std::string_view(c.name).starts_with("hang-up")) {
      EXPECT_NE(cast.find("\"h\", \"carrier\""), std::string::npos);
    }
    if (std::string_view(c.name).starts_with("sysop")) {
      // F2 as the keyboard gives it (0, scan code 3Ch), then the sysop's words, key by key.
      EXPECT_NE(cast.find("\"k\", \"\\u0000<\""), std::string::npos) << cast;
      EXPECT_NE(cast.find("\"k\", \"H\""), std::string::npos) << cast;
      EXPECT_NE(v.h.line.sent.find("With a blinding FLASH!"), std::string::npos);
      EXPECT_NE(v.h.line.sent.find("Hello there"), std::string::npos);
    }
  }
}

// --- recordings edited by hand ------------------------------------------------------------------

class EditedRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(v.run(7), 0);
    lines = lines_of(v.cast_path());
    edited = v.h.dir.path() / "edited.cast";
  }
  ReplayResult replay() { return replay_visit(edited.string(), true, booths(), plain_line); }
  // The byte the replay names, and the bytes it shows as expected.
  static std::string offset_of(const std::string& report) {
    auto at = report.find(", byte ");
    if (at == std::string::npos) return "";
    return report.substr(at + 7, report.find(' ', at + 7) - at - 7);
  }

  RecordedVisit v{every_booth};
  std::vector<std::string> lines;
  fs::path edited;
};

TEST_F(EditedRecordingTest, OneOutputByteChangedIsTheFirstDifference) {
  // A letter in the middle of the visit's output.
  std::size_t line = lines.size() / 2;
  while (lines[line].find("\"o\"") == std::string::npos ||
         lines[line].find("Your command") == std::string::npos)
    ++line;
  std::size_t at = lines[line].find("Your command");
  lines[line][at] = 'Z';
  write_lines(edited, lines);
  auto original = asciinema_cat(v.cast_path());
  auto changed = asciinema_cat(edited);
  if (!original || !changed) GTEST_SKIP() << "asciinema is not installed";
  ASSERT_EQ(original->size(), changed->size());
  std::size_t expected_offset = 0;
  while ((*original)[expected_offset] == (*changed)[expected_offset]) ++expected_offset;
  auto result = replay();
  EXPECT_EQ(result.exit_code, 1) << result.text;
  EXPECT_EQ(offset_of(result.text), std::to_string(expected_offset)) << result.text;
  EXPECT_NE(result.text.find("expected: \"Zour command"), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("got:      \"Your command"), std::string::npos) << result.text;
}

TEST_F(EditedRecordingTest, OneKeyRemovedStopsAtTheOutputThatKeyBrought) {
  // The key that takes the caller into the Pink Tent.
  std::size_t line = 1;
  int tents = 0;
  while (line < lines.size() &&
         !(lines[line].find("\"i\", \"P\"") != std::string::npos && ++tents == 2))
    ++line;
  ASSERT_LT(line, lines.size());
  std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<long>(line));
  lines.erase(lines.begin() + static_cast<long>(line));
  write_lines(edited, lines);
  write_lines(v.h.dir.path() / "before.cast", before);
  auto shown_before = asciinema_cat(v.h.dir.path() / "before.cast");
  if (!shown_before) GTEST_SKIP() << "asciinema is not installed";
  auto result = replay();
  EXPECT_EQ(result.exit_code, 1) << result.text;
  EXPECT_EQ(offset_of(result.text), std::to_string(shown_before->size())) << result.text;
}

// A run killed in mid-visit leaves a recording without its end; it plays as far as it goes, and
// still finds a difference within it.
TEST_F(EditedRecordingTest, ARecordingCutShortPlaysAsFarAsItGoes) {
  lines.resize(lines.size() / 2);
  write_lines(edited, lines);
  auto result = replay();
  EXPECT_EQ(result.exit_code, 0) << result.text;
  EXPECT_EQ(result.text, "same as far as the recording goes: it ends before the visit did\n");

  std::size_t line = lines.size() - 1;
  while (lines[line].find("\"o\"") == std::string::npos ||
         lines[line].find("Zed") == std::string::npos)
    --line;
  lines[line].replace(lines[line].find("Zed"), 3, "Zap");
  write_lines(edited, lines);
  result = replay();
  EXPECT_EQ(result.exit_code, 1) << result.text;
  EXPECT_NE(result.text.find("expected: \"ap"), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("got:      \"ed"), std::string::npos) << result.text;
}

// --- the real program ----------------------------------------------------------------------------

// To the grounds; there the caller leaves, or hangs up.
void walk_in(test::ChildProcess& child) {
  ASSERT_TRUE(child.read_until("MORE", 10s));
  child.send("x");
  ASSERT_TRUE(child.read_until("Look at the sign", 10s));
  child.send("N");
  ASSERT_TRUE(child.read_until("Pay it", 10s));
  child.send("Y");
  ASSERT_TRUE(child.read_until("Your command", 10s));
}

TEST(RecordingProgramTest, RecordsAVisitOverStandardStreamsAndReplaysIt) {
  // A caller in code page 437, one with a VT terminal, one with a UTF-8 terminal, one whose line
  // speaks telnet; then the endings. Each visit in a directory of its own, all at once.
  const std::vector<std::vector<std::string>> kinds = {
      {}, {"--vt"}, {"--utf8"}, {"--telnet", "--utf8"}};
  // The caller's connection closes at the grounds, the BBS signals a hang-up, or it ends the
  // node as the sysop's F10 would.
  struct Ending {
    const char* name;
    std::function<void(test::ChildProcess&)> end;
    const char* event;
  };
  const std::vector<Ending> endings = {
      {"closed", [](test::ChildProcess& c) { c.close_input(); }, "\"h\", \"lost\""},
      {"SIGHUP", [](test::ChildProcess& c) { c.signal(SIGHUP); }, "\"s\", \"SIGHUP\""},
      {"SIGTERM", [](test::ChildProcess& c) { c.signal(SIGTERM); }, "\"s\", \"SIGTERM\""},
  };
  std::vector<std::unique_ptr<RecordedVisit>> setups;  // the files only
  for (std::size_t i = 0; i < kinds.size() + endings.size(); ++i) {
    setups.push_back(std::make_unique<RecordedVisit>());
    setups.back()->h.write_drop(setups.back()->drop);
  }

  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    jobs.push_back([&, i] {
      const std::vector<std::string>& options = kinds[i];
      RecordedVisit& setup = *setups[i];
      SCOPED_TRACE(options.empty() ? "cp437" : options.back());
      fs::path cast = setup.h.dir.path() / "real.cast";
      std::vector<std::string> args = {"1", setup.h.game_arg(), "--seed",
                                       "5", "--record",         cast.string()};
      args.insert(args.end(), options.begin(), options.end());
      test::ChildProcess child(VELMARRO_BINARY, args, setup.h.dir.path());
      walk_in(child);
      child.send("Q");
      ASSERT_EQ(child.wait(10s), 0);

      if (auto cat = asciinema_cat(cast)) {
        EXPECT_EQ(*cat, child.output);
      }
      std::string players = read_file(setup.h.game_dir() / "PLAYER.DAT");
      std::string visitors = read_file(setup.h.dir.path() / "VELMAR.DAT");
      // At once; the first also at its recorded times.
      std::vector<bool> paces = {true};
      if (options.empty()) paces.push_back(false);
      for (bool fast : paces) {
        std::vector<std::string> replay_args = {"--replay", cast.string()};
        if (fast) replay_args.push_back("--fast");
        auto replay = run_tool(VELMARRO_BINARY, replay_args, setup.h.dir.path());
        EXPECT_EQ(replay.code, 0) << replay.out << replay.err;
        EXPECT_EQ(replay.out.substr(0, 5), "same\n") << replay.out;
      }
      // The replays played in a sandbox of their own: the visit's files are as it left them.
      EXPECT_EQ(read_file(setup.h.game_dir() / "PLAYER.DAT"), players);
      EXPECT_EQ(read_file(setup.h.dir.path() / "VELMAR.DAT"), visitors);
    });
  }
  for (std::size_t i = 0; i < endings.size(); ++i) {
    jobs.push_back([&, i] {
      const Ending& e = endings[i];
      RecordedVisit& setup = *setups[kinds.size() + i];
      SCOPED_TRACE(e.name);
      fs::path cast = setup.h.dir.path() / "real.cast";
      test::ChildProcess gone(VELMARRO_BINARY,
                              {"1", setup.h.game_arg(), "--seed", "6", "--record", cast.string()},
                              setup.h.dir.path());
      walk_in(gone);
      e.end(gone);
      ASSERT_EQ(gone.wait(10s), 0);
      EXPECT_NE(read_file(cast).find(e.event), std::string::npos) << read_file(cast);
      auto replay =
          run_tool(VELMARRO_BINARY, {"--replay", cast.string(), "--fast"}, setup.h.dir.path());
      EXPECT_EQ(replay.out.substr(0, 5), "same\n") << replay.out;
      EXPECT_EQ(reported(replay.out, "PLAYER.DAT record 1"),
                RecordedVisit::hex(read_file(setup.h.game_dir() / "PLAYER.DAT").substr(236, 236)));
    });
  }
  test::side_by_side(jobs);

  auto broken = run_tool(VELMARRO_BINARY, {"--replay", "missing.cast"}, setups[0]->h.dir.path());
  EXPECT_EQ(broken.code, 2);
  EXPECT_NE(broken.err.find("missing.cast"), std::string::npos);
}

// A recording comes from elsewhere: what it says is never a path, and a broken file is refused
// with the line it breaks on.
TEST(RecordingProgramTest, AnUnusableRecordingIsRefused) {
  RecordedVisit v(every_booth);
  ASSERT_EQ(v.run(7), 0);
  auto lines = lines_of(v.cast_path());
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    const char* message;
  };
  std::vector<Case> cases = {
      {"a node that is a path",
       [](std::vector<std::string>& l) {
         auto at = l[0].find("\"node\":\"1\"");
         l[0].replace(at, 10, "\"node\":\"../../escaped\"");
       },
       "no starting state"},
      {"a player record cut short",
       [](std::vector<std::string>& l) {
         auto at = l[0].find("\"player\":\"");
         l[0].erase(at + 10, 8);
       },
       "no starting state"},
      {"an event that is not one", [](std::vector<std::string>& l) { l[3] = "[1.0, \"o\"]"; },
       "line 4: not an event"},
      {"no header", [](std::vector<std::string>& l) { l.erase(l.begin()); }, "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto edited = lines;
    c.edit(edited);
    write_lines(v.h.dir.path() / "broken.cast", edited);
    auto run = run_tool(VELMARRO_BINARY, {"--replay", "broken.cast", "--fast"}, v.h.dir.path());
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(v.h.dir.path() / "escaped"));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped"));
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// A node killed outright at a moment of its visit: the recording holds everything sent to the
// caller up to a second before the kill, and replays "same as far as it goes".
TEST(RecordingProgramTest, AKilledNodesRecordingHoldsAllButItsLastSecond) {
  using Steady = std::chrono::steady_clock;
  const std::chrono::milliseconds moments[] = {700ms, 1600ms, 2900ms};
  // Each moment's node on a set-up of its own, the three side by side.
  std::optional<RecordedVisit> setups[std::size(moments)];
  for (auto& setup : setups) setup.emplace();
  auto one = [&](std::chrono::milliseconds kill_at, RecordedVisit& setup) {
    SCOPED_TRACE("killed after " + std::to_string(kill_at.count()) + " ms");
    setup.h.write_drop(setup.drop);
    fs::path cast = setup.h.dir.path() / "killed.cast";
    test::ChildProcess child(VELMARRO_BINARY,
                             {"1", setup.h.game_arg(), "--seed", "8", "--record", cast.string()},
                             setup.h.dir.path());
    auto began = Steady::now();
    // Keys as a quick caller types them, into the grounds and the tents.
    const std::string keys = "xNYGQBQPQ";
    std::size_t next_key = 0;
    std::vector<std::pair<Steady::time_point, std::size_t>> seen;  // the caller's output by then
    while (Steady::now() - began < kill_at) {
      child.read_until("\x01never", 20ms);
      seen.emplace_back(Steady::now(), child.output.size());
      if (next_key < keys.size() && Steady::now() - began > (next_key + 1) * 300ms)
        child.send(std::string(1, keys[next_key++]));
    }
    child.signal(SIGKILL);
    auto killed = Steady::now();
    child.wait(10s);

    std::size_t due = 0;  // what the caller had a second before the kill
    for (const auto& [at, size] : seen) {
      if (at <= killed - 1100ms) due = size;
    }
    // Killed before a second of the visit had gone, on a busy machine the node may not have
    // written its first line yet: nothing was due.
    if (due == 0 && (!fs::exists(cast) || fs::file_size(cast) == 0)) return;
    CastRead read = read_cast(cast.string());
    ASSERT_TRUE(read.cast) << read.error;
    std::string recorded;
    for (const auto& e : read.cast->events) {
      if (e.code == cast_output) recorded += e.data;
    }
    EXPECT_GE(recorded.size(), due);
    EXPECT_EQ(child.output.substr(0, recorded.size()), recorded);
    auto replay =
        run_tool(VELMARRO_BINARY, {"--replay", cast.string(), "--fast"}, setup.h.dir.path());
    EXPECT_EQ(replay.code, 0) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("same as far as the recording goes"), std::string::npos)
        << replay.out;
  };
  test::side_by_side(std::size(moments), [&](std::size_t i) { one(moments[i], *setups[i]); });
}

// Two visits added to one file: the replay plays the last, and says so.
TEST(RecordingProgramTest, AVisitAddedToARecordingIsTheOneReplayed) {
  RecordedVisit setup;
  setup.h.write_drop(setup.drop);
  fs::path cast = setup.h.dir.path() / "node1.cast";
  for (const char* seed : {"11", "12"}) {
    test::ChildProcess child(
        VELMARRO_BINARY,
        {"1", setup.h.game_arg(), "--seed", seed, "--record", cast.string(), "--record-append"},
        setup.h.dir.path());
    walk_in(child);
    child.send("Q");
    ASSERT_EQ(child.wait(10s), 0);
  }
  auto lines = lines_of(cast);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("{\"version\": 2", 0) == 0; }),
            2);
  auto replay =
      run_tool(VELMARRO_BINARY, {"--replay", cast.string(), "--fast"}, setup.h.dir.path());
  EXPECT_EQ(replay.code, 0) << replay.out << replay.err;
  EXPECT_EQ(
      replay.out.rfind("note: the file holds 2 recorded visits; the last is played\nsame\n", 0), 0u)
      << replay.out;
}

// Recordings made to hurt the one who replays them: each is refused or given up within a
// moment, with a line saying why, and nothing of theirs reaches the terminal unescaped.
TEST(ReplayBoundsTest, AHostileRecordingEndsAtOnceWithAClearLine) {
  const fs::path kept = fs::path(VELMARRO_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / "replay";
  test::TempDir dir;
  // A header array of 20 MB, past the whole file's bound.
  std::string huge = "{\"version\": 2, \"pad\": [";
  while (huge.size() < (std::size_t{20} << 20)) huge += "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
  huge += "0]}\n";
  write_file(dir.path() / "huge.cast", huge);
  struct Case {
    fs::path file;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {kept / "local_spin.cast", 1, "waits for what the recording never gives"},
      {dir.path() / "huge.cast", 2, "larger than a recording can be"},
      {kept / "long_header.cast", 2, "line 1: a header longer than 65536 bytes"},
      {kept / "many_values.cast", 2, "line 1: not an asciicast version 2 header"},
      {kept / "clock_max.cast", 2, "no starting state"},
      {kept / "clock_min.cast", 2, "no starting state"},
      {kept / "clock_near_max.cast", 2, "no starting state"},
      {kept / "clock_past_range.cast", 2, "no starting state"},
      {kept / "year_min.cast", 2, "no starting state"},
      {kept / "exit_20_digits.cast", 2, "no exit code from 0 to 255"},
      {kept / "program_escape.cast", 0, "recorded by velmarro 2.0\\x1b]0;owned\\x07\\x1b[2J,"},
      {kept / "name_escape.cast", 1, "difference at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    auto began = std::chrono::steady_clock::now();
    auto run = run_tool(VELMARRO_BINARY, {"--replay", c.file.string(), "--fast"}, dir.path());
    // It takes milliseconds; the spin this guards against never ended.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    std::string all = run.out + run.err;
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
    for (char ch : all) {
      auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7F)) << all;
    }
  }
}

// A replay stopped by SIGTERM or Ctrl-C takes its temporary directory with it, and ends by the
// signal.
TEST(ReplayBoundsTest, ASignalStopsAReplayAndRemovesItsDirectory) {
  RecordedVisit v(every_booth);
  ASSERT_EQ(v.run(7), 0);
  test::TempDir tmp;
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::string tmpdir = tmp.path().string();
    test::ChildProcess replay(VELMARRO_BINARY, {"--replay", v.cast_path().string()}, v.h.dir.path(),
                              [tmpdir] { ::setenv("TMPDIR", tmpdir.c_str(), 1); });
    auto made = [&] {
      for (const auto& e : fs::directory_iterator(tmp.path())) {
        if (e.path().filename().string().rfind("velmarro-replay-", 0) == 0) return true;
      }
      return false;
    };
    for (int i = 0; i < 200 && !made(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(made()) << "the paced replay runs in its directory";
    std::this_thread::sleep_for(200ms);
    replay.signal(sig);
    EXPECT_EQ(replay.wait(2s), 128 + sig);
    EXPECT_FALSE(made());
  }
}

}  // namespace
}  // namespace vel
