// velsandbox: the demo's stand-in for a host game. It makes a host game directory with sample
// players beside a configured module directory, and shows what one visit changed.
//
//   velsandbox init DIR            DIR/game (PLAYER.DAT, INFO.1, LOGNOW.TXT) and DIR/module
//   velsandbox list DIR            the sample players
//   velsandbox drop DIR N          INFO.1 for a local visit of player record N
//   velsandbox set DIR N FIELD=VALUE...   change fields of player record N (class=2 gold=5000)
//   velsandbox difficulty DIR D    the module's difficulty: 1 Easy, 2 Normal, 3 Hard
//   velsandbox snapshot DIR        the state before a visit, on standard output
//   velsandbox diff DIR FILE       what changed since the snapshot in FILE
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/drop_file.hpp"
#include "door/number.hpp"
#include "door/player_record.hpp"
#include "shell/records.hpp"

namespace {

namespace fs = std::filesystem;
using vel::PlayerRecord;
namespace pf = vel::player_field;

constexpr const char* usage_text =
    "Usage: velsandbox init DIR | list DIR | drop DIR N | set DIR N FIELD=VALUE... |\n"
    "       difficulty DIR 1|2|3 | snapshot DIR | diff DIR SNAPSHOT\n";

// The module finds the game through the relative path, so the sandbox may move and the path
// always fits the 80 characters of the configuration.
constexpr const char* host_dir_from_module = "../game";
// Paths::drop builds the drop file's name from this, so 1 gives INFO.1. The error text in snapshot
// spells INFO.1 out and has to be changed along with it.
constexpr int demo_node = 1;

// class_id takes the ids 1 to 3 that class_name knows. What a sample does not list is worked out
// from its level in make_player.
struct Sample {
  const char* name;
  std::uint8_t class_id;
  std::int16_t level;
  std::int32_t gold;
  std::int16_t gems;
  std::uint8_t sex;
  const char* weapon;
};

// One of each class, several levels, one too poor for the gate.
constexpr Sample samples[] = {
    {"Sir Aldric", 1, 3, 1500, 4, 0, "Broad Sword"},
    {"Morwen the Grey", 2, 7, 8200, 12, 5, "Crystal Staff"},
    {"Quickfinger", 3, 1, 120, 0, 0, "Dagger"},
    {"Brannoch", 1, 12, 64000, 31, 0, "Death Sword"},
    {"Penny Lightfoot", 3, 2, 40, 2, 5, "Short Sword"},
};

// Hit points, strength, defence and charm grow in a straight line with the level. Sir Aldric at
// level 3 gets weapon number 4, 20 + 54 = 74 hit points, 10 + 27 = 37 strength, 5 + 21 = 26
// defence and 5 charm. A field not set here keeps what a new PlayerRecord holds.
PlayerRecord make_player(const Sample& s) {
  PlayerRecord p;
  p.set_name(s.name);
  p.set_weapon_name(s.weapon);
  p.set(pf::weapon_number, static_cast<std::int16_t>(s.level + 1));
  p.set(pf::level, s.level);
  p.set(pf::class_id, s.class_id);
  p.set(pf::sex, s.sex);
  p.set(pf::gold, s.gold);
  p.set(pf::gems, s.gems);
  p.set(pf::max_hit_points, static_cast<std::int16_t>(20 + 18 * s.level));
  p.set(pf::strength, static_cast<std::int16_t>(10 + 9 * s.level));
  p.set(pf::defence, static_cast<std::int16_t>(5 + 7 * s.level));
  p.set(pf::charm, static_cast<std::int16_t>(s.level + 2));
  p.set(pf::forest_fights, 15);
  // Experience goes with the square of the level and needs the 32 bits: Brannoch at level 12 gets
  // 12 * 12 * 350 = 50400, more than a signed 16-bit number holds.
  p.set(pf::experience, static_cast<std::int32_t>(s.level) * s.level * 350);
  // A sample has its level as skill in its own class and 0 in the other two: Morwen the Grey,
  // class 2 at level 7, gets 7 in skill_mystic.
  p.set(pf::skill_death_knight, static_cast<std::int8_t>(s.class_id == 1 ? s.level : 0));
  p.set(pf::skill_mystic, static_cast<std::int8_t>(s.class_id == 2 ? s.level : 0));
  p.set(pf::skill_thief, static_cast<std::int8_t>(s.class_id == 3 ? s.level : 0));
  return p;
}

// An id outside 1 to 3 gives a question mark instead of an error, because set accepts any number
// the field can hold and list must still show that player.
const char* class_name(std::uint8_t id) {
  switch (id) {
    case 1:
      return "Death Knight";
    case 2:
      return "Mystic";
    case 3:
      return "Thief";
    default:
      return "?";
  }
}

// Building one touches nothing on disk, so init can use it before the directories exist.
struct Paths {
  fs::path game, module;
  explicit Paths(const fs::path& dir) : game(dir / "game"), module(dir / "module") {}
  fs::path players() const { return game / "PLAYER.DAT"; }
  fs::path drop() const { return game / ("INFO." + std::to_string(demo_node)); }
  fs::path news() const { return game / "LOGNOW.TXT"; }
  fs::path log() const { return module / "VELMAR.LOG"; }
};

// A file that is missing or cannot be opened reads as an empty string. The snapshot relies on
// this: a log not yet written counts as 0 bytes long. Binary mode keeps the length equal to the
// file's size, which the offsets in diff need.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. It is closed before the stream is tested, so that an error met while
// flushing the last bytes counts too. The reason goes to standard error here, and callers need
// only pass the failure on.
bool write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) std::cerr << "velsandbox: cannot write " << p.string() << "\n";
  return static_cast<bool>(out);
}

