#pragma once
// The module's state for one run: the config record, the visitor record and the working values
// the booths share. Every menu and booth receives it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/door_observer.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "shell/records.hpp"
#include "shell/run_figures.hpp"
#include "shell/tent.hpp"

namespace vel {

class Door;
class Module;

// The figures label tents by their order, and count as many as there are.
static_assert(static_cast<std::size_t>(Tent::pink) + 1 == RunFigures::tent_kinds);

// A booth of a tent: the program entry wires them in by tent and by the key of its menu entry.
using BoothFunction = void (*)(Module&);
struct Booth {
  Tent tent;
  char key;  // the menu key, upper case
  BoothFunction run;
};

// Sees the run as a recording needs it: the local keys and signals, and the starting state after
// each step of the start that reads a file (whatever is loaded by then is as it was read).
class VisitObserver : public DoorObserver {
 public:
  virtual void state_read(const Module& m) = 0;
};

struct Scratch {
  std::array<std::int32_t, 8> values{};
  std::int16_t counter = 0;
};

// Where the player is, for the node's status: the area of the fair and the booth entered there.
struct Whereabouts {
  const char* area = "the gate";
  const char* booth = nullptr;  // its line in the tent's menu
};

// The records are undefined until the start has read them: each comes in whole, with the fact
// that it was read, through one operation, so the exit step never writes or tests a record that
// was never there.
class Module {
 public:
  Module(Door& door, Random& random, std::vector<Booth> booths = {},
         VisitObserver* observer = nullptr)
      : door_(door), random_(random), booths_(std::move(booths)), observer_(observer) {}

  Door& door() const { return door_; }
  std::uint32_t random_below(std::uint32_t n) { return random_.below(n); }
  const std::vector<Booth>& booths() const { return booths_; }
  VisitObserver* observer() const { return observer_; }
  // The lock files' names as found in their directories, looked up once a run.
  NameCache& lock_names() { return lock_names_; }

  // --- where the player is, for the node's status ---
  const Whereabouts& where() const { return where_; }
  void enter_area(const char* area) { where_.area = area; }
  // The booth's line in its tent's menu, while the booth runs.
  void enter_booth(const char* menu_line) { where_.booth = menu_line; }
  void leave_booth() { where_.booth = nullptr; }

  // --- what this run counts for the node's figures file ---
  const RunFigures& figures() const { return figures_; }
  void count_tent(Tent tent) { figures_.count_tent(tent); }
  void count_booth(std::string_view booth, BoothOutcome outcome) {
    figures_.count_booth(booth, outcome);
  }
  void asking_for_lock(Millis now) { figures_.lock_asked = now; }
  void lock_taken(std::string_view guarded, Millis now) { figures_.lock_taken(guarded, now); }
  void count_end(EndKind end) { figures_.end = end; }
  // The run as a whole once it is over: a visit if the start got as far as the log's entry.
  void close_figures(std::optional<int> runtime_error, Millis duration) {
    figures_.visit = config_loaded_;
    if (runtime_error) figures_.runtime_error = runtime_error;
    figures_.duration = duration;
  }

  // --- VELCFG.DAT's record, as the start read it ---
  bool config_loaded() const { return config_loaded_; }
  const ConfigRecord& config() const { return config_; }
  void use_config(const ConfigRecord& record) {
    config_ = record;
    config_loaded_ = true;
  }

  // --- the player's record of VELMAR.DAT and its position there (kept in 32 bits) ---
  bool visitor_found() const { return visitor_found_; }
  // Changed in memory by the visit; save_visitor writes it back at its position.
  VisitorRecord& visitor() { return visitor_; }
  const VisitorRecord& visitor() const { return visitor_; }
  std::uint32_t visitor_position() const { return visitor_position_; }
  // The record the start found (or appended) for the player, held for the rest of the run.
  void hold_visitor(std::uint32_t position, const VisitorRecord& record) {
    visitor_position_ = position;
    visitor_ = record;
    visitor_found_ = true;
  }

  // --- the working values of the booths ---
  Scratch& scratch() { return scratch_; }
  void reset_scratch() { scratch_ = Scratch{}; }
  // The amount last accepted at the mime's donation prompt in this run, 0 before any.
  std::int16_t donation_amount() const { return donation_amount_; }
  void accept_donation(std::int16_t amount) { donation_amount_ = amount; }

 private:
  Door& door_;
  Random& random_;
  std::vector<Booth> booths_;
  VisitObserver* observer_;
  NameCache lock_names_;
  Whereabouts where_;
  RunFigures figures_;

  ConfigRecord config_;
  bool config_loaded_ = false;
  VisitorRecord visitor_;
  bool visitor_found_ = false;
  std::uint32_t visitor_position_ = 0;
  Scratch scratch_;
  std::int16_t donation_amount_ = 0;
};

}  // namespace vel
