// velcfg: creates and edits VELCFG.DAT, the module's configuration, in the current directory.
// Only the four fields the module reads are touched; the 79 leading bytes, the bytes after the
// host directory's text and anything after the first record stay exactly as they were. It also
// lists the visitor file VELMAR.DAT and lets a player back in, under the lock the nodes use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "door/number.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "shell/config.hpp"
#include "shell/helpers.hpp"
#include "shell/locks.hpp"
#include "shell/log_news.hpp"
#include "shell/log_rotation.hpp"
#include "shell/records.hpp"
#include "shell/visitor_file.hpp"
#include "velcfg/arguments.hpp"
#include "velcfg/doctor.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;
using vel::ConfigRecord;
using vel::VisitorRecord;

constexpr const char* usage_text =
    R"(Usage: velcfg show
       velcfg [--host-dir DIR] [--logging 0|1] [--gate-cost N] [--difficulty 1|2|3]
       velcfg            on a terminal: asks for each value, Enter keeps the current one
       velcfg visitors [--today] [--json]
       velcfg let-in NAME
       velcfg reset NAME
       velcfg doctor [NODE...] [--console PATH]
       velcfg rotate-log [--keep N]

Creates or edits VELCFG.DAT, the module's configuration, in the current directory
(run it in the module's own directory, where the module runs).

  show              print the settings
  --host-dir DIR    the host game's directory, holding PLAYER.DAT and LOGNOW.TXT; at most
                    80 characters; a relative path counts from the module's directory
  --logging 0|1     1 writes the activity log VELMAR.LOG, 0 does not
  --gate-cost N     gold charged at the gate, 0 to 65535 (0 is a free gate); the sign
                    shows the amounts 0, 1, 50, 100, 200, 300, 400 and 500
  --difficulty N    1 Easy, 2 Normal, 3 Hard
  --help            this text
  --version         the version

The visitor file VELMAR.DAT, in the same directory, safe while nodes run (each command
takes the file's lock VELMAR.DAX as a node does):
  visitors          one line per player: record number, name, the date of the day's
                    state (today, or an earlier day the next entry clears) and that
                    day's state: open or closed for the day, barred from the Pink Tent,
                    the booths tried, donations to the mime, trouble made
  --today           only the players whose day state is today's
  --json            the same as one JSON object per line
  let-in NAME       open the attraction again today for that player and set their
                    trouble back to 0; nothing else changes
  reset NAME        clear that player's day state as a new day would
  doctor [NODE...]  check what a node needs, one line a check, and change nothing: this
                    directory, VELCFG.DAT, the host directory's PLAYER.DAT and LOGNOW.TXT,
                    each NODE's drop file INFO.NODE, VELMAR.DAT, VELMAR.LOG, lock files and
                    temporary files left behind, and with --console PATH the socket's place;
                    exit status 0 when all is well, 1 otherwise
NAME is matched exactly, case included; quote a name of several words. It may be
given as the listing shows it (with its \xNN escapes) or in UTF-8. An unknown name
changes nothing and exits with status 2, listing the names close to it. The record
keeps no trace of the gate fee, which every entry pays.

  rotate-log        rename the activity log VELMAR.LOG to VELMAR.LOG.1 under its lock
                    VELMAR.LOX, as a node takes it, so no line is lost while nodes run;
                    older logs move up one number; the next node starts a new log
  --keep N          the old logs kept, 1 to 999 (default 7); those past it are removed
)";

struct Settings {
  std::optional<std::string> host_dir;
  std::optional<std::uint8_t> logging;
  std::optional<std::uint16_t> gate_cost;
  std::optional<std::uint8_t> difficulty;

  bool any() const { return host_dir || logging || gate_cost || difficulty; }
};

// Each parser gives the value, or leaves an explanation in `error`.
std::optional<std::string> parse_host_dir(std::string dir, std::string& error) {
  // The module appends "\PLAYER.DAT" itself, so a trailing separator would only double it.
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.size() > ConfigRecord::host_dir_capacity) {
    error = "the host directory is " + std::to_string(dir.size()) +
            " characters long; VELCFG.DAT holds at most " +
            std::to_string(ConfigRecord::host_dir_capacity) +
            " (a shorter path, a symbolic link or a relative path helps)";
    return std::nullopt;
  }
  return dir;
}

