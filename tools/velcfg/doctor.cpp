/*
 * Inspects the files and directories a node depends on and prints one or more result lines for the
 * checks it reaches, with a remedy beside what is wrong. A single Setup record travels through the
 * checks: the directory check fills in the module path, the configuration check the decoded
 * record, and the host check the host path and player count, which the node and leftover checks
 * then read. That makes the order of calls in doctor() matter, since a check run too early would
 * find those fields empty. A check that cannot go on reports why and returns, so that the others
 * still run. A Report counts the faults, and that count decides the exit status.
 */
#include "velcfg/doctor.hpp"

#include <grp.h>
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
#include "platform/lock_files.hpp"
#include "shell/file_names.hpp"
#include "shell/locks.hpp"
#include "shell/records.hpp"
#include "shell/visitor_file.hpp"
#include "velcfg/arguments.hpp"

namespace velcfg {

namespace {

namespace fs = std::filesystem;

// A temporary drop file younger than this may be a running node's rewrite in progress.
constexpr auto busy_rewrite_age = std::chrono::seconds(5);

// Prints results as they come and counts the faults. Only wrong() raises the count, so a remark
// that should not turn the exit status into 1 has to go through ok().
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
  // With an error code, fs::absolute does not throw when the current directory is gone; the path
  // as resolved is then returned. lexically_normal works on the text alone, so a symbolic link
  // stays in the path and entry_at can still see it.
  std::error_code ec;
  fs::path p = vel::resolve_path(dos_name);
  fs::path whole = fs::absolute(p, ec);
  return ec ? p : whole.lexically_normal();
}

// Reads errno as it stands, so it must be called directly after the call that failed, before
// another library call can change it.
std::string reason() {
  return std::strerror(errno);
}

// True when the door's user may do `mode` there; the reason is left in `why`.
bool may(const fs::path& p, int mode, std::string& why) {
  // access judges by the real user and group of the process, not the effective ones. On success
  // `why` is left untouched; check_node relies on that and takes an empty `why` to mean that the
  // device could be opened.
  if (::access(p.c_str(), mode) == 0) return true;
  why = reason();
  return false;
}

// What stands at a path, its link not followed: nothing, a regular file, or something else.
struct Entry {
  bool exists = false;
  mode_t kind = 0;        // S_IFMT
  bool dangling = false;  // a symbolic link to nothing
  std::string text() const { return vel::file_kind_text(kind); }
  bool regular() const { return kind == S_IFREG; }
};

// Looks at the path twice: lstat for the entry itself, then stat through it if it is a link.
// Callers that want a link's target to count, such as check_host, call stat themselves.
Entry entry_at(const fs::path& p) {
  Entry e;
  struct stat st {};
  // Whatever makes lstat fail gives exists == false, so a path behind a directory that may not be
  // searched looks the same as one that is not there.
  if (::lstat(p.c_str(), &st) != 0) return e;
  e.exists = true;
  e.kind = st.st_mode & S_IFMT;
  struct stat target {};
  // The link test comes first so that the second stat runs for links alone. A link counts as
  // dangling whenever its target cannot be reached, which includes a loop of links.
  e.dangling = S_ISLNK(st.st_mode) && ::stat(p.c_str(), &target) != 0;
  return e;
}

// "a directory", "a symbolic link to nothing": what stands there, for a message.
std::string what_stands(const Entry& e) {
  return e.dangling ? "a symbolic link to nothing" : e.text();
}

// A process's command line: its first two words are all that is needed of it.
std::optional<std::string> read_command_line(const fs::path& p) {
  // Bounds the read, as a command line can be very long and running_nodes looks no further than
  // the second word.
  constexpr std::size_t enough = 4096;
  vel::BoundedRead read = vel::read_regular(p, enough, true);
  if (read.status != vel::BoundedRead::Status::read) return std::nullopt;
  return read.bytes;
}

// Integer division rounds down, and the unit changes at two of the larger one: 119 seconds give
// "119 s", 120 give "2 min", 7200 give "2 h", and 172800 give "2 days". For days this means that
// 47 hours and 59 minutes still read "47 h".
std::string age_text(fs::file_time_type::duration age) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 2L * 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

// Empty when the time stamp cannot be read, for example because the file has just vanished. A
// stamp in the future gives a negative age.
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
  // If /proc cannot be opened, the error code form yields an end iterator and the list stays empty
  // instead of an exception ending the run.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    // Processes are the entries of /proc whose names are digits throughout; others such as "self"
    // or "meminfo" are passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    // The link is read before `e` is tested, as || works from left to right. Processes of other
    // users usually refuse this read, and those that have ended fail it too; both are skipped.
    if (fs::read_symlink(entry.path() / "exe", e).filename() != "velmarro" || e) continue;
    // current_path and the kernel's cwd link both give the directory with its symbolic links
    // resolved, so comparing them as paths is enough even if the sysop came in through a link.
    if (fs::read_symlink(entry.path() / "cwd", e) != module || e) continue;
    auto cmdline = read_command_line(entry.path() / "cmdline").value_or("");
    std::size_t first = cmdline.find('\0');
    if (first == std::string::npos) continue;
    // The words are separated by NUL bytes. With "velmarro", NUL, "3", NUL, `first` is 8, the next
    // NUL is at 10, and 10 - 8 - 1 takes the one character "3". Without a second NUL the length
    // becomes huge and substr stops at the end of the text.
    nodes.push_back(cmdline.substr(first + 1, cmdline.find('\0', first + 1) - first - 1));
  }
  return nodes;
}

