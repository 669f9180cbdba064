// Lock holders in processes of their own: a live holder keeps its lock however long it holds it and
// however many wait, a killed holder's lock is taken at once, and many nodes with a second writer
// on a large VELMAR.DAT each keep their one record.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "shell/config.hpp"
#include "shell/locks.hpp"
#include "shell/log_news.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"
#include "support/bare_door.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_random.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `body` in a process of its own; its result is the process's exit status.
pid_t start_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

// The exit status, or 128 plus the signal that ended it.
int finish(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_write();
    ::close(read_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void put(char c) const {
    if (::write(write_end, &c, 1) != 1) throw std::runtime_error("pipe write");
  }
  // The next byte, or 0 at the end (every writer gone).
  char take() const {
    char c = 0;
    return ::read(read_end, &c, 1) == 1 ? c : '\0';
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  int read_end = -1;
  int write_end = -1;
};

// Real waits, counted: the 50 ms polls apart from the waits for a holder's release.
class CountingClock final : public Clock {
 public:
  Millis now() const override { return real_.now(); }
  void sleep(Millis duration) override {
    ++sleeps;
    real_.sleep(duration);
  }
  void wait_readable(std::span<const int> fds, Millis timeout) override {
    ++release_waits;
    real_.wait_readable(fds, timeout);
  }
  LocalDateTime local_time() const override { return real_.local_time(); }

  int sleeps = 0;
  int release_waits = 0;

 private:
  SystemClock real_;
};

// A node's file work in this process, on real time.
struct Node {
  explicit Node(const std::string& player = "Zed") : bare{clock, player} {}
  CountingClock clock;
  test::BareDoor bare;
  ScriptedRandom random;
  Module m{bare.door, random};
};

// The lock file at `path` is the one this process made: its owner record names this process.
bool lock_is_mine(const fs::path& path) {
  std::string record = test::read_file(path);
  return record.starts_with("VELMARRO " + std::to_string(::getpid()) + " ");
}

// A node that takes the lock of `name` and is killed while it holds it: its lock file stays.
void kill_a_holder_of(const std::string& name) {
  Pipe holding;
  pid_t holder = start_child([&] {
    Node node("Amy");
    FileLock lock(node.m, name);
    holding.put('h');
    ::pause();
    return 0;
  });
  ASSERT_EQ(holding.take(), 'h') << name;
  ::kill(holder, SIGKILL);
  EXPECT_EQ(finish(holder), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(dos_to_linux(lock_name(name)))) << "the lock is left behind: " << name;
}

TEST(LockHolders, ALiveHoldersLockIsNotTakenOverHoweverLongItIsHeld) {
  test::TempDir dir;
  Pipe holding;
  Pipe released;
  pid_t holder = start_child([&] {
    Node node;
    FileLock lock(node.m, visitor_file_name);
    holding.put('h');
    // Twice the nine polls after which a lock whose holder cannot be told is taken as stale.
    std::this_thread::sleep_for(900ms);
    bool kept = lock_is_mine("VELMAR.DAX");
    released.put(kept ? 'k' : 'x');
    return 0;
  });
  ASSERT_EQ(holding.take(), 'h');
  Node waiter;
  {
    FileLock lock(waiter.m, visitor_file_name);
    EXPECT_TRUE(lock.held());
    // The holder said whether its lock was still its own before it let go, so it has let go.
    EXPECT_EQ(released.take(), 'k') << "the waiter went in while the holder held the lock";
    EXPECT_TRUE(lock_is_mine("VELMAR.DAX"));
  }
  EXPECT_EQ(finish(holder), 0);
  EXPECT_EQ(waiter.clock.sleeps, 0) << "a live holder is waited on, not polled for";
  EXPECT_FALSE(fs::exists("VELMAR.DAX"));
}

// Many processes taking one lock again and again, each a read, a change and a write of a counter
// under it: every round counts once, each holder finds the lock file its own while it holds it,
// and nobody polls: the waiters sleep in the system's queue and each release hands on the file.
TEST(LockHolders, ABurstOfHoldersKeepsEachOtherOutAndNobodyPolls) {
  test::TempDir dir;
  constexpr int holders = 16;
  constexpr int rounds = 40;
  test::write_file("COUNTER.DAT", "0");
  Pipe start;
  std::vector<pid_t> children;
  for (int k = 0; k < holders; ++k) {
    children.push_back(start_child([&] {
      Node node;
      start.close_write();
      start.take();
      int faults = 0;
      for (int i = 0; i < rounds; ++i) {
        FileLock lock(node.m, "COUNTER.DAT");
        if (!lock.held() || !lock_is_mine("COUNTER.DAX")) ++faults;
        int count = std::stoi(test::read_file("COUNTER.DAT"));
        std::this_thread::yield();
        test::write_file("COUNTER.DAT", std::to_string(count + 1));
      }
      // A poll is a wait of the stale rule, which no lock of this burst comes to.
      return faults > 0 ? 1 : node.clock.sleeps > 0 ? 2 : 0;
    }));
  }
  start.close_write();
  for (pid_t pid : children) EXPECT_EQ(finish(pid), 0);
  EXPECT_EQ(test::read_file("COUNTER.DAT"), std::to_string(holders * rounds));
  EXPECT_FALSE(fs::exists("COUNTER.DAX"));
}

// A holder killed while others wait in line behind it: the first of them goes in at once, the
// rest one after the other, none of them polling.
TEST(LockHolders, AHolderKilledWithWaitersInLineHandsOnAtOnce) {
  test::TempDir dir;
  Pipe holding;
  pid_t holder = start_child([&] {
    Node node("Amy");
    FileLock lock(node.m, visitor_file_name);
    holding.put('h');
    ::pause();
    return 0;
  });
  ASSERT_EQ(holding.take(), 'h');
  Pipe done;
  std::vector<pid_t> waiters;
  for (int k = 0; k < 4; ++k) {
    waiters.push_back(start_child([&] {
      Node node;
      FileLock lock(node.m, visitor_file_name);
      bool mine = lock.held() && lock_is_mine("VELMAR.DAX");
      lock.release();
      done.put(mine ? 'm' : 'x');
      return node.clock.sleeps;
    }));
  }
  done.close_write();
  // Long enough for every waiter to be in line; none gets in while the holder lives.
  std::this_thread::sleep_for(300ms);
  pollfd early{done.read_end, POLLIN, 0};
  EXPECT_EQ(::poll(&early, 1, 0), 0) << "a waiter went in while the holder lived";
  auto killed = std::chrono::steady_clock::now();
  ::kill(holder, SIGKILL);
  EXPECT_EQ(finish(holder), 128 + SIGKILL);
  for (std::size_t k = 0; k < waiters.size(); ++k) EXPECT_EQ(done.take(), 'm');
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 400ms) << "the hand-over waited a poll";
  for (pid_t pid : waiters) EXPECT_EQ(finish(pid), 0) << "a waiter polled";
  EXPECT_FALSE(fs::exists("VELMAR.DAX"));
}

// A waiter that looked at a live holder's file, but was not yet in line when the holder let go:
// the holder removed the file, and the lock the waiter then gets is on a file that no longer
// stands at the name. It holds nothing, and the next file at the name is left to its maker.
TEST(LockHolders, AWaitersTurnOnAFileRemovedMeanwhileIsNoLock) {
  for (bool another_made : {false, true}) {
    test::TempDir dir;
    Pipe holding;
    Pipe go;
    pid_t holder = start_child([&] {
      Node node("Amy");
      FileLock lock(node.m, visitor_file_name);
      holding.put('h');
      go.take();
      return 0;  // released on the way out
    });
    ASSERT_EQ(holding.take(), 'h');
    fs::path path = "VELMAR.DAX";
    LockFileLook look = LockFileLook::at(path);
    ASSERT_EQ(look.holder(), LockFileLook::Holder::live);
    go.put('g');
    EXPECT_EQ(finish(holder), 0);
    EXPECT_FALSE(fs::exists(path)) << "nobody was in line: the holder removes its file";
    if (another_made) test::write_file("VELMAR.DAX", "");
    HeldLockFile held;
    EXPECT_EQ(look.wait_turn(held), LockFileLook::Turn::gone) << another_made;
    EXPECT_FALSE(held.held()) << another_made;
    EXPECT_EQ(fs::exists(path), another_made);
    if (another_made) {
      EXPECT_EQ(test::read_file("VELMAR.DAX"), "");
    }
  }
}

// Time that passes only in waits: a wait that the system ends early (a descriptor readable) takes
// a millisecond, one that runs out takes its whole timeout. The waits are real, and long.
class WokenClock final : public Clock {
 public:
  Millis now() const override { return now_; }
  void sleep(Millis duration) override { now_ += duration; }
  void wait_readable(std::span<const int> fds, Millis timeout) override {
    std::vector<pollfd> set;
    for (int fd : fds) set.push_back({fd, POLLIN, 0});
    bool woken = ::poll(set.data(), set.size(), 10'000) > 0;
    now_ += woken ? Millis{1} : timeout;
  }
  LocalDateTime local_time() const override { return {1997, 3, 5, 9, 5}; }

 private:
  Millis now_{0};
};

TEST(LockHolders, ALockMadeByHandIsTakenAsSoonAsItIsRemoved) {
  test::TempDir dir;
  test::write_file("VELMAR.DAX", "");
  // The program that made it removes it a little later.
  pid_t maker = start_child([] {
    std::this_thread::sleep_for(100ms);
    return ::unlink("VELMAR.DAX") == 0 ? 0 : 1;
  });
  WokenClock clock;
  test::BareDoor bare{clock};
  ScriptedRandom random;
  Module m{bare.door, random};
  FileLock lock(m, visitor_file_name);
  EXPECT_EQ(finish(maker), 0);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(lock_is_mine("VELMAR.DAX"));
  EXPECT_LT(clock.now(), Millis{50}) << "the poll was waited out";
}

// A node killed while it holds each of the four locks: the next node's visit takes it at once.
TEST(LockHolders, ALockOfAKilledNodeIsTakenWithoutWaiting) {
  const std::string held_names[] = {"VELCFG.DAT", "VELMAR.DAT", "VELMAR.LOG", "game\\LOGNOW.TXT"};
  for (const std::string& name : held_names) {
    test::TempDir dir;
    ConfigRecord config;
    config.set_host_dir("game");
    config.set_logging_on(1);
    config.set_difficulty(2);
    test::write_file("VELCFG.DAT", std::string(config.bytes.begin(), config.bytes.end()));
    test::write_file("game/LOGNOW.TXT", "");

    kill_a_holder_of(name);
    if (HasFatalFailure()) return;
    fs::path lock = dos_to_linux(lock_name(name));

    FakeClock clock;
    clock.local = {1997, 3, 5, 9, 5};
    test::BareDoor bare{clock};
    ScriptedRandom random;
    Module m{bare.door, random};
    load_config(m);
    find_visitor(m);
    log_activity(m, "Zed went into the Velmarro.");
    append_news(m, {"Zed came to the fair."});
    EXPECT_TRUE(clock.sleeps.empty()) << name;
    EXPECT_TRUE(clock.idle_waits.empty()) << name;
    EXPECT_TRUE(m.config_loaded()) << name;
    EXPECT_EQ(test::read_bytes("VELMAR.DAT").size(), VisitorRecord::size) << name;
    EXPECT_NE(test::read_file("VELMAR.LOG").find("Zed went into the Velmarro."), std::string::npos)
        << name;
    EXPECT_TRUE(test::read_file("game/LOGNOW.TXT").starts_with("Zed came to the fair.\r\n"))
        << name;
    EXPECT_FALSE(fs::exists(lock)) << name;
  }
}

TEST(LockHolders, AKilledNodesLockThatThisNodeMayNotWriteIsLeftToTheStaleRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a node of another user";
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  kill_a_holder_of(visitor_file_name);
  if (HasFatalFailure()) return;
  ASSERT_EQ(::chmod("VELMAR.DAX", 0644), 0);
  // A node run as another user: the killed node's lock file is not its to take over.
  pid_t waiter = start_child([] {
    ::setgroups(0, nullptr);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 101;
    FakeClock clock;
    test::BareDoor bare{clock};
    ScriptedRandom random;
    Module m{bare.door, random};
    FileLock lock(m, visitor_file_name);
    return lock.held() && lock_is_mine("VELMAR.DAX") ? static_cast<int>(clock.idle_waits.size())
                                                     : 102;
  });
  EXPECT_EQ(finish(waiter), 9) << "nine polls, then the lock is removed and made anew";
}

// A node of another user, who may read the live holder's lock file but not write it: it cannot
// be handed the file, so it sleeps until the holder lets go and then makes its own, never going in
// while the holder holds it and never polling.
TEST(LockHolders, ANodeThatMayNotWriteALiveLockWaitsForItsRelease) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a node of another user";
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  Pipe holding;
  Pipe released;
  pid_t holder = start_child([&] {
    Node node("Amy");
    {
      FileLock lock(node.m, visitor_file_name);
      if (::chmod("VELMAR.DAX", 0644) != 0) return 1;
      holding.put('h');
      std::this_thread::sleep_for(300ms);
      released.put(lock_is_mine("VELMAR.DAX") ? 'k' : 'x');
    }
    return 0;
  });
  ASSERT_EQ(holding.take(), 'h');
  pid_t waiter = start_child([&] {
    ::setgroups(0, nullptr);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 101;
    Node node;
    FileLock lock(node.m, visitor_file_name);
    if (released.take() != 'k') return 102;  // the holder had let go, its lock its own
    if (!lock.held() || !lock_is_mine("VELMAR.DAX")) return 103;
    return node.clock.sleeps;
  });
  EXPECT_EQ(finish(holder), 0);
  EXPECT_EQ(finish(waiter), 0);
  EXPECT_FALSE(fs::exists("VELMAR.DAX"));
}

// Every VELMAR.DAT open and change while `fd`'s watch ran: none may come from a node that holds no
// lock.
int file_events(int fd) {
  int events = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      ++events;
      p += sizeof(inotify_event) + event->len;
    }
  }
  return events;
}

