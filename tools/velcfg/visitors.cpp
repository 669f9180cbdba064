#include "velcfg/visitors.hpp"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/cp437.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "shell/helpers.hpp"
#include "shell/records.hpp"
#include "shell/visitor_file.hpp"
#include "velcfg/arguments.hpp"
#include "velcfg/tool.hpp"

namespace velcfg {

namespace {

using vel::PlacedVisitor;
using vel::VisitorRecord;

// Every access goes through VELMAR.DAT's lock as a node's does, in one short burst, and changes
// only the record it means to, in place.

std::string today_text() {
  return vel::date_text(vel::SystemClock().local_time());
}

// True when the sysop's terminal reads UTF-8, by the locale the environment names; asked without
// changing the program's own locale.
bool terminal_reads_utf8() {
  static const bool utf8 = [] {
    locale_t wanted = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (wanted == locale_t{}) return false;
    bool is_utf8 = std::string_view(::nl_langinfo_l(CODESET, wanted)) == "UTF-8";
    ::freelocale(wanted);
    return is_utf8;
  }();
  return utf8;
}

bool control_byte(std::uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

// A text in quotes with the quote and backslash escaped and every control byte written by
// `escape` (a printf format taking the byte), so nothing reaches the terminal raw. The rest of
// code page 437 is its letters in UTF-8 when `utf8`, else escaped as well.
std::string quoted(const std::string& text, const char* escape, bool utf8) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (control_byte(b) || (b >= 0x80 && !utf8)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, escape, b);
      out += hex;
    } else {
      vel::append_cp437_text(out, b);
    }
  }
  return out + "\"";
}

// A name or date as the player sees it, in the terminal's encoding; a control byte, or a letter
// the terminal cannot show, as \xNN, so the text reads back unambiguously.
std::string shown_text(const std::string& text) {
  return quoted(text, "\\x%02X", terminal_reads_utf8());
}

// A JSON string (UTF-8 whatever the locale): code page 437 as its letters, a control byte as
// \u00NN.
std::string json_text(const std::string& text) {
  std::string utf8;
  for (char c : text) vel::append_cp437_text(utf8, static_cast<std::uint8_t>(c));
  return vel::json_string(utf8, {.upper_hex = true, .short_escapes = false});
}

// The record's own bytes, for a script that must name the record exactly.
std::string hex_bytes(const std::string& text) {
  std::string out;
  for (char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<std::uint8_t>(c));
    out += hex;
  }
  return out;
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

// The whole records in file order that `keep` takes: a listing holds only what it shows, so a huge
// file costs no more memory than its shown records.
std::vector<PlacedVisitor> visitors_kept(vel::VisitorFile& file,
                                         const std::function<bool(const VisitorRecord&)>& keep) {
  std::vector<PlacedVisitor> kept;
  file.scan([&](std::uint32_t position, std::span<const std::uint8_t> record) {
    PlacedVisitor v{position, {}};
    std::copy(record.begin(), record.end(), v.record.bytes.begin());
    if (keep(v.record)) kept.push_back(v);
    return false;
  });
  return kept;
}

std::string no_visitor_file() {
  return std::string("no ") + vel::visitor_file_name + " in " + current_dir_text() +
         ": no player has entered yet (run velcfg in the module's directory)";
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
std::vector<std::string> near_names(vel::VisitorFile& file, const std::string& name) {
  constexpr std::size_t most = 10;
  std::string wanted = lower(name);
  std::vector<std::string> near;
  file.scan([&](std::uint32_t, std::span<const std::uint8_t> bytes) {
    VisitorRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    std::string have = lower(record.name());
    bool close = have.find(wanted) != std::string::npos || wanted.find(have) != std::string::npos ||
                 edit_distance(have, wanted) <= 2;
    if (!have.empty() && !wanted.empty() && close) near.push_back(record.name());
    return near.size() >= most;
  });
  return near;
}

int list_visitors(bool today_only, bool json) {
  std::vector<PlacedVisitor> all;
  try {
    if (!vel::file_exists(vel::visitor_file_name)) {
      std::cerr << "velcfg: " << no_visitor_file() << "\n";
      return 1;
    }
    vel::VisitorFile file(tool_lock_waiter(), vel::DosFile::Mode::read);
    std::string day = today_text();
    all = visitors_kept(
        file, [&](const VisitorRecord& r) { return !today_only || r.last_date() == day; });
    file.close();
  } catch (const vel::IoErrorStop& stop) {
    std::cerr << "velcfg: " << io_error_text(stop) << "\n";
    return 1;
  }
  std::string today = today_text();
  for (const PlacedVisitor& v : all) {
    const VisitorRecord& r = v.record;
    bool is_today = r.last_date() == today;
    if (today_only && !is_today) continue;
    if (json) {
      std::cout << "{\"index\":" << v.position << ",\"name\":" << json_text(r.name())
                << ",\"name_bytes\":\"" << hex_bytes(r.name()) << "\""
                << ",\"last_date\":" << json_text(iso_date(r.last_date()))
                << ",\"today\":" << (is_today ? "true" : "false");
      for (const DayField& f : day_fields)
        std::cout << ",\"" << f.name << "\":" << field_value(r, f);
      std::cout << ",\"state\":" << json_text(day_state(r)) << "}\n";
    } else {
      std::cout << v.position << "  " << shown_text(r.name()) << "  " << shown_text(r.last_date())
                << (is_today ? " today" : " (an earlier day: cleared at the next entry)") << "  "
                << day_state(r) << "\n";
    }
  }
  return 0;
}

// Finds the record of exactly that name and changes it in place, all under one lock.
int change_named(const std::string& name, const std::string& verb,
                 const std::function<void(VisitorRecord&)>& change) {
  std::optional<PlacedVisitor> found;
  VisitorRecord before;
  std::vector<std::string> near;
  try {
    if (!vel::file_exists(vel::visitor_file_name)) {
      std::cerr << "velcfg: " << no_visitor_file() << "\n";
      return 2;
    }
    vel::VisitorFile file(tool_lock_waiter(), vel::DosFile::Mode::read_write);
    found = file.find(name);
    if (found) {
      before = found->record;
      change(found->record);
      if (found->record.bytes != before.bytes) file.write(found->position, found->record);
    } else {
      near = near_names(file, name);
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
  std::cout << verb << " " << shown_text(name) << " (record " << found->position << ")";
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

}  // namespace

int visitors(const std::vector<std::string>& words) {
  bool today = false;
  bool json = false;
  for (const std::string& word : words) {
    if (word == "--today") {
      today = true;
    } else if (word == "--json") {
      json = true;
    } else {
      return usage_error("visitors takes only --today and --json, not " + word);
    }
  }
  return list_visitors(today, json);
}

int change_visitor(const std::string& command, const std::vector<std::string>& words) {
  if (words.size() > 1) {
    std::string name = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) name += " " + words[i];
    return usage_error(command +
                       " takes one player name; for a name of several words quote it: velcfg " +
                       command + " \"" + name + "\"");
  }
  if (words.size() != 1) return usage_error(command + " takes one player name");
  std::string error;
  auto name = name_argument(words[0], error);
  if (!name) return usage_error(error);
  if (command == "let-in") return change_named(*name, "let in", let_in);
  std::string today = today_text();
  return change_named(*name, "reset", [&today](VisitorRecord& r) { r.start_day(today); });
}

}  // namespace velcfg