// Puts the comma before each name but the first, so nodes 1 and 4 give "nodes running here now: 1,
// 4".
std::string nodes_text(const std::vector<std::string>& nodes) {
  if (nodes.empty()) return "no node runs in this directory now";
  std::string text = "nodes running here now: ";
  for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
  return text;
}

// What the checks learn and hand on. A non-empty `host` implies that `config` is set, because
// check_host returns early without a configuration; check_node and check_leftovers dereference
// `config` on the strength of that.
struct Setup {
  fs::path module;
  std::optional<vel::ConfigRecord> config;
  fs::path host;  // empty when the configuration names none that exists
  // Stays empty unless PLAYER.DAT was found, accessible and made of whole records, in which case
  // check_node can hold a drop file's record number against it.
  std::optional<std::uint64_t> player_records;
  std::vector<std::string> running;
  std::string host_problem;  // why the nodes' drop files cannot be checked
};

// False only when the current directory cannot be determined, as nothing else can then be looked
// up. A directory that is merely not writable is a counted fault, but the result is true and the
// remaining checks go on.
bool check_module_dir(Report& r, Setup& s) {
  std::error_code ec;
  s.module = fs::current_path(ec);
  if (ec) {
    r.wrong("the current directory cannot be used: " + ec.message(),
            "run velcfg doctor in the module's directory, as the door's user");
    return false;
  }
  std::string why;
  // Creating or removing a file in a directory takes write and search permission together, hence
  // both bits.
  if (may(".", W_OK | X_OK, why)) {
    r.ok("the module directory " + s.module.string() + " is writable");
  } else {
    r.wrong("the module directory " + s.module.string() + " is not writable: " + why,
            "give the door's user write access to it (chown, or chmod g+w with a shared group)");
  }
  return true;
}

