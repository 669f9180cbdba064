// The visitor file VELMAR.DAT, its daily reset and the lock files that guard it.
#include "shell/visitor_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "shell/locks.hpp"
#include "shell/module.hpp"
#include "support/bare_door.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_random.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t rec = 524;

// A record built from the field table: name, date, index, in_town 1, day fields 0, zero padding.
Bytes record_bytes(const std::string& name, const std::string& date, std::uint16_t index) {
  Bytes r(rec, 0);
  r[0] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 1);
  r[256] = static_cast<std::uint8_t>(date.size());
  std::copy(date.begin(), date.end(), r.begin() + 257);
  r[516] = static_cast<std::uint8_t>(index & 0xFF);
  r[517] = static_cast<std::uint8_t>(index >> 8);
  r[518] = 1;
  return r;
}

Bytes slice(const Bytes& file, std::size_t position) {
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(position * rec),
               file.begin() + static_cast<std::ptrdiff_t>((position + 1) * rec));
}

void write_records(const std::vector<Bytes>& records, const Bytes& tail = {}) {
  std::string out;
  for (const Bytes& r : records) out.append(r.begin(), r.end());
  out.append(tail.begin(), tail.end());
  test::write_file("VELMAR.DAT", out);
}

std::vector<std::string> lock_files() {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(".")) {
    std::string n = e.path().filename().string();
    if (!n.empty() && (n.back() == 'X' || n.back() == 'x')) found.push_back(n);
  }
  return found;
}

// A clock whose waits let "another node" act at a chosen poll.
class PollClock final : public Clock {
 public:
  Millis now() const override { return now_; }
  void sleep(Millis d) override {
    now_ += d;
    if (++polls > 1000) throw std::logic_error("still polling");
    if (on_poll) on_poll(polls);
  }
  // A wait for a lock file's release is a poll as well: nothing is released here.
  void wait_readable(std::span<const int>, Millis timeout) override { sleep(timeout); }
  LocalDateTime local_time() const override { return {1997, 3, 5, 9, 5}; }

  int polls = 0;
  std::function<void(int)> on_poll;

 private:
  Millis now_{0};
};

// Another node, whose polls a test counts and acts at.
struct PollNode {
  explicit PollNode(Random& random) : m{bare.door, random} {}
  PollClock polls;
  test::BareDoor bare{polls};
  Module m;
};

class VisitorFileTest : public ::testing::Test {
 protected:
  void SetUp() override { clock.local = {1997, 3, 5, 9, 5}; }
  void as_player(const std::string& name) { bare.door.player().set_name(name); }
  Bytes file() const { return test::read_bytes("VELMAR.DAT"); }

  test::TempDir dir;
  FakeClock clock;
  test::BareDoor bare{clock};
  ScriptedRandom random;
  Module m{bare.door, random};
};

TEST_F(VisitorFileTest, FirstVisitorEverCreatesTheFileWithOneRecord) {
  find_visitor(m);
  EXPECT_EQ(file(), record_bytes("Zed", "03-05-97", 0));
  EXPECT_EQ(m.visitor_position(), 0u);
  EXPECT_TRUE(m.visitor_found());
  EXPECT_EQ(Bytes(m.visitor().bytes.begin(), m.visitor().bytes.end()), file());
  EXPECT_TRUE(lock_files().empty());
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(VisitorFileTest, SecondVisitorIsAppendedAndTheFirstUntouched) {
  Bytes first = record_bytes("Zed", "01-01-97", 0);
  first[300] = 0xAB;  // a byte after the date's text: someone else's, kept
  write_records({first});
  as_player("Amy");
  find_visitor(m);
  Bytes f = file();
  ASSERT_EQ(f.size(), 2 * rec);
  EXPECT_EQ(slice(f, 0), first);
  EXPECT_EQ(slice(f, 1), record_bytes("Amy", "03-05-97", 1));
  EXPECT_EQ(m.visitor_position(), 1u);
  EXPECT_EQ(m.visitor().record_index(), 1);
  EXPECT_TRUE(lock_files().empty());
}

TEST_F(VisitorFileTest, NamesDifferingInCaseGetTwoRecords) {
  as_player("Bob");
  find_visitor(m);
  as_player("BOB");
  find_visitor(m);
  as_player("Bob");
  find_visitor(m);
  Bytes f = file();
  ASSERT_EQ(f.size(), 2 * rec);
  EXPECT_EQ(slice(f, 0), record_bytes("Bob", "03-05-97", 0));
  EXPECT_EQ(slice(f, 1), record_bytes("BOB", "03-05-97", 1));
  EXPECT_EQ(m.visitor_position(), 0u);
}

TEST_F(VisitorFileTest, NamesWithBytesAbove7FhAreFoundAgain) {
  // A name is its bytes: an accented letter, a CP437 box byte, the FFh blank.
  const std::string names[] = {"Bea \xE9", "\x80ric", "Zo\xFF", "\xFF\xFF\xFF", "\xE9"};
  for (const std::string& name : names) {
    as_player(name);
    find_visitor(m);
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    as_player(names[i]);
    find_visitor(m);
    EXPECT_EQ(m.visitor_position(), i) << names[i];
  }
  Bytes f = file();
  ASSERT_EQ(f.size(), std::size(names) * rec);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(slice(f, i), record_bytes(names[i], "03-05-97", static_cast<std::uint16_t>(i)));
  }
}