// A record's number is its position in the file. The division drops an incomplete record at the
// end, and a missing file gives no players at all, so callers must check a number against the size
// before using it.
std::vector<PlayerRecord> read_players(const Paths& paths) {
  std::string bytes = read_all(paths.players());
  std::vector<PlayerRecord> out(bytes.size() / PlayerRecord::size);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * PlayerRecord::size),
                PlayerRecord::size, out[i].bytes.begin());
  }
  return out;
}

// The record number must be the player's position in PLAYER.DAT, as snapshot reads it back to find
// the player. For Sir Aldric the second status text comes out as "Level 3 Death Knight".
bool write_drop(const Paths& paths, std::uint16_t record, const PlayerRecord& player) {
  vel::DropFileValues d;
  d.record_number = record;
  d.emulation = vel::Emulation::ansi;
  d.minutes_left = 60;
  d.spare_text = "";
  d.status_text_1 = player.name();
  d.status_text_2 = std::string("Level ") + std::to_string(player.get(pf::level)) + " " +
                    class_name(player.get(pf::class_id));
  d.comm_port = 0;  // local: the visit runs in this terminal
  d.host_status = "Sandbox host game";
  return write_all(paths.drop(), vel::format_drop_file(d));
}

int init(const fs::path& dir) {
  Paths paths(dir);
  std::error_code ec;
  fs::create_directories(paths.game, ec);
  fs::create_directories(paths.module, ec);
  if (ec) {
    std::cerr << "velsandbox: cannot create " << dir.string() << ": " << ec.message() << "\n";
    return 1;
  }
  // A fresh start: the module's day state, its log and any lock left by a killed visit go.
  for (const char* name : {"VELMAR.DAT", "VELMAR.LOG", "VELMAR.DAX", "VELCFG.DAX", "VELMAR.LOX"}) {
    // With an error code passed, remove does not throw, and a file that is not there is simply
    // passed over, as on the first init of a directory.
    fs::remove(paths.module / name, ec);
  }
  fs::remove(paths.game / "LOGNOW.TXX", ec);

  std::string players;
  // The records are laid end to end in the order of the table, so the first sample becomes record
  // 0 and the last record 4.
  for (const auto& s : samples) {
    PlayerRecord p = make_player(s);
    players.append(p.bytes.begin(), p.bytes.end());
  }
  vel::ConfigRecord config;
  config.set_host_dir(host_dir_from_module);
  config.set_logging_on(1);
  // At this cost Penny Lightfoot, with 40 gold, cannot pay, while Quickfinger, with 120, has just
  // enough for one passage.
  config.set_gate_cost(100);
  config.set_difficulty(2);
  // The chain stops at the first write that fails, and write_all has then told which file it was.
  // The drop file names record 0, so a visit can start without a drop command first.
  bool ok =
      write_all(paths.players(), players) && write_drop(paths, 0, make_player(samples[0])) &&
      write_all(paths.news(), "`2  The news of the realm, as the town crier tells it:\r\n") &&
      write_all(paths.module / "VELCFG.DAT", std::string(config.bytes.begin(), config.bytes.end()));
  if (ok) std::cout << "Sandbox made in " << dir.string() << "\n";
  return ok ? 0 : 1;
}