// Works from the outside in: what stands at the path, whether it can be read, whether it is long
// enough, and then its fields. `config` is set as soon as a full record has been read, even if
// some fields are at fault, so that later checks can use the rest.
void check_config(Report& r, Setup& s) {
  fs::path p = found(vel::config_file_name);
  const std::string write_it =
      "velcfg --host-dir GAME_DIR --logging 1 --gate-cost 100 --difficulty 2";
  // The module reads the record and nothing after it.
  vel::BoundedRead read = vel::read_regular(p, vel::ConfigRecord::size, true);
  // The read status alone does not tell a dangling link from a name with nothing behind it. The
  // remedies differ, because the link has to be removed before the file is written.
  Entry e = entry_at(p);
  // The module takes anything it cannot find a file through, a directory included, for none.
  if (read.status == vel::BoundedRead::Status::missing && e.dangling) {
    r.wrong(p.string() +
                " is a symbolic link to nothing: the module stops as without a "
                "VELCFG.DAT (\"Tell your sysop to run VELCFG.EXE\", exit 78)",
            "rm " + p.string() + " and write it: " + write_it);
    return;
  }
  if (read.status == vel::BoundedRead::Status::missing) {
    r.wrong("no VELCFG.DAT in " + s.module.string() + ": the module stops at once (exit 78)",
            write_it);
    return;
  }
  // A directory is split off from the other things that are not regular files because the module
  // reacts differently to it, and because it takes rmdir rather than rm.
  if (read.status == vel::BoundedRead::Status::not_regular && read.kind == S_IFDIR) {
    r.wrong(vel::bounded_read_problem(p, read) +
                ": the module stops as without a VELCFG.DAT (\"Tell your sysop to run "
                "VELCFG.EXE\", exit 78)",
            "rmdir " + p.string() + " (or move it away) and write it: " + write_it);
    return;
  }
  if (read.status == vel::BoundedRead::Status::not_regular) {
    r.wrong("VELCFG.DAT cannot be read: " + vel::bounded_read_problem(p, read) +
                ": the module stops with Runtime error 5 at open VELCFG.DAT",
            "rm " + p.string() + " and write it: " + write_it);
    return;
  }
  if (read.status != vel::BoundedRead::Status::read) {
    r.wrong("VELCFG.DAT cannot be read: " + std::string(std::strerror(read.err)) +
                ": the module stops with Runtime error 5 at open VELCFG.DAT",
            "give the door's user read access to it: chmod a+r " + p.string());
    return;
  }
  const std::string* bytes = &read.bytes;
  // The read was capped at the record's size, so a longer file passes here and only a short one is
  // reported. The copy below depends on this test, as it takes the full size from the buffer.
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
  // Field faults are gathered first, so that one run names them together and the line saying the
  // file is whole appears only when there are none.
  std::vector<std::pair<std::string, std::string>> faults;
  // The raw length byte is looked at directly because it can claim up to 255 characters, more than
  // the field has room for.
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
    // The empty first entry lets the difficulty serve as the index, so 2 gives "Normal". The index
    // stays in range because a difficulty outside 1 to 3 has already put an entry in `faults`.
    static const char* const levels[] = {"", "Easy", "Normal", "Hard"};
    r.ok("VELCFG.DAT is whole: host directory " + record.host_dir() + ", logging " +
         (record.logging_on() ? "on" : "off") + ", gate cost " +
         std::to_string(record.gate_cost()) + ", difficulty " + levels[record.difficulty()]);
  }
}

