#pragma once
// The node's figures for the sysop's monitoring: what one run counted, and the node's file in
// Prometheus' text format (read by node_exporter's textfile collector) to which each run adds its
// counts. The file is the only store: a node reads its own file back, adds, and renames the new
// one over it, all under a lock, so counters grow across visits and restarts.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "door/player_record.hpp"
#include "platform/clock.hpp"
#include "platform/exit_chain.hpp"

namespace vel {

// The game's tents, known here only by their order (blue, green, pink).
enum class Tent;

// What a booth did to the player, told from the player's record before and after it.
enum class BoothOutcome {
  nothing,      // no figure changed: declined, or already tried today
  won,          // only gains
  lost,         // only losses
  traded,       // gains and losses
  ended_visit,  // the booth sent the player home
  interrupted,  // the visit ended in the booth another way (a watchdog, the sysop)
};
BoothOutcome outcome_of(const PlayerRecord& before, const PlayerRecord& after);

// What one run counted: counters by tent, by booth and outcome, and by locked file, so that
// however long a visit goes on and whatever it does, they take the room of the few names a run
// can meet (the booths of the tents, the locked files) and no more.
struct RunFigures {
  static constexpr std::size_t tent_kinds = 3;
  static constexpr std::size_t outcome_kinds = 6;
  // The lock wait's histogram bounds, +Inf last.
  static constexpr std::size_t lock_wait_bounds = 9;

  using OutcomeCounts = std::array<std::uint64_t, outcome_kinds>;
  struct LockWaits {
    std::array<std::uint64_t, lock_wait_bounds> at_most{};  // waits at or under each bound
    double seconds = 0;
    std::uint64_t count = 0;
  };

  bool visit = false;  // the player got as far as the entry in the log
  std::array<std::uint64_t, tent_kinds> tent_entries{};
  std::map<std::string, OutcomeCounts, std::less<>> booth_outcomes;
  std::map<std::string, LockWaits, std::less<>> lock_waits;
  EndKind end = EndKind::orderly;
  std::optional<int> runtime_error;
  Millis duration{0};

  void count_tent(Tent tent);
  void count_booth(std::string_view booth, BoothOutcome outcome);
  // One wait for the lock of `file`.
  void count_lock_wait(std::string_view file, Millis waited);

  // When the node last asked for a lock; lock_taken counts the wait for the file it guards.
  Millis lock_asked{0};
  void lock_taken(std::string_view guarded, Millis now);
};

// velmarro_node3.prom
std::string metrics_file_name(int node);

// Adds the run to the node's file in dir and writes it anew. Empty when it worked, else the reason.
// Another run of the node that holds the file is waited for, by `clock`, for up to two seconds.
std::string add_to_metrics_file(const std::string& dir, int node, const RunFigures& run,
                                Clock& clock = system_clock());

// Every series of a metrics file (the name with its labels) and its value.
using MetricSeries = std::map<std::string, double>;
MetricSeries read_metric_series(std::string_view text);
// The whole file for these series, with each family's HELP and TYPE.
std::string metrics_text(const MetricSeries& series);
// The series one run adds.
MetricSeries series_of(const RunFigures& run);

}  // namespace vel
