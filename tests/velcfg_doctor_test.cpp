// velcfg doctor, run in the module's directory as the door's user: a sound set-up is all well,
// each broken one is named on its own line, with nothing changed by the checking, and what it
// says a node would do is what the node does.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "door/start_failure.hpp"
#include "platform/lock_files.hpp"
#include "shell/records.hpp"
#include "support/door_user.hpp"
#include "support/module_files.hpp"
#include "support/node_files.hpp"
#include "support/run_tool.hpp"
#include "support/system_log.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built velcfg with the word doctor on throwaway module and game directories, and judges
// it by exit code, by the wording of single output lines and by a snapshot of the files. The first
// fixture breaks a fresh set-up one fault at a time. The second takes its rows from a table: a
// row's set-up is arranged as root, doctor runs on it as the door's user, then the node runs on
// the same files, and both must end as the row says. A lock holder in a process of its own spans
// those two runs where a row needs one.
class VelcfgDoctorTest : public ::testing::Test {
 protected:
  // Besides gtest, the loop over the broken set-ups calls this after each case, so it has to work
  // when module and game have just been removed from under the same dir.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(velcfg)) << velcfg << " is not built";
    test::write_node_files(module, game, 1);
    // The record's bytes are written out whole, so the visitor file is exactly one record long and
    // the doctor finds no torn remainder in it.
    VisitorRecord visitor;
    visitor.set_name("Zed");
    test::write_file(module / "VELMAR.DAT",
                     std::string(visitor.bytes.begin(), visitor.bytes.end()));
    test::write_file(module / "VELMAR.LOG", "header\r\n");
  }

  // The DoorUser is built at each call, so after a case has planted its fault, and it lives until
  // run_tool has returned. The module directory is the working directory, which is why cases need
  // not pass its path.
  test::ToolRun doctor(const std::vector<std::string>& words) {
    test::DoorUser user(dir.path());
    std::vector<std::string> args = {"doctor"};
    args.insert(args.end(), words.begin(), words.end());
    return test::run_tool(velcfg, args, module, user.in_child());
  }

  // Every file below the set-up: its bytes, mode and time stamp.
  std::map<fs::path, std::string> state() const {
    // Keyed by path, so two snapshots compare equal whatever order the directory is walked in. A
    // file added or removed changes the set of keys, and one made and removed again still shows in
    // its directory's time stamp. The top directory itself, owners and access times are not part
    // of the snapshot, so merely reading a file does not count as a change.
    std::map<fs::path, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      // lstat describes a symbolic link itself, not what it points to, so a link that leads
      // nowhere can be recorded too.
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      all[entry.path()] = (entry.is_regular_file() ? test::read_file(entry.path()) : "") + "|" +
                          std::to_string(st.st_mode) + "|" + std::to_string(st.st_mtim.tv_sec) +
                          "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return all;
  }

  fs::path velcfg = test::built_tool("velcfg");
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
};

// Splits at line feeds without an empty last element: "ok a\nok b\n" and "ok a\nok b" both give
// two lines, and empty text gives none. Blank lines in the middle are kept as empty strings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // Needed for text without a final line feed: npos + 1 wraps round to 0, so the loop would
    // start again at the first line and never end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(VelcfgDoctorTest, ASoundSetUpIsAllWell) {
  auto before = state();
  // The socket is named in dir itself, which exists, so the console's directory is sound; the
  // socket file is not made beforehand.
  auto checked = doctor({"1", "--console", (dir.path() / "node1.sock").string()});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  auto lines = lines_of(checked.out);
  // A floor on the number of lines: the loop below would pass on an empty output, since it would
  // have nothing to look at.
  ASSERT_GE(lines.size(), 10u) << checked.out;
  // The condition i + 1 < size leaves out the last line, which need not begin with "ok ".
  // Comparing rfind(..., 0) with 0 is a test for a prefix: it looks at position 0 and nowhere
  // else.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("ok ", 0), 0u) << lines[i];
  }
  for (const std::string& named :
       {module.string(), std::string("VELCFG.DAT"), (game / "PLAYER.DAT").string(),
        (game / "LOGNOW.TXT").string(), (game / "INFO.1").string(), std::string("VELMAR.DAT"),
        std::string("VELMAR.LOG"), std::string("lock"), std::string("temporary"),
        (dir.path() / "node1.sock").string()}) {
    EXPECT_NE(checked.out.find(named), std::string::npos) << named << " in\n" << checked.out;
  }
  EXPECT_EQ(state(), before);
}

