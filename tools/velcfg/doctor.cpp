#include "velcfg/doctor.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "door/drop_file.hpp"
#include "door/number.hpp"
#include "door/player_record.hpp"
#include "platform/files.hpp"
#include "shell/config.hpp"
#include "shell/locks.hpp"
#include "shell/log_news.hpp"
#include "shell/records.hpp"
#include "shell/visitor_file.hpp"
#include "velcfg/arguments.hpp"

namespace velcfg {

namespace {

namespace fs = std::filesystem;

// A lock older than this is one the nodes take as left behind (nine polls of 50 ms).
constexpr auto stale_lock_age = std::chrono::milliseconds(500);
// A temporary drop file younger than this may be a running node's rewrite in progress.
constexpr auto busy_rewrite_age = std::chrono::seconds(5);

class Report {
 public:
  void ok(const std::string& text) { std::cout << "ok     " << text << "\n"; }
  void wrong(const std::string& text, const std::string& fix) {
    ++faults_;
    std::cout << "WRONG  " << text << "; fix: " << fix << "\n";
  }
  int faults() const { return faults_; }

 private:
  int faults_ = 0;
};

// Where the file layer finds a DOS name, as an absolute path for the messages.
fs::path found(std::string_view dos_name) {
  std::error_code ec;
  fs::path p = vel::resolve_path(dos_name);
  fs::path whole = fs::absolute(p, ec);
  return ec ? p : whole.lexically_normal();
}

std::string reason() {
  return std::strerror(errno);
}

// True when the door's user may do `mode` there; the reason is left in `why`.
bool may(const fs::path& p, int mode, std::string& why) {
  if (::access(p.c_str(), mode) == 0) return true;
  why = reason();
  return false;
}

// A process's command line: its first two words are all that is needed of it.
std::optional<std::string> read_command_line(const fs::path& p) {
  constexpr std::size_t enough = 4096;
  vel::BoundedRead read = vel::read_regular(p, enough, true);
  if (read.status != vel::BoundedRead::Status::read) return std::nullopt;
  return read.bytes;
}

std::string age_text(fs::file_time_type::duration age) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 2L * 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

std::optional<fs::file_time_type::duration> age_of(const fs::path& p) {
  std::error_code ec;
  auto stamp = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return fs::file_time_type::clock::now() - stamp;
}

// The nodes of the module that run in this directory now, as far as this user can see them.
std::vector<std::string> running_nodes(const fs::path& module) {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    if (fs::read_symlink(entry.path() / "exe", e).filename() != "velmarro" || e) continue;
    if (fs::read_symlink(entry.path() / "cwd", e) != module || e) continue;
    auto cmdline = read_command_line(entry.path() / "cmdline").value_or("");
    std::size_t first = cmdline.find('\0');
    if (first == std::string::npos) continue;
    nodes.push_back(cmdline.substr(first + 1, cmdline.find('\0', first + 1) - first - 1));
  }
  return nodes;
}

std::string nodes_text(const std::vector<std::string>& nodes) {
  if (nodes.empty()) return "no node runs in this directory now";
  std::string text = "nodes running here now: ";
  for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
  return text;
}

struct Setup {
  fs::path module;
  std::optional<vel::ConfigRecord> config;
  fs::path host;  // empty when the configuration names none that exists
  std::optional<std::uint64_t> player_records;
  std::vector<std::string> running;
};

bool check_module_dir(Report& r, Setup& s) {
  std::error_code ec;
  s.module = fs::current_path(ec);
  if (ec) {
    r.wrong("the current directory cannot be used: " + ec.message(),
            "run velcfg doctor in the module's directory, as the door's user");
    return false;
  }
  std::string why;
  if (may(".", W_OK | X_OK, why)) {
    r.ok("the module directory " + s.module.string() + " is writable");
  } else {
    r.wrong("the module directory " + s.module.string() + " is not writable: " + why,
            "give the door's user write access to it (chown, or chmod g+w with a shared group)");
  }
  return true;
}

void check_config(Report& r, Setup& s) {
  fs::path p = found(vel::config_file_name);
  // The module reads the record and nothing after it.
  vel::BoundedRead read = vel::read_regular(p, vel::ConfigRecord::size, true);
  if (read.status == vel::BoundedRead::Status::missing) {
    r.wrong("no VELCFG.DAT in " + s.module.string() + ": the module stops at once",
            "velcfg --host-dir GAME_DIR --logging 1 --gate-cost 100 --difficulty 2");
    return;
  }
  if (read.status == vel::BoundedRead::Status::not_regular) {
    r.wrong("VELCFG.DAT cannot be read: " + vel::bounded_read_problem(p, read) +
                ": the module stops with Runtime error 5",
            "remove it and write it again: velcfg --host-dir GAME_DIR");
    return;
  }
  if (read.status != vel::BoundedRead::Status::read) {
    r.wrong("VELCFG.DAT cannot be read: " + std::string(std::strerror(read.err)),
            "chmod a+r " + p.string());
    return;
  }
  const std::string* bytes = &read.bytes;
  if (bytes->size() < vel::ConfigRecord::size) {
    r.wrong("VELCFG.DAT holds " + std::to_string(bytes->size()) + " of its " +
                std::to_string(vel::ConfigRecord::size) +
                " bytes: the module stops with Runtime error 100",
            "write it again: velcfg --host-dir GAME_DIR --logging 1 --gate-cost 100 "
            "--difficulty 2");
    return;
  }
  vel::ConfigRecord record;
  std::copy_n(bytes->begin(), record.size, record.bytes.begin());
  s.config = record;
  std::vector<std::pair<std::string, std::string>> faults;
  std::uint8_t length = record.bytes[vel::ConfigRecord::host_dir_offset];
  if (length > vel::ConfigRecord::host_dir_capacity) {
    faults.push_back({"its host directory's length byte is " + std::to_string(length) +
                          ", beyond the field's 80",
                      "velcfg --host-dir GAME_DIR"});
  }
  if (record.host_dir().empty()) {
    faults.push_back({"it names no host directory: no news, and the exit step saves nothing",
                      "velcfg --host-dir GAME_DIR"});
  }
  if (record.logging_on() > 1) {
    faults.push_back({"logging is " + std::to_string(record.logging_on()) + ", not 0 or 1",
                      "velcfg --logging 1"});
  }
  if (record.difficulty() < 1 || record.difficulty() > 3) {
    faults.push_back(
        {"the difficulty is " + std::to_string(record.difficulty()) + ", not 1, 2 or 3",
         "velcfg --difficulty 2"});
  }
  for (const auto& [text, fix] : faults) r.wrong("VELCFG.DAT: " + text, fix);
  if (faults.empty()) {
    static const char* const levels[] = {"", "Easy", "Normal", "Hard"};
    r.ok("VELCFG.DAT is whole: host directory " + record.host_dir() + ", logging " +
         (record.logging_on() ? "on" : "off") + ", gate cost " +
         std::to_string(record.gate_cost()) + ", difficulty " + levels[record.difficulty()]);
  }
}

void check_host(Report& r, Setup& s) {
  if (!s.config || s.config->host_dir().empty()) return;
  std::string dir = s.config->host_dir();
  fs::path p = found(dir);
  std::error_code ec;
  if (!fs::is_directory(p, ec)) {
    r.wrong("the host directory " + dir + " does not exist (seen from " + s.module.string() + ")",
            "velcfg --host-dir with the host game's directory");
    return;
  }
  s.host = p;
  std::string why;
  if (may(p, W_OK | X_OK, why)) {
    r.ok("the host directory " + p.string() + " is writable (news lock, drop file rewrite)");
  } else {
    r.wrong("the host directory " + p.string() + " is not writable: " + why,
            "give the door's user write access to it: the news lock LOGNOW.TXX and the drop "
            "file's rewrite are made there");
  }

  fs::path players = found(dir + "\\" + vel::player_file_name);
  std::uintmax_t size = fs::file_size(players, ec);
  if (ec) {
    r.wrong("no PLAYER.DAT in " + p.string() + ": the module stops with Runtime error 2",
            "velcfg --host-dir with the directory that holds the host game's PLAYER.DAT");
  } else if (!may(players, R_OK | W_OK, why)) {
    r.wrong(players.string() + " cannot be read and written: " + why,
            "give the door's user read and write access to it");
  } else if (size == 0 || size % vel::PlayerRecord::size != 0) {
    r.wrong(players.string() + " holds " + std::to_string(size) + " bytes, not a whole number of " +
                std::to_string(vel::PlayerRecord::size) + "-byte records",
            "check that it is the host game's player file and not damaged");
  } else {
    s.player_records = size / vel::PlayerRecord::size;
    r.ok(players.string() + " holds " + std::to_string(*s.player_records) +
         " player records, readable and writable");
  }

  fs::path news = found(dir + "\\" + vel::news_file_name);
  if (!fs::exists(news, ec)) {
    r.wrong("no LOGNOW.TXT in " + p.string() + ": news entries are dropped",
            "the host game makes it; or create it empty: touch " + (p / "LOGNOW.TXT").string());
  } else if (!may(news, W_OK, why)) {
    r.wrong(news.string() + " is not writable: " + why, "give the door's user write access to it");
  } else {
    r.ok(news.string() + " is writable");
  }
}

bool is_number_line(const std::string& line) {
  return vel::parse_number(line).has_value();
}

void check_node(Report& r, const Setup& s, const std::string& node) {
  if (s.host.empty()) return;
  std::string dos_name = s.config->host_dir() + "\\" + vel::drop_file_prefix + node;
  fs::path p = found(dos_name);
  std::string name = p.filename().string();
  std::vector<std::string> lines;
  try {
    lines = vel::read_text_lines(dos_name, vel::drop_file_line_limit, vel::drop_file_size_limit);
  } catch (const vel::FileTooLarge& stop) {
    r.wrong("node " + node + ": the drop file " + p.string() + " is larger than " +
                std::to_string(stop.limit) + " bytes, which no drop file is",
            "the host game writes it when a caller enters; remove what stands there");
    return;
  } catch (const vel::IoErrorStop& stop) {
    r.wrong("node " + node + ": the drop file " + p.string() + " cannot be read (" +
                vel::dos_error_meaning(stop.code) + ")",
            "the host game writes it when a caller enters; check that GAME_DIR on the node's "
            "command line is the configured host directory");
    return;
  }
  std::vector<std::string> faults;
  if (lines.size() != 14)
    faults.push_back("has " + std::to_string(lines.size()) + " lines, not 14");
  auto line = [&](std::size_t n) { return n <= lines.size() ? lines[n - 1] : std::string(); };
  for (std::size_t n : {1, 2, 5, 9, 10, 11}) {
    // Lines 1 and 9 the module refuses to start on; the others it reads as 0.
    if (!is_number_line(line(n)))
      faults.push_back("line " + std::to_string(n) + " \"" + line(n) + "\" is not a number" +
                       (n == 1 || n == 9 ? ": the module will not start" : " (read as 0)"));
  }
  struct Keyword {
    std::size_t line;
    const char* yes;
    const char* no;
  };
  for (const Keyword& k : {Keyword{3, "RIP YES", "RIP NO"}, Keyword{4, "FAIRY YES", "FAIRY NO"},
                           Keyword{14, "CLEAN MODE ON", "CLEAN MODE OFF"}}) {
    if (line(k.line) != k.yes && line(k.line) != k.no)
      faults.push_back("line " + std::to_string(k.line) + " \"" + line(k.line) + "\" is neither " +
                       k.yes + " nor " + k.no);
  }
  auto record = vel::parse_number(line(1));
  if (record && (*record < 0 || *record > 65535)) {
    faults.push_back("line 1 names record " + std::to_string(*record) + ", not 0 to 65535");
  } else if (record && s.player_records &&
             static_cast<std::uint64_t>(*record) >= *s.player_records) {
    faults.push_back("line 1 names record " + std::to_string(*record) + ", but PLAYER.DAT holds " +
                     std::to_string(*s.player_records) + " (counted from 0)");
  }
  auto port = vel::parse_number(line(9));
  bool fossil = line(12) == "FOSSIL";
  std::string kind;
  if (port && (*port < 0 || *port > 8)) {
    faults.push_back("line 9 is " + std::to_string(*port) +
                     ", not 0 to 8: the module will not start");
  } else if (port && *port == 0) {
    kind = "a local visit in the module's terminal";
    if (fossil)
      faults.push_back(
          "line 9 is 0 (a local visit) but line 12 is FOSSIL (a caller on standard "
          "input and output): line 9 should be 1");
  } else if (port && fossil) {
    kind = "a caller on standard input and output";
  } else if (port) {
    fs::path device = "/dev/ttyS" + std::to_string(*port - 1);
    std::string why;
    if (!may(device, R_OK | W_OK, why)) {
      faults.push_back("line 12 \"" + line(12) + "\" asks for the serial device " +
                       device.string() + " of line 9, which cannot be opened (" + why +
                       "); for a caller on standard input and output line 12 must be FOSSIL");
    }
    kind = "a caller on the serial device " + device.string();
  }
  for (const auto& f : faults) {
    r.wrong("node " + node + ": " + name + " " + f,
            "the host game writes the drop file: set its node's drop file type to this format");
  }
  if (faults.empty()) {
    r.ok("node " + node + ": " + p.string() + " is whole: record " + line(1) + " of PLAYER.DAT, " +
         kind);
  }
}

void check_module_files(Report& r, const Setup& s) {
  std::error_code ec;
  std::string why;
  fs::path visitors = found(vel::visitor_file_name);
  if (!fs::exists(visitors, ec)) {
    r.ok("no VELMAR.DAT yet: the first visit creates it");
  } else {
    std::uintmax_t size = fs::file_size(visitors, ec);
    if (!may(visitors, R_OK | W_OK, why)) {
      r.wrong("VELMAR.DAT cannot be read and written: " + why,
              "give the door's user read and write access to it");
    } else if (size % vel::VisitorRecord::size != 0) {
      r.wrong("VELMAR.DAT ends in a torn record (" +
                  std::to_string(size % vel::VisitorRecord::size) +
                  " bytes after its whole records): a node was killed while adding a player",
              "nothing is lost: the next new player's record is written over it");
    } else {
      auto records = size / vel::VisitorRecord::size;
      r.ok("VELMAR.DAT is whole: " + std::to_string(records) +
           (records == 1 ? " visitor record" : " visitor records"));
    }
  }

  fs::path log = found(vel::log_file_name);
  bool logging = s.config && s.config->logging_on() != 0;
  if (fs::exists(log, ec) && !may(log, W_OK, why)) {
    r.wrong("VELMAR.LOG is not writable: " + why, "give the door's user write access to it");
  } else if (fs::exists(log, ec)) {
    r.ok("VELMAR.LOG is writable" + std::string(logging ? "" : " (logging is off)"));
  } else {
    r.ok(logging ? "no VELMAR.LOG yet: the first visit creates it" : "logging is off");
  }
}

void check_leftovers(Report& r, const Setup& s) {
  std::vector<fs::path> locks;
  for (const char* guarded : {vel::visitor_file_name, vel::config_file_name, vel::log_file_name})
    locks.push_back(s.module / vel::lock_name(guarded));
  if (!s.host.empty()) locks.push_back(s.host / vel::lock_name(vel::news_file_name));
  bool any = false;
  for (const auto& lock : locks) {
    auto age = age_of(lock);
    if (!age) continue;
    any = true;
    if (*age <= stale_lock_age) {
      r.ok(lock.string() + " is held now: a node is at work");
      continue;
    }
    r.wrong(lock.string() + " is " + age_text(*age) +
                " old, older than any node holds a lock: left by a program killed in mid-work (" +
                nodes_text(s.running) + ")",
            "the next node to use it removes it after half a second; with no node running it "
            "may be deleted: rm " +
                lock.string());
  }
  if (!any) r.ok("no lock files left behind");

  // What a killed rewrite leaves: ".INFO.<node>.XXXXXX" beside the drop files, and velcfg's own
  // ".VELCFG.DAT.XXXXXX".
  any = false;
  auto scan = [&](const fs::path& dir, const std::string& prefix, const std::string& whose) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with(prefix) || name.size() < prefix.size() + 7) continue;
      std::string stem = name.substr(1, name.size() - 8);
      if (name[name.size() - 7] != '.') continue;
      auto age = age_of(entry.path());
      if (age && *age < busy_rewrite_age) continue;
      any = true;
      std::string node = stem.substr(std::min(stem.size(), prefix.size() - 1));
      r.wrong(
          entry.path().string() + ", " + age_text(age.value_or(fs::file_time_type::duration{})) +
              " old: a temporary copy of " + stem + " left by " + whose,
          whose == "velcfg" ? "delete it: rm " + entry.path().string()
                            : "node " + node + " removes it at its next start, or delete it: rm " +
                                  entry.path().string());
    }
  };
  if (!s.host.empty())
    scan(s.host, std::string(".") + vel::drop_file_prefix, "a node killed while rewriting it");
  scan(s.module, std::string(".") + vel::config_file_name, "velcfg");
  if (!any) r.ok("no temporary files left behind");
}

