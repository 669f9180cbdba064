// Files a neighbour plants in the shared directories, at every name the node and velcfg open: a
// link to a file of another directory, a FIFO, a link to /dev/zero, a directory, a 2 GiB sparse
// file. Nothing outside the directories changes, every run ends within seconds with a clear line,
// and none takes more memory than a normal run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/start_failure.hpp"
#include "platform/files.hpp"
#include "shell/records.hpp"
#include "support/module_files.hpp"
#include "support/run_tool.hpp"
#include "support/system_log.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A visit to every tent, ending at the grounds, as a caller types it.
const std::string visit_keys = [] {
  std::string keys = " N";
  const char* booths[][2] = {{"B", "S"}, {"G", "F"}, {"P", "C"}, {"G", "A"}, {"B", "X"}};
  for (const auto& b : booths) {
    keys += std::string(b[0]) + " " + b[1];
    for (int i = 0; i < 3; ++i) keys += "Y1\r \r";
    keys += "Q";
  }
  return keys + std::string(12, 'Q');
}();

struct Outcome {
  bool ended = false;  // by itself, within the time allowed
  int code = -1;
  std::string out;
  std::string err;
  long peak_kib = 0;  // the run's largest resident set
};

// Runs a program to its end or to `limit`, whichever is first; a program still running then is
// killed. `keys` go to its standard input, which stays open (a caller's line that stays up) when
// `line_up`, and is closed after them otherwise.
Outcome run_bounded(const fs::path& binary, const std::vector<std::string>& args,
                    const fs::path& cwd, const std::string& keys, bool line_up,
                    std::chrono::milliseconds limit,
                    const std::function<void()>& in_child = nullptr) {
  int in[2], out[2], err[2];
  // Close-on-exec: a run started at the same time in another thread inherits none of them.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (in_child) in_child();
    std::vector<char*> argv;
    std::string path = binary.string();
    argv.push_back(path.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  if (!keys.empty() && ::write(in[1], keys.data(), keys.size()) < 0) {
    // A program that has gone already reads nothing.
  }
  if (!line_up) ::close(in[1]);

  Outcome o;
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int status = 0;
  rusage usage{};
  for (;;) {
    pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) {
      o.ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // What is left in the pipes once the program has gone.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    ::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[i].fd, buf, sizeof buf)) > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[i].fd);
  }
  if (line_up) ::close(in[1]);
  if (o.ended) o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.peak_kib = usage.ru_maxrss;
  return o;
}

enum class Plant { link_elsewhere, fifo, dev_zero, directory, sparse };

std::string plant_text(Plant p) {
  switch (p) {
    case Plant::link_elsewhere:
      return "a link to a file of another directory";
    case Plant::fifo:
      return "a FIFO";
    case Plant::dev_zero:
      return "a link to /dev/zero";
    case Plant::directory:
      return "a directory";
    case Plant::sparse:
      break;
  }
  return "a 2 GiB sparse file";
}

// Makes the plant at `at`: a link names `target`, a 2 GiB sparse file starts with `start`.
void put_plant(const fs::path& at, Plant p, const fs::path& target, const std::string& start) {
  switch (p) {
    case Plant::link_elsewhere:
      fs::create_symlink(target, at);
      break;
    case Plant::fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
      break;
    case Plant::dev_zero:
      fs::create_symlink("/dev/zero", at);
      break;
    case Plant::directory:
      fs::create_directory(at);
      break;
    case Plant::sparse:
      test::write_file(at, start);
      fs::resize_file(at, std::uintmax_t{2} << 30);
      break;
  }
}

// Who opens the name: the node on a visit, or one of velcfg's commands.
enum class Program {
  node,
  velcfg_show,
  velcfg_edit,
  velcfg_doctor,
  velcfg_visitors,
  velcfg_let_in
};

struct Case {
  Program program;
  const char* name;
  Plant plant;
  int code;              // the exit status expected; any_code for a start-up failure's own
  const char* expected;  // a text the run shows on either stream, or the node in the system log
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name << " as " << plant_text(c.plant);
}

constexpr int any_code = -1;
// A drop file that is not a regular file is one the node cannot read: the sysop's line says so
// (the caller's "The INFO.* file was ** NOT ** found!!!" is on the local screen alone).
constexpr const char* refused_drop_file = "could not be read (error 5, access denied)";
constexpr int no_drop_file = static_cast<int>(StartFailure::no_drop_file);
constexpr int no_config = static_cast<int>(StartFailure::no_config);
constexpr long memory_margin_kib = 4L * 1024;

// A normal run's outcome is the same for every case of its program, so it is made once per build
// of the programs and this test and kept beside the programs for the other cases, each of which
// is a process of its own. The first case of a program to come makes it, the others wait for it.
class SharedNormalRun {
 public:
  explicit SharedNormalRun(Program program) {
    fs::path dir = fs::path(VELMARRO_BINARY).parent_path() / "planted-files-normal-runs";
    fs::create_directories(dir);
    std::string name = "program" + std::to_string(static_cast<int>(program));
    lock_ =
        ::open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ >= 0 && ::flock(lock_, LOCK_EX) != 0) {
      ::close(lock_);
      lock_ = -1;
    }
    file_ = dir / (name + "-" + build_key());
    struct stat st {};
    if (::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 256) {
      std::istringstream in(test::read_file(file_));
      Outcome o;
      if (in >> o.ended >> o.code >> o.peak_kib) kept_ = o;
    }
    if (kept_) release();
  }
  ~SharedNormalRun() { release(); }
  SharedNormalRun(const SharedNormalRun&) = delete;
  SharedNormalRun& operator=(const SharedNormalRun&) = delete;

  // The outcome another case kept, if any.
  const std::optional<Outcome>& kept() const { return kept_; }

  // Keeps a run that ended as it should for the cases to come.
  void keep(const Outcome& o) {
    if (lock_ < 0 || !o.ended || o.code == test::SystemLogCatcher::no_namespace) return;
    fs::path made = file_.string() + ".new" + std::to_string(::getpid());
    int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string text = std::to_string(o.ended) + " " + std::to_string(o.code) + " " +
                       std::to_string(o.peak_kib) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(made.c_str(), file_.c_str()) != 0) ::unlink(made.c_str());
    // What earlier builds kept is of no use any more.
    std::error_code ec;
    std::string prefix = file_.filename().string();
    prefix = prefix.substr(0, prefix.find('-') + 1);
    for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && entry.path() != file_) fs::remove(entry.path(), ec);
    }
    release();
  }

 private:
  // What a run depends on: the programs and this test, each as built.
  static std::string build_key() {
    std::string key;
    for (const fs::path& file :
         {fs::path(VELMARRO_BINARY), test::built_tool("velcfg"), fs::path("/proc/self/exe")}) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) return "unknown";
      key += std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "-";
    }
    return std::to_string(std::hash<std::string>{}(key));
  }

  void release() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  int lock_ = -1;
  fs::path file_;
  std::optional<Outcome> kept_;
};

