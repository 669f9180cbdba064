#pragma once
// The sysop's console for tests: the virtual screen as usual, keys typed at scripted times on a
// fake clock, and notices, beeps and drawn frames recorded.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace vel::test {

class ScriptedConsole final : public Console {
 public:
  explicit ScriptedConsole(const Clock& clock) : clock_(clock) {}

  // Keys in BIOS form that the sysop types; they can be read once the clock reaches `at`.
  // They come out in the order given, so a key never overtakes one scripted before it.
  void keys(const std::string& bytes, Millis at = Millis{0}) {
    for (char c : bytes) queue_.push_back(Key{static_cast<std::uint8_t>(c), at});
  }
  // Function key n (1..10): the extended key 0 and its scan code 3Bh..44h.
  void fkey(int n, Millis at = {}) {
    queue_.push_back(Key{0x00, at});
    queue_.push_back(Key{static_cast<std::uint8_t>(0x3A + n), at});
  }
  std::size_t keys_left() const { return queue_.size(); }
  std::optional<Millis> next_key_at() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().at;
  }

  void attach(ConsoleMode mode) override {
    mode_ = mode;
    attached.push_back(mode);
  }
  ConsoleMode mode() const override { return mode_; }
  RemoteViewer remote_viewer() const override { return viewer; }
  void present() override {
    ++frames;
    if (on_present) on_present(screen());
    screen().dirty = false;
  }
  // Sees every frame the program presents, so a test can look at the screen in mid-run.
  std::function<void(const VirtualScreen&)> on_present;
  void beep() override { ++beeps; }
  bool key_waiting() override { return !queue_.empty() && clock_.now() >= queue_.front().at; }
  std::uint8_t read_key() override {
    if (!key_waiting()) return 0;
    std::uint8_t b = queue_.front().byte;
    queue_.pop_front();
    return b;
  }
  int input_fd() const override { return -1; }
  // As a console on a terminal would: the local screen is drawn, so its clock matters.
  bool draws() const override { return drawn; }
  bool drawn = false;
  void notice(std::string_view line) override { notices.emplace_back(line); }
  void log_end(std::string_view line) override { end_lines.emplace_back(line); }
  bool uses_device_of(int) const override { return terminal_is_callers; }
  bool terminal_is_callers = false;
  void restore() override { ++restores; }

  std::vector<std::string> notices;
  std::vector<std::string> end_lines;        // what went to the system log about the run's end
  RemoteViewer viewer = RemoteViewer::none;  // who has the screen at a distance
  std::vector<ConsoleMode> attached;
  int beeps = 0;
  int frames = 0;
  int restores = 0;

 private:
  struct Key {
    std::uint8_t byte;
    Millis at;
  };
  const Clock& clock_;
  ConsoleMode mode_ = ConsoleMode::before_line;
  std::deque<Key> queue_;
};

}  // namespace vel::test