// The host game's PLAYER.DAT, read and written back in place as the module does.
void check_players(Report& r, Setup& s, const fs::path& players) {
  // Uses the entry's own kind, so a link is refused even if it leads to a proper player file.
  // `player_records` is set in the last branch alone; after the other outcomes it stays empty and
  // no record number is compared with it.
  Entry e = entry_at(players);
  std::string why;
  const std::string fix =
      "velcfg --host-dir with the directory that holds the host game's PLAYER.DAT";
  if (!e.exists) {
    r.wrong("no PLAYER.DAT in " + s.host.string() +
                ": the module stops with Runtime error 2 at open PLAYER.DAT",
            fix);
    return;
  }
  if (!e.regular()) {
    // Written back in place, so never through a link, and nothing but a regular file.
    r.wrong(players.string() + " is " + what_stands(e) +
                ", not a regular file: the module stops with Runtime error 5 at open PLAYER.DAT",
            "put the host game's own PLAYER.DAT there in its place");
    return;
  }
  if (!may(players, R_OK | W_OK, why)) {
    r.wrong(players.string() + " cannot be read and written: " + why +
                ": the module stops with Runtime error 5 at open PLAYER.DAT",
            "give the door's user read and write access to it");
    return;
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(players, ec);
  if (ec) {
    r.wrong(players.string() + " cannot be read: " + ec.message(),
            "give the door's user read and write access to it");
  } else if (size == 0 || size % vel::PlayerRecord::size != 0) {
    // Zero needs its own test because 0 % size is 0 and an empty file would otherwise pass as
    // whole.
    r.wrong(players.string() + " holds " + std::to_string(size) + " bytes, not a whole number of " +
                std::to_string(vel::PlayerRecord::size) + "-byte records",
            "check that it is the host game's player file and not damaged");
  } else {
    // The count also bounds the record numbers: they start at 0, so a file of 12 records has 0 to
    // 11.
    s.player_records = size / vel::PlayerRecord::size;
    r.ok(players.string() + " holds " + std::to_string(*s.player_records) +
         (*s.player_records == 1 ? " player record" : " player records") +
         ", readable and writable");
  }
}

// The news file: appended to when it is there, never created; what the module cannot find a file
// through it passes by, and anything else it cannot append to stops it.
void check_news(Report& r, const Setup& s, const fs::path& news) {
  Entry e = entry_at(news);
  std::string why;
  // Spells out the path for the touch command from the host directory, while `news` is whatever
  // the file lookup returned.
  std::string place = (s.host / "LOGNOW.TXT").string();
  struct stat st {};
  // Needed beside entry_at because the two questions differ: stat tells whether the name leads
  // anywhere, and the entry tells whether the name itself is a link. A dangling link or a link to
  // a directory means dropped entries, while a link to a regular file goes on to the next branch
  // and is a fault that stops the node.
  bool followed = ::stat(news.c_str(), &st) == 0;
  if (!followed || S_ISDIR(st.st_mode)) {
    std::string what =
        !e.exists ? "no LOGNOW.TXT in " + s.host.string() : news.string() + " is " + what_stands(e);
    r.wrong(what + ": news entries are dropped",
            std::string(e.exists ? "remove it; " : "") +
                "the host game makes it, or create it empty: touch " + place);
  } else if (!e.regular()) {
    r.wrong(news.string() + " is " + what_stands(e) +
                ", not a regular file: a node stops with Runtime error 5 at open LOGNOW.TXT at "
                "its first news entry",
            "put the host game's own LOGNOW.TXT there, or an empty one: rm " + news.string() +
                " && touch " + place);
  } else if (!may(news, W_OK, why)) {
    r.wrong(news.string() + " is not writable: " + why +
                ": a node stops with Runtime error 5 at open LOGNOW.TXT at its first news entry",
            "give the door's user write access to it");
  } else {
    r.ok(news.string() + " is writable");
  }
}

// Returns without a line when no host directory is known, because check_config has already
// reported that. Otherwise it settles `host` or `host_problem` before the two files inside the
// directory are looked at.
void check_host(Report& r, Setup& s) {
  if (!s.config || s.config->host_dir().empty()) return;
  std::string dir = s.config->host_dir();
  fs::path p = found(dir);
  Entry e = entry_at(p);
  struct stat st {};
  bool followed = ::stat(p.c_str(), &st) == 0;
  // Judged through the link, so a host directory reached by a symbolic link is accepted, unlike
  // the data files, which must be regular files themselves.
  if (!followed || !S_ISDIR(st.st_mode)) {
    // The module then writes no news and the exit step saves nothing; the visit itself runs.
    std::string what = !e.exists ? "does not exist" : "is " + what_stands(e) + ", not a directory";
    // Kept so that check_node can give the same reason for not checking a drop file.
    s.host_problem = "the host directory " + dir + " " + what;
    r.wrong(s.host_problem + " (seen from " + s.module.string() +
                "): no news are written and the exit step saves nothing",
            "velcfg --host-dir with the host game's directory");
    return;
  }
  // Set before the write test on purpose: a directory that is there but not writable is one fault,
  // and the files and drop files in it are still checked.
  s.host = p;
  std::string why;
  if (may(p, W_OK | X_OK, why)) {
    r.ok("the host directory " + p.string() + " is writable (news lock, drop file rewrite)");
  } else {
    r.wrong("the host directory " + p.string() + " is not writable: " + why,
            "give the door's user write access to it: the news lock LOGNOW.TXX and the drop "
            "file's rewrite are made there");
  }
  // The name is joined with a backslash because found() takes a DOS name and leaves it to
  // resolve_path to find the real file.
  check_players(r, s, found(dir + "\\" + vel::player_file_name));
  check_news(r, s, found(dir + "\\" + vel::news_file_name));
}

bool is_number_line(const std::string& line) {
  return vel::parse_number(line).has_value();
}

// Checks one node's drop file in three stages: that the host directory is known, that the file can
// be read, and that its lines make sense. Content faults are collected and printed at the end, so
// one run shows them together. It needs check_host to have run first.
void check_node(Report& r, const Setup& s, const std::string& node) {
  if (s.host.empty()) {
    // The most specific reason wins: what check_host found, then a configuration that names no
    // directory, then a configuration that could not be read.
    std::string why = !s.host_problem.empty() ? s.host_problem
                      : s.config              ? "VELCFG.DAT names no host directory"
                                 : "VELCFG.DAT cannot be read, so the host directory is not known";
    r.wrong("node " + node + ": its drop file INFO." + node + " is not checked: " + why,
            "mend the host directory first (velcfg --host-dir GAME_DIR, the directory on the "
            "node's command line), then run velcfg doctor again");
    return;
  }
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
    // Looked up after the failure to choose the remedy: something other than a regular file is to
    // be removed, an existing file needs its access rights mended, and if nothing is there the
    // host game has yet to write it or the directories differ.
    Entry e = entry_at(p);
    std::string what = e.exists && !e.regular() ? " is " + what_stands(e) + " and" : "";
    std::string fix = e.exists && !e.regular()
                          ? "remove it (rm -r " + p.string() +
                                "): the host game writes the drop file when a caller enters"
                      : e.exists ? "give the door's user read and write access to it"
                                 : "the host game writes it when a caller enters; check that "
                                   "GAME_DIR on the node's command line is the configured host "
                                   "directory";
    r.wrong("node " + node + ": the drop file " + p.string() + what + " cannot be read (" +
                vel::dos_error_meaning(stop.code) + "): the node stops at once (exit 66)",
            fix);
    return;
  }
  std::vector<std::string> faults;
  // A fault the sysop mends on this machine rather than in the host game.
  std::optional<std::pair<std::string, std::string>> device_fault;
  // A wrong count does not end the check. A file cut short therefore gives this fault and others
  // for the lines it lacks, which read as empty below.
  if (lines.size() != 14)
    faults.push_back("has " + std::to_string(lines.size()) + " lines, not 14");
  // Counts lines from 1, as the messages do, and gives an empty text past the end. With 11 lines,
  // line(12) is "" and not an access outside the vector, so it is simply not FOSSIL.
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
    // The comparison is exact, so other capitals or a trailing blank in the line count as a fault.
    if (line(k.line) != k.yes && line(k.line) != k.no)
      faults.push_back("line " + std::to_string(k.line) + " \"" + line(k.line) + "\" is neither " +
                       k.yes + " nor " + k.no);
  }
  auto record = vel::parse_number(line(1));
  // The negative case must be caught before the cast in the next branch, where -1 would turn into
  // a huge unsigned number. With 12 player records, 11 passes, 12 is reported against PLAYER.DAT,
  // and 70000 is reported here.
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
    // Ports count from 1 and the Linux devices from 0, so port 1 is /dev/ttyS0 and port 8 is
    // /dev/ttyS7.
    fs::path device = "/dev/ttyS" + std::to_string(*port - 1);
    std::string why;
    struct stat st {};
    // The order matters: errno is still the one from access when it is compared, and stat, which
    // may change it, comes last. Should stat fail, `why` is already filled and the fault goes to
    // the branch below.
    if (!may(device, R_OK | W_OK, why) && errno == EACCES && ::stat(device.c_str(), &st) == 0) {
      // Serial devices belong to a group whose members may open them (dialout on Debian).
      group* owner = ::getgrgid(st.st_gid);
      // getgrgid gives null for a group without an entry, and the bare group number then stands in
      // for the name, in the message and in the command.
      std::string group_name = owner ? owner->gr_name : std::to_string(st.st_gid);
      device_fault = {"line 9 asks for the serial device " + device.string() +
                          ", which the door's user may not open (" + why + ", group " + group_name +
                          "): the node stops at once (exit 69)",
                      "add the door's user to the group " + group_name + " that owns the device: " +
                          "usermod -aG " + group_name + " USER, and start the BBS again"};
    } else if (!why.empty()) {
      // Reached when the device fails for another reason, such as not existing. An empty `why`
      // means that may() succeeded, and then there is nothing to report.
      faults.push_back("line 12 \"" + line(12) + "\" asks for the serial device " +
                       device.string() + " of line 9, which cannot be opened (" + why +
                       "): the node stops at once (exit 69); for a caller on standard input "
                       "and output line 12 must be FOSSIL");
    }
    kind = "a caller on the serial device " + device.string();
  }
  for (const auto& f : faults) {
    r.wrong("node " + node + ": " + name + " " + f,
            "the host game writes the drop file: set its node's drop file type to this format");
  }
  // Printed apart from the list because its remedy lies on this machine, whereas the faults above
  // share the advice about the host game's drop file type.
  if (device_fault) r.wrong("node " + node + ": " + device_fault->first, device_fault->second);
  if (faults.empty() && !device_fault) {
    r.ok("node " + node + ": " + p.string() + " is whole: record " + line(1) + " of PLAYER.DAT, " +
         kind);
  }
}