class PlantedFileTest : public ::testing::TestWithParam<Case> {
 protected:
  // Two set-ups alike: one for a normal run, one for the plant.
  void SetUp() override {
    for (const fs::path& root : {normal_root, dir.path()}) {
      fs::create_directories(root / "game");
      fs::create_directories(root / "metrics");
      test::write_players(root / "game", {test::sample_player("Zed", 20000)});
      test::write_file(root / "game" / "LOGNOW.TXT", "");
      test::write_config(root, {.host_dir = (root / "game").string(), .logging_on = 1});
      test::write_file(root / "game" / "INFO.1", test::drop_file_text(test::DropLines{}));
    }
    fs::create_directories(elsewhere);
  }

  fs::path place_of(const std::string& name) const {
    if (name == "INFO.1" || name == "PLAYER.DAT" || name == "LOGNOW.TXT") return game / name;
    if (name.starts_with("velmarro_node")) return metrics / name;
    return dir.path() / name;
  }

  // Puts the plant at the name. A link's target holds what the name held (or a line of its own),
  // and a sparse file starts with it, so that a run that may use them goes on as usual.
  void plant(const std::string& name, Plant p) {
    fs::path at = place_of(name);
    std::string held = fs::exists(at) ? test::read_file(at) : std::string("a file of its own\n");
    fs::remove(at);
    if (p == Plant::link_elsewhere) test::write_file(elsewhere / name, held);
    put_plant(at, p, elsewhere / name, held);
  }