TEST_F(VisitorFileTest, FoundRecordIsLoadedAsStoredAndWrittenBackUnchanged) {
  Bytes amy = record_bytes("Amy", "03-05-97", 0);
  Bytes zed = record_bytes("Zed", "03-05-97", 7);  // record_index is never read
  zed[513] = 1;
  zed[518] = 0;
  zed[520] = 0xFF;
  zed[200] = 0x5A;
  Bytes zedd = record_bytes("Zedd", "03-05-97", 2);
  write_records({amy, zed, zedd});
  find_visitor(m);
  EXPECT_EQ(m.visitor_position(), 1u);
  EXPECT_EQ(Bytes(m.visitor().bytes.begin(), m.visitor().bytes.end()), zed);
  EXPECT_EQ(m.visitor().trouble_count(), -1);
  Bytes f = file();
  ASSERT_EQ(f.size(), 3 * rec);
  EXPECT_EQ(slice(f, 1), zed);
}

TEST_F(VisitorFileTest, YesterdaysRecordIsResetInMemoryAndReachesTheFileAtTheNextSave) {
  Bytes old = record_bytes("Zed", "03-04-97", 0);
  for (std::size_t i = 512; i <= 523; ++i) old[i] = 1;
  old[516] = 0;
  old[517] = 0;
  old[518] = 0;
  old[520] = 3;
  old[522] = 2;
  old[400] = 0x77;  // after the date's text: kept
  write_records({old});
  find_visitor(m);
  daily_reset(m);
  EXPECT_EQ(file(), old);

  Bytes reset = record_bytes("Zed", "03-05-97", 0);
  reset[400] = 0x77;
  EXPECT_EQ(Bytes(m.visitor().bytes.begin(), m.visitor().bytes.end()), reset);
  save_visitor(m);
  EXPECT_EQ(file(), reset);
}

TEST_F(VisitorFileTest, SameDayEntryKeepsTheDaysFields) {
  Bytes today = record_bytes("Zed", "03-05-97", 0);
  today[512] = 1;
  today[518] = 0;
  today[520] = 2;
  today[522] = 3;
  write_records({today});
  find_visitor(m);
  daily_reset(m);
  EXPECT_EQ(Bytes(m.visitor().bytes.begin(), m.visitor().bytes.end()), today);
}

TEST_F(VisitorFileTest, NewVisitorOverwritesATornLastRecordAndTheFileIsWholeAgain) {
  Bytes amy = record_bytes("Amy", "03-05-97", 0);
  Bytes bob = record_bytes("Bob", "03-05-97", 1);
  Bytes torn = record_bytes("Zed", "03-05-97", 2);
  torn.resize(300);  // a crash in mid-append
  write_records({amy, bob}, torn);
  find_visitor(m);
  Bytes f = file();
  ASSERT_EQ(f.size(), 3 * rec);
  EXPECT_EQ(slice(f, 0), amy);
  EXPECT_EQ(slice(f, 1), bob);
  EXPECT_EQ(slice(f, 2), record_bytes("Zed", "03-05-97", 2));
  EXPECT_EQ(m.visitor_position(), 2u);
}

