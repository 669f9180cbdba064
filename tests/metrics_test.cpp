// The node's figures file: what a run adds, that counts grow across runs, that the file is
// replaced whole, and that after real visits it parses with Prometheus' own checker and agrees
// with VELMAR.LOG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "observe/figures.hpp"
#include "shell/module.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/fake_clock.hpp"
#include "support/module_files.hpp"
#include "support/process.hpp"
#include "support/side_by_side.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tells a series that is absent (-1) from one that is there at zero, which the tests below treat
// as different results. No count or sum goes below zero, so -1 cannot be a real figure.
double value(const MetricSeries& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? -1 : it->second;
}

TEST(BoothOutcomeTest, ToldFromThePlayersRecordBeforeAndAfter) {
  struct Case {
    const char* what;
    std::int32_t gold_delta;
    std::int16_t gems_delta;
    BoothOutcome outcome;
  };
  // A gain alone is won and a loss alone is lost; one figure down with the other up is traded, as
  // with 100 gold gone and 3 gems come.
  const Case cases[] = {
      {"nothing changed", 0, 0, BoothOutcome::nothing},
      {"gems gained", 0, 5, BoothOutcome::won},
      {"gold lost", -100, 0, BoothOutcome::lost},
      {"gold paid for gems", -100, 3, BoothOutcome::traded},
  };
  for (const Case& c : cases) {
    PlayerRecord before = test::sample_player("Zed", 1000);
    before.set(player_field::gems, 10);
    // A copy, so the two records differ only by the changes of this row.
    PlayerRecord after = before;
    after.add(player_field::gold, c.gold_delta);
    after.add(player_field::gems, c.gems_delta);
    EXPECT_EQ(outcome_of(before, after), c.outcome) << c.what;
  }
  // A byte that is no figure (the flirt flag) is no outcome.
  PlayerRecord before = test::sample_player("Zed");
  PlayerRecord after = before;
  // One more than the old value is different whatever that value was. The cast is needed because
  // the sum is an int; 255 would wrap to 0, which is still a change.
  after.set(player_field::flirted_bard,
            static_cast<std::uint8_t>(before.get(player_field::flirted_bard) + 1));
  EXPECT_EQ(outcome_of(before, after), BoothOutcome::nothing);
}