  // Every file of the other directory, with its bytes.
  std::map<std::string, std::string> outside() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(elsewhere)) {
      files[e.path().filename().string()] = test::read_file(e.path());
    }
    return files;
  }

  // The node's system log goes to the test; its /dev holds what a planted link may name.
  static std::function<void()> node_child(const test::SystemLogCatcher& log) {
    auto to_log = log.in_child();
    return [to_log] {
      to_log();
      ::mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5));
    };
  }

  Outcome run(Program program, const fs::path& root, const test::SystemLogCatcher& to) {
    constexpr auto limit = 15s;
    const fs::path velcfg = test::built_tool("velcfg");
    switch (program) {
      case Program::node:
        return run_bounded(VELMARRO_BINARY,
                           {"1", (root / "game").string(), "--seed", "7", "--metrics",
                            (root / "metrics").string()},
                           root, visit_keys, true, limit, node_child(to));
      case Program::velcfg_show:
        return run_bounded(velcfg, {"show"}, root, "", false, limit);
      case Program::velcfg_edit:
        return run_bounded(velcfg, {"--gate-cost", "100"}, root, "", false, limit);
      case Program::velcfg_doctor:
        return run_bounded(velcfg, {"doctor", "1"}, root, "", false, limit);
      case Program::velcfg_visitors:
        return run_bounded(velcfg, {"visitors", "--today"}, root, "", false, limit);
      case Program::velcfg_let_in:
        break;
    }
    return run_bounded(velcfg, {"let-in", "Amy"}, root, "", false, limit);
  }

  test::TempDir dir;
  fs::path normal_root = dir.path() / "normal";
  fs::path game = dir.path() / "game";
  fs::path metrics = dir.path() / "metrics";
  fs::path elsewhere = dir.path() / "elsewhere";
  test::SystemLogCatcher log{dir.path()};
  test::SystemLogCatcher normal_log{[this] {
    fs::create_directories(normal_root);
    return normal_root;
  }()};
};

TEST_P(PlantedFileTest, EndsWithinSecondsWithAClearLineAndChangesNothingOutside) {
  const Case& c = GetParam();
  // The visitor commands find the file a visit made.
  bool visit_first = c.program == Program::velcfg_visitors || c.program == Program::velcfg_let_in;
  // The normal run, unless another case made it already, goes on beside the planted one, on a
  // set-up of its own and with its own log.
  SharedNormalRun shared(c.program);
  Outcome normal_visit, normal;
  normal_visit.ended = true;
  normal_visit.code = 0;
  std::jthread normal_side([&] {
    if (shared.kept()) {
      normal = *shared.kept();
      return;
    }
    if (visit_first) {
      normal_visit = run(Program::node, normal_root, normal_log);
      if (normal_visit.code != 0) return;
    }
    normal = run(c.program, normal_root, normal_log);
    shared.keep(normal);
  });
  Outcome visit;
  if (visit_first) visit = run(Program::node, dir.path(), log);
  std::map<std::string, std::string> before;
  Outcome planted;
  std::chrono::steady_clock::duration took{};
  if (!visit_first || visit.code == 0) {
    log.take();
    plant(c.name, c.plant);
    before = outside();
    auto started = std::chrono::steady_clock::now();
    planted = run(c.program, dir.path(), log);
    took = std::chrono::steady_clock::now() - started;
  }
  normal_side.join();
  if (visit_first) {
    for (const Outcome* v : {&normal_visit, &visit}) {
      if (v->code == test::SystemLogCatcher::no_namespace) GTEST_SKIP() << "no mount namespace";
      ASSERT_EQ(v->code, 0) << v->err;
    }
  }
  if (normal.code == test::SystemLogCatcher::no_namespace) GTEST_SKIP() << "no mount namespace";
  ASSERT_TRUE(normal.ended) << "a normal run did not end";

  ASSERT_TRUE(planted.ended) << "still running after 15 s; output: " << planted.out << planted.err;
  EXPECT_LT(took, 10s);
  if (c.code != any_code) {
    EXPECT_EQ(planted.code, c.code) << planted.err;
  }
  std::string shown = planted.out + planted.err;
  for (const std::string& line : log.take()) shown += line + "\n";
  EXPECT_NE(shown.find(c.expected), std::string::npos) << "expected \"" << c.expected << "\" in:\n"
                                                       << shown;
  EXPECT_EQ(outside(), before) << "a file of the other directory changed";
  EXPECT_LE(planted.peak_kib, normal.peak_kib + memory_margin_kib)
      << "a normal run's peak is " << normal.peak_kib << " KiB";
}