TEST_F(VisitorFileTest, PositionsBeyond32767AreKeptRecordIndexHoldsTheLow16Bits) {
  constexpr std::uint32_t count = 70000;
  test::write_file("VELMAR.DAT", "");
  fs::resize_file("VELMAR.DAT", std::uint64_t{count} * rec);  // sparse: nameless records
  find_visitor(m);
  EXPECT_EQ(m.visitor_position(), count);
  EXPECT_EQ(m.visitor().record_index(), static_cast<std::int16_t>(count & 0xFFFF));
  m.visitor().set(VisitorRecord::jar_taken, 1);
  save_visitor(m);
  DosFile f = DosFile::open("VELMAR.DAT", DosFile::Mode::read);
  ASSERT_EQ(f.size(), std::uint64_t{count + 1} * rec);
  Bytes last(rec);
  f.seek(std::uint64_t{count} * rec);
  f.read(last);
  Bytes expected = record_bytes("Zed", "03-05-97", count & 0xFFFF);
  expected[523] = 1;
  EXPECT_EQ(last, expected);
}

TEST_F(VisitorFileTest, VanishedFileMakesLoadAndSaveDoNothing) {
  find_visitor(m);
  fs::remove("VELMAR.DAT");
  m.visitor().set(VisitorRecord::lady_tried, 1);
  save_visitor(m);
  load_visitor(m);
  EXPECT_FALSE(fs::exists("VELMAR.DAT"));
  EXPECT_EQ(m.visitor().get(VisitorRecord::lady_tried), 1);
  EXPECT_TRUE(lock_files().empty());
}

TEST_F(VisitorFileTest, ShortReadIsAnIoErrorStopThatLeavesNoLockBehind) {
  write_records({record_bytes("Zed", "03-05-97", 0)});
  m.hold_visitor(1, m.visitor());
  try {
    load_visitor(m);
    FAIL() << "no stop";
  } catch (const IoErrorStop& e) {
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.place, "read VELMAR.DAT");
  }
  EXPECT_TRUE(lock_files().empty());
  // So the next burst goes straight in, without waiting out a stale lock.
  m.hold_visitor(0, m.visitor());
  load_visitor(m);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(VisitorFileTest, ASaveStoppedByAFullDiskLeavesNoLockBehind) {
  test::write_file("VELMAR.DAT", "");
  m.hold_visitor(0, m.visitor());
  {
    // A file-size limit of nothing fails every write as a full disk does (EFBIG for ENOSPC).
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit none{0, old_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    try {
      save_visitor(m);
      ADD_FAILURE() << "no stop";
    } catch (const IoErrorStop& e) {
      EXPECT_EQ(e.code, 101);
      EXPECT_EQ(e.place, "write VELMAR.DAT");
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
  }
  EXPECT_TRUE(lock_files().empty());
}

TEST_F(VisitorFileTest, FileCreatedByAnotherNodeMeanwhileIsNotTruncated) {
  // Another node holds the lock while it creates the file with its own player's record.
  test::write_file("VELMAR.DAX", "");
  PollNode other{random};
  PollClock& polls = other.polls;
  Bytes amy = record_bytes("Amy", "03-05-97", 0);
  polls.on_poll = [&](int poll) {
    if (poll == 3) {
      write_records({amy});
      fs::remove("VELMAR.DAX");
    }
  };
  find_visitor(other.m);
  Bytes f = file();
  ASSERT_EQ(f.size(), 2 * rec);
  EXPECT_EQ(slice(f, 0), amy);
  EXPECT_EQ(slice(f, 1), record_bytes("Zed", "03-05-97", 1));
  EXPECT_EQ(other.m.visitor_position(), 1u);
  EXPECT_TRUE(lock_files().empty());
}

// Each burst of file work a node does on VELMAR.DAT is timed for its figures, the wait for a
// stale lock included: the look-up (scan, write back and read again under one hold), then a save.
TEST_F(VisitorFileTest, EveryBurstOfANodeIsTimedForItsFigures) {
  write_records({record_bytes("Zed", "03-05-97", 0)});
  test::write_file("VELMAR.DAX", "");  // left by a program that takes no system lock
  find_visitor(m);
  save_visitor(m);
  const auto& waits = m.figures().lock_waits;
  ASSERT_EQ(waits.size(), 1u);
  ASSERT_TRUE(waits.contains("VELMAR.DAT"));
  const RunFigures::LockWaits& dat = waits.find("VELMAR.DAT")->second;
  EXPECT_EQ(dat.count, 2u);
  EXPECT_DOUBLE_EQ(dat.seconds, 0.45) << "the stale lock's nine polls, the other at once";
  // Waits at or under 0.001, 0.05, 0.1, 0.25, 0.5, 1, 2.5 and 5 s, and in all.
  EXPECT_EQ(dat.at_most, (std::array<std::uint64_t, 9>{1, 1, 1, 1, 2, 2, 2, 2, 2}));
}

// A look-up is one lock cycle, whatever it finds: no other node can append between the scan and
// the append, or change the record between its write and its reading back. The lock file is made
// once and removed once, and the file ends as the three separate bursts would leave it.
TEST_F(VisitorFileTest, ALookUpTakesTheLockOnceFoundAppendedOrCreated) {
  struct Case {
    const char* what;
    std::vector<Bytes> before;
    std::vector<Bytes> after;
    std::uint32_t position;
  };
  Bytes amy = record_bytes("Amy", "03-04-97", 0);
  amy[400] = 0x77;
  Bytes zed = record_bytes("Zed", "03-01-97", 9);
  const Case cases[] = {
      {"no file yet", {}, {record_bytes("Zed", "03-05-97", 0)}, 0},
      {"found", {amy, zed}, {amy, zed}, 1},
      {"appended", {amy}, {amy, record_bytes("Zed", "03-05-97", 1)}, 1},
  };
  for (const Case& c : cases) {
    test::TempDir inner;
    if (!c.before.empty()) write_records(c.before);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, ".", IN_CREATE | IN_DELETE), 0);
    PollNode node{random};
    find_visitor(node.m);
    std::map<std::string, int> created;
    std::map<std::string, int> deleted;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        std::string name = event->len ? event->name : "";
        if (event->mask & IN_CREATE) ++created[name];
        if (event->mask & IN_DELETE) ++deleted[name];
        p += sizeof(inotify_event) + event->len;
      }
    }
    ::close(watch);
    const auto& waits = node.m.figures().lock_waits;
    ASSERT_TRUE(waits.contains("VELMAR.DAT")) << c.what;
    EXPECT_EQ(waits.find("VELMAR.DAT")->second.count, 1u) << c.what;
    EXPECT_EQ(created["VELMAR.DAX"], 1) << c.what;
    EXPECT_EQ(deleted["VELMAR.DAX"], 1) << c.what;
    EXPECT_EQ(node.polls.polls, 0) << c.what;
    Bytes expected;
    for (const Bytes& r : c.after) expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(file(), expected) << c.what;
    EXPECT_EQ(node.m.visitor_position(), c.position) << c.what;
    EXPECT_EQ(Bytes(node.m.visitor().bytes.begin(), node.m.visitor().bytes.end()),
              c.after[c.position])
        << c.what;
  }
}

