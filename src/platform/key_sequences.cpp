#include "platform/key_sequences.hpp"

#include <span>

namespace vel {

// What the terminals send, each read whole:
//   CSI:    ESC [ parameters (30h..3Fh) intermediates (20h..2Fh) final (40h..7Eh): the arrows
//           ESC [ A..D, Home and End ESC [ H / F, ESC [ 1~..6~, F1..F12 ESC [ 11~..24~, the
//           xterm forms with modifiers ESC [ 1;5A, and the ANSI-BBS terminals' ESC [ @, ESC [ K
//   rxvt:   ESC [ n $ for Shift (the $ an intermediate elsewhere, the last byte here), and ^ @
//           in place of ~ for Ctrl and both
//   Linux:  ESC [ [ A..E for F1..F5
//   SS3:    ESC O P..S for F1..F4, ESC O A..D and ESC O H / F in application mode, ESC O 2 P with
//           a modifier
// A control byte cannot be part of a sequence: it cuts the sequence off and is read afresh.

namespace {

using State = KeySequences::State;
using Action = KeySequences::Action;

struct Transition {
  std::uint8_t first;
  std::uint8_t last;
  Action action;
  State next;
};

constexpr std::uint8_t esc = 0x1B;

constexpr Transition ground_rows[] = {
    {esc, esc, Action::start, State::escape},
    {0x00, 0xFF, Action::byte, State::ground},
};
constexpr Transition escape_rows[] = {
    {'[', '[', Action::collect, State::csi_entry},
    {'O', 'O', Action::collect, State::ss3},
    {esc, esc, Action::again, State::ground},
    {0x00, 0xFF, Action::alt, State::ground},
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
// Every state inside a sequence ends with this.
constexpr Transition cut_off{0x00, 0xFF, Action::abandon, State::ground};

constexpr std::array<std::span<const Transition>, 6> tables = {
    ground_rows, escape_rows, csi_entry_rows, csi_rows, csi_linux_rows, ss3_rows,
};

const Transition& transition(State state, std::uint8_t byte) {
  for (const Transition& row : tables[static_cast<std::size_t>(state)]) {
    if (byte >= row.first && byte <= row.last) return row;
  }
  return cut_off;
}

}  // namespace

KeySequences::Events KeySequences::feed(std::uint8_t byte, Millis at) {
  Events events;
  // A byte after the wait was typed on its own: what was pending is settled first.
  if (auto settled = idle(at)) events.add(*settled);
  for (;;) {
    const Transition& row = transition(state_, byte);
    state_ = row.next;
    switch (row.action) {
      case Action::byte:
        events.add({Kind::byte, byte, {}});
        break;
      case Action::start:
        length_ = 0;
        [[fallthrough]];
      case Action::collect:
        if (length_ < text_.size()) text_[length_] = static_cast<char>(byte);
        ++length_;
        last_byte_at_ = at;
        break;
      case Action::finish: {
        if (length_ < text_.size()) text_[length_] = static_cast<char>(byte);
        ++length_;
        std::string_view text;
        if (length_ <= text_.size()) text = std::string_view(text_.data(), length_);
        events.add({Kind::sequence, byte, text});
        break;
      }
      case Action::alt:
        events.add({Kind::alt, byte, {}});
        break;
      case Action::again:
        events.add({Kind::escape, esc, {}});
        continue;
      case Action::abandon:
        continue;
    }
    return events;
  }
}

std::optional<KeySequences::Event> KeySequences::idle(Millis at) {
  if (state_ == State::ground || at - last_byte_at_ < escape_wait_) return std::nullopt;
  bool lone = state_ == State::escape;
  state_ = State::ground;
  if (lone) return Event{Kind::escape, esc, {}};
  return std::nullopt;
}

std::optional<Millis> KeySequences::deadline() const {
  if (state_ == State::ground) return std::nullopt;
  return last_byte_at_ + escape_wait_;
}

}  // namespace vel