std::optional<std::uint8_t> parse_logging(const std::string& text, std::string& error) {
  auto v = velcfg::option_number(text, 0, 1);
  if (!v) {
    error = "logging is 0 (off) or 1 (on), not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint16_t> parse_gate_cost(const std::string& text, std::string& error) {
  auto v = velcfg::option_number(text, 0, 65535);
  if (!v) {
    error = "the gate cost is a number of gold from 0 to 65535, not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint8_t> parse_difficulty(const std::string& text, std::string& error) {
  auto v = velcfg::option_number(text, 1, 3);
  if (!v) {
    error = "the difficulty is 1 (Easy), 2 (Normal) or 3 (Hard), not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*v);
}

std::string logging_text(std::uint8_t v) {
  if (v == 0) return "0 (off)";
  if (v == 1) return "1 (on)";
  return std::to_string(v) + " (on; the sign names only 0 and 1)";
}

std::string difficulty_text(std::uint8_t v) {
  switch (v) {
    case 1:
      return "1 (Easy)";
    case 2:
      return "2 (Normal)";
    case 3:
      return "3 (Hard)";
    default:
      return std::to_string(v) + " (not one of 1, 2, 3)";
  }
}

bool sign_shows(std::uint16_t cost) {
  for (const auto& known : vel::sign_gate_costs) {
    if (known.cost == cost) return true;
  }
  return false;
}

void warn(const std::string& text) {
  std::cerr << "velcfg: warning: " << text << "\n";
}

// What the module will make of the record: nothing here stops it from being written.
void warn_about(const ConfigRecord& record) {
  std::string dir = record.host_dir();
  struct stat st {};
  if (dir.empty()) {
    warn(
        "no host directory is set: news entries are dropped and the exit step does not save "
        "the player again");
  } else if (::stat(vel::resolve_path(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    warn("the host directory " + dir + " does not exist (seen from " + velcfg::current_dir_text() +
         ")");
  } else {
    if (!vel::file_exists(dir + "\\" + vel::player_file_name)) {
      warn("no PLAYER.DAT in " + dir + ": is this the host game's directory?");
    }
    if (!vel::file_exists(dir + "\\" + vel::news_file_name)) {
      warn("no LOGNOW.TXT in " + dir + ": news entries are dropped until the host game creates it");
    }
  }
  if (!sign_shows(record.gate_cost())) {
    warn("the sign shows no amount for a gate cost of " + std::to_string(record.gate_cost()) +
         " (it knows 0, 1, 50, 100, 200, 300, 400, 500); the cost is charged all the same");
  }
  if (record.logging_on() > 1) {
    warn("logging is " + std::to_string(record.logging_on()) +
         ": the log is written, but the sign shows no value; set --logging 0 or 1");
  }
  if (record.difficulty() < 1 || record.difficulty() > 3) {
    warn("the difficulty is " + std::to_string(record.difficulty()) +
         ", not 1, 2 or 3; set --difficulty");
  }
}

void show(const ConfigRecord& record) {
  std::string dir = record.host_dir();
  std::cout << "VELCFG.DAT in " << velcfg::current_dir_text() << "\n"
            << "  host directory  " << (dir.empty() ? "(none)" : dir) << "\n"
            << "  logging         " << logging_text(record.logging_on()) << "\n"
            << "  gate cost       " << record.gate_cost() << " gold\n"
            << "  difficulty      " << difficulty_text(record.difficulty()) << "\n";
}

// The file as it is: the whole of it, so bytes after the first record survive an edit.
struct ConfigFile {
  fs::path path;
  bool exists = false;
  std::vector<std::uint8_t> bytes;

  ConfigRecord record() const {
    ConfigRecord r;
    std::copy_n(bytes.begin(), std::min(bytes.size(), ConfigRecord::size), r.bytes.begin());
    return r;
  }
  void set_record(const ConfigRecord& r) {
    if (bytes.size() < ConfigRecord::size) bytes.resize(ConfigRecord::size, 0);
    std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin());
  }
};

bool load(ConfigFile& file, std::string& error) {
  file.path = vel::resolve_path(vel::config_file_name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file.path, ec))) return true;
  if (fs::is_symlink(file.path, ec)) file.path = fs::canonical(file.path, ec);
  std::ifstream in(file.path, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.path.string() + ": " + std::strerror(errno);
    return false;
  }
  file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  file.exists = true;
  return true;
}

// Writes a temporary file beside the real one and renames it over: a reader or a crash sees
// either the old record or the new one, never half of one.
bool save(const ConfigFile& file, std::string& error) {
  fs::path dir = file.path.parent_path().empty() ? fs::path(".") : file.path.parent_path();
  std::string pattern = (dir / ".VELCFG.DAT.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    std::string where = dir == "." ? velcfg::current_dir_text() : dir.string();
    error = "cannot create a file in " + where + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const char* what) {
    error = std::string(what) + " " + name.data() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return false;
  };
  // Keep an existing file's permissions; a new one gets what any new file would.
  struct stat st {};
  mode_t mode = 0;
  if (file.exists && ::stat(file.path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    ssize_t n = ::write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    error = std::string("cannot close ") + name.data() + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  if (::rename(name.data(), file.path.c_str()) != 0) {
    error = "cannot replace " + file.path.string() + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

// Asks until the answer parses; Enter keeps the current value. False when the input ends.
template <typename T>
bool ask(const std::string& question, const std::string& current,
         const std::function<std::optional<T>(const std::string&, std::string&)>& parse,
         std::optional<T>& out) {
  for (;;) {
    std::cout << question << " [" << current << "]: " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      std::cout << "\n";
      return false;
    }
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.empty()) answer = current;
    std::string error;
    out = parse(answer, error);
    if (out) return true;
    std::cout << "  " << error << "\n";
  }
}

bool ask_all(const ConfigRecord& record, Settings& s) {
  std::cout << "Configuring VELCFG.DAT in " << velcfg::current_dir_text()
            << " (Enter keeps the value in brackets)\n";
  return ask<std::string>("Host game directory (holds PLAYER.DAT)", record.host_dir(),
                          parse_host_dir, s.host_dir) &&
         ask<std::uint8_t>("Activity log, 1 on or 0 off", std::to_string(record.logging_on()),
                           parse_logging, s.logging) &&
         ask<std::uint16_t>("Gate cost in gold, 0 to 65535", std::to_string(record.gate_cost()),
                            parse_gate_cost, s.gate_cost) &&
         ask<std::uint8_t>("Difficulty, 1 Easy, 2 Normal, 3 Hard",
                           std::to_string(record.difficulty()), parse_difficulty, s.difficulty);
}

// One line: what was wrong, and where the rest is told.
int usage_error(const std::string& text) {
  std::cerr << "velcfg: " << text << " (velcfg --help lists the commands)\n";
  return 2;
}

// --- The visitor file: who came, and letting a player back in ---------------------------------
// Every access goes through VELMAR.DAT's lock as a node's does, in one short burst, and changes
// only the record it means to, in place.

// A lock wait is a plain sleep here: there is no caller and no watchdog.
const vel::LockWaiter& tool_lock_waiter() {
  static const vel::LockWaiter waiter{
      [](vel::Millis duration) { std::this_thread::sleep_for(duration); },
      [](std::string_view text) { std::cerr << "velcfg: " << text << "\n"; }};
  return waiter;
}

std::string today_text() {
  return vel::date_text(vel::SystemClock().local_time());
}

// A text in quotes with the quote and backslash escaped and every byte outside printable ASCII
// written by `escape` (a printf format taking the byte), so nothing reaches the terminal raw.
std::string quoted(const std::string& text, const char* escape) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, escape, b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A name or date as text: any other byte as \xNN, so the text reads back unambiguously.
std::string shown_text(const std::string& text) {
  return quoted(text, "\\x%02X");
}

// A JSON string: any other byte as \u00NN with the byte's value, so the output is plain ASCII and
// a script gets the record's bytes back by encoding it as Latin-1.
std::string json_text(const std::string& text) {
  return quoted(text, "\\u%04X");
}

// The day fields in file order, with their names in the record layout and, for the booths, the
// words the listing uses.
struct DayField {
  const char* name;
  std::size_t offset;
  const char* booth;  // the booth a set flag means was tried today, or nullptr
};

constexpr DayField day_fields[] = {
    {"lady_tried", VisitorRecord::lady_tried, "the bearded lady"},
    {"stakes_tried", VisitorRecord::stakes_tried, "the tent stakes"},
    {"elephant_tried", VisitorRecord::elephant_tried, "the elephant food"},
    {"midgets_tried", VisitorRecord::midgets_tried, "the midget brawl"},
    {"in_town", VisitorRecord::in_town, nullptr},
    {"mime_banned", VisitorRecord::mime_banned, nullptr},
    {"trouble_count", VisitorRecord::trouble_count_offset, nullptr},
    {"green_tried", VisitorRecord::green_tried, "a Green Tent booth"},
    {"donated_today", VisitorRecord::donated_today, nullptr},
    {"jar_taken", VisitorRecord::jar_taken, "a pottery jar"},
};

// The field's value as the module reads it: the trouble count is signed.
int field_value(const VisitorRecord& r, const DayField& f) {
  if (f.offset == VisitorRecord::trouble_count_offset) return r.trouble_count();
  return r.bytes[f.offset];
}

// The day's state in words, as the module acts on it.
std::string day_state(const VisitorRecord& r) {
  std::vector<std::string> parts;
  parts.push_back(r.get(VisitorRecord::in_town) == 0 ? "closed for the day" : "open");
  if (r.get(VisitorRecord::mime_banned) != 0) parts.push_back("barred from the Pink Tent");
  std::string tried;
  for (const DayField& f : day_fields) {
    if (f.booth && r.bytes[f.offset] != 0)
      tried += (tried.empty() ? "tried " : ", ") + std::string(f.booth);
  }
  parts.push_back(tried.empty() ? "no booth tried" : tried);
  if (int n = r.get(VisitorRecord::donated_today); n != 0) {
    parts.push_back("donated to the mime " + std::to_string(n) + (n == 1 ? " time" : " times"));
  }
  parts.push_back("trouble " + std::to_string(r.trouble_count()));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

struct Visitor {
  std::uint32_t index;
  VisitorRecord record;
};

struct VisitorError {
  int code;
  std::string text;
};

std::uint64_t visitor_offset(std::uint32_t index) {
  return static_cast<std::uint64_t>(index) * VisitorRecord::size;
}

// Whole records only, as a node's scan: a torn last record (a crash in mid-append) is not one.
std::vector<Visitor> read_visitors(vel::DosFile& file) {
  std::vector<Visitor> all;
  auto count = static_cast<std::uint32_t>(file.size() / VisitorRecord::size);
  for (std::uint32_t i = 0; i < count; ++i) {
    Visitor v{i, {}};
    file.seek(visitor_offset(i));
    file.read(v.record.bytes);
    all.push_back(v);
  }
  return all;
}

VisitorError no_visitor_file() {
  return {1, std::string("no ") + vel::visitor_file_name + " in " + velcfg::current_dir_text() +
                 ": no player has entered yet (run velcfg in the module's directory)"};
}

std::string io_error_text(const vel::IoErrorStop& stop) {
  return "cannot " + stop.place + " in " + velcfg::current_dir_text() + " (" +
         vel::dos_error_meaning(stop.code) + "); nothing changed";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Names that differ in case only, hold the one asked for or lie within two edits of it.
std::vector<std::string> near_names(const std::vector<Visitor>& all, const std::string& name) {
  constexpr std::size_t most = 10;
  std::string wanted = lower(name);
  std::vector<std::string> near;
  for (const Visitor& v : all) {
    std::string have = lower(v.record.name());
    bool close = have.find(wanted) != std::string::npos || wanted.find(have) != std::string::npos ||
                 edit_distance(have, wanted) <= 2;
    if (!have.empty() && !wanted.empty() && close && near.size() < most) {
      near.push_back(v.record.name());
    }
  }
  return near;
}

int list_visitors(bool today_only, bool json) {
  std::vector<Visitor> all;
  try {
    if (!vel::file_exists(vel::visitor_file_name)) {
      std::cerr << "velcfg: " << no_visitor_file().text << "\n";
      return 1;
    }
    vel::FileLock lock(tool_lock_waiter(), vel::visitor_file_name);
    vel::DosFile file = vel::DosFile::open(vel::visitor_file_name, vel::DosFile::Mode::read);
    all = read_visitors(file);
    file.close();
  } catch (const vel::IoErrorStop& stop) {
    std::cerr << "velcfg: " << io_error_text(stop) << "\n";
    return 1;
  }
  std::string today = today_text();
  for (const Visitor& v : all) {
    const VisitorRecord& r = v.record;
    bool is_today = r.last_date() == today;
    if (today_only && !is_today) continue;
    if (json) {
      std::cout << "{\"index\":" << v.index << ",\"name\":" << json_text(r.name())
                << ",\"last_date\":" << json_text(velcfg::iso_date(r.last_date()))
                << ",\"today\":" << (is_today ? "true" : "false");
      for (const DayField& f : day_fields)
        std::cout << ",\"" << f.name << "\":" << field_value(r, f);
      std::cout << ",\"state\":" << json_text(day_state(r)) << "}\n";
    } else {
      std::cout << v.index << "  " << shown_text(r.name()) << "  " << shown_text(r.last_date())
                << (is_today ? " today" : " (an earlier day: cleared at the next entry)") << "  "
                << day_state(r) << "\n";
    }
  }
  return 0;
}

// Finds the record of exactly that name and changes it in place, all under one lock.
int change_visitor(const std::string& name, const std::string& verb,
                   const std::function<void(VisitorRecord&)>& change) {
  std::optional<Visitor> found;
  VisitorRecord before;
  std::vector<std::string> near;
  try {
    if (!vel::file_exists(vel::visitor_file_name)) {
      std::cerr << "velcfg: " << no_visitor_file().text << "\n";
      return 2;
    }
    vel::FileLock lock(tool_lock_waiter(), vel::visitor_file_name);
    vel::DosFile file = vel::DosFile::open(vel::visitor_file_name, vel::DosFile::Mode::read_write);
    std::vector<Visitor> all = read_visitors(file);
    for (const Visitor& v : all) {
      if (v.record.has_name(name)) {
        found = v;
        break;
      }
    }
    if (found) {
      before = found->record;
      change(found->record);
      if (found->record.bytes != before.bytes) {
        file.seek(visitor_offset(found->index));
        file.write(found->record.bytes);
      }
    } else {
      near = near_names(all, name);
    }
    file.close();
  } catch (const vel::IoErrorStop& stop) {
    std::cerr << "velcfg: " << io_error_text(stop) << "\n";
    return 1;
  }

  if (!found) {
    std::cerr << "velcfg: no visitor record is named " << shown_text(name)
              << " (names match exactly, case included); nothing changed\n";
    if (!near.empty()) {
      std::cerr << "velcfg: names close to it:";
      for (const auto& n : near) std::cerr << " " << shown_text(n);
      std::cerr << "\n";
    }
    return 2;
  }

  const VisitorRecord& after = found->record;
  std::cout << verb << " " << shown_text(name) << " (record " << found->index << ")";
  if (after.bytes == before.bytes) {
    std::cout << ": nothing to change\n";
  } else {
    std::cout << ":\n";
    if (after.last_date() != before.last_date()) {
      std::cout << "  last_date " << shown_text(before.last_date()) << " -> "
                << shown_text(after.last_date()) << "\n";
    }
    for (const DayField& f : day_fields) {
      if (field_value(before, f) != field_value(after, f)) {
        std::cout << "  " << f.name << " " << field_value(before, f) << " -> "
                  << field_value(after, f) << "\n";
      }
    }
  }
  std::cout << "  now: " << day_state(after) << "\n";
  return 0;
}

// The two changes a node would see at the gate: open again with a clean slate for the day, or a
// whole new day as the daily reset makes it.
void let_in(VisitorRecord& r) {
  r.set(VisitorRecord::in_town, 1);
  r.set_trouble_count(0);
}

std::optional<int> visitor_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& command = args[0];
  if (command == "visitors") {
    bool today = false;
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--today") {
        today = true;
      } else if (args[i] == "--json") {
        json = true;
      } else {
        return usage_error("visitors takes only --today and --json, not " + args[i]);
      }
    }
    return list_visitors(today, json);
  }
  if (command == "let-in" || command == "reset") {
    if (args.size() > 2) {
      std::string name = args[1];
      for (std::size_t i = 2; i < args.size(); ++i) name += " " + args[i];
      return usage_error(command +
                         " takes one player name; for a name of several words quote it: velcfg " +
                         command + " \"" + name + "\"");
    }
    if (args.size() != 2) return usage_error(command + " takes one player name");
    std::string error;
    auto name = velcfg::name_argument(args[1], error);
    if (!name) return usage_error(error);
    if (command == "let-in") return change_visitor(*name, "let in", let_in);
    std::string today = today_text();
    return change_visitor(*name, "reset", [&today](VisitorRecord& r) { r.start_day(today); });
  }
  if (command == "doctor")
    return velcfg::doctor(std::vector<std::string>(args.begin() + 1, args.end()));
  return std::nullopt;
}

// Reads the options into `s`; an error text when one is wrong, nothing written then.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Settings& s) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != "--host-dir" && name != "--logging" && name != "--gate-cost" &&
        name != "--difficulty") {
      return "unknown option " + args[i];
    }
    if (!value) {
      if (i + 1 >= args.size()) return name + " needs a value";
      value = args[++i];
    }
    std::string error;
    bool ok = true;
    if (name == "--host-dir") {
      ok = (s.host_dir = parse_host_dir(*value, error)).has_value();
    } else if (name == "--logging") {
      ok = (s.logging = parse_logging(*value, error)).has_value();
    } else if (name == "--gate-cost") {
      ok = (s.gate_cost = parse_gate_cost(*value, error)).has_value();
    } else {
      ok = (s.difficulty = parse_difficulty(*value, error)).has_value();
    }
    if (!ok) return error;
  }
  return std::nullopt;
}

