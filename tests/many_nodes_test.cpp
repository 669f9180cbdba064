// Many nodes on one module directory and one host game at once, and a node killed while it holds
// a lock: no record lost or doubled, no line of the log or the news torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/log_news.hpp"
#include "shell/records.hpp"
#include "support/door_harness.hpp"
#include "support/process.hpp"
#include "support/run_tool.hpp"

namespace vel {
namespace {

// "#" in a form stands for a digit; every other character for itself.
bool fits(const std::string& text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    bool ok = form[i] == '#' ? text[i] >= '0' && text[i] <= '9' : text[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

// The header, a rule, or a stamped entry with some text.
bool whole_log_line(const std::string& line) {
  if (line == "***") return true;
  if (fits(line, "*** Velmarro logfile created at ##:## on ##-##-##. ***")) return true;
  return line.size() > 15 && fits(line.substr(0, 15), "##-##-## ##:## ") &&
         line.find_first_of("\r\n") == std::string::npos;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int node_count = 16;

// A visit to every tent: each tent key, a key past its MORE, a booth, answers most prompts take.
const std::string visit_keys = [] {
  std::string keys = " N";
  const char* booths[][2] = {{"B", "S"}, {"G", "F"}, {"P", "C"}, {"G", "A"}, {"B", "X"}};
  for (const auto& b : booths) {
    keys += std::string(b[0]) + " " + b[1];
    for (int i = 0; i < 3; ++i) keys += "Y1\r \r";
    keys += "Q";
  }
  // Leaving at the grounds, with more to spare where a draw took the visit another way.
  return keys + std::string(12, 'Q');
}();

class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    std::vector<PlayerRecord> players;
    for (int i = 0; i < node_count; ++i) {
      players.push_back(test::sample_player("Player" + std::to_string(i), 20000));
    }
    test::write_players(game, players);
    test::write_file(game / news_file_name, "");
    test::write_config(dir.path(), {.host_dir = game.string()});
  }

  void write_drop(int node) {
    test::DropLines drop;
    drop.record_number = node - 1;
    drop.status_1 = "Player" + std::to_string(node - 1);
    test::write_file(game / ("INFO." + std::to_string(node)), test::drop_file_text(drop));
  }

  std::unique_ptr<test::ChildProcess> start(int node, std::uint32_t seed) {
    write_drop(node);
    auto child = std::make_unique<test::ChildProcess>(
        VELMARRO_BINARY,
        std::vector<std::string>{std::to_string(node), game.string(), "--seed",
                                 std::to_string(seed)},
        dir.path());
    // The line stays up: a pipe closed behind the keys is a hang-up before they are read.
    child->send(visit_keys);
    return child;
  }

  // A visit on every node at once, each waited for to its end; a visit the keys did not end is
  // hung up by its caller. Counts the visits ended and those hung up.
  void visit_round(int round, int& ended, int& hung_up, std::string* first_output = nullptr) {
    std::vector<std::unique_ptr<test::ChildProcess>> nodes;
    for (int node = 1; node <= node_count; ++node) {
      nodes.push_back(start(node, static_cast<std::uint32_t>(round * 100 + node)));
    }
    for (auto& child : nodes) {
      int code = child->wait(20s);
      if (code == -1) {
        ++hung_up;
        child->close_input();
        code = child->wait(20s);
      }
      EXPECT_EQ(code, 0);
      if (first_output && ended == 0) *first_output = child->output;
      ++ended;
    }
  }

  std::vector<std::string> locks_left() const {
    std::vector<std::string> found;
    for (const fs::path& d : {dir.path(), game}) {
      for (const auto& entry : fs::directory_iterator(d)) {
        std::string name = entry.path().filename().string();
        if (name.back() == 'X' || name.front() == '.') found.push_back(name);
      }
    }
    return found;
  }

  // Every visitor once, at the place its record_index names.
  void expect_visitors(int players) {
    auto bytes = test::read_bytes(dir.path() / "VELMAR.DAT");
    ASSERT_EQ(bytes.size() % VisitorRecord::size, 0u);
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i * VisitorRecord::size < bytes.size(); ++i) {
      VisitorRecord v;
      std::copy_n(bytes.begin() + static_cast<long>(i * VisitorRecord::size), VisitorRecord::size,
                  v.bytes.begin());
      EXPECT_EQ(v.record_index(), static_cast<std::int16_t>(i)) << v.name();
      ++seen[v.name()];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(players));
    for (int i = 0; i < players; ++i) EXPECT_EQ(seen["Player" + std::to_string(i)], 1) << i;
  }

  // Every log line whole: the header, a rule, or a stamped entry, each ended by CR LF.
  void expect_log_whole() {
    std::string log = test::read_file(dir.path() / "VELMAR.LOG");
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.substr(log.size() - 2), "\r\n");
    std::size_t start = 0;
    int headers = 0;
    while (start < log.size()) {
      std::size_t end = log.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      std::string line = log.substr(start, end - start);
      EXPECT_TRUE(whole_log_line(line)) << line;
      if (line.starts_with("*** Velmarro logfile")) ++headers;
      start = end + 2;
    }
    EXPECT_EQ(headers, 1);
  }