// VELMAR.DAT and VELMAR.LOG, which the module writes in place: nothing but a regular file of
// their own name is opened, a link neither.
void check_module_files(Report& r, const Setup& s) {
  std::error_code ec;
  std::string why;
  fs::path visitors = found(vel::visitor_file_name);
  Entry e = entry_at(visitors);
  // Having no visitor file is normal before the first visit and so not a fault, in contrast to
  // PLAYER.DAT.
  if (!e.exists) {
    r.ok("no VELMAR.DAT yet: the first visit creates it");
  } else if (!e.regular()) {
    r.wrong(visitors.string() + " is " + what_stands(e) +
                ", not a regular file: the module stops with Runtime error 5 at open VELMAR.DAT",
            "remove it (rm -r " + visitors.string() +
                "), or put the real file there in its place; the first visit creates a new one");
  } else if (!may(visitors, R_OK | W_OK, why)) {
    r.wrong("VELMAR.DAT cannot be read and written: " + why +
                ": the module stops with Runtime error 5 at open VELMAR.DAT",
            "give the door's user read and write access to it");
  } else if (std::uintmax_t size = fs::file_size(visitors, ec); ec) {
    r.wrong("VELMAR.DAT cannot be read: " + ec.message(),
            "give the door's user read and write access to it");
  } else if (size % vel::VisitorRecord::size != 0) {
    // The remainder is what an unfinished append left: two whole records and 10 more bytes give
    // 10. An empty file leaves no remainder and counts as whole with 0 records.
    r.wrong("VELMAR.DAT ends in a torn record (" + std::to_string(size % vel::VisitorRecord::size) +
                " bytes after its whole records): a node was killed while adding a player",
            "nothing is lost: the next new player's record is written over it");
  } else {
    auto records = size / vel::VisitorRecord::size;
    r.ok("VELMAR.DAT is whole: " + std::to_string(records) +
         (records == 1 ? " visitor record" : " visitor records"));
  }

  fs::path log = found(vel::log_file_name);
  // Without a readable configuration this is false, and the log file's kind and permissions are
  // then not examined.
  bool logging = s.config && s.config->logging_on() != 0;
  e = entry_at(log);
  if (!logging) {
    r.ok(e.exists ? "logging is off: VELMAR.LOG is not opened" : "logging is off");
  } else if (!e.exists) {
    r.ok("no VELMAR.LOG yet: the first visit creates it");
  } else if (!e.regular()) {
    r.wrong(log.string() + " is " + what_stands(e) +
                ", not a regular file: the module stops with Runtime error 5 at open VELMAR.LOG",
            "remove it (rm -r " + log.string() + "); the first visit creates a new one");
  } else if (!may(log, W_OK, why)) {
    r.wrong("VELMAR.LOG is not writable: " + why +
                ": the module stops with Runtime error 5 at open VELMAR.LOG",
            "give the door's user write access to it");
  } else {
    r.ok("VELMAR.LOG is writable");
  }
}

