#include "serial/caller_keys.hpp"

#include <array>
#include <span>

namespace vel {

// What the terminals send, all of it read whole and dropped:
//   CSI:    ESC [ parameters (30h..3Fh) intermediates (20h..2Fh) final (40h..7Eh): the arrows
//           ESC [ A..D, Home and End ESC [ H / F, ESC [ 1~..6~, F1..F12 ESC [ 11~..24~, the
//           xterm forms with modifiers ESC [ 1;5A, and the ANSI-BBS terminals' ESC [ @, ESC [ K
//   rxvt:   ESC [ n $ for Shift (the $ an intermediate elsewhere, the last byte here)
//   Linux:  ESC [ [ A..E for F1..F5
//   SS3:    ESC O P..S for F1..F4, ESC O A..D and ESC O H / F in application mode, ESC O 2 P with
//           a modifier
// A control byte cannot be part of a sequence: it cuts the sequence off and is read afresh.

namespace {

using State = CallerKeys::State;
using Action = CallerKeys::Action;

struct Transition {
  std::uint8_t first;
  std::uint8_t last;
  Action action;
  State next;
};

constexpr std::uint8_t nul = 0x00, lf = 0x0A, cr = 0x0D, esc = 0x1B, del = 0x7F;

constexpr Transition ground_rows[] = {
    {cr, cr, Action::key, State::after_cr},
    {lf, lf, Action::enter, State::after_lf},  // a lone LF: the Enter of a terminal in line mode
    {esc, esc, Action::start, State::escape},
    {del, del, Action::backspace, State::ground},
    {0x00, 0xFF, Action::key, State::ground},
};
constexpr Transition after_cr_rows[] = {
    {nul, nul, Action::drop, State::ground},
    {lf, lf, Action::drop, State::ground},
    {0x00, 0xFF, Action::again, State::ground},
};
constexpr Transition after_lf_rows[] = {
    {cr, cr, Action::drop, State::ground},
    {0x00, 0xFF, Action::again, State::ground},
};
constexpr Transition escape_rows[] = {
    {'[', '[', Action::collect, State::csi_entry},
    {'O', 'O', Action::collect, State::ss3},
    // ESC and any other byte at once: the ESC key and a key typed quickly after it (or held in
    // the line while the program was busy), never to be lost.
    {0x00, 0xFF, Action::escape_key, State::ground},
};
constexpr Transition csi_entry_rows[] = {
    {'[', '[', Action::collect, State::csi_linux},
    {'$', '$', Action::finish, State::ground},
    {0x20, 0x3F, Action::collect, State::csi},
    {0x40, 0x7E, Action::finish, State::ground},
};
constexpr Transition csi_rows[] = {
    {'$', '$', Action::finish, State::ground},
    {0x20, 0x3F, Action::collect, State::csi},
    {0x40, 0x7E, Action::finish, State::ground},
};
constexpr Transition csi_linux_rows[] = {
    {0x20, 0x7E, Action::finish, State::ground},
};
constexpr Transition ss3_rows[] = {
    {0x30, 0x3F, Action::collect, State::ss3},
    {0x20, 0x7E, Action::finish, State::ground},
};
// Every state inside a sequence ends with these.
constexpr Transition in_sequence_rows[] = {
    {0x00, 0xFF, Action::abandon, State::ground},
};

constexpr std::array<std::span<const Transition>, 8> tables = {
    ground_rows,    after_cr_rows, after_lf_rows,  escape_rows,
    csi_entry_rows, csi_rows,      csi_linux_rows, ss3_rows,
};

const Transition& transition(State state, std::uint8_t byte) {
  for (const Transition& row : tables[static_cast<std::size_t>(state)]) {
    if (byte >= row.first && byte <= row.last) return row;
  }
  return in_sequence_rows[0];
}

}  // namespace

bool CallerKeys::in_sequence() const {
  return state_ != State::ground && state_ != State::after_cr && state_ != State::after_lf;
}

void CallerKeys::feed(std::uint8_t byte, Millis at) {
  // A byte after the timeout was typed on its own: what was pending is settled first.
  idle(at);
  for (;;) {
    const Transition& row = transition(state_, byte);
    state_ = row.next;
    switch (row.action) {
      case Action::key:
        keys_.push_back(byte);
        break;
      case Action::backspace:
        keys_.push_back(0x08);
        break;
      case Action::enter:
        keys_.push_back(cr);
        break;
      case Action::start:
      case Action::collect:
        last_byte_at_ = at;
        break;
      case Action::escape_key:
        keys_.push_back(esc);
        continue;
      case Action::abandon:
      case Action::again:
        continue;
      case Action::finish:
      case Action::drop:
        break;
    }
    return;
  }
}

void CallerKeys::idle(Millis at) {
  if (!in_sequence() || at - last_byte_at_ < escape_timeout) return;
  if (state_ == State::escape) keys_.push_back(esc);
  state_ = State::ground;
}

std::optional<Millis> CallerKeys::deadline() const {
  if (!in_sequence()) return std::nullopt;
  return last_byte_at_ + escape_timeout;
}

std::optional<std::uint8_t> CallerKeys::take() {
  if (keys_.empty()) return std::nullopt;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void CallerKeys::reset() {
  state_ = State::ground;
  keys_.clear();
}

}  // namespace vel