  // Every news entry whole and ended by its rule line.
  void expect_news_whole() {
    std::string news = test::read_file(game / news_file_name);
    const std::string rule = std::string(news_rule_line) + "\r\n";
    if (news.empty()) return;
    ASSERT_GE(news.size(), rule.size());
    EXPECT_EQ(news.substr(news.size() - rule.size()), rule);
    std::size_t start = 0;
    while (start < news.size()) {
      std::size_t end = news.find(rule, start);
      ASSERT_NE(end, std::string::npos) << news.substr(start);
      std::string entry = news.substr(start, end - start);
      EXPECT_FALSE(entry.empty()) << "a rule line without its entry";
      EXPECT_EQ(entry.find("`."), std::string::npos) << "a rule inside an entry";
      EXPECT_EQ(entry.substr(entry.size() - 2), "\r\n");
      start = end + rule.size();
    }
  }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
};

TEST_F(NodesTest, SixteenNodesMakingManyVisitsAtOnceLoseNothing) {
  constexpr int visits_per_node = 8;
  int ended = 0;
  std::string first_output;
  int hung_up = 0;
  for (int round = 0; round < visits_per_node; ++round) {
    visit_round(round, ended, hung_up, &first_output);
  }
  EXPECT_EQ(ended, node_count * visits_per_node);
  EXPECT_TRUE(locks_left().empty());
  expect_visitors(node_count);
  expect_log_whole();
  expect_news_whole();
  EXPECT_FALSE(test::read_file(game / news_file_name).empty()) << "the booths wrote news";
  if (HasFailure()) ADD_FAILURE() << first_output;
  auto players = test::read_bytes(game / "PLAYER.DAT");
  EXPECT_EQ(players.size(), node_count * PlayerRecord::size);
  RecordProperty("visits", ended);
  RecordProperty("ended_by_hangup", hung_up);
}

TEST_F(NodesTest, ANodeKilledWhileItHoldsALockLeavesNothingTheNextCannotClear) {
  // The log is under a lease its holder never gives up: the node waits in its open, holding the
  // log's lock. The lease's break is not this test's business.
  test::write_file(dir.path() / "VELMAR.LOG", "");
  auto old_sigio = ::signal(SIGIO, SIG_IGN);
  int leased = ::open((dir.path() / "VELMAR.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leased, 0);
  ASSERT_EQ(::fcntl(leased, F_SETLEASE, F_RDLCK), 0) << std::strerror(errno);
  auto holder = start(1, 1);
  auto lock = dir.path() / "VELMAR.LOX";
  for (int i = 0; i < 200 && !fs::exists(lock); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(lock));
  holder->signal(SIGKILL);
  EXPECT_EQ(holder->wait(10s), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(lock)) << "the killed node's lock is left behind";
  ::close(leased);
  ::signal(SIGIO, old_sigio);
  fs::remove(dir.path() / "VELMAR.LOG");

  // The next node takes the killed node's lock over and goes on; its visitor is there too.
  auto next = start(2, 2);
  EXPECT_EQ(next->wait(60s), 0);
  EXPECT_TRUE(locks_left().empty());
  expect_visitors(2);
  expect_log_whole();
  std::string log = test::read_file(dir.path() / "VELMAR.LOG");
  EXPECT_NE(log.find("Player1 went into the Velmarro."), std::string::npos);
  EXPECT_NE(log.find("Player1 exited IGM."), std::string::npos);
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// The log of every file's lines, VELMAR.LOG and its old logs, each file checked whole: its header
// first and only there, then whole lines ended by CR LF.
std::vector<std::string> all_log_lines(const fs::path& dir, int& files) {
  std::vector<std::string> lines;
  files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("VELMAR.LOG")) continue;
    SCOPED_TRACE(name);
    ++files;
    std::string log = test::read_file(entry.path());
    EXPECT_TRUE(log.ends_with("\r\n"));
    std::size_t start = 0;
    for (int line_number = 0; start < log.size(); ++line_number) {
      std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      EXPECT_TRUE(whole_log_line(line)) << line;
      EXPECT_EQ(line.starts_with("*** Velmarro logfile"), line_number == 0) << line;
      lines.push_back(line);
      start = end + 2;
    }
  }
  return lines;
}

TEST_F(NodesTest, RotatingTheLogWhileSixteenNodesMakeVisitsLosesNoLine) {
  constexpr int rounds = 4;
  std::atomic<bool> visiting{true};
  int rotations = 0;
  std::thread rotator([&] {
    while (visiting) {
      auto run =
          test::run_tool(test::built_tool("velcfg"), {"rotate-log", "--keep", "999"}, dir.path());
      EXPECT_EQ(run.code, 0) << run.err;
      if (run.out.find("is now VELMAR.LOG.1") != std::string::npos) ++rotations;
      std::this_thread::sleep_for(20ms);
    }
  });
  int visits = 0;
  int hung_up = 0;
  for (int round = 0; round < rounds; ++round) visit_round(round, visits, hung_up);
  visiting = false;
  rotator.join();
  EXPECT_TRUE(locks_left().empty());

  int files = 0;
  std::vector<std::string> lines = all_log_lines(dir.path(), files);
  auto count = [&](std::string_view ending) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.ends_with(ending); });
  };
  // Each visit's entry, its exit and its rule; tents in between as the draws went.
  EXPECT_EQ(count(" went into the Velmarro."), visits);
  EXPECT_EQ(count(" exited IGM."), visits);
  EXPECT_EQ(count("***") - count(". ***"), visits);
  EXPECT_EQ(count(" entered the Blue Tent.") + count(" entered the Green Tent.") +
                count(" entered the Pink Tent.") + 3L * visits + count(". ***"),
            static_cast<long>(lines.size()));
  // Every rotation left an old log, and the last nodes started a new one or the last rotation
  // took their lines.
  EXPECT_GE(rotations, 2) << "the rotations must happen while the nodes log";
  EXPECT_EQ(count(". ***"), files);
  EXPECT_TRUE(files == rotations || files == rotations + 1) << files << " " << rotations;
  RecordProperty("rotations", rotations);
}

}  // namespace
}  // namespace vel
