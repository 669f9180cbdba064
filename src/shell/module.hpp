#pragma once
// The module's state for one run: the config record, the visitor record and the working values
// the booths share. Every menu and booth receives it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "shell/figures.hpp"
#include "shell/records.hpp"

namespace vel {

struct Module;

enum class Tent { blue, green, pink };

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

struct Module {
  Module(Door& door_, Random& random_) : door(door_), random(random_) {}

  Door& door;
  Random& random;

  ConfigRecord config;
  bool config_loaded = false;
  VisitorRecord visitor;
  bool visitor_found = false;
  // Position of the visitor record in VELMAR.DAT, kept in 32 bits.
  std::uint32_t current_record = 0;
  std::int16_t donation_amount = 0;
  Scratch scratch;
  std::vector<Booth> booths;
  // The lock files' names as found in their directories, looked up once a run.
  NameCache lock_names;
  VisitObserver* observer = nullptr;
  // What this run counts for the node's figures file.
  RunFigures figures;
  Whereabouts where;

  std::uint32_t random_below(std::uint32_t n) { return random.below(n); }
};

}  // namespace vel