// The file as a tool reads it: under the lock from opening to closing, every whole record in
// order across the blocks a scan reads, the first record of a name, and never a torn last record.
TEST_F(VisitorFileTest, AToolScansWholeRecordsUnderTheLockAndFindsTheFirstOfAName) {
  std::vector<Bytes> records;
  for (std::uint16_t i = 0; i < 1200; ++i) {
    records.push_back(record_bytes("V" + std::to_string(i), "03-05-97", i));
  }
  records[740] = record_bytes("Amy", "03-05-97", 740);
  records[1050] = record_bytes("Amy", "03-04-97", 1050);
  Bytes torn = record_bytes("Amy", "03-05-97", 1200);
  torn.resize(100);
  write_records(records, torn);
  Bytes before = file();

  VisitorFile visitors(lock_waiter(m), DosFile::Mode::read);
  EXPECT_EQ(lock_files(), std::vector<std::string>{"VELMAR.DAX"});
  EXPECT_EQ(visitors.records(), 1200u);
  std::uint32_t seen = 0;
  visitors.scan([&](std::uint32_t position, std::span<const std::uint8_t> record) {
    EXPECT_EQ(position, seen++);
    EXPECT_EQ(Bytes(record.begin(), record.end()), records.at(position)) << position;
    return false;
  });
  EXPECT_EQ(seen, 1200u);
  std::uint32_t last = 0;
  visitors.scan([&](std::uint32_t position, std::span<const std::uint8_t>) {
    last = position;
    return position == 600;
  });
  EXPECT_EQ(last, 600u);

  auto amy = visitors.find("Amy");
  ASSERT_TRUE(amy);
  EXPECT_EQ(amy->position, 740u);
  EXPECT_EQ(Bytes(amy->record.bytes.begin(), amy->record.bytes.end()), records[740]);
  EXPECT_FALSE(visitors.find("AMY"));
  visitors.close();
  EXPECT_TRUE(lock_files().empty());
  EXPECT_EQ(file(), before);
}

