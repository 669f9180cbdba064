#pragma once
// What one run counts for the node's figures: tents entered, booths by outcome, lock waits by
// file. The sysop's figures file is made of these counters.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "door/player_record.hpp"
#include "platform/clock.hpp"
#include "platform/exit_chain.hpp"
#include "shell/tent.hpp"

namespace vel {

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

// The lock wait's histogram bounds in seconds, +Inf last.
inline constexpr std::array<double, RunFigures::lock_wait_bounds> lock_wait_bound_seconds = {
    0.001, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, INFINITY};

}  // namespace vel