using enum Plant;
using enum Program;

// The node: a drop file that is not one is the drop file's error; a file it writes that is not a
// regular file of its own name is the run time's stop with access denied (5); a file it only reads
// may be reached through a link; a large file it reads a record of or appends to is used as it is;
// the figures' file is reported and the visit's end stands.
INSTANTIATE_TEST_SUITE_P(
    Node, PlantedFileTest,
    ::testing::Values(
        Case{node, "INFO.1", link_elsewhere, no_drop_file, refused_drop_file},
        Case{node, "INFO.1", fifo, no_drop_file, refused_drop_file},
        Case{node, "INFO.1", dev_zero, no_drop_file, refused_drop_file},
        Case{node, "INFO.1", directory, no_drop_file, refused_drop_file},
        Case{node, "INFO.1", sparse, any_code, "is larger than 8192 bytes, which no drop file is"},
        Case{node, "PLAYER.DAT", link_elsewhere, 5, "Runtime error 5 at open PLAYER.DAT."},
        Case{node, "PLAYER.DAT", fifo, 5, "Runtime error 5 at open PLAYER.DAT."},
        Case{node, "PLAYER.DAT", dev_zero, 5, "Runtime error 5 at open PLAYER.DAT."},
        Case{node, "PLAYER.DAT", directory, 5, "Runtime error 5 at open PLAYER.DAT."},
        Case{node, "PLAYER.DAT", sparse, 0, "Zed"},
        Case{node, "VELCFG.DAT", link_elsewhere, 0, "Zed"},
        Case{node, "VELCFG.DAT", fifo, 5, "Runtime error 5 at open VELCFG.DAT."},
        Case{node, "VELCFG.DAT", dev_zero, 5, "Runtime error 5 at open VELCFG.DAT."},
        Case{node, "VELCFG.DAT", directory, no_config,
             "Tell your sysop to run VELCFG.EXE ! Exiting"},
        Case{node, "VELCFG.DAT", sparse, 0, "Zed"},
        Case{node, "VELMAR.DAT", link_elsewhere, 5, "Runtime error 5 at open VELMAR.DAT."},
        Case{node, "VELMAR.DAT", fifo, 5, "Runtime error 5 at open VELMAR.DAT."},
        Case{node, "VELMAR.DAT", dev_zero, 5, "Runtime error 5 at open VELMAR.DAT."},
        Case{node, "VELMAR.DAT", directory, 5, "Runtime error 5 at open VELMAR.DAT."},
        Case{node, "VELMAR.DAT", sparse, 0, "Zed"},
        Case{node, "VELMAR.LOG", link_elsewhere, 5, "Runtime error 5 at open VELMAR.LOG."},
        Case{node, "VELMAR.LOG", fifo, 5, "Runtime error 5 at open VELMAR.LOG."},
        Case{node, "VELMAR.LOG", dev_zero, 5, "Runtime error 5 at open VELMAR.LOG."},
        Case{node, "VELMAR.LOG", directory, 5, "Runtime error 5 at open VELMAR.LOG."},
        Case{node, "VELMAR.LOG", sparse, 0, "Zed"},
        Case{node, "LOGNOW.TXT", link_elsewhere, 5, "Runtime error 5 at open LOGNOW.TXT."},
        Case{node, "LOGNOW.TXT", fifo, 5, "Runtime error 5 at open LOGNOW.TXT."},
        Case{node, "LOGNOW.TXT", dev_zero, 5, "Runtime error 5 at open LOGNOW.TXT."},
        Case{node, "LOGNOW.TXT", directory, 0, "Zed"}, Case{node, "LOGNOW.TXT", sparse, 0, "Zed"},
        Case{node, "velmarro_node1.prom", link_elsewhere, 0,
             "velmarro_node1.prom is a symbolic link, not a regular file"},
        Case{node, "velmarro_node1.prom", fifo, 0,
             "velmarro_node1.prom is a FIFO, not a regular file"},
        Case{node, "velmarro_node1.prom", dev_zero, 0,
             "velmarro_node1.prom is a symbolic link, not a regular file"},
        Case{node, "velmarro_node1.prom", directory, 0,
             "velmarro_node1.prom is a directory, not a regular file"},
        Case{node, "velmarro_node1.prom", sparse, 0,
             "velmarro_node1.prom is larger than 1048576 bytes"},
        Case{node, "velmarro_node1.lock", link_elsewhere, 0,
             "velmarro_node1.lock is a symbolic link, not a regular file"},
        Case{node, "velmarro_node1.lock", fifo, 0,
             "velmarro_node1.lock is a FIFO, not a regular file"},
        Case{node, "velmarro_node1.lock", dev_zero, 0,
             "velmarro_node1.lock is a symbolic link, not a regular file"},
        Case{node, "velmarro_node1.lock", directory, 0, "velmarro_node1.lock: Is a directory"},
        Case{node, "velmarro_node1.lock", sparse, 0, "Zed"}));