// Each lock file looked at as a node looks at it: by whether its holder lives, not by its age.
void check_leftovers(Report& r, const Setup& s) {
  std::vector<fs::path> locks;
  for (const char* guarded : {vel::visitor_file_name, vel::config_file_name, vel::log_file_name})
    locks.push_back(found(vel::lock_name(guarded)));
  // Without a usable host directory there is no place to look for the news lock. When `host` is
  // set, `config` is too, so it can be dereferenced.
  if (!s.host.empty())
    locks.push_back(found(s.config->host_dir() + "\\" + vel::lock_name(vel::news_file_name)));
  bool any = false;
  for (const auto& lock : locks) {
    vel::LockFileLook look = vel::LockFileLook::at(lock);
    // Left out of the message when the time stamp cannot be read.
    std::string age = age_of(lock) ? ", " + age_text(*age_of(lock)) + " old" : "";
    std::string name = lock.filename().string();
    switch (look.holder()) {
      case vel::LockFileLook::Holder::none:
        // Continues the loop rather than leaving the switch, so `any` is not set for a lock that
        // is not there.
        continue;
      case vel::LockFileLook::Holder::live:
        r.ok(lock.string() +
             " is held now by a running program: a node that needs it waits its "
             "turn");
        break;
      case vel::LockFileLook::Holder::dead:
        // Not counted as a fault, since the next node clears it without waiting; a lock whose
        // holder cannot be told costs nodes time and therefore is one.
        r.ok(lock.string() + " was left by a node that ended in mid-work" + age +
             ": the next node takes it over at once");
        break;
      case vel::LockFileLook::Holder::unknown:
        r.wrong(lock.string() + age +
                    ": its holder cannot be told (an empty file, another program's or another "
                    "user's), so each node that needs it waits half a second, then removes it (" +
                    nodes_text(s.running) + ")",
                "with no node running it may be deleted: rm " + lock.string());
        break;
      case vel::LockFileLook::Holder::not_a_file:
        r.wrong(lock.string() + " is " + what_stands(entry_at(lock)) +
                    ", not a lock file: a node that needs it stops (\"" + name +
                    " is not a lock file!\")",
                "remove it: rm -r " + lock.string());
        break;
    }
    any = true;
  }
  if (!any) r.ok("no lock files left behind");

  // What a killed rewrite leaves: ".INFO.<node>.XXXXXX" beside the drop files, and velcfg's own
  // ".VELCFG.DAT.XXXXXX".
  any = false;
  // Finds names made of the prefix, an optional node number, a dot and six more characters. In
  // ".INFO.3.a1B2c3", 14 characters long, the dot is at 14 - 7 = 7, the stem is the 6 characters
  // "INFO.3" after the leading dot, and the node is what follows the prefix, "3".
  auto scan = [&](const fs::path& dir, const std::string& prefix, const std::string& whose) {
    std::error_code ec;
    // A directory that cannot be opened yields no entries here and no message of its own.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      // The length test also keeps the subtractions below from wrapping round, as a name that
      // passes has at least seven characters beyond the prefix.
      if (!name.starts_with(prefix) || name.size() < prefix.size() + 7) continue;
      std::string stem = name.substr(1, name.size() - 8);
      if (name[name.size() - 7] != '.') continue;
      auto age = age_of(entry.path());
      // A file 4 seconds old is passed over and does not count as left behind; one 6 seconds old
      // is reported. If the age cannot be read the file is reported too, with an age of 0 s.
      if (age && *age < busy_rewrite_age) continue;
      any = true;
      // For velcfg's own copy the stem ends where the prefix does, so this is empty; the message
      // for that case does not use it.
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

// Where the node would make its console socket; whatever stops it there refuses the start (exit 2).
void check_console(Report& r, const std::string& path) {
  // Made absolute first so that a bare name such as "node1.sock" has the current directory as its
  // parent and not an empty path.
  fs::path p = fs::absolute(path);
  fs::path dir = p.parent_path();
  std::string why;
  const std::string refused = ": the node refuses --console there (exit 2)";
  Entry at_dir = entry_at(dir);
  struct stat st {};
  // Follows links, so a link to a directory will do as the socket's directory.
  bool dir_found = ::stat(dir.c_str(), &st) == 0;
  Entry at_path = entry_at(p);
  // Measures the path as typed, not the absolute one. One byte is kept for the closing NUL: on
  // Linux the field has 108 bytes, so 107 characters pass and 108 are refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    r.wrong("the console path " + path + " is " + std::to_string(path.size()) +
                " characters; a socket's path holds at most " +
                std::to_string(sizeof(sockaddr_un::sun_path) - 1) + refused,
            "a shorter path, for example /run/velmarro/node1.sock");
  } else if (dir_found && !S_ISDIR(st.st_mode)) {
    r.wrong("the console's directory " + dir.string() + " is " + what_stands(at_dir) +
                ", not a directory" + refused,
            "choose a path in a directory, for example /run/velmarro/node1.sock");
  } else if (!dir_found) {
    // The package's own directory, which every node's user shares through the group and the
    // sticky bit; /run/velmarro comes back at every boot from the tmpfiles.d entry.
    std::string make = "install -d -o root -g games -m 3770 " + dir.string();
    if (dir == "/run/velmarro") make = "systemd-tmpfiles --create velmarro.conf, or " + make;
    r.wrong("the console's directory " + dir.string() + " does not exist" + refused,
            "make it as the package does (root's, group games or the doors' group, mode 3770): " +
                make);
  } else if (!may(dir, W_OK | X_OK, why)) {
    r.wrong("the console's directory " + dir.string() + " is not writable: " + why + refused,
            "give the door's user write access to it");
  } else if (at_path.exists && at_path.kind != S_IFSOCK) {
    // A socket already standing there is no fault. The entry's own kind counts, so a link to a
    // socket is refused like any other file.
    r.wrong(p.string() + " exists and is " + what_stands(at_path) + ", not a socket" + refused,
            "choose another path, or remove that file");
  } else {
    r.ok("the console socket " + p.string() + " can be made in " + dir.string());
  }
}

}  // namespace