TEST_F(VelcfgDoctorTest, EachBrokenSetUpIsNamedOnItsOwnLine) {
  // Builds an arrange step that writes INFO.1 from default lines with one change applied. The
  // change is captured by value because the step runs long after drop_with has returned and its
  // parameter is gone.
  auto drop_with = [&](const std::function<void(test::DropLines&)>& change) {
    return [this, change] {
      test::DropLines d;
      change(d);
      test::write_file(game / "INFO.1", test::drop_file_text(d));
    };
  };
  // An empty file whose time stamp lies two hours back, so that it looks left over rather than in
  // use. The time is set after the write, which would otherwise put it back to now.
  auto old = [](const fs::path& p) {
    test::write_file(p, "");
    fs::last_write_time(p, fs::file_time_type::clock::now() - 2h);
  };
  // The arrange step runs only when its case's turn comes, while the words and expected texts are
  // built with the table. Those may hold paths below dir because dir stays the same throughout and
  // only module and game are made anew.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> words;    // after "doctor"
    std::vector<std::string> in_line;  // the words of the one line that names the fault
  };
  // Sizes in the expected texts follow from what is written: "short" is 5 bytes, a sound
  // PLAYER.DAT with one player plus one "x" is 237, and 524 + 100 zero bytes leave 100 after a
  // whole visitor record. A change of record size has to be carried into these texts.
  const Case cases[] = {
      {"module directory read-only",
       [&] { fs::permissions(module, fs::perms(0555)); },
       {},
       {module.string(), "not writable"}},
      {"no configuration", [&] { fs::remove(module / "VELCFG.DAT"); }, {}, {"no VELCFG.DAT"}},
      {"short configuration",
       [&] { test::write_file(module / "VELCFG.DAT", "short"); },
       {},
       {"VELCFG.DAT", "holds 5 of its 164 bytes"}},
      {"bad difficulty",
       [&] {
         // Index 163 is the last byte of the 164-byte configuration. Changing it in place keeps
         // the length right, so the doctor complains of the value and not of a short file.
         auto bytes = test::read_file(module / "VELCFG.DAT");
         bytes[163] = 7;
         test::write_file(module / "VELCFG.DAT", bytes);
       },
       {},
       {"difficulty is 7"}},
      {"no host directory", [&] { fs::remove_all(game); }, {}, {game.string(), "does not exist"}},
      {"host directory a file, its nodes unchecked",
       [&] { test::write_config(module, {.host_dir = (game / "PLAYER.DAT").string()}); },
       {"1"},
       {"node 1", "INFO.1 is not checked", "PLAYER.DAT is a regular file, not a directory"}},
      {"host directory read-only",
       [&] { fs::permissions(game, fs::perms(0555)); },
       {},
       {game.string(), "not writable"}},
      {"no player file", [&] { fs::remove(game / "PLAYER.DAT"); }, {}, {"no PLAYER.DAT"}},
      {"player file read-only",
       [&] { fs::permissions(game / "PLAYER.DAT", fs::perms(0444)); },
       {},
       {"PLAYER.DAT", "cannot be read and written"}},
      {"torn player file",
       [&] { test::write_file(game / "PLAYER.DAT", test::read_file(game / "PLAYER.DAT") + "x"); },
       {},
       {"PLAYER.DAT", "237 bytes", "whole number"}},
      {"no news file", [&] { fs::remove(game / "LOGNOW.TXT"); }, {}, {"no LOGNOW.TXT"}},
      {"news file read-only",
       [&] { fs::permissions(game / "LOGNOW.TXT", fs::perms(0444)); },
       {},
       {"LOGNOW.TXT", "not writable"}},
      {"no drop file", [] {}, {"2"}, {"node 2", "INFO.2", "cannot be read"}},
      {"short drop file",
       [&] {
         // Cutting just before the last "CLEAN" drops the end of the file from there on and leaves
         // the 13 lines that the expected text counts.
         std::string text = test::drop_file_text(test::DropLines{});
         test::write_file(game / "INFO.1", text.substr(0, text.rfind("CLEAN")));
       },
       {"1"},
       {"node 1", "13 lines"}},
      {"minutes not a number and an odd keyword",
       [&] {
         // Two oddities in one file, of which the expected line names just the minutes. The
         // keyword line is matched together with the number after it, 12 characters in "FAIRY
         // NO\r\n60", so that no other 60 is replaced. Should the sample text lose either string,
         // find gives npos and replace throws, so the case cannot pass on an unchanged file.
         std::string text = test::drop_file_text(test::DropLines{});
         text.replace(text.find("RIP NO"), 6, "RIP MAYBE");
         text.replace(text.find("FAIRY NO\r\n60"), 12, "FAIRY NO\r\nsoon");
         test::write_file(game / "INFO.1", text);
       },
       {"1"},
       {"node 1", "line 5 \"soon\" is not a number"}},
      {"record beyond the player file",
       drop_with([](test::DropLines& d) { d.record_number = 5; }),
       {"1"},
       {"node 1", "record 5", "PLAYER.DAT holds 1"}},
      {"line 9 out of range",
       drop_with([](test::DropLines& d) { d.comm_port = 9; }),
       {"1"},
       {"node 1", "line 9 is 9"}},
      {"local line with a FOSSIL driver",
       drop_with([](test::DropLines& d) { d.comm_port = 0; }),
       {"1"},
       {"node 1", "line 9 is 0", "FOSSIL"}},
      {"a serial device that cannot be opened",
       drop_with([](test::DropLines& d) {
         // Without a FOSSIL driver the port stands for a serial device, and the device numbers
         // start at 0 where ports start at 1: port 8 is /dev/ttyS7.
         d.fossil = false;
         d.comm_port = 8;
       }),
       {"1"},
       {"node 1", "/dev/ttyS7"}},
      {"torn visitor file",
       [&] { test::write_file(module / "VELMAR.DAT", std::string(524 + 100, '\0')); },
       {},
       {"VELMAR.DAT", "torn record", "100 bytes"}},
      {"log read-only",
       [&] { fs::permissions(module / "VELMAR.LOG", fs::perms(0444)); },
       {},
       {"VELMAR.LOG", "not writable"}},
      {"stale visitor lock",
       [&] { old(module / "VELMAR.DAX"); },
       {},
       {(module / "VELMAR.DAX").string(), "old", "no node runs"}},
      {"stale news lock", [&] { old(game / "LOGNOW.TXX"); }, {}, {(game / "LOGNOW.TXX").string()}},
      {"stray temporary drop file",
       [&] { old(game / ".INFO.3.a1B2c3"); },
       {},
       {(game / ".INFO.3.a1B2c3").string(), "node 3"}},
      {"no directory for the console",
       [] {},
       {"--console", (dir.path() / "run" / "node1.sock").string()},
       {(dir.path() / "run").string(), "does not exist",
        "install -d -o root -g games -m 3770 " + (dir.path() / "run").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Taken after the fault is arranged, so that the difference checked below is the doctor's
    // doing alone.
    auto before = state();
    auto checked = doctor(c.words);
    EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
    // All the parts must stand on one and the same WRONG line; parts scattered over several lines
    // do not count. Further WRONG lines are allowed, since one fault may bring on others.
    bool named = false;
    for (const auto& line : lines_of(checked.out)) {
      if (line.rfind("WRONG ", 0) != 0) continue;
      bool all = true;
      for (const auto& part : c.in_line) all = all && line.find(part) != std::string::npos;
      named = named || all;
    }
    EXPECT_TRUE(named) << checked.out;
    EXPECT_EQ(state(), before) << "the doctor changed something";
    // A fresh sound set-up for the next case.
    std::error_code ec;
    // The modes come first because a directory left at 0555 cannot be emptied by an ordinary user.
    // Errors go into ec and are ignored: the case that removes the host directory leaves nothing
    // here to change or remove.
    fs::permissions(module, fs::perms(0755), ec);
    fs::permissions(game, fs::perms(0755), ec);
    fs::remove_all(module, ec);
    fs::remove_all(game, ec);
    SetUp();
  }
}

// Exit code 2 tells a refused command line from code 1, a set-up found wrong. The words cover
// something that is no number, numbers on either side of the range of a byte, an option without
// its value and an unknown option.
TEST_F(VelcfgDoctorTest, WrongWordsAreRefused) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"x"}, {"256"}, {"-1"}, {"--console"}, {"--all"}}) {
    auto refused = doctor(words);
    EXPECT_EQ(refused.code, 2) << words[0];
    EXPECT_NE(refused.err.find(words[0]), std::string::npos) << refused.err;
  }
}