// velcfg: show reads the record as the node does; an edit refuses anything but a regular file of
// its own name, and a file larger than any it wrote; doctor says what it found; the visitor
// commands stop with the node's access denied.
INSTANTIATE_TEST_SUITE_P(
    Velcfg, PlantedFileTest,
    ::testing::Values(
        Case{velcfg_show, "VELCFG.DAT", link_elsewhere, 0, "gate cost"},
        Case{velcfg_show, "VELCFG.DAT", fifo, 1, "VELCFG.DAT is a FIFO, not a regular file"},
        Case{velcfg_show, "VELCFG.DAT", dev_zero, 1,
             "VELCFG.DAT is a character device, not a regular file"},
        Case{velcfg_show, "VELCFG.DAT", directory, 1,
             "VELCFG.DAT is a directory, not a regular file"},
        Case{velcfg_show, "VELCFG.DAT", sparse, 0, "gate cost"},
        Case{velcfg_edit, "VELCFG.DAT", link_elsewhere, 1,
             "VELCFG.DAT is a symbolic link, not a regular file"},
        Case{velcfg_edit, "VELCFG.DAT", fifo, 1, "VELCFG.DAT is a FIFO, not a regular file"},
        Case{velcfg_edit, "VELCFG.DAT", dev_zero, 1,
             "VELCFG.DAT is a symbolic link, not a regular file"},
        Case{velcfg_edit, "VELCFG.DAT", directory, 1,
             "VELCFG.DAT is a directory, not a regular file"},
        Case{velcfg_edit, "VELCFG.DAT", sparse, 1, "VELCFG.DAT is larger than 65536 bytes"},
        Case{velcfg_doctor, "VELCFG.DAT", fifo, 1, "VELCFG.DAT is a FIFO, not a regular file"},
        Case{velcfg_doctor, "VELCFG.DAT", dev_zero, 1,
             "VELCFG.DAT is a character device, not a regular file"},
        Case{velcfg_doctor, "VELCFG.DAT", directory, 1,
             "VELCFG.DAT is a directory, not a regular file"},
        Case{velcfg_doctor, "INFO.1", link_elsewhere, 1, "cannot be read (error 5, access denied)"},
        Case{velcfg_doctor, "INFO.1", fifo, 1, "cannot be read (error 5, access denied)"},
        Case{velcfg_doctor, "INFO.1", dev_zero, 1, "cannot be read (error 5, access denied)"},
        Case{velcfg_doctor, "INFO.1", directory, 1, "cannot be read (error 5, access denied)"},
        Case{velcfg_doctor, "INFO.1", sparse, 1, "is larger than 8192 bytes"},
        Case{velcfg_visitors, "VELMAR.DAT", link_elsewhere, 0, ""},
        Case{velcfg_visitors, "VELMAR.DAT", fifo, 1, "access denied"},
        Case{velcfg_visitors, "VELMAR.DAT", dev_zero, 1, "access denied"},
        Case{velcfg_visitors, "VELMAR.DAT", directory, 1, "VELMAR.DAT"},
        Case{velcfg_visitors, "VELMAR.DAT", sparse, 0, ""},
        Case{velcfg_let_in, "VELMAR.DAT", link_elsewhere, 1, "access denied"},
        Case{velcfg_let_in, "VELMAR.DAT", fifo, 1, "access denied"},
        Case{velcfg_let_in, "VELMAR.DAT", dev_zero, 1, "access denied"},
        Case{velcfg_let_in, "VELMAR.DAT", directory, 2, "VELMAR.DAT"},
        Case{velcfg_let_in, "VELMAR.DAT", sparse, 2, "no visitor record is named \"Amy\""}));

