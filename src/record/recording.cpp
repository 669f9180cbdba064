#include "record/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door/door.hpp"
#include "platform/files.hpp"
#include "record/cast_format.hpp"
#include "shell/log_news.hpp"
#include "version.hpp"

namespace vel {

namespace {

// Events go to the file in writes of about this size, or once they are this old, so that a node
// killed outright leaves at most its last second unwritten.
constexpr std::size_t write_threshold = std::size_t{64} * 1024;
constexpr Millis write_age{1000};

std::string bytes_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The caller's line as it was: every operation forwarded, every byte that passes recorded, and
// the moment the line is first found lost.
class RecordingDriver final : public ForwardingDriver {
 public:
  RecordingDriver(std::unique_ptr<PortDriver> line, VisitRecorder& recorder)
      : ForwardingDriver(std::move(line)), recorder_(recorder) {}

 private:
  // The time is taken before the operation: a replay finds the line lost where this one did.
  template <typename F>
  auto watched(F&& operation) {
    if (hung_up_) return operation();
    Millis at = recorder_.now();
    auto result = operation();
    if (inner().state().lost) {
      hung_up_ = true;
      recorder_.hung_up(at, line_lost_text);
    }
    return result;
  }

 public:
  int open(const LineSetup& setup) override {
    Millis at = recorder_.now();
    int status = watched([&] { return inner().open(setup); });
    if (status != 0 && !hung_up_) {
      hung_up_ = true;
      recorder_.hung_up(at, line_unopened_text);
    }
    return status;
  }
  LineResult write(std::span<const std::uint8_t> bytes, Take take) override {
    return watched([&] {
      LineResult taken = inner().write(bytes, take);
      recorder_.sent(bytes.first(taken.count));
      return taken;
    });
  }
  Ready wait(Await what, Millis limit) override {
    return watched([&] { return inner().wait(what, limit); });
  }
  int flush(Millis limit) override {
    recorder_.cut_output(recorder_.now());
    return watched([&] { return inner().flush(limit); });
  }
  LineResult read(std::span<std::uint8_t> into) override {
    Millis at = recorder_.now();
    LineResult got = watched([&] { return inner().read(into); });
    for (std::uint8_t c : into.first(got.count)) recorder_.received(at, c);
    return got;
  }
  bool carrier() override {
    Millis at = recorder_.now();
    bool present = inner().carrier();
    if (!present && !hung_up_) {
      hung_up_ = true;
      recorder_.hung_up(at, inner().state().lost ? line_lost_text : line_carrier_text);
    }
    return present;
  }
  int purge(PurgeWhat what) override {
    return watched([&] { return inner().purge(what); });
  }
  int close() override {
    recorder_.cut_output(recorder_.now());
    return inner().close();
  }

