/*
 * Judges a booth by comparing the player's figures before and after it, and adds up a run's tent
 * entries, booth outcomes and lock waits.
 */
#include "shell/run_figures.hpp"

namespace vel {

BoothOutcome outcome_of(const PlayerRecord& before, const PlayerRecord& after) {
  bool gained = false, lost = false;
  // Each call can only raise the two flags, so the order of fields is irrelevant: gold up and
  // charm down ends as traded, whatever the amounts.
  auto compare = [&](auto field) {
    auto was = before.get(field);
    auto is = after.get(field);
    gained = gained || is > was;
    lost = lost || is < was;
  };
  compare(player_field::max_hit_points);
  compare(player_field::forest_fights);
  compare(player_field::gold);
  compare(player_field::defence);
  compare(player_field::strength);
  compare(player_field::charm);
  compare(player_field::gems);
  compare(player_field::experience);
  compare(player_field::skill_death_knight);
  compare(player_field::skill_mystic);
  compare(player_field::skill_thief);
  if (gained && lost) return BoothOutcome::traded;
  if (gained) return BoothOutcome::won;
  return lost ? BoothOutcome::lost : BoothOutcome::nothing;
}

void RunFigures::count_tent(Tent tent) {
  auto at = static_cast<std::size_t>(tent);
  if (at < tent_entries.size()) ++tent_entries[at];
}

void RunFigures::count_booth(std::string_view booth, BoothOutcome outcome) {
  // The key is copied into a string only when a booth is first counted; later counts find it by
  // the view.
  auto at = booth_outcomes.find(booth);
  if (at == booth_outcomes.end())
    at = booth_outcomes.emplace(std::string(booth), OutcomeCounts{}).first;
  auto kind = static_cast<std::size_t>(outcome);
  if (kind < outcome_kinds) ++at->second[kind];
}

void RunFigures::count_lock_wait(std::string_view file, Millis waited) {
  auto at = lock_waits.find(file);
  if (at == lock_waits.end()) at = lock_waits.emplace(std::string(file), LockWaits{}).first;
  LockWaits& w = at->second;
  double value = static_cast<double>(waited.count()) / 1000.0;
  for (std::size_t i = 0; i < lock_wait_bounds; ++i) {
    // The buckets are cumulative: a wait of 300 ms adds one to the bounds 0.5, 1, 2.5, 5 and
    // infinity, so the last bucket equals count.
    w.at_most[i] += value <= lock_wait_bound_seconds[i] ? 1 : 0;
  }
  w.seconds += value;
  w.count += 1;
}

// Needs lock_asked set when the lock was requested. With no separator in the name, npos + 1 wraps
// to 0 and the whole name is the label.
void RunFigures::lock_taken(std::string_view guarded, Millis now) {
  // The host's news file comes with its directory: the file's own name is the label.
  count_lock_wait(guarded.substr(guarded.find_last_of("\\/") + 1), now - lock_asked);
}

}  // namespace vel