TEST(RunSeriesTest, ARunAddsItsVisitTentsBoothsEndLocksAndDuration) {
  RunFigures run;
  run.visit = true;
  for (Tent tent : {Tent::blue, Tent::pink, Tent::blue}) run.count_tent(tent);
  run.count_booth("bearded_lady", BoothOutcome::won);
  run.count_booth("mime", BoothOutcome::ended_visit);
  run.count_lock_wait("VELMAR.DAT", Millis{0});
  run.count_lock_wait("VELMAR.DAT", Millis{600});
  run.end = EndKind::carrier;
  run.runtime_error = 5;
  run.duration = Millis{75'000};
  MetricSeries s = series_of(run);

  EXPECT_EQ(value(s, "velmarro_visits_total"), 1);
  EXPECT_EQ(value(s, "velmarro_tent_entries_total{tent=\"blue\"}"), 2);
  EXPECT_EQ(value(s, "velmarro_tent_entries_total{tent=\"pink\"}"), 1);
  EXPECT_EQ(value(s, "velmarro_tent_entries_total{tent=\"green\"}"), -1) << "never entered";
  EXPECT_EQ(value(s, "velmarro_booth_outcomes_total{booth=\"bearded_lady\",outcome=\"won\"}"), 1);
  EXPECT_EQ(value(s, "velmarro_booth_outcomes_total{booth=\"mime\",outcome=\"ended_visit\"}"), 1);
  // A lost carrier is a hang-up and a watchdog end.
  EXPECT_EQ(value(s, "velmarro_hangups_total"), 1);
  EXPECT_EQ(value(s, "velmarro_watchdog_ends_total{kind=\"carrier\"}"), 1);
  EXPECT_EQ(value(s, "velmarro_watchdog_ends_total{kind=\"time_limit\"}"), 0);
  EXPECT_EQ(value(s, "velmarro_watchdog_ends_total{kind=\"inactivity\"}"), 0);
  EXPECT_EQ(value(s, "velmarro_sysop_ends_total"), 0);
  EXPECT_EQ(value(s, "velmarro_runtime_errors_total{code=\"5\"}"), 1);
  // Buckets count the waits at or under their bound: 0 s under every bound, 0.6 s from 1 s on.
  const std::string lock = "velmarro_lock_wait_seconds_bucket{file=\"VELMAR.DAT\",le=\"";
  EXPECT_EQ(value(s, lock + "0.001\"}"), 1);
  EXPECT_EQ(value(s, lock + "0.5\"}"), 1);
  EXPECT_EQ(value(s, lock + "1\"}"), 2);
  EXPECT_EQ(value(s, lock + "+Inf\"}"), 2);
  EXPECT_DOUBLE_EQ(value(s, "velmarro_lock_wait_seconds_sum{file=\"VELMAR.DAT\"}"), 0.6);
  EXPECT_EQ(value(s, "velmarro_lock_wait_seconds_count{file=\"VELMAR.DAT\"}"), 2);
  EXPECT_EQ(value(s, "velmarro_visit_duration_seconds_bucket{le=\"60\"}"), 0);
  EXPECT_EQ(value(s, "velmarro_visit_duration_seconds_bucket{le=\"120\"}"), 1);
  EXPECT_DOUBLE_EQ(value(s, "velmarro_visit_duration_seconds_sum"), 75);

  // The text holds the same series, read back exactly.
  EXPECT_EQ(read_metric_series(metrics_text(s)), s);
}

TEST(RunSeriesTest, AnOddNameBecomesOtherAndNeverBreaksTheSyntax) {
  RunFigures run;
  run.count_lock_wait("we\"ird}\nname", Millis{0});
  run.count_booth("a b", BoothOutcome::nothing);
  MetricSeries s = series_of(run);
  EXPECT_EQ(value(s, "velmarro_lock_wait_seconds_count{file=\"other\"}"), 1);
  EXPECT_EQ(value(s, "velmarro_booth_outcomes_total{booth=\"other\",outcome=\"nothing\"}"), 1);
}

// However many booths a visit tries, its figures hold one set of counters a booth (and a file
// waited for), and they give the text that counting the tries one by one gives.
TEST(RunSeriesTest, ManyBoothTriesLeaveTheFiguresTheirSizeAndTheTextItsCounts) {
  const std::string names[] = {"bearded_lady", "mime", "axe_throwing"};
  const BoothOutcome outcomes[] = {BoothOutcome::nothing, BoothOutcome::won, BoothOutcome::lost,
                                   BoothOutcome::traded};
  const Tent tents[] = {Tent::blue, Tent::green, Tent::pink};
  RunFigures run;
  run.visit = true;
  auto one_try = [&](int i) {
    run.count_tent(tents[i % 3]);
    run.count_booth(names[i % 3], outcomes[(i / 3) % 4]);
    run.count_lock_wait("VELMAR.DAT", Millis{i % 700});
  };
  for (int i = 0; i < 12; ++i) one_try(i);
  const std::size_t heap_before = ::mallinfo2().uordblks;
  const int tries = 30'000;
  for (int i = 12; i < tries; ++i) one_try(i);
  EXPECT_EQ(::mallinfo2().uordblks, heap_before) << "no memory taken by the tries after the first";
  EXPECT_EQ(run.booth_outcomes.size(), std::size(names));
  EXPECT_EQ(run.lock_waits.size(), 1u);

  // The same tries counted one by one, on the series every run has.
  RunFigures quiet;
  quiet.visit = true;
  MetricSeries want = series_of(quiet);
  const char* outcome_names[] = {"nothing", "won", "lost", "traded"};
  const char* tent_names[] = {"blue", "green", "pink"};
  const double bounds[] = {0.001, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
  const char* bound_names[] = {"0.001", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5"};
  const std::string lock = "velmarro_lock_wait_seconds";
  for (int i = 0; i < tries; ++i) {
    want["velmarro_tent_entries_total{tent=\"" + std::string(tent_names[i % 3]) + "\"}"] += 1;
    want["velmarro_booth_outcomes_total{booth=\"" + names[i % 3] + "\",outcome=\"" +
         outcome_names[(i / 3) % 4] + "\"}"] += 1;
    double waited = static_cast<double>(i % 700) / 1000.0;
    for (std::size_t b = 0; b < std::size(bounds); ++b) {
      want[lock + "_bucket{file=\"VELMAR.DAT\",le=\"" + bound_names[b] + "\"}"] +=
          waited <= bounds[b] ? 1 : 0;
    }
    want[lock + "_bucket{file=\"VELMAR.DAT\",le=\"+Inf\"}"] += 1;
    want[lock + "_sum{file=\"VELMAR.DAT\"}"] += waited;
    want[lock + "_count{file=\"VELMAR.DAT\"}"] += 1;
  }
  EXPECT_EQ(metrics_text(series_of(run)), metrics_text(want));
}

class MetricsFileTest : public ::testing::Test {
 protected:
  // Must stay above metrics, which is built from its path: members are initialised in the order
  // they are declared.
  test::TempDir dir;
  fs::path metrics = dir.path() / "metrics";
  void SetUp() override { fs::create_directories(metrics); }
  // Reads the file anew on each call, so a test sees what the last run left.
  MetricSeries read_node(int node) {
    return read_metric_series(test::read_file(metrics / metrics_file_name(node)));
  }
};

TEST_F(MetricsFileTest, CountsGrowAcrossRunsAndOnlyTheNodesFileIsLeft) {
  RunFigures visit;
  visit.visit = true;
  visit.count_tent(Tent::green);
  visit.end = EndKind::sysop;
  visit.duration = Millis{5000};
  RunFigures early;  // ended before the entry in the log: no visit
  early.runtime_error = 2;
  ASSERT_EQ(add_to_metrics_file(metrics.string(), 3, visit), "");
  ASSERT_EQ(add_to_metrics_file(metrics.string(), 3, visit), "");
  ASSERT_EQ(add_to_metrics_file(metrics.string(), 3, early), "");
  ASSERT_EQ(add_to_metrics_file(metrics.string(), 4, visit), "");

  MetricSeries s = read_node(3);
  EXPECT_EQ(value(s, "velmarro_visits_total"), 2);
  EXPECT_EQ(value(s, "velmarro_tent_entries_total{tent=\"green\"}"), 2);
  EXPECT_EQ(value(s, "velmarro_sysop_ends_total"), 2);
  EXPECT_EQ(value(s, "velmarro_runtime_errors_total{code=\"2\"}"), 1);
  EXPECT_EQ(value(s, "velmarro_visit_duration_seconds_count"), 3);
  EXPECT_DOUBLE_EQ(value(s, "velmarro_visit_duration_seconds_sum"), 10);
  EXPECT_EQ(value(read_node(4), "velmarro_visits_total"), 1) << "each node its own file";

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(metrics)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"velmarro_node3.lock", "velmarro_node3.prom",
                                             "velmarro_node4.lock", "velmarro_node4.prom"}))
      << "no temporary file is left";
  struct stat st {};
  ASSERT_EQ(::stat((metrics / "velmarro_node3.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0444, 0444u) << "the collector, another user, may read it";
}

TEST_F(MetricsFileTest, ADirectoryThatCannotBeWrittenIsReportedAndTheOldFileKept) {
  ASSERT_EQ(add_to_metrics_file(metrics.string(), 1, RunFigures{}), "");
  const std::string before = test::read_file(metrics / "velmarro_node1.prom");
  // A missing directory is reported in the returned text.
  EXPECT_NE(add_to_metrics_file((dir.path() / "missing").string(), 1, RunFigures{}), "");
  if (::geteuid() != 0) {  // root writes anywhere
    // Listing and entering still work, but no new file can be made here, and replacing the figures
    // whole needs one.
    fs::permissions(metrics, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(add_to_metrics_file(metrics.string(), 1, RunFigures{}), "");
    // Write access must come back before the next step, which removes a file from this directory,
    // as the clean-up does later.
    fs::permissions(metrics, fs::perms::owner_all);
  }
  // A file that is there but cannot be read is never written over with counts from zero.
  fs::remove(metrics / "velmarro_node1.prom");
  // A directory under the file's name exists but cannot be read as a file, and that holds for root
  // too, whom permissions would not stop.
  fs::create_directory(metrics / "velmarro_node1.prom");
  EXPECT_NE(add_to_metrics_file(metrics.string(), 1, RunFigures{}), "");
  EXPECT_TRUE(fs::is_directory(metrics / "velmarro_node1.prom"));
  EXPECT_FALSE(before.empty());
}

// Two runs of one node ending together: the second waits while the first writes (its lock is
// held only that long), and one that never lets go is reported after two seconds of trying, its
// file left as it was. The first wait is real, between two threads; the two seconds pass on a
// clock of the test's own.
TEST_F(MetricsFileTest, ARunWaitsForAnotherRunOfItsNodeButNotForever) {
  ASSERT_EQ(add_to_metrics_file(metrics.string(), 2, RunFigures{}), "");
  const fs::path lock_path = metrics / "velmarro_node2.lock";
  int other = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::thread writer([other] {
    std::this_thread::sleep_for(300ms);
    ::flock(other, LOCK_UN);
  });
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(add_to_metrics_file(metrics.string(), 2, RunFigures{}), "");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 250ms) << "it did wait for the other run";
  writer.join();
  EXPECT_EQ(value(read_node(2), "velmarro_visit_duration_seconds_count"), 2);

  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const std::string before = test::read_file(metrics / "velmarro_node2.prom");
  FakeClock clock;
  std::string error = add_to_metrics_file(metrics.string(), 2, RunFigures{}, clock);
  EXPECT_NE(error.find("another run of this node keeps it locked"), std::string::npos) << error;
  EXPECT_EQ(test::read_file(metrics / "velmarro_node2.prom"), before);
  // Tried for up to two seconds, again and again, not once.
  EXPECT_GE(clock.now(), 2s);
  EXPECT_LE(clock.now(), 2100ms);
  EXPECT_GE(clock.sleeps.size(), 20u) << "a release within the two seconds is seen soon after";
  ::close(other);
}

// Real visits on two nodes, one of them hung up, then the files against the log.
class MetricsVisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    fs::create_directories(metrics);
    test::write_players(
        game, {test::sample_player("Player0", 20000), test::sample_player("Player1", 20000)});
    test::write_file(game / "LOGNOW.TXT", "");
    // Logging has to be on, since the test counts the lines of VELMAR.LOG and compares them with
    // the figures.
    test::write_config(dir.path(), {.host_dir = game.string(), .logging_on = 1});
  }

  // One visit on node; with hang_up the line is closed at the grounds' prompt.
  int visit(int node, std::uint32_t seed, const std::string& keys, bool hang_up) {
    test::DropLines drop;
    // Nodes count from 1 and player records from 0, so node 1 plays Player0 and node 2 plays
    // Player1.
    drop.record_number = node - 1;
    test::write_file(game / ("INFO." + std::to_string(node)), test::drop_file_text(drop));
    test::ChildProcess child(VELMARRO_BINARY,
                             {std::to_string(node), game.string(), "--seed", std::to_string(seed),
                              "--metrics", metrics.string()},
                             dir.path());
    child.send(keys);
    if (hang_up) {
      // The hang-up waits for the prompt so that the entry is already in the log. Closing the line
      // sooner could end the run before it counts as a visit, and the total of 6 would not be
      // reached.
      child.read_until("Your command", 10s);
      child.close_input();
    }
    int code = child.wait(20s);
    // -1 means the time ran out with the node still running, for instance when a draw led the keys
    // astray. The line is then closed and the case noted in hung_up, so that the expected number
    // of hang-ups stays right.
    if (code == -1) {
      child.close_input();
      code = child.wait(20s);
      ++hung_up;
    }
    return code;
  }

  // Counts the places where the phrase starts. The callers include the line end in it, so one log
  // line gives at most one match.
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path metrics = dir.path() / "metrics";
  std::atomic<int> hung_up = 0;
};

TEST_F(MetricsVisitTest, AfterVisitsTheFilesParseAndAgreeWithTheLog) {
  // Tents entered and left, each booth declined at its first question, then the grounds left.
  const std::string tour = " NB QG QP QQ";
  const std::string bearded_lady = " NB SNQQ";
  std::atomic<int> deliberate_hang_ups = 0;
  // The two nodes at once, each making its visits one after the other.
  test::side_by_side(2, [&](std::size_t index) {
    int node = static_cast<int>(index) + 1;
    for (int round = 0; round < 3; ++round) {
      bool hang = round == 1 && node == 2;
      deliberate_hang_ups += hang ? 1 : 0;
      const std::string& keys = hang ? " N" : node == 1 ? tour : bearded_lady;
      EXPECT_EQ(visit(node, static_cast<std::uint32_t>(round * 10 + node), keys, hang), 0);
    }
  });
  const std::string log = test::read_file(dir.path() / "VELMAR.LOG");
  MetricSeries total;
  for (int node = 1; node <= 2; ++node) {
    fs::path file = metrics / metrics_file_name(node);
    ASSERT_TRUE(fs::exists(file)) << file;
    for (const auto& [key, v] : read_metric_series(test::read_file(file))) total[key] += v;
    if (auto promtool = test::find_on_path("promtool")) {
      std::string command = test::sh_word(*promtool) + " check metrics < " +
                            test::sh_word(file.string()) + " > " +
                            test::sh_word((dir.path() / "promtool.out").string()) + " 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0)
          << test::read_file(dir.path() / "promtool.out") << test::read_file(file);
    }
  }
  if (!test::find_on_path("promtool")) {
    std::fprintf(stderr, "promtool (Debian's prometheus package) missing: the format unchecked\n");
  }

  EXPECT_EQ(value(total, "velmarro_visits_total"), count(log, " went into the Velmarro.\r\n"));
  EXPECT_EQ(value(total, "velmarro_visits_total"), 6);
  EXPECT_EQ(value(total, "velmarro_tent_entries_total{tent=\"blue\"}"),
            count(log, " entered the Blue Tent.\r\n"));
  EXPECT_EQ(value(total, "velmarro_tent_entries_total{tent=\"green\"}"),
            count(log, " entered the Green Tent.\r\n"));
  EXPECT_EQ(value(total, "velmarro_tent_entries_total{tent=\"pink\"}"),
            count(log, " entered the Pink Tent.\r\n"));
  EXPECT_EQ(value(total, "velmarro_hangups_total"), deliberate_hang_ups + hung_up);
  EXPECT_EQ(value(total, "velmarro_watchdog_ends_total{kind=\"carrier\"}"),
            deliberate_hang_ups + hung_up);
  // Node 2 went to the bearded lady in each visit but the one hung up at the grounds.
  EXPECT_EQ(
      value(total, "velmarro_booth_outcomes_total{booth=\"bearded_lady\",outcome=\"nothing\"}"), 2);
  EXPECT_EQ(value(total, "velmarro_visit_duration_seconds_count"), 6);
}

}  // namespace
}  // namespace vel