 private:
  VisitRecorder& recorder_;
  bool hung_up_ = false;
};

std::string read_whole(const std::string& dos_name) {
  std::string bytes;
  try {
    DosFile file = DosFile::open(dos_name, DosFile::Mode::read);
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t got =
        file.read_some(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    bytes.resize(got);
  } catch (const IoErrorStop&) {
    bytes.clear();
  }
  return bytes;
}

void append_member(std::string& out, const char* name, const std::optional<std::string>& bytes) {
  out += ",\"";
  out += name;
  out += "\":";
  if (bytes) {
    out += '"';
    out += base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    out += '"';
  } else {
    out += "null";
  }
}

const char* flag(bool on) {
  return on ? "true" : "false";
}

}  // namespace

VisitRecorder::VisitRecorder(Clock& clock, const std::string& path, std::uint32_t seed,
                             RecordedLine line, bool append)
    : clock_(clock),
      start_(clock.now()),
      start_local_(clock.local_time()),
      last_write_(start_),
      seed_(seed),
      line_(line) {
  error_ = open_file(path, append);
}

// The name may be in a directory others write to: nothing there is followed, emptied or waited
// on. A new file is made here or nowhere; an old one is only added to, and only when the sysop
// asked for that and it is a plain file of ours.
std::string VisitRecorder::open_file(const std::string& path, bool append) {
  // It holds a player's record and whatever was typed: for the sysop's eyes only, whatever the
  // umask says.
  constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  fd_ = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd_ < 0 && errno == EEXIST && append) {
    fd_ = ::open(path.c_str(), (flags & ~O_WRONLY) | O_RDWR | O_APPEND);
    if (fd_ < 0) {
      if (errno == ELOOP) return "is a symbolic link; a recording is never written through one";
      // A FIFO nobody reads gives ENXIO at once instead of a wait.
      if (errno == ENXIO) return "is not a regular file";
      return std::strerror(errno);
    }
    struct stat st {};
    std::string refusal;
    if (::fstat(fd_, &st) != 0) {
      refusal = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      refusal = "is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
      refusal = "belongs to another user; a recording is only added to a file of its own";
    } else if (st.st_nlink != 1) {
      refusal = "has other names (hard links); a recording is only added to a file of its own";
    }
    if (!refusal.empty()) {
      ::close(fd_);
      fd_ = -1;
      return refusal;
    }
    // A visit cut off mid-line is not joined to the next one's header.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
      needs_newline_ = true;
  } else if (fd_ < 0) {
    if (errno == EEXIST) {
      return "exists already; a recording never replaces a file (name a new one, or give "
             "--record-append to add this visit to it)";
    }
    return std::strerror(errno);
  }
  int got = ::fcntl(fd_, F_GETFL);
  if (got < 0 || ::fcntl(fd_, F_SETFL, got & ~O_NONBLOCK) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return why;
  }
  return "";
}

VisitRecorder::~VisitRecorder() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<PortDriver> VisitRecorder::wrap(std::unique_ptr<PortDriver> line) {
  return std::make_unique<RecordingDriver>(std::move(line), *this);
}

void VisitRecorder::state_read(const Module& m) {
  const Door& d = m.door();
  const SessionValues& session = d.session();
  if (!node_ && !session.node_text.empty()) node_ = session.node_text;
  if (!drop_ && session.drop_file_read) drop_ = read_whole(session.drop_file_path);
  if (!player_ && d.player_loaded()) {
    player_ = bytes_text(d.player().bytes);
    player_record_ = session.drop.record_number;
  }
  if (!visitor_ && m.visitor_found()) visitor_ = bytes_text(m.visitor().bytes);
  if (!config_ && m.config_loaded()) {
    config_ = bytes_text(m.config().bytes);
    host_player_file_ = file_exists(m.config().host_dir() + "\\" + player_file_name);
    host_news_file_ = file_exists(m.config().host_dir() + "\\" + news_file_name);
    // Everything the start reads is known: the header can go first in the file.
    write_header();
    write_out(false);
  }
}

void VisitRecorder::local_key(std::uint8_t key) {
  gather(cast_local_key, clock_.now(), key);
}

void VisitRecorder::signal_taken(bool hang_up) {
  Millis at = clock_.now();
  cut_output(at);
  event(at, cast_signal, hang_up ? signal_hang_up_text : signal_terminate_text);
  write_out(false);
}

// Nothing happens while the program waits for a key: the moment to be on disk.
void VisitRecorder::key_wait() {
  cut_output(clock_.now());
  write_out(false);
}

// A pause that would keep events in memory past their second writes them first.
void VisitRecorder::pausing(Millis duration) {
  Millis now = clock_.now();
  if (events_.empty() && pending_output_.empty() && input_.empty()) return;
  if (now + duration - last_write_ < write_age) return;
  cut_output(now);
  write_out(false);
}

void VisitRecorder::received(Millis at, std::uint8_t c) {
  gather(cast_input, at, c);
}

// Bytes of one kind at one moment with no output between them make one event.
void VisitRecorder::gather(char code, Millis at, std::uint8_t c) {
  if (input_code_ != code || input_at_ != at || !pending_output_.empty()) cut_output(at);
  if (input_.empty()) {
    input_code_ = code;
    input_at_ = at;
  }
  input_ += static_cast<char>(c);
}

void VisitRecorder::hung_up(Millis at, const char* how) {
  cut_output(at);
  event(at, cast_hang_up, how);
  write_out(false);
}

void VisitRecorder::cut_output(Millis at) {
  if (!input_.empty()) {
    std::string bytes = std::move(input_);
    input_.clear();
    event(input_at_, input_code_, bytes);
    input_code_ = 0;
  }
  if (!pending_output_.empty()) {
    event(at, cast_output, pending_output_);
    pending_output_.clear();
  }
}

void VisitRecorder::event(Millis at, char code, std::string_view data) {
  events_ += '[';
  events_ += cast_seconds(at - start_);
  events_ += ", \"";
  events_ += code;
  events_ += "\", ";
  append_json_string(events_, data);
  events_ += "]\n";
  if (events_.size() >= write_threshold || clock_.now() - last_write_ >= write_age)
    write_out(false);
}

void VisitRecorder::write_header() {
  if (header_written_) return;
  header_written_ = true;
  char local[40];
  std::snprintf(local, sizeof local, "%04d-%02d-%02d %02d:%02d:00", start_local_.year,
                start_local_.month, start_local_.day, start_local_.hour, start_local_.minute);
  std::string h = "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": ";
  h += std::to_string(std::time(nullptr) - (clock_.now() - start_).count() / 1000);
  h += ", \"title\": \"velmarro";
  if (node_) h += " node " + *node_;
  h += "\", \"velmarro\": {\"program\": ";
  append_json_string(h, std::string_view(program_version_text));
  h += ",\"seed\":" + std::to_string(seed_);
  h += ",\"node\":";
  if (node_) {
    append_json_string(h, *node_);
  } else {
    h += "null";
  }
  h += std::string(",\"line\":{\"socket\":") + flag(line_.socket) +
       ",\"telnet\":" + flag(line_.telnet) + ",\"utf8\":" + flag(line_.utf8) +
       ",\"vt\":" + flag(line_.vt) + "}";
  h += ",\"clock_ms\":" + std::to_string(start_.count());
  h += ",\"local_time\":\"";
  h += local;
  h += '"';
  append_member(h, "drop", drop_);
  append_member(h, "player", player_);
  h += ",\"player_record\":" + std::to_string(player_record_);
  append_member(h, "visitor", visitor_);
  append_member(h, "config", config_);
  h += std::string(",\"host_player_file\":") + flag(host_player_file_) +
       ",\"host_news_file\":" + flag(host_news_file_) + "}}\n";
  events_.insert(0, needs_newline_ ? "\n" + h : h);
}

bool VisitRecorder::write_out(bool all) {
  if (!header_written_ && !all) return true;
  if (fd_ < 0) return false;
  last_write_ = clock_.now();
  std::size_t done = 0;
  while (done < events_.size() && !write_failed_) {
    ssize_t n = ::write(fd_, events_.data() + done, events_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_failed_ = true;
      error_ = std::strerror(errno);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  events_.clear();
  return !write_failed_;
}

bool VisitRecorder::finish(int exit_code) {
  Millis at = clock_.now();
  cut_output(at);
  event(at, cast_exit, std::to_string(exit_code));
  write_header();
  bool ok = write_out(true);
  if (fd_ >= 0 && ::close(fd_) != 0 && ok) {
    ok = false;
    error_ = std::strerror(errno);
  }
  fd_ = -1;
  return ok && error_.empty();
}

}  // namespace vel
