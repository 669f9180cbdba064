/*
 * Ends a session by throwing ProgramEnd out of check as soon as one watched condition is due, so
 * the conditions after it are not looked at. Signal requests only set a flag and write a byte to a
 * pipe: the byte wakes an idle wait, and the flag is acted on at the next check that includes
 * signals.
 */
#include "door/watchdogs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "platform/exit_chain.hpp"

namespace vel {

namespace {

volatile std::sig_atomic_t hangup_flag = 0;
volatile std::sig_atomic_t terminate_flag = 0;
// A signal also writes a byte here, so that an idle wait that was about to block wakes at once.
int signal_pipe[2] = {-1, -1};

void wake_idle_wait() {
  if (signal_pipe[1] >= 0) {
    char byte = 1;
    // The pipe does not block, so a full one refuses this byte; those already in it wake the wait
    // just as well.
    [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
  }
}

}  // namespace

Watchdogs::Watchdogs(const SessionValues& session, Port& port, DoorObserver* observer,
                     Ending ending)
    : session_(session), port_(port), observer_(observer), ending_(std::move(ending)) {
  signal_fd();  // made before the first signal can come
}

void Watchdogs::check(WatchdogSet which, const Clock& clock) {
  if (which.inactivity && !session_.local_mode && timers_.inactivity_timer.expired(clock))
    inactivity_exit();
  if (which.time_limit && timers_.time_limit_timer.expired(clock)) time_limit_exit();
  if (which.carrier && !session_.local_mode && !port_.carrier()) carrier_exit();
  if (which.signals) {
    if (take_hangup_request()) {
      if (observer_) observer_->signal_taken(true);
      carrier_exit();
    }
    if (take_terminate_request()) {
      if (observer_) observer_->signal_taken(false);
      // Unlike the other endings, this one does not call ending_, so no message is shown from
      // here.
      throw ProgramEnd{0, EndKind::terminated};
    }
  }
}

void Watchdogs::end(std::string_view message, EndKind kind) {
  ending_(message);
  throw ProgramEnd{0, kind};
}

void Watchdogs::time_limit_exit() {
  end("(*** Time limit exceeded ***)", EndKind::time_limit);
}
void Watchdogs::carrier_exit() {
  end("Carrier Dropped, returning TO BBS.", EndKind::carrier);
}
void Watchdogs::inactivity_exit() {
  end("Keyboard Timeout!", EndKind::inactivity);
}

void Watchdogs::request_hangup() {
  // Set before the byte is written, so that a wait woken by the byte finds the request.
  hangup_flag = 1;
  wake_idle_wait();
}
void Watchdogs::wake() {
  wake_idle_wait();
}
void Watchdogs::request_terminate() {
  terminate_flag = 1;
  wake_idle_wait();
}
int Watchdogs::signal_fd() {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    signal_pipe[0] = signal_pipe[1] = -1;
  }
  return signal_pipe[0];
}
void Watchdogs::drain_signal_pipe() {
  char bytes[64];
  // The loop ends because reading an empty non-blocking pipe fails instead of waiting; the request
  // flags stay set for the next check.
  while (signal_pipe[0] >= 0 && ::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
  }
}
bool Watchdogs::take_hangup_request() {
  if (!hangup_flag) return false;
  hangup_flag = 0;
  return true;
}
bool Watchdogs::take_terminate_request() {
  if (!terminate_flag) return false;
  terminate_flag = 0;
  return true;
}

}  // namespace vel
