#include "shell/log_news.hpp"

#include "door/door.hpp"
#include "platform/files.hpp"
#include "shell/helpers.hpp"
#include "shell/locks.hpp"

namespace vel {

namespace {

constexpr const char* line_end = "\r\n";

// Appends one line to the log under its lock; a stamped line starts with the date and the time.
// Only the node that creates the log writes its header line. The date and the time are taken
// once, so that the header and the line, and the date and time of one line, belong together.
void append_log(Module& m, std::string_view body, bool stamped) {
  FileLock lock(m, log_file_name);
  DosFile file;
  bool created = DosFile::create_new(log_file_name, file);
  if (!created) file = DosFile::open(log_file_name, DosFile::Mode::append);
  LocalDateTime now = m.door().clock().local_time();
  std::string date = date_text(now);
  std::string time = time_text(now);
  std::string text;
  if (created) {
    text += "*** Velmarro logfile created at " + time + " on " + date + ". ***" + line_end;
  }
  if (stamped) text += date + " " + time + " ";
  text += body;
  text += line_end;
  file.write(text);
  file.close();
}

}  // namespace

void log_activity(Module& m, std::string_view entry) {
  if (m.config().logging_on() == 0) return;
  append_log(m, entry, true);
}

void log_separator(Module& m) {
  if (m.config().logging_on() == 0) return;
  append_log(m, "***", false);
}

void append_news(Module& m, const std::vector<std::string>& lines) {
  std::string path = m.config().host_dir() + "\\" + news_file_name;
  // The host game's file: appended to, never created.
  if (!file_exists(path)) return;
  FileLock lock(m, path);
  DosFile file = DosFile::open(path, DosFile::Mode::append);
  std::string text;
  for (const std::string& line : lines) text += line + line_end;
  text += std::string(news_rule_line) + line_end;
  file.write(text);
  file.close();
}

}  // namespace vel
