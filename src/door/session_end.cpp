// Handing the node back to the BBS: records written, the line closed without hanging up, the
// local screen left clean. Runs at most once however the program ends.
#include "door/door_parts.hpp"

namespace vel {

namespace {

// The longest the last output may hold up the hand-back: a caller who reads has it at once.
constexpr Millis final_flush_limit{250};

}  // namespace

void Door::end_session() {
  if (session_ended_) return;
  session_ended_ = true;
  std::int64_t left = watchdogs().timers().session_clock.seconds_left(clock()).count();
  session_.drop.minutes_left = left > 0 ? static_cast<std::int32_t>(left / 60) : 0;
  if (player_loaded_) save_player();
  // A start refused before its line was set up leaves the drop file as the BBS wrote it; a later
  // refusal (no configuration) hands the node back as every end does.
  bool refused_early = refused_ && refused_->cause != StartFailure::no_config;
  if (session_.drop_file_read && !refused_early) write_drop_file();
  // Said at every end, so it tells a sysop nothing: the local screen has it, no log.
  screen_line("De-initializing Async Handler!");
  if (!session_.local_mode && session_.port_opened) {
    // What was shown before the end still reaches the caller; only then is the rest discarded.
    port_.flush_within(final_flush_limit);
    port_.purge(PurgeWhat::transmit);
    port_.close();
    session_.port_opened = false;
  }
  env_.exits.remove(runtime_exit_name);
  VirtualScreen& screen = console().screen();
  screen.set_attr(0x07);
  screen.clear_window();
  // The terminal's own normal cursor comes back when the console is restored.
  console().present();
}

void Door::watchdog_ending(std::string_view message) {
  emergency_save();
  player_loaded_ = false;
  local_line("");
  local_line(message);
  local_line("");
  delay(Millis{1000});
}

void Door::runtime_exit() {
  end_session();
}

}  // namespace vel