std::string old_name(std::uint32_t i) {
  return "Earlier visitor " + std::to_string(i);
}
std::string node_name(int k) {
  return "Node " + std::to_string(k);
}

TEST(LockHolders, ManyNodesAndASecondWriterOnALargeFileEachKeepTheirRecord) {
  test::TempDir dir;
  constexpr std::uint32_t earlier = 32000;
  constexpr int nodes = 48;
  constexpr int bursts = 20;
  {
    std::string bytes;
    bytes.reserve(std::size_t{earlier} * VisitorRecord::size);
    VisitorRecord r;
    r.set_last_date("03-05-97");
    for (std::uint32_t i = 0; i < earlier; ++i) {
      r.set_name(old_name(i));
      r.set_record_index(static_cast<std::int16_t>(i & 0xFFFF));
      bytes.append(r.bytes.begin(), r.bytes.end());
    }
    test::write_file(visitor_file_name, bytes);
  }
  Pipe start;
  // The second writer: short bursts under the lock, a little apart. While it holds the lock it
  // watches VELMAR.DAT: an open or a change by anyone else is a node working without the lock,
  // and its lock file must still be its own when it lets go.
  pid_t writer = start_child([&] {
    Node node("Writer");
    start.close_write();
    start.take();
    int faults = 0;
    for (int i = 0; i < bursts; ++i) {
      {
        FileLock lock(node.m, visitor_file_name);
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(watch, visitor_file_name, IN_OPEN | IN_MODIFY);
        std::this_thread::sleep_for(45ms);
        faults += file_events(watch);
        ::close(watch);
        if (!lock_is_mine("VELMAR.DAX")) ++faults;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::min(faults, 99);
  });
  std::vector<pid_t> children;
  for (int k = 0; k < nodes; ++k) {
    children.push_back(start_child([&, k] {
      Node node(node_name(k));
      start.close_write();
      start.take();
      Module& m = node.m;
      find_visitor(m);
      daily_reset(m);
      m.visitor().set(VisitorRecord::stakes_tried, 1);
      m.visitor().set(VisitorRecord::donated_today, static_cast<std::uint8_t>(k % 3 + 1));
      save_visitor(m);
      load_visitor(m);
      m.visitor().set(VisitorRecord::in_town, 0);
      save_visitor(m);
      return 0;
    }));
  }
  // Every node starts at once.
  start.close_write();
  EXPECT_EQ(finish(writer), 0) << "the second writer's lock was taken or worked around";
  for (pid_t pid : children) EXPECT_EQ(finish(pid), 0);

  auto bytes = test::read_bytes(visitor_file_name);
  ASSERT_EQ(bytes.size(), std::size_t{earlier + nodes} * VisitorRecord::size);
  std::map<std::string, int> seen;
  std::map<std::string, VisitorRecord> found;
  for (std::uint32_t i = 0; i < earlier + nodes; ++i) {
    VisitorRecord r;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * VisitorRecord::size),
                VisitorRecord::size, r.bytes.begin());
    ASSERT_EQ(r.record_index(), static_cast<std::int16_t>(i & 0xFFFF)) << r.name();
    if (i < earlier) {
      ASSERT_EQ(r.name(), old_name(i));
    } else {
      ++seen[r.name()];
      found[r.name()] = r;
    }
  }
  for (int k = 0; k < nodes; ++k) {
    const std::string name = node_name(k);
    ASSERT_EQ(seen[name], 1) << name;
    // The node's own day, not another's.
    const VisitorRecord& r = found[name];
    EXPECT_EQ(r.get(VisitorRecord::stakes_tried), 1) << name;
    EXPECT_EQ(r.get(VisitorRecord::donated_today), k % 3 + 1) << name;
    EXPECT_EQ(r.get(VisitorRecord::in_town), 0) << name;
  }
  EXPECT_FALSE(fs::exists("VELMAR.DAX"));
}

}  // namespace
}  // namespace vel