// The file layer itself, in this process: each plant read and replaced at once, refused or bounded,
// and the file a link names left as it was.
TEST(PlantedFileLayer, ReadsAndReplacementsRefuseWhatIsNotARegularFileOfItsOwnName) {
  test::TempDir dir;
  fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "target", "held\n");
  struct Row {
    Plant plant;
    BoundedRead::Status read;  // read with a bound of 100 bytes, links followed
    mode_t refused;            // the kind a replacement refuses
  };
  const Row rows[] = {
      {Plant::link_elsewhere, BoundedRead::Status::read, S_IFLNK},
      {Plant::fifo, BoundedRead::Status::not_regular, S_IFIFO},
      {Plant::dev_zero, BoundedRead::Status::not_regular, S_IFLNK},
      {Plant::directory, BoundedRead::Status::not_regular, S_IFDIR},
      {Plant::sparse, BoundedRead::Status::too_large, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plant_text(row.plant));
    fs::path at = dir.path() / "NAME";
    fs::remove_all(at);
    put_plant(at, row.plant, elsewhere / "target", "");
    BoundedRead read = read_regular(at, 100);
    EXPECT_EQ(read.status, row.read) << bounded_read_problem(at, read);
    EXPECT_LE(read.bytes.size(), 100u);
    EXPECT_NE(read_regular(at, 100, false, false).status, BoundedRead::Status::read)
        << "nothing here is a regular file of its own name that fits";

    ReplaceResult replaced = replace_path(at, "new\n", true);
    if (row.refused != 0) {
      EXPECT_EQ(replaced.refused_kind, row.refused) << replace_problem(at, replaced);
      EXPECT_NE(replace_problem(at, replaced).find("not a regular file"), std::string::npos);
    } else {
      // A regular file of its own name, however large, is replaced whole.
      EXPECT_TRUE(replaced.ok()) << replace_problem(at, replaced);
      EXPECT_EQ(test::read_file(at), "new\n");
    }
    EXPECT_EQ(test::read_file(elsewhere / "target"), "held\n");
  }
}

}  // namespace
}  // namespace vel