// What is planted at a name.
enum class Plant { directory, fifo, device, dangling_link, unreadable, read_only, missing, empty };

// Puts one kind of obstacle at a path. The kinds that need the name free remove what is there
// first, while unreadable and read_only keep an existing file's bytes and change only its mode.
// The assertions return from this function alone, so a failure is recorded but the caller goes on.
void plant(const fs::path& at, Plant what) {
  std::error_code ec;
  // The error is ignored on purpose of the check that follows: if the name is still taken, making
  // the new entry fails and reports it.
  if (what == Plant::directory || what == Plant::fifo || what == Plant::device ||
      what == Plant::dangling_link)
    fs::remove(at, ec);
  switch (what) {
    case Plant::directory:
      fs::create_directory(at);
      break;
    case Plant::fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
      break;
    case Plant::device:  // the null device, made at the name itself
      // Making a device node takes root's privileges, which the fixture whose rows use this kind
      // demands in its SetUp.
      ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      break;
    case Plant::dangling_link:
      // The link points to "gone" beside it, a name nothing here creates, so opening through the
      // link finds no file.
      fs::create_symlink(at.parent_path() / "gone", at);
      break;
    case Plant::unreadable:
      if (!fs::exists(at)) test::write_file(at, "");
      fs::permissions(at, fs::perms::none);
      break;
    case Plant::read_only:
      if (!fs::exists(at)) test::write_file(at, "");
      fs::permissions(at, fs::perms(0444));
      break;
    case Plant::missing:
      fs::remove(at);
      break;
    case Plant::empty:
      test::write_file(at, "");
      break;
  }
}