int run(const std::vector<std::string>& args) {
  bool question =
      args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version");
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!question && here.empty()) {
    std::cerr << "velcfg: the current directory cannot be used (" << ec.message()
              << "); run velcfg in the module's directory\n";
    return 1;
  }
  if (!args.empty() && args[0] == "rotate-log") {
    return vel::rotate_log_command({args.begin() + 1, args.end()}, tool_lock_waiter(), std::cout,
                                   std::cerr);
  }
  // Before the options: a player's name is taken as it is, even one that looks like an option.
  if (auto code = visitor_command(args)) return *code;
  for (const auto& a : args) {
    if (a != "--help" && a != "-h" && a != "--version") continue;
    if (args.size() > 1) return usage_error(a + " stands alone, without other words");
    if (a == "--version") {
      std::cout << "velcfg " << vel::program_version_text << "\n";
    } else {
      std::cout << usage_text;
    }
    return 0;
  }
  bool show_only = !args.empty() && args[0] == "show";
  if (show_only && args.size() > 1)
    return usage_error("show takes no further words, not " + args[1]);

  Settings settings;
  if (!show_only) {
    if (auto error = parse_options(args, settings)) {
      std::cerr << "velcfg: " << *error << "; nothing written\n";
      return 2;
    }
    if (!settings.any() && ::isatty(0) != 1) {
      return usage_error("no options given and no terminal to ask on");
    }
  }

  ConfigFile file;
  std::string error;
  if (!load(file, error)) {
    std::cerr << "velcfg: " << error << "\n";
    return 1;
  }
  if (file.exists && file.bytes.size() < ConfigRecord::size) {
    warn("VELCFG.DAT holds only " + std::to_string(file.bytes.size()) + " of its " +
         std::to_string(ConfigRecord::size) + " bytes; the rest is read as zeros");
  }

  if (show_only) {
    if (!file.exists) {
      std::cerr << "velcfg: no VELCFG.DAT in " << velcfg::current_dir_text()
                << "; create it with: velcfg --host-dir DIR\n";
      return 1;
    }
    show(file.record());
    warn_about(file.record());
    return 0;
  }

  ConfigRecord record = file.record();
  if (!file.exists) {
    // A new record starts from zeros, with the normal difficulty.
    record.set_difficulty(2);
  }
  if (!settings.any() && !ask_all(record, settings)) {
    std::cerr << "velcfg: input ended; nothing written\n";
    return 1;
  }
  if (settings.host_dir) record.set_host_dir(*settings.host_dir);
  if (settings.logging) record.set_logging_on(*settings.logging);
  if (settings.gate_cost) record.set_gate_cost(*settings.gate_cost);
  if (settings.difficulty) record.set_difficulty(*settings.difficulty);

  // Warned before the write, so that a sysop reads the warning before the record is in use.
  warn_about(record);
  file.set_record(record);
  if (!save(file, error)) {
    std::cerr << "velcfg: " << error << "; VELCFG.DAT is unchanged\n";
    return 1;
  }
  show(record);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const vel::IoErrorStop& stop) {
    std::cerr << "velcfg: " << io_error_text(stop) << "\n";
    return 1;
  } catch (const std::exception& error) {
    // Whatever failed, the sysop gets one line; every write is a rename, so nothing is torn.
    std::cerr << "velcfg: " << error.what() << "; nothing changed\n";
    return 1;
  }
}
