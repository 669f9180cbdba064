#pragma once
// A recording of one visit for a bug report: the starting state as the program read it, then
// every byte to and from the caller and every local key, with times from the program's clock.
// Events collect in memory and go to the file in large writes, none held longer than a second;
// the caller's line is not touched.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "serial/port.hpp"
#include "shell/module.hpp"

namespace vel {

// How the caller's line was reached, as the command line said.
struct RecordedLine {
  bool socket = false;
  bool telnet = false;
  bool utf8 = false;
  bool vt = false;
};

class VisitRecorder final : public VisitObserver {
 public:
  // Makes the file with mode 0600, or with `append` adds to a recording file of ours; error()
  // says why when it could not. An existing file is never emptied.
  VisitRecorder(Clock& clock, const std::string& path, std::uint32_t seed, RecordedLine line,
                bool append = false);
  ~VisitRecorder() override;
  VisitRecorder(const VisitRecorder&) = delete;
  VisitRecorder& operator=(const VisitRecorder&) = delete;

  const std::string& error() const { return error_; }

  // The raw line (below telnet and UTF-8) with every byte through it recorded.
  std::unique_ptr<PortDriver> wrap(std::unique_ptr<PortDriver> line);

  void state_read(const Module& m) override;
  void local_key(std::uint8_t key) override;
  void signal_taken(bool hang_up) override;
  void key_wait() override;
  void pausing(Millis duration) override;

  // The run's exit code, and everything still held goes to the file. False when a write failed.
  bool finish(int exit_code);

  // Used by the line's recording driver.
  void sent(std::span<const std::uint8_t> bytes) {
    pending_output_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // What was sent since the last cut becomes an output event; a flush, and before any input.
  void cut_output(Millis at);
  void received(Millis at, std::uint8_t c);
  // `how` is one of the line texts of the file format.
  void hung_up(Millis at, const char* how);
  Millis now() const { return clock_.now(); }

 private:
  std::string open_file(const std::string& path, bool append);
  void gather(char code, Millis at, std::uint8_t c);
  void event(Millis at, char code, std::string_view data);
  void write_header();
  bool write_out(bool all);

  Clock& clock_;
  int fd_ = -1;
  std::string error_;
  Millis start_;
  LocalDateTime start_local_;
  Millis last_write_;
  std::uint32_t seed_;
  RecordedLine line_;
  bool header_written_ = false;
  bool needs_newline_ = false;
  bool write_failed_ = false;
  std::string header_;  // the starting state, built as it is read
  std::optional<std::string> node_, drop_, player_, visitor_, config_;
  std::uint16_t player_record_ = 0;
  bool host_player_file_ = false, host_news_file_ = false;
  std::string events_;
  std::string pending_output_;
  // The input event being gathered: bytes of one kind that came together.
  char input_code_ = 0;
  Millis input_at_{0};
  std::string input_;
};

}  // namespace vel