// Breaks a circle: a row's arrange step takes the fixture by reference, and the fixture's base
// class takes the row as its parameter type. A declaration is enough for the reference.
class DoctorAgreesTest;

// One broken set-up, what doctor says of it (on one line) and the node's own end on it. In the
// texts and words, {module}, {game} and {dir} stand for the set-up's directories.
struct AgreeRow {
  // Also the source of the test's name, by way of the generator at the end of the table, so it
  // must differ from the other rows in more than punctuation.
  const char* what;
  std::function<void(DoctorAgreesTest&)> arrange;
  std::vector<std::string> extra;  // after the node's words, for doctor and node alike
  bool visit;                      // a caller who visits every tent, not one who hangs up at once
  bool wrong;                      // doctor's line is a WRONG line, not an ok line
  // All of these must be found on one line that also begins with the word chosen by `wrong`.
  std::vector<std::string> doctor_says;
  int node_code;
  std::string node_says;  // on the node's standard output or error, or in its system log
};

// gtest prints a parameter through this operator when it finds one, which keeps its reports to the
// row's title instead of a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const AgreeRow& row) {
  return os << row.what;
}

// Each set-up seen from both sides, each run as the door's user in the same private /dev: doctor's
// line, then the node on the same files.
class DoctorAgreesTest : public ::testing::TestWithParam<AgreeRow> {
 public:
  using Words = std::vector<std::string>;

  // A player with gold enough for every booth, logging on, a free gate.
  void SetUp() override {
    // getpwnam returns a pointer to storage that later calls may reuse, so the two ids are copied
    // out at once. Root is needed for the devices, the private /dev and the switch to another
    // user.
    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to run as the door's user";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    test::write_node_files(module, game, 1);
    test::write_players(game, {test::sample_player("Zed", 20000)});
  }

  // Example: with dir at /tmp/a, "{dir}/run/node1.sock" becomes "/tmp/a/run/node1.sock". Each
  // search starts again at the front of the text, so a path must not itself contain its mark or
  // the loop would not end.
  std::string with_paths(std::string text) const {
    for (const auto& [mark, path] :
         {std::pair{"{module}", module}, {"{game}", game}, {"{dir}", dir.path()}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, std::string(mark).size(), path.string());
    }
    return text;
  }

  // The log socket's namespace, a serial device of group dialout that the door's user is not in,
  // then the door's user.
  std::function<void()> as_door_user(const std::function<void()>& then = nullptr) const {
    // The group is looked up here, before the child exists, and the returned function holds copies
    // of the ids instead of the fixture. A machine without a dialout group gets number 20.
    auto namespaced = log.in_child();
    group* dialout = ::getgrnam("dialout");
    gid_t device_group = dialout ? dialout->gr_gid : 20;
    uid_t u = uid;
    gid_t g = gid;
    return [namespaced, device_group, then, u, g] {
      namespaced();
      ::mknod("/dev/ttyS0", S_IFCHR | 0660, makedev(4, 64));
      // Runs in the child while it is still root and after its /dev has become private, so the
      // machine's own devices are left alone. The chown also catches a failed mknod, since there
      // would be no device to change. Leaving by _exit skips the exit handlers copied from the
      // test program.
      if (::chown("/dev/ttyS0", 0, device_group) != 0) ::_exit(125);
      if (then) then();
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. Clearing the supplementary groups is what keeps a membership of root's from
      // opening the serial device.
      if (::setgroups(0, nullptr) != 0 || ::setgid(g) != 0 || ::setuid(u) != 0) ::_exit(126);
    };
  }

