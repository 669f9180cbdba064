#include "velcfg/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "door/player_record.hpp"
#include "platform/files.hpp"
#include "shell/config.hpp"
#include "shell/file_names.hpp"
#include "shell/records.hpp"
#include "velcfg/arguments.hpp"
#include "velcfg/tool.hpp"

namespace velcfg {

namespace {

namespace fs = std::filesystem;
using vel::ConfigRecord;

// The changes asked for, not the whole configuration: an empty member leaves that field of the
// record alone. edit_settings also uses any() to choose between working from options and asking
// questions.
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
  // Measured after the trailing separators are gone, so "/bbs/game//" counts as the 9 characters
  // of "/bbs/game". Empty text passes and stands for no directory. Whether the directory exists is
  // left to warn_about, which does not prevent the write.
  if (dir.size() > ConfigRecord::host_dir_capacity) {
    error = "the host directory is " + std::to_string(dir.size()) +
            " characters long; VELCFG.DAT holds at most " +
            std::to_string(ConfigRecord::host_dir_capacity) +
            " (a shorter path, a symbolic link or a relative path helps)";
    return std::nullopt;
  }
  return dir;
}

// The range given to option_number makes the narrowing cast exact, here and in the two parsers
// below; widening a range without its type would cut off high bits silently.
std::optional<std::uint8_t> parse_logging(const std::string& text, std::string& error) {
  auto v = option_number(text, 0, 1);
  if (!v) {
    error = "logging is 0 (off) or 1 (on), not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint16_t> parse_gate_cost(const std::string& text, std::string& error) {
  auto v = option_number(text, 0, 65535);
  if (!v) {
    error = "the gate cost is a number of gold from 0 to 65535, not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint8_t> parse_difficulty(const std::string& text, std::string& error) {
  auto v = option_number(text, 1, 3);
  if (!v) {
    error = "the difficulty is 1 (Easy), 2 (Normal) or 3 (Hard), not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*v);
}

// Takes values that parse_logging refuses, because the byte comes from the file and may have been
// written by another program.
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

// A cost is looked up exactly, without rounding to a neighbour: 100 is found, 150 is not.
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
    warn("the host directory " + dir + " does not exist (seen from " + current_dir_text() + ")");
  } else {
    // Looked for only inside a directory that exists; otherwise a single wrong path would bring
    // three warnings.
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

// Prints the record it is given without reading the file again, so after an edit it shows the
// values that were just saved.
void show(const ConfigRecord& record) {
  std::string dir = record.host_dir();
  std::cout << "VELCFG.DAT in " << current_dir_text() << "\n"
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
    // Copies no more than the file has. For a short or missing file the rest of the record keeps
    // its initial zeros, and an empty vector copies nothing.
    std::copy_n(bytes.begin(), std::min(bytes.size(), ConfigRecord::size), r.bytes.begin());
    return r;
  }
  void set_record(const ConfigRecord& r) {
    // Grows a short file to one full record but does not shrink a longer one: with ten bytes after
    // the record, those ten are written back unchanged.
    if (bytes.size() < ConfigRecord::size) bytes.resize(ConfigRecord::size, 0);
    std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin());
  }
};

// The most of VELCFG.DAT an edit carries over: its record and a little after it. A larger file is
// not one velcfg wrote, and is left alone.
constexpr std::size_t edited_file_limit = std::size_t{64} * 1024;

// The path for the messages: absolute, so that the sysop knows which directory is meant.
fs::path shown_path(const fs::path& p) {
  std::error_code ec;
  fs::path whole = fs::absolute(p, ec);
  return ec ? p : whole.lexically_normal();
}

// Reads the file as it is. `for_edit`: the whole file, which is written again, so a link or
// anything but a regular file at the name is refused; otherwise only the record, as the module
// reads it (through a link, too).
bool load(ConfigFile& file, std::string& error, bool for_edit) {
  file.path = vel::resolve_path(vel::config_file_name);
  fs::path shown = shown_path(file.path);
  vel::BoundedRead read = for_edit ? vel::read_regular(file.path, edited_file_limit, false, false)
                                   : vel::read_regular(file.path, ConfigRecord::size, true, true);
  switch (read.status) {
    case vel::BoundedRead::Status::read:
      break;
    case vel::BoundedRead::Status::missing:
      return true;
    case vel::BoundedRead::Status::not_regular:
      error = shown.string() + " is " + vel::file_kind_text(read.kind) +
              ", not a regular file: velcfg " +
              (for_edit ? "writes only a regular file there" : "reads only a regular file") +
              "; remove it and run velcfg again";
      return false;
    case vel::BoundedRead::Status::too_large:
      error = shown.string() + " is larger than " + std::to_string(edited_file_limit) +
              " bytes, not a file velcfg wrote (its record is " +
              std::to_string(ConfigRecord::size) + " bytes); remove it and run velcfg again";
      return false;
    case vel::BoundedRead::Status::failed:
      error = "cannot read " + shown.string() + ": " + std::strerror(read.err);
      return false;
  }
  file.bytes.assign(read.bytes.begin(), read.bytes.end());
  file.exists = true;
  return true;
}

// Written through the one replacement of the file layer: a reader or a crash sees either the old
// record or the new one, never half of one, and nothing is written through a link.
bool save(const ConfigFile& file, std::string& error) {
  std::string content(file.bytes.begin(), file.bytes.end());
  vel::ReplaceResult result = vel::replace_path(shown_path(file.path), content, false);
  if (result.ok()) return true;
  error = vel::replace_problem(shown_path(file.path), result);
  return false;
}

// Asks until the answer parses; Enter keeps the current value. False when the input ends.
template <typename T>
bool ask(const std::string& question, const std::string& current,
         const std::function<std::optional<T>(const std::string&, std::string&)>& parse,
         std::optional<T>& out) {
  // The current value goes through the parser too, so Enter cannot keep one that is out of range:
  // with a difficulty of 0 in the file, Enter prints the error and the question comes again.
  for (;;) {
    std::cout << question << " [" << current << "]: " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      std::cout << "\n";
      return false;
    }
    // A line that ends in CR LF still carries its CR here; left on, it would make Enter look like
    // an answer and spoil numbers.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.empty()) answer = current;
    std::string error;
    out = parse(answer, error);
    if (out) return true;
    std::cout << "  " << error << "\n";
  }
}

bool ask_all(const ConfigRecord& record, Settings& s) {
  std::cout << "Configuring VELCFG.DAT in " << current_dir_text()
            << " (Enter keeps the value in brackets)\n";
  // The chain stops at the first question that meets the end of the input. Answers already given
  // are then in `s`, but the caller drops them and writes nothing.
  return ask<std::string>("Host game directory (holds PLAYER.DAT)", record.host_dir(),
                          parse_host_dir, s.host_dir) &&
         ask<std::uint8_t>("Activity log, 1 on or 0 off", std::to_string(record.logging_on()),
                           parse_logging, s.logging) &&
         ask<std::uint16_t>("Gate cost in gold, 0 to 65535", std::to_string(record.gate_cost()),
                            parse_gate_cost, s.gate_cost) &&
         ask<std::uint8_t>("Difficulty, 1 Easy, 2 Normal, 3 Hard",
                           std::to_string(record.difficulty()), parse_difficulty, s.difficulty);
}

// Reads the options into `s`; an error text when one is wrong, nothing written then.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Settings& s) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Accepts "--logging=1" as well as "--logging 1". The cut is at the first '=', so a directory
    // name may itself hold one. "--host-dir=" gives an empty value, which clears the directory,
    // while an empty answer to the question keeps it.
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
      // The parsed value is stored and tested in one step. An option given twice is parsed both
      // times, and the later value stays.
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

// The file as it is, with a warning when it is shorter than its record; false when it cannot be
// read.
bool load_with_warning(ConfigFile& file, bool for_edit) {
  std::string error;
  if (!load(file, error, for_edit)) {
    std::cerr << "velcfg: " << error << (for_edit ? "; nothing written" : "") << "\n";
    return false;
  }
  if (file.exists && file.bytes.size() < ConfigRecord::size) {
    warn("VELCFG.DAT holds only " + std::to_string(file.bytes.size()) + " of its " +
         std::to_string(ConfigRecord::size) + " bytes; the rest is read as zeros");
  }
  return true;
}

}  // namespace

int show_settings() {
  ConfigFile file;
  if (!load_with_warning(file, false)) return 1;
  if (!file.exists) {
    std::cerr << "velcfg: no VELCFG.DAT in " << current_dir_text()
              << "; create it with: velcfg --host-dir DIR\n";
    return 1;
  }
  show(file.record());
  warn_about(file.record());
  return 0;
}

int edit_settings(const std::vector<std::string>& options) {
  Settings settings;
  if (auto error = parse_options(options, settings)) {
    std::cerr << "velcfg: " << *error << "; nothing written\n";
    return 2;
  }
  if (!settings.any() && ::isatty(0) != 1) {
    return usage_error("no options given and no terminal to ask on");
  }

  ConfigFile file;
  if (!load_with_warning(file, true)) return 1;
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
  std::string error;
  if (!save(file, error)) {
    std::cerr << "velcfg: " << error << "; VELCFG.DAT is unchanged\n";
    return 1;
  }
  show(record);
  return 0;
}

}  // namespace velcfg