// Also called by drop after a wrong number, to show which numbers there are.
int list(const fs::path& dir) {
  auto players = read_players(Paths(dir));
  for (std::size_t i = 0; i < players.size(); ++i) {
    const auto& p = players[i];
    std::cout << "  " << i << "  " << p.name() << ", level " << p.get(pf::level) << " "
              << class_name(p.get(pf::class_id)) << ", " << p.get(pf::gold) << " gold\n";
  }
  return 0;
}

// The record number of a sample player, or nullopt with the reason told.
std::optional<std::int64_t> player_number(const std::vector<PlayerRecord>& players,
                                          const std::string& number) {
  // Both ends of the range count: with the five samples, 0 to 4 are accepted.
  auto n = vel::parse_number_in(number, 0, static_cast<std::int64_t>(players.size()) - 1);
  if (!n) {
    std::cerr << "velsandbox: the sandbox has players 0 to " << players.size() - 1 << ", not "
              << number << "\n";
  }
  return n;
}

// Returns 2 for a wrong argument and 1 for a file that could not be written; set and difficulty
// keep the same distinction.
int drop(const fs::path& dir, const std::string& number) {
  Paths paths(dir);
  auto players = read_players(paths);
  auto n = player_number(players, number);
  if (!n) {
    list(dir);
    return 2;
  }
  const auto& player = players[static_cast<std::size_t>(*n)];
  if (!write_drop(paths, static_cast<std::uint16_t>(*n), player)) return 1;
  std::cout << "Visiting as " << player.name() << " (record " << *n << ")\n";
  return 0;
}