  test::ToolRun doctor(const Words& extra) const {
    Words args = {"doctor", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_tool(test::built_tool("velcfg"), args, module, as_door_user());
  }

  // The node on standard input and output: a caller who hangs up at once, or who visits every
  // tent and leaves, the line kept up. What it tells the sysop is added to `logged`.
  test::ToolRun node(const Words& extra, bool visit, std::string& logged) {
    // A fixed seed, so that the same keys meet the same game on each run.
    Words args = {"1", game.string(), "--seed", "7"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string keys = visit ? visit_keys() : std::string();
    // This runs in the child just before the program starts. A pending alarm survives exec, so the
    // 30 seconds limit the node itself.
    auto caller = [keys] {
      // A run that goes wrong ends here rather than holding the test.
      ::alarm(30);
      if (keys.empty()) return;
      // All the keys are written before there is a reader, which works because they are few (109
      // bytes) and fit into the pipe's buffer. The writing end is not closed: with a writer left,
      // a read past the last key waits instead of meeting end of file, which would look like a
      // caller hanging up.
      int line[2];
      if (::pipe(line) != 0 ||
          ::write(line[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ::_exit(124);
      ::dup2(line[0], 0);
      ::close(line[0]);
    };
    // Drops what was caught before this run, so that `logged` gets only the node's own lines.
    log.take();
    test::ToolRun run = test::run_tool(VELMARRO_BINARY, args, module, as_door_user(caller));
    for (const auto& line : log.take()) logged += line + "\n";
    return run;
  }

  // Each pair gives 19 keys, the first being "B S", then "Y1\r \r" three times, then "Q". With the
  // two at the start and the twelve Qs at the end, five pairs make 2 + 95 + 12 = 109.
  static std::string visit_keys() {
    std::string keys = " N";
    const char* booths[][2] = {{"B", "S"}, {"G", "F"}, {"P", "C"}, {"G", "A"}, {"B", "X"}};
    for (const auto& b : booths) {
      keys += std::string(b[0]) + " " + b[1];
      for (int i = 0; i < 3; ++i) keys += "Y1\r \r";
      keys += "Q";
    }
    return keys + std::string(12, 'Q');
  }

  // A lock file made by a holder of the door's user in a process of its own, left behind by its
  // end (`ends`), or held until let_go() and a moment more.
  void hold_lock(const fs::path& lock, bool ends) {
    // Two pipes in opposite directions: over `ready` the child tells that it has the lock, over
    // let_go_ the test tells it to give the lock up.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(let_go_), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The holder becomes the door's user before it makes the lock, so the file and the process
      // behind it belong to the same user as the node.
      if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      HeldLockFile held;
      if (HeldLockFile::make(lock, held) != HeldLockFile::Made::taken) ::_exit(1);
      char c = 'x';
      // _exit runs no destructors, so `held` never gets to remove its file and the lock stays
      // behind as after a crash.
      if (::write(ready[1], &c, 1) != 1 || ends) ::_exit(0);  // never letting go
      // Blocks until let_go() writes its byte. The pause after it gives the node time to start and
      // find the lock still taken.
      if (::read(let_go_[0], &c, 1) != 1) ::_exit(2);
      ::usleep(700 * 1000);
      held.release();
      ::_exit(0);
    }
    // The parent closes its copy of the writing end before it reads. If the child ends without
    // having taken the lock, the read then returns 0 and the check fails, where an open copy would
    // leave it waiting for good.
    char c = 0;
    ::close(ready[1]);
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "no holder for " << lock;
    ::close(ready[0]);
    // An ended holder is waited for here, because until then its process id would still exist as a
    // zombie and the lock would not clearly be that of an ended process.
    if (ends) {
      ::waitpid(pid, nullptr, 0);
    } else {
      holder_ = pid;
    }
  }

  // The live holder lets go a moment after the node has come to wait for it; true when it did.
  void let_go() {
    // Does nothing in rows without a live holder, so the test can call it for each row.
    char c = 'x';
    if (holder_ > 0) {
      ASSERT_EQ(::write(let_go_[1], &c, 1), 1);
    }
  }
  bool holder_let_go() {
    // Rows without a live holder count as a success. Otherwise this waits for the holder's end,
    // and only exit code 0 passes: its failures to switch user, take the lock or read the byte
    // leave with other codes.
    if (holder_ <= 0) return true;
    int status = 0;
    ::waitpid(holder_, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  void TearDown() override {
    // The ends are -1 unless hold_lock opened them, and closing is left until here because the
    // live holder reads from this pipe during the test.
    for (int fd : let_go_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Must stay above module, game and log: members are initialised in the order of their
  // declaration, and those three use dir.path().
  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  uid_t uid = 0;
  gid_t gid = 0;
  // Mutable because as_door_user() is const and still needs the catcher for the child.
  mutable test::SystemLogCatcher log{dir.path()};

 private:
  // Set only for a holder that is still running; -1 or less tells let_go() and holder_let_go()
  // that there is none.
  pid_t holder_ = -1;
  int let_go_[2] = {-1, -1};
};

TEST_P(DoctorAgreesTest, WhatDoctorSaysIsWhatTheNodeDoes) {
  const AgreeRow& row = GetParam();
  // own() comes after the arranging so that it takes in what the row has just planted as root.
  test::DoorUser user(dir.path());
  row.arrange(*this);
  user.own(dir.path());
  Words extra;
  for (const auto& word : row.extra) extra.push_back(with_paths(word));

  test::ToolRun checked = doctor(extra);
  // This code comes from the child's preparation, not from doctor, so it says nothing about the
  // set-up and the row is skipped.
  if (checked.code == test::SystemLogCatcher::no_namespace) GTEST_SKIP() << "no mount namespace";
  bool said = false;
  for (const auto& line : lines_of(checked.out)) {
    bool all = line.rfind(row.wrong ? "WRONG " : "ok ", 0) == 0;
    for (const auto& part : row.doctor_says)
      all = all && line.find(with_paths(part)) != std::string::npos;
    said = said || all;
  }
  EXPECT_TRUE(said) << "doctor said:\n" << checked.out << checked.err;
  // For a row that expects an ok line the code must be 0, so no other part of its set-up may be
  // wrong either.
  EXPECT_EQ(checked.code, row.wrong ? 1 : 0) << checked.out;

  // Only now, since doctor had to see the lock held, and before node(), which does not return
  // until the node has ended. The holder's own delay covers the node's start.
  let_go();
  std::string logged;
  test::ToolRun ran = node(extra, row.visit, logged);
  EXPECT_TRUE(holder_let_go());
  EXPECT_EQ(ran.code, row.node_code) << ran.err << logged;
  // The text may turn up on standard output, standard error or in the system log, so the three are
  // searched as one string.
  std::string says = with_paths(row.node_says);
  EXPECT_NE((ran.out + ran.err + logged).find(says), std::string::npos)
      << "expected \"" << says << "\" from the node; its standard error and log:\n"
      << ran.err << logged;
}

// Makes an arrange step for plant(). Only "game" selects the game directory; any other word means
// the module's.
auto at(const char* where, const char* name, Plant what) {
  return [where, name, what](DoctorAgreesTest& t) {
    plant((std::string(where) == "game" ? t.game : t.module) / name, what);
  };
}

constexpr int runtime_error_2 = 2;
constexpr int runtime_error_5 = 5;
// These three are the node's exit codes for a start that fails. The rows also spell them out in
// doctor's text, as exit 66, 78 and 69, so a changed value has to be changed there too.
constexpr int no_drop_file = static_cast<int>(StartFailure::no_drop_file);
constexpr int no_config = static_cast<int>(StartFailure::no_config);
constexpr int line_failure = static_cast<int>(StartFailure::line);
// The code of an orderly end, used for callers who hang up at once as well as for those who visit.
constexpr int visited = 0;
// Seeing this text shows that the node got past the planted fault and as far as noticing that its
// caller was gone.
const std::string hung_up = "Carrier Dropped, returning TO BBS.";
const std::string refused_drop = "could not be read (error 5, access denied)";
// Still holds its mark: with_paths() fills it in for the words given to both programs and for the
// text expected from the node. These strings have to stand above the table, which copies them when
// it is initialised.
const std::string console_at = "{dir}/run/node1.sock";
using enum Plant;

// clang-format off
const AgreeRow agree_rows[] = {
  {"VELCFG.DAT a directory", at("module", "VELCFG.DAT", directory), {}, false, true,
   {"VELCFG.DAT is a directory, not a regular file", "exit 78"},
   no_config, "no VELCFG.DAT in {module}"},
  {"VELCFG.DAT a FIFO", at("module", "VELCFG.DAT", fifo), {}, false, true,
   {"VELCFG.DAT is a FIFO", "Runtime error 5 at open VELCFG.DAT"},
   runtime_error_5, "Runtime error 5 at open VELCFG.DAT."},
  {"VELCFG.DAT a device", at("module", "VELCFG.DAT", device), {}, false, true,
   {"VELCFG.DAT is a character device", "Runtime error 5 at open VELCFG.DAT"},
   runtime_error_5, "Runtime error 5 at open VELCFG.DAT."},
  {"VELCFG.DAT a dangling link", at("module", "VELCFG.DAT", dangling_link), {}, false, true,
   {"VELCFG.DAT is a symbolic link to nothing", "exit 78"},
   no_config, "no VELCFG.DAT in {module}"},
  {"VELCFG.DAT unreadable", at("module", "VELCFG.DAT", unreadable), {}, false, true,
   {"VELCFG.DAT cannot be read: Permission denied", "Runtime error 5 at open VELCFG.DAT"},
   runtime_error_5, "Runtime error 5 at open VELCFG.DAT."},
  {"VELMAR.DAT a directory", at("module", "VELMAR.DAT", directory), {}, false, true,
   {"VELMAR.DAT is a directory", "Runtime error 5 at open VELMAR.DAT"},
   runtime_error_5, "Runtime error 5 at open VELMAR.DAT."},
  {"VELMAR.DAT a FIFO", at("module", "VELMAR.DAT", fifo), {}, false, true,
   {"VELMAR.DAT is a FIFO", "Runtime error 5 at open VELMAR.DAT"},
   runtime_error_5, "Runtime error 5 at open VELMAR.DAT."},
  {"VELMAR.DAT a dangling link", at("module", "VELMAR.DAT", dangling_link), {}, false, true,
   {"VELMAR.DAT is a symbolic link to nothing", "Runtime error 5 at open VELMAR.DAT"},
   runtime_error_5, "Runtime error 5 at open VELMAR.DAT."},
  {"VELMAR.DAT unreadable", at("module", "VELMAR.DAT", unreadable), {}, false, true,
   {"VELMAR.DAT cannot be read and written", "Runtime error 5 at open VELMAR.DAT"},
   runtime_error_5, "Runtime error 5 at open VELMAR.DAT."},
  {"VELMAR.LOG a directory", at("module", "VELMAR.LOG", directory), {}, false, true,
   {"VELMAR.LOG is a directory", "Runtime error 5 at open VELMAR.LOG"},
   runtime_error_5, "Runtime error 5 at open VELMAR.LOG."},
  {"VELMAR.LOG a FIFO", at("module", "VELMAR.LOG", fifo), {}, false, true,
   {"VELMAR.LOG is a FIFO", "Runtime error 5 at open VELMAR.LOG"},
   runtime_error_5, "Runtime error 5 at open VELMAR.LOG."},
  {"VELMAR.LOG a dangling link", at("module", "VELMAR.LOG", dangling_link), {}, false, true,
   {"VELMAR.LOG is a symbolic link to nothing", "Runtime error 5 at open VELMAR.LOG"},
   runtime_error_5, "Runtime error 5 at open VELMAR.LOG."},
  {"VELMAR.LOG read-only", at("module", "VELMAR.LOG", read_only), {}, false, true,
   {"VELMAR.LOG is not writable", "Runtime error 5 at open VELMAR.LOG"},
   runtime_error_5, "Runtime error 5 at open VELMAR.LOG."},
  {"VELMAR.LOG a directory with logging off",
   [](DoctorAgreesTest& t) {
     // Only the logging switch differs from the rows above it: the same directory at VELMAR.LOG is
     // harmless when the log is not opened, so doctor must give an ok line and exit with 0.
     test::write_config(t.module, {.host_dir = t.game.string(), .logging_on = 0});
     plant(t.module / "VELMAR.LOG", directory);
   }, {}, false, false,
   {"logging is off: VELMAR.LOG is not opened"},
   visited, hung_up},
  {"PLAYER.DAT a directory", at("game", "PLAYER.DAT", directory), {}, false, true,
   {"PLAYER.DAT is a directory", "Runtime error 5 at open PLAYER.DAT"},
   runtime_error_5, "Runtime error 5 at open PLAYER.DAT."},
  {"PLAYER.DAT a FIFO", at("game", "PLAYER.DAT", fifo), {}, false, true,
   {"PLAYER.DAT is a FIFO", "Runtime error 5 at open PLAYER.DAT"},
   runtime_error_5, "Runtime error 5 at open PLAYER.DAT."},
  {"PLAYER.DAT a dangling link", at("game", "PLAYER.DAT", dangling_link), {}, false, true,
   {"PLAYER.DAT is a symbolic link to nothing", "Runtime error 5 at open PLAYER.DAT"},
   runtime_error_5, "Runtime error 5 at open PLAYER.DAT."},
  {"PLAYER.DAT unreadable", at("game", "PLAYER.DAT", unreadable), {}, false, true,
   {"PLAYER.DAT cannot be read and written", "Runtime error 5 at open PLAYER.DAT"},
   runtime_error_5, "Runtime error 5 at open PLAYER.DAT."},
  {"PLAYER.DAT missing", at("game", "PLAYER.DAT", missing), {}, false, true,
   {"no PLAYER.DAT", "Runtime error 2 at open PLAYER.DAT"},
   runtime_error_2, "Runtime error 2 at open PLAYER.DAT."},
  {"LOGNOW.TXT a directory", at("game", "LOGNOW.TXT", directory), {}, true, true,
   {"LOGNOW.TXT is a directory", "news entries are dropped"},
   visited, "Zed"},
  {"LOGNOW.TXT a FIFO", at("game", "LOGNOW.TXT", fifo), {}, true, true,
   {"LOGNOW.TXT is a FIFO", "Runtime error 5 at open LOGNOW.TXT"},
   runtime_error_5, "Runtime error 5 at open LOGNOW.TXT."},
  {"LOGNOW.TXT a dangling link", at("game", "LOGNOW.TXT", dangling_link), {}, true, true,
   {"LOGNOW.TXT is a symbolic link to nothing", "news entries are dropped"},
   visited, "Zed"},
  {"LOGNOW.TXT read-only", at("game", "LOGNOW.TXT", read_only), {}, true, true,
   {"LOGNOW.TXT is not writable", "Runtime error 5 at open LOGNOW.TXT"},
   runtime_error_5, "Runtime error 5 at open LOGNOW.TXT."},
  {"INFO.1 a directory", at("game", "INFO.1", directory), {}, false, true,
   {"INFO.1 is a directory", "error 5, access denied", "exit 66"},
   no_drop_file, refused_drop},
  {"INFO.1 a FIFO", at("game", "INFO.1", fifo), {}, false, true,
   {"INFO.1 is a FIFO", "error 5, access denied", "exit 66"},
   no_drop_file, refused_drop},
  {"INFO.1 a device", at("game", "INFO.1", device), {}, false, true,
   {"INFO.1 is a character device", "error 5, access denied", "exit 66"},
   no_drop_file, refused_drop},
  {"INFO.1 a dangling link", at("game", "INFO.1", dangling_link), {}, false, true,
   {"INFO.1 is a symbolic link to nothing", "exit 66"},
   no_drop_file, "could not be read"},
  {"INFO.1 unreadable", at("game", "INFO.1", unreadable), {}, false, true,
   {"INFO.1 cannot be read (error 5, access denied)", "exit 66"},
   no_drop_file, refused_drop},
  {"a serial device the door's user may not open",
   [](DoctorAgreesTest& t) {
     // With the driver off, the default port leads to /dev/ttyS0, the device that as_door_user()
     // makes for root and group dialout.
     test::DropLines d;
     d.fossil = false;
     test::write_file(t.game / "INFO.1", test::drop_file_text(d));
   }, {}, false, true,
   {"/dev/ttyS0", "group dialout", "usermod -aG dialout", "exit 69"},
   line_failure, "/dev/ttyS0) could not be opened"},
  {"--host-dir naming a file",
   [](DoctorAgreesTest& t) {
     // Only the configured directory is wrong here. node() still passes the real game directory as
     // its second word.
     test::write_config(t.module, {.host_dir = (t.game / "PLAYER.DAT").string()});
   }, {}, false, true,
   {"the host directory {game}/PLAYER.DAT is a regular file, not a directory",
    "no news are written and the exit step saves nothing"},
   visited, hung_up},
  {"VELMAR.DAX a directory", at("module", "VELMAR.DAX", directory), {}, false, true,
   {"VELMAR.DAX is a directory, not a lock file"},
   visited, "VELMAR.DAX is not a lock file!"},
  {"VELCFG.DAX a FIFO", at("module", "VELCFG.DAX", fifo), {}, false, true,
   {"VELCFG.DAX is a FIFO, not a lock file"},
   visited, "VELCFG.DAX is not a lock file!"},
  {"VELMAR.LOX a dangling link", at("module", "VELMAR.LOX", dangling_link), {}, false, true,
   {"VELMAR.LOX is a symbolic link to nothing, not a lock file"},
   visited, "VELMAR.LOX is not a lock file!"},
  {"LOGNOW.TXX a directory", at("game", "LOGNOW.TXX", directory), {}, true, true,
   {"LOGNOW.TXX is a directory, not a lock file"},
   visited, "LOGNOW.TXX is not a lock file!"},
  {"VELMAR.DAX empty, its holder unknown", at("module", "VELMAR.DAX", empty), {}, false, true,
   {"VELMAR.DAX", "holder cannot be told", "removes it"},
   visited, hung_up},
  {"VELMAR.DAX of a holder that ended",
   [](DoctorAgreesTest& t) { t.hold_lock(t.module / "VELMAR.DAX", true); }, {}, false, false,
   {"VELMAR.DAX was left by a node that ended", "takes it over at once"},
   visited, hung_up},
  {"VELMAR.DAX of a live holder",
   [](DoctorAgreesTest& t) { t.hold_lock(t.module / "VELMAR.DAX", false); }, {}, false, false,
   {"VELMAR.DAX is held now by a running program", "waits its turn"},
   visited, hung_up},
  {"--console in a directory that is a file",
   [](DoctorAgreesTest& t) { test::write_file(t.dir.path() / "run", ""); },
   {"--console", console_at}, false, true,
   {"the console's directory {dir}/run is a regular file, not a directory", "exit 2"},
   command_line_refused, "--console " + console_at + ": Not a directory"},
  {"--console naming a directory",
   [](DoctorAgreesTest& t) { fs::create_directories(t.dir.path() / "run" / "node1.sock"); },
   {"--console", console_at}, false, true,
   {"node1.sock exists and is a directory, not a socket", "exit 2"},
   command_line_refused, "--console " + console_at + ": exists and is not a socket"},
  {"--console in a directory that does not exist", [](DoctorAgreesTest&) {},
   {"--console", console_at}, false, true,
   {"the console's directory {dir}/run does not exist", "exit 2"},
   command_line_refused, "--console " + console_at + ": No such file or directory"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Setups, DoctorAgreesTest, ::testing::ValuesIn(agree_rows),
                         [](const ::testing::TestParamInfo<AgreeRow>& row) {
                           // Test names must be unique and free of spaces and punctuation:
                           // "VELCFG.DAT a FIFO" becomes "VELCFG_DAT_a_FIFO". The cast to unsigned
                           // char is there because isalnum is undefined for negative values, which
                           // a plain char can hold.
                           std::string name;
                           for (char c : std::string(row.param.what))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace vel