// --- the lock files ---

TEST(LockName, LastCharacterBecomesXBesideTheGuardedFile) {
  EXPECT_EQ(lock_name("VELMAR.DAT"), "VELMAR.DAX");
  EXPECT_EQ(lock_name("VELCFG.DAT"), "VELCFG.DAX");
  EXPECT_EQ(lock_name("VELMAR.LOG"), "VELMAR.LOX");
  EXPECT_EQ(lock_name("C:\\GAME\\LOGNOW.TXT"), "C:\\GAME\\LOGNOW.TXX");
}

// The owner record of a lock this process holds: the mark, the process, the machine.
std::string own_record() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return "VELMARRO " + std::to_string(::getpid()) + " " + host + "\r\n";
}

TEST_F(VisitorFileTest, FreeLockIsTakenWithoutWaitingAndReleased) {
  FileLock lock = lock_file(m, "VELMAR.DAT", false);  // the guarded file need not exist
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(clock.idle_waits.empty());
  EXPECT_EQ(test::read_file("VELMAR.DAX"), own_record());
  EXPECT_EQ(lock_files(), std::vector<std::string>{"VELMAR.DAX"});
  unlock_file(lock);
  EXPECT_TRUE(lock_files().empty());
}

TEST_F(VisitorFileTest, StaleLockIsWaitedOnNinePollsAndRemoved) {
  test::write_file("VELMAR.DAX", "left by a crashed node");
  write_records({record_bytes("Zed", "03-05-97", 0)});
  find_visitor(m);
  // Only the scan waits; the save and the load after it find the lock free.
  EXPECT_EQ(clock.idle_waits, std::vector<Millis>(9, Millis{50}));
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(lock_files().empty());
}

// Lock files whose holder cannot be told: each is removed after nine polls of its own, and the
// wait ends with the lock held, under its own name.
TEST_F(VisitorFileTest, ALockWhoseHolderCannotBeToldIsTakenAfterNinePolls) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"made by hand, empty", [] { test::write_file("VELMAR.DAX", ""); }},
      {"a record of ours from another machine",
       [] { test::write_file("VELMAR.DAX", "VELMARRO 12 elsewhere.example\r\n"); }},
      {"a record without its line end", [] { test::write_file("VELMAR.DAX", "VELMARRO 12"); }},
      {"spelled in another case", [] { test::write_file("velmar.dax", ""); }},
  };
  for (const Case& c : cases) {
    PollNode other{random};
    c.make();
    FileLock lock = lock_file(other.m, "VELMAR.DAT", false);
    EXPECT_EQ(other.polls.polls, 9) << c.what;
    EXPECT_TRUE(lock.held()) << c.what;
    EXPECT_EQ(lock_files(), std::vector<std::string>{"VELMAR.DAX"}) << c.what;
    EXPECT_EQ(test::read_file("VELMAR.DAX"), own_record()) << c.what;
    unlock_file(lock);
    EXPECT_TRUE(lock_files().empty()) << c.what;
  }
}

TEST_F(VisitorFileTest, ALockMadeAfterAnothersRemovalIsCountedAfresh) {
  PollNode other{random};
  PollClock& polls = other.polls;
  test::write_file("VELMAR.DAX", "");
  // At the fifth poll its holder removes it and another program makes a lock of its own at once
  // (often with the inode number just freed): a young lock, not the one waited on.
  polls.on_poll = [](int poll) {
    if (poll == 5) {
      fs::remove("VELMAR.DAX");
      test::write_file("VELMAR.DAX", "");
    }
  };
  FileLock lock = lock_file(other.m, "VELMAR.DAT", false);
  EXPECT_EQ(polls.polls, 5 + 9) << "the young lock stood its own nine polls";
  EXPECT_TRUE(lock.held());
}

TEST_F(VisitorFileTest, UnlockRemovesOnlyTheLockItsNodeMade) {
  FileLock lock = lock_file(m, "VELMAR.DAT", false);
  // A node that follows the plain protocol took the lock as stale and made its own.
  fs::remove("VELMAR.DAX");
  test::write_file("VELMAR.DAX", "");
  unlock_file(lock);
  EXPECT_EQ(lock_files(), std::vector<std::string>{"VELMAR.DAX"});
  EXPECT_EQ(test::read_file("VELMAR.DAX"), "");
  unlock_file(lock);  // a second unlock does nothing
  EXPECT_EQ(lock_files(), std::vector<std::string>{"VELMAR.DAX"});
}