// Takes in the words completely before the first check, so a wrong word ends with status 2 and no
// half report. The checks then run in the order in which they feed Setup.
int doctor(const std::vector<std::string>& words) {
  std::vector<std::string> nodes;
  std::optional<std::string> console;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--console") {
      if (i + 1 >= words.size()) {
        std::cerr << "velcfg: doctor --console needs the socket's path\n";
        return 2;
      }
      // Steps over the path so that it is not read as a node number. If --console is given again,
      // the last path counts.
      console = words[++i];
    } else if (option_number(words[i], 0, 255)) {
      // Kept as typed, not as a number, because check_node appends it to the drop file's name. A
      // node named twice is checked twice.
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
    // Must come before check_leftovers, which quotes this list when it cannot tell who holds a
    // lock.
    s.running = running_nodes(s.module);
    check_config(r, s);
    check_host(r, s);
    for (const auto& node : nodes) check_node(r, s, node);
    check_module_files(r, s);
    check_leftovers(r, s);
    if (console) check_console(r, *console);
  }
  // If the module directory could not be determined, the checks above were skipped, but that fault
  // was counted, so the run still ends with 1.
  if (r.faults() == 0) {
    std::cout << "All is well.\n";
    return 0;
  }
  std::cout << r.faults() << (r.faults() == 1 ? " thing is" : " things are") << " wrong.\n";
  return 1;
}

}  // namespace velcfg