// The snapshot is a few text lines: the record number, the record in hex, and how long the news
// file and the log were, so the lines appended since can be told apart.
int snapshot(const fs::path& dir) {
  Paths paths(dir);
  vel::DropFileValues d;
  std::vector<std::string> lines;
  // The player is taken from the drop file and not from the command line, so the snapshot follows
  // whoever drop or set chose last.
  std::istringstream drop_text(read_all(paths.drop()));
  for (std::string line; std::getline(drop_text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  vel::parse_drop_file(lines, d);
  auto players = read_players(paths);
  // The drop file and PLAYER.DAT are separate files and may disagree, so the number is checked
  // before it is used as an index below.
  if (d.record_number >= players.size()) {
    std::cerr << "velsandbox: INFO.1 names record " << d.record_number << ", which PLAYER.DAT "
              << "does not hold\n";
    return 1;
  }
  std::cout << "record " << d.record_number << "\nplayer ";
  static const char* hex = "0123456789abcdef";
  // Two digits a byte, high half first: 47 is written as 2f. read_snapshot counts on exactly this
  // width.
  for (auto b : players[d.record_number].bytes) std::cout << hex[b >> 4] << hex[b & 15];
  std::cout << "\nnews " << read_all(paths.news()).size() << "\nlog "
            << read_all(paths.log()).size() << "\n";
  return 0;
}

// news and log are lengths in bytes, not counts of lines; print_new_lines uses them as the offset
// where new text begins.
struct Snapshot {
  std::size_t record = 0;
  PlayerRecord player;
  std::size_t news = 0;
  std::size_t log = 0;
};

// Reads the four lines in the order snapshot writes them, and a wrong key or a missing value gives
// nullopt. A change to the format has to be made in both functions.
std::optional<Snapshot> read_snapshot(const fs::path& file) {
  std::ifstream in(file);
  Snapshot s;
  std::string key, hex;
  if (!(in >> key >> s.record) || key != "record") return std::nullopt;
  if (!(in >> key >> hex) || key != "player" || hex.size() != 2 * PlayerRecord::size) {
    return std::nullopt;
  }
  // The length of hex was checked above, so there are two digits for each byte of the record: the
  // pair 2f becomes 47.
  for (std::size_t i = 0; i < PlayerRecord::size; ++i) {
    s.player.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  if (!(in >> key >> s.news) || key != "news") return std::nullopt;
  if (!(in >> key >> s.log) || key != "log") return std::nullopt;
  return s;
}

// Gives fields of different types one shape, so that set and diff can treat them alike as 64-bit
// numbers. offset and width tell diff which bytes of the record the field covers. The set function
// narrows its number without a check, so the caller must have held it to low and high first.
struct Named {
  const char* name;
  std::size_t offset, width;
  std::function<std::int64_t(const PlayerRecord&)> value;
  std::int64_t low, high;  // what the field holds
  std::function<void(PlayerRecord&, std::int64_t)> set;
};

// The overload is picked by the field's type and gives its size in the record. A new field type
// needs its own overload here, or field will not compile for it.
constexpr std::size_t width_of(vel::I8Field) {
  return 1;
}
constexpr std::size_t width_of(vel::ByteField) {
  return 1;
}
constexpr std::size_t width_of(vel::I16Field) {
  return 2;
}
constexpr std::size_t width_of(vel::I32Field) {
  return 4;
}

// The limits come from the type that get returns, so they follow the record's definition: a
// std::int16_t gives -32768 to 32767. Within them the cast in the last function loses nothing.
template <typename F>
Named field(const char* name, F f) {
  using Value = decltype(PlayerRecord().get(f));
  return {name,
          f.offset,
          width_of(f),
          [f](const PlayerRecord& p) { return static_cast<std::int64_t>(p.get(f)); },
          std::numeric_limits<Value>::min(),
          std::numeric_limits<Value>::max(),
          [f](PlayerRecord& p, std::int64_t v) { p.set(f, static_cast<Value>(v)); }};
}

// The order here is the order in which diff reports changes and the error text of set lists names.
// A byte covered by no entry, nor by the name or weapon name, is reported by diff as a host byte,
// so adding a field here also takes its bytes out of that report.
const std::vector<Named> named_fields = {
    field("max_hit_points", pf::max_hit_points),
    field("weapon_number", pf::weapon_number),
    field("forest_fights", pf::forest_fights),
    field("gold", pf::gold),
    field("defence", pf::defence),
    field("strength", pf::strength),
    field("charm", pf::charm),
    field("flirted_barmaid", pf::flirted_barmaid),
    field("level", pf::level),
    field("emergency_clear_1", pf::emergency_clear_1),
    field("gems", pf::gems),
    field("experience", pf::experience),
    field("sex", pf::sex),
    field("flirted_bard", pf::flirted_bard),
    field("emergency_clear_2", pf::emergency_clear_2),
    field("class_id", pf::class_id),
    field("skill_death_knight", pf::skill_death_knight),
    field("skill_mystic", pf::skill_mystic),
    field("skill_thief", pf::skill_thief),
};

// Shorter names a tester may use for the fields a booth looks at most.
constexpr std::pair<const char*, const char*> field_aliases[] = {
    {"class", "class_id"},
    {"hit_points", "max_hit_points"},
    {"death_knight", "skill_death_knight"},
    {"mystic", "skill_mystic"},
    {"thief", "skill_thief"},
};

// The name is taken by value because an alias is replaced by the real name before the search:
// class becomes class_id. The result points into named_fields, which lasts as long as the program;
// nullptr means no such field.
const Named* find_field(std::string name) {
  for (const auto& [alias, real] : field_aliases) {
    if (name == alias) name = real;
  }
  for (const auto& f : named_fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Each name brings its own leading space, so the list can follow directly on the colon in the
// message of set.
std::string field_names() {
  std::string names;
  for (const auto& [alias, real] : field_aliases) names += std::string(" ") + alias;
  for (const auto& f : named_fields) names += std::string(" ") + f.name;
  return names;
}

// The order must stay as read_players gave it, since the position in the file is the record
// number.
bool write_players(const Paths& paths, const std::vector<PlayerRecord>& players) {
  std::string bytes;
  for (const auto& p : players) bytes.append(p.bytes.begin(), p.bytes.end());
  return write_all(paths.players(), bytes);
}

// Every change is checked before any is made, so a wrong one leaves the record as it was.
int set(const fs::path& dir, const std::string& number, const std::vector<std::string>& changes) {
  Paths paths(dir);
  auto players = read_players(paths);
  auto n = player_number(players, number);
  if (!n) return 2;
  // The changes are made to a copy. A return from the loop below leaves players and the file as
  // they were, even when earlier changes in the list were good.
  PlayerRecord player = players[static_cast<std::size_t>(*n)];
  for (const auto& change : changes) {
    // The first equals sign divides the two parts: in gold=5000 it stands at 4, which leaves gold
    // before it and 5000 after it. A change without one is handled like an unknown field.
    std::size_t eq = change.find('=');
    const Named* f = eq == std::string::npos ? nullptr : find_field(change.substr(0, eq));
    if (!f) {
      std::cerr << "velsandbox: " << change
                << " is not FIELD=VALUE with a FIELD of:" << field_names() << "\n";
      return 2;
    }
    auto value = vel::parse_number_in(change.substr(eq + 1), f->low, f->high);
    if (!value) {
      std::cerr << "velsandbox: " << f->name << " holds a number from " << f->low << " to "
                << f->high << ", not " << change.substr(eq + 1) << "\n";
      return 2;
    }
    // When a field is given twice the later value stands, because the changes are applied in turn.
    f->set(player, *value);
  }
  players[static_cast<std::size_t>(*n)] = player;
  if (!write_players(paths, players)) return 1;
  // The status line names the player's class and level as the host game would.
  if (!write_drop(paths, static_cast<std::uint16_t>(*n), player)) return 1;
  for (const auto& change : changes) std::cout << "  " << change << "\n";
  return 0;
}

// Changes one byte of the configuration and writes the rest back as it was, so the other settings
// survive.
int difficulty(const fs::path& dir, const std::string& text) {
  auto level = vel::parse_number_in(text, 1, 3);
  if (!level) {
    std::cerr << "velsandbox: the difficulty is 1 (Easy), 2 (Normal) or 3 (Hard), not " << text
              << "\n";
    return 2;
  }
  fs::path file = Paths(dir).module / "VELCFG.DAT";
  std::string bytes = read_all(file);
  // A missing file reads as empty and is caught here too; without the check the write below could
  // fall outside the string.
  if (bytes.size() < vel::ConfigRecord::size) {
    std::cerr << "velsandbox: " << file.string() << " is not a configuration; make the sandbox "
              << "again (tools/demo --reset)\n";
    return 1;
  }
  // The number itself is stored, not its digit: Normal is the byte 2, not the character '2'.
  bytes[vel::ConfigRecord::difficulty_offset] = static_cast<char>(*level);
  if (!write_all(file, bytes)) return 1;
  std::cout << "  difficulty=" << *level << "\n";
  return 0;
}

// The news file carries the host's colour codes; a reader wants the words.
std::string without_colour_codes(const std::string& line) {
  std::string out;
  // A backquote and the character after it go together, so "`2  The news" becomes "  The news". A
  // backquote at the very end has nothing to take with it and is kept.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '`' && i + 1 < line.size()) {
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

// Takes what lies past old_size as new: with 60 bytes before and 85 now, the last 25 are shown. A
// last line without a line end is shown as well.
void print_new_lines(const char* title, const fs::path& file, std::size_t old_size,
                     bool strip_codes) {
  std::string text = read_all(file);
  // A file shorter than before was replaced: all of it is new.
  std::string added = text.size() >= old_size ? text.substr(old_size) : text;
  std::vector<std::string> lines;
  std::istringstream in(added);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(strip_codes ? without_colour_codes(line) : line);
  }
  std::cout << "\n" << title << (lines.empty() ? ": none\n" : ":\n");
  for (const auto& l : lines) std::cout << "  " << l << "\n";
}

int diff(const fs::path& dir, const fs::path& snapshot_file) {
  Paths paths(dir);
  auto before = read_snapshot(snapshot_file);
  if (!before) {
    std::cerr << "velsandbox: " << snapshot_file.string() << " is not a snapshot\n";
    return 1;
  }
  auto players = read_players(paths);
  if (before->record >= players.size()) {
    std::cerr << "velsandbox: PLAYER.DAT no longer holds record " << before->record << "\n";
    return 1;
  }
  const PlayerRecord& was = before->player;
  const PlayerRecord& now = players[before->record];

  std::cout << "\nChanges to " << now.name() << " (record " << before->record << "):\n";
  // One flag for each byte of the record, set where a reported field covers it. What remains false
  // at the end belongs to the host game.
  std::vector<bool> named(PlayerRecord::size, false);
  std::fill_n(named.begin() + PlayerRecord::name_offset, PlayerRecord::name_span + 1, true);
  std::fill_n(named.begin() + PlayerRecord::weapon_name_offset, PlayerRecord::weapon_name_span + 1,
              true);
  bool any = false;
  for (const auto& f : named_fields) {
    std::fill_n(named.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width, true);
    std::int64_t a = f.value(was), b = f.value(now);
    if (a == b) continue;
    any = true;
    std::string name = f.name;
    name.resize(std::max<std::size_t>(name.size(), 20), ' ');
    // A rise gets a plus sign, while a fall brings its own minus: gold from 1500 to 1400 prints as
    // 1500 -> 1400 (-100).
    std::cout << "  " << name << a << " -> " << b << " (" << (b > a ? "+" : "") << b - a << ")\n";
  }
  if (was.name() != now.name()) {
    any = true;
    std::cout << "  name                " << was.name() << " -> " << now.name() << "\n";
  }
  if (was.weapon_name() != now.weapon_name()) {
    any = true;
    std::cout << "  weapon_name         " << was.weapon_name() << " -> " << now.weapon_name()
              << "\n";
  }
  // Bytes the module must carry through untouched.
  std::string host_bytes;
  for (std::size_t i = 0; i < PlayerRecord::size; ++i) {
    // Offsets count from the start of the record. They are compared byte by byte, so one wider
    // host value that changed may show as several offsets.
    if (!named[i] && was.bytes[i] != now.bytes[i]) {
      host_bytes += ' ';
      host_bytes += std::to_string(i);
    }
  }
  if (!host_bytes.empty()) {
    any = true;
    std::cout << "  host bytes changed at offsets" << host_bytes << "\n";
  }
  if (!any) std::cout << "  nothing changed\n";

  print_new_lines("New news lines (LOGNOW.TXT)", paths.news(), before->news, true);
  print_new_lines("New log lines (VELMAR.LOG)", paths.log(), before->log, false);
  return 0;
}

}  // namespace

// Each command needs its exact number of arguments, except set, which takes one change or more.
// Anything else gets the usage text on standard error and exit code 2, while asking for help
// prints it on standard output and succeeds.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage_text;
    return 0;
  }
  if (args.size() == 2 && args[0] == "init") return init(args[1]);
  if (args.size() == 2 && args[0] == "list") return list(args[1]);
  if (args.size() == 3 && args[0] == "drop") return drop(args[1], args[2]);
  if (args.size() >= 4 && args[0] == "set") {
    return set(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 3 && args[0] == "difficulty") return difficulty(args[1], args[2]);
  if (args.size() == 2 && args[0] == "snapshot") return snapshot(args[1]);
  if (args.size() == 3 && args[0] == "diff") return diff(args[1], args[2]);
  std::cerr << usage_text;
  return 2;
}
