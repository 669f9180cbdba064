// Real nodes let go together on a VELMAR.DAT of thousands of earlier visitors, some of the players
// among them and some new: every player once at their record, nobody else's record touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/records.hpp"
#include "support/module_files.hpp"
#include "support/process.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Half the nodes belong to known players and half to new ones, so finding and adding a record run
// side by side. The file must grow from 2000 records to 2000 + 16 - 8 = 2008.
constexpr int node_count = 16;
constexpr std::uint32_t earlier = 2000;
constexpr int known = node_count / 2;  // players 0 to 7 have visited before

std::string player(int k) {
  return "Player" + std::to_string(k);
}
// Where an earlier visit left a known player.
std::uint32_t known_place(int k) {
  // The places run from 100 for player 0 to 100 + 7 * 237 = 1759 for player 7: all different and
  // all below the 2000 earlier records, as the map built from them needs.
  return 100 + static_cast<std::uint32_t>(k) * 237;
}
std::string earlier_name(std::uint32_t i) {
  return "Earlier " + std::to_string(i);
}

// Copies out the record at place i. Nothing checks the range, so the caller must make sure that
// the bytes hold i + 1 whole records.
VisitorRecord record_at(const std::vector<std::uint8_t>& bytes, std::size_t i) {
  VisitorRecord r;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * VisitorRecord::size),
              VisitorRecord::size, r.bytes.begin());
  return r;
}

TEST(LargeVisitorFile, NodesStartedTogetherEachFindOrAddTheirOneRecord) {
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  std::vector<PlayerRecord> players;
  for (int k = 0; k < node_count; ++k) {
    players.push_back(test::sample_player(player(k), 20000));
    test::DropLines drop;
    // Node numbers in the file names start at 1 while the player records start at 0: player 3 has
    // record 3 and INFO.4.
    drop.record_number = k;
    drop.status_1 = player(k);
    test::write_file(game / ("INFO." + std::to_string(k + 1)), test::drop_file_text(drop));
  }
  test::write_players(game, players);
  test::write_config(dir.path(), {.host_dir = game.string(), .gate_cost = 0});
  std::map<std::uint32_t, int> known_at;
  for (int k = 0; k < known; ++k) known_at[known_place(k)] = k;
  {
    std::string bytes;
    // One record is reused for the whole file. Only name and index change per turn, so date and
    // in_town are the same in all 2000.
    VisitorRecord r;
    r.set_last_date("01-01-97");
    r.set(VisitorRecord::in_town, 1);
    for (std::uint32_t i = 0; i < earlier; ++i) {
      auto at = known_at.find(i);
      r.set_name(at == known_at.end() ? earlier_name(i) : player(at->second));
      r.set_record_index(static_cast<std::int16_t>(i));
      bytes.append(r.bytes.begin(), r.bytes.end());
    }
    test::write_file(dir.path() / "VELMAR.DAT", bytes);
  }

  // Every node held before its program starts, its keys already on its line, then all let go.
  int go[2];
  // Close-on-exec keeps both pipe ends out of the node programs. A write end left open anywhere
  // would hold back the end of file that all nodes wait for.
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<test::ChildProcess>> nodes;
  for (int k = 0; k < node_count; ++k) {
    nodes.push_back(std::make_unique<test::ChildProcess>(
        VELMARRO_BINARY,
        std::vector<std::string>{std::to_string(k + 1), game.string(), "--seed",
                                 std::to_string(k + 1)},
        dir.path(), [&] {
          ::close(go[1]);
          char c;
          // No byte is ever written. The read returns 0 once the last write end is closed, which
          // lets all children go at once; any other result ends the child with 127, and the wait
          // below reports it.
          if (::read(go[0], &c, 1) != 0) ::_exit(127);
        }));
    // Past the title, the sign declined, out of the grounds; the line stays up.
    nodes.back()->send(" NQ");
  }
  ::close(go[0]);
  ::close(go[1]);
  // A node that fails or hangs is named by its player.
  for (int k = 0; k < node_count; ++k) EXPECT_EQ(nodes[k]->wait(60s), 0) << player(k);

  auto bytes = test::read_bytes(dir.path() / "VELMAR.DAT");
  // A player added twice or an addition lost to another node changes the size. The test stops here
  // if it is wrong, since the loop below reads whole records.
  ASSERT_EQ(bytes.size(), std::size_t{earlier + node_count - known} * VisitorRecord::size);
  std::map<std::string, std::vector<std::size_t>> places;
  for (std::size_t i = 0; i * VisitorRecord::size < bytes.size(); ++i) {
    VisitorRecord r = record_at(bytes, i);
    EXPECT_EQ(r.record_index(), static_cast<std::int16_t>(i)) << r.name();
    // Every place of a name is kept, so a second record for a player shows as a second entry.
    places[r.name()].push_back(i);
    auto at = known_at.find(static_cast<std::uint32_t>(i));
    if (i < earlier && at == known_at.end()) {
      EXPECT_EQ(r.name(), earlier_name(static_cast<std::uint32_t>(i)));
    }
  }
  for (int k = 0; k < node_count; ++k) {
    SCOPED_TRACE(player(k));
    // Must hold before the first entry is read below.
    ASSERT_EQ(places[player(k)].size(), 1u);
    if (k < known) {
      EXPECT_EQ(places[player(k)][0], known_place(k)) << "found where the earlier visit left it";
    } else {
      EXPECT_GE(places[player(k)][0], earlier) << "added after the earlier visitors";
    }
  }

  std::string log = test::read_file(dir.path() / "VELMAR.LOG");
  for (int k = 0; k < node_count; ++k) {
    for (const char* what : {" went into the Velmarro.\r\n", " exited IGM.\r\n"}) {
      // The space before the name and the one that begins the text after it keep Player1 from
      // matching in a line of Player11.
      std::string line = " " + player(k) + what;
      std::size_t first = log.find(line);
      EXPECT_NE(first, std::string::npos) << line;
      // The second search starts one past the first hit, so each line must stand in the log
      // exactly once.
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line;
    }
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    // A name that ends in X or begins with a dot counts as a leftover of the run.
    EXPECT_FALSE(name.back() == 'X' || name.front() == '.') << name << " left behind";
  }
}

}  // namespace
}  // namespace vel