TEST_F(VisitorFileTest, AStaleLockThatCannotBeDeletedDoesNotHangTheNode) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  PollNode other{random};
  PollClock& polls = other.polls;
  fs::create_directory("locked");
  test::write_file("locked/VELMAR.DAX", "");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  FileLock lock = lock_file(other.m, "locked\\VELMAR.DAT", false);
  EXPECT_EQ(polls.polls, 9);
  EXPECT_FALSE(lock.held());
  fs::permissions("locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists("locked/VELMAR.DAX"));
}

// Something at the lock's name that is no lock file: no node could take it or remove it, and
// working on without the lock would let nodes write at once. The node stops with the lock's error
// on the local screen, before it opens the guarded file, and leaves the thing as it found it.
TEST_F(VisitorFileTest, ALockNameHeldByAnythingButAFileStopsTheNode) {
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::file_type type;
  };
  const Case cases[] = {
      {"a directory", [] { fs::create_directory("VELMAR.DAX"); }, fs::file_type::directory},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("VELMAR.DAX", 0666), 0); }, fs::file_type::fifo},
      {"a link to nowhere", [] { fs::create_symlink("nowhere", "VELMAR.DAX"); },
       fs::file_type::symlink},
      {"a link to a file",
       [] {
         test::write_file("elsewhere", "");
         fs::create_symlink("elsewhere", "VELMAR.DAX");
       },
       fs::file_type::symlink},
      {"a link to a directory",
       [] {
         fs::create_directory("elsewhere");
         fs::create_symlink("elsewhere", "VELMAR.DAX");
       },
       fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    test::TempDir inner;
    write_records({record_bytes("Zed", "03-04-97", 0)});
    Bytes before = file();
    c.make();
    std::vector<std::string> lines;
    int waits = 0;
    LockWaiter waiter{[&](Millis) { ++waits; },
                      [&](std::string_view text) { lines.emplace_back(text); }};
    EXPECT_THROW(lock_file(waiter, "VELMAR.DAT", false), ProgramEnd) << c.what;
    EXPECT_EQ(lines, std::vector<std::string>{"VELMAR.DAX is not a lock file!"}) << c.what;
    EXPECT_EQ(waits, 0) << c.what;
    // A node's look-up stops the same way, the visitor file untouched.
    PollNode node{random};
    EXPECT_THROW(find_visitor(node.m), ProgramEnd) << c.what;
    EXPECT_EQ(file(), before) << c.what;
    EXPECT_EQ(fs::symlink_status("VELMAR.DAX").type(), c.type) << c.what;
    EXPECT_EQ(lock_files(), std::vector<std::string>{"VELMAR.DAX"}) << c.what;
  }
}

// Several nodes at once: each appends its own visitor and saves it many times.
TEST(VisitorFileNodes, ConcurrentVisitorsEachKeepOneRecordAtItsOwnPosition) {
  test::TempDir dir;
  constexpr int nodes = 5;
  constexpr int saves = 40;
  std::vector<pid_t> children;
  for (int k = 0; k < nodes; ++k) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 1;
      try {
        SystemClock clock;
        test::BareDoor bare{clock, "Node " + std::to_string(k)};
        ScriptedRandom random;
        Module m{bare.door, random};
        find_visitor(m);
        for (int i = 1; i <= saves; ++i) {
          m.visitor().set(VisitorRecord::donated_today, static_cast<std::uint8_t>(i));
          save_visitor(m);
        }
        status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  Bytes f = test::read_bytes("VELMAR.DAT");
  ASSERT_EQ(f.size(), nodes * rec);
  std::map<std::string, int> seen;
  for (std::size_t p = 0; p < nodes; ++p) {
    VisitorRecord r;
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(p * rec), rec, r.bytes.begin());
    ++seen[r.name()];
    EXPECT_EQ(r.record_index(), static_cast<std::int16_t>(p)) << r.name();
    EXPECT_EQ(r.get(VisitorRecord::donated_today), saves) << r.name();
  }
  for (int k = 0; k < nodes; ++k) EXPECT_EQ(seen["Node " + std::to_string(k)], 1) << k;
  EXPECT_TRUE(lock_files().empty());
}

}  // namespace
}  // namespace vel