void check_console(Report& r, const std::string& path) {
  fs::path p = fs::absolute(path);
  fs::path dir = p.parent_path();
  std::error_code ec;
  std::string why;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    r.wrong("the console path " + path + " is " + std::to_string(path.size()) +
                " characters; a socket's path holds at most " +
                std::to_string(sizeof(sockaddr_un::sun_path) - 1),
            "a shorter path, for example /run/velmarro/node1.sock");
  } else if (!fs::is_directory(dir, ec)) {
    // The package's own directory, which every node's user shares through the group and the
    // sticky bit; /run/velmarro comes back at every boot from the tmpfiles.d entry.
    std::string make = "install -d -o root -g games -m 3770 " + dir.string();
    if (dir == "/run/velmarro") make = "systemd-tmpfiles --create velmarro.conf, or " + make;
    r.wrong("the console's directory " + dir.string() + " does not exist",
            "make it as the package does (root's, group games or the doors' group, mode 3770): " +
                make);
  } else if (!may(dir, W_OK | X_OK, why)) {
    r.wrong("the console's directory " + dir.string() + " is not writable: " + why,
            "give the door's user write access to it");
  } else if (fs::exists(fs::symlink_status(p, ec)) && !fs::is_socket(fs::symlink_status(p, ec))) {
    r.wrong(p.string() + " exists and is not a socket: the node refuses --console there",
            "choose another path, or remove that file");
  } else {
    r.ok("the console socket " + p.string() + " can be made in " + dir.string());
  }
}

}  // namespace

int doctor(const std::vector<std::string>& words) {
  std::vector<std::string> nodes;
  std::optional<std::string> console;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--console") {
      if (i + 1 >= words.size()) {
        std::cerr << "velcfg: doctor --console needs the socket's path\n";
        return 2;
      }
      console = words[++i];
    } else if (option_number(words[i], 0, 255)) {
      nodes.push_back(words[i]);
    } else {
      std::cerr << "velcfg: doctor takes node numbers from 0 to 255 and --console PATH, not "
                << words[i] << "\n";
      return 2;
    }
  }
  Report r;
  Setup s;
  if (check_module_dir(r, s)) {
    s.running = running_nodes(s.module);
    check_config(r, s);
    check_host(r, s);
    for (const auto& node : nodes) check_node(r, s, node);
    check_module_files(r, s);
    check_leftovers(r, s);
    if (console) check_console(r, *console);
  }
  if (r.faults() == 0) {
    std::cout << "All is well.\n";
    return 0;
  }
  std::cout << r.faults() << (r.faults() == 1 ? " thing is" : " things are") << " wrong.\n";
  return 1;
}

}  // namespace velcfg
