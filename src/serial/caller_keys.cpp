#include "serial/caller_keys.hpp"

namespace vel {

namespace {

constexpr std::uint8_t nul = 0x00, backspace = 0x08, lf = 0x0A, cr = 0x0D, esc = 0x1B, del = 0x7F;

}  // namespace

// A byte outside any sequence: the end of a line in any of its forms is one Enter.
void CallerKeys::plain(std::uint8_t byte) {
  const After before = after_;
  after_ = After::other;
  if (before == After::cr && (byte == lf || byte == nul)) return;
  if (before == After::lf && byte == cr) return;
  switch (byte) {
    case cr:
      keys_.push_back(cr);
      after_ = After::cr;
      break;
    case lf:  // a lone LF: the Enter of a terminal in line mode
      keys_.push_back(cr);
      after_ = After::lf;
      break;
    case del:
      keys_.push_back(backspace);
      break;
    default:
      keys_.push_back(byte);
      break;
  }
}

void CallerKeys::take_event(const KeySequences::Event& event) {
  switch (event.kind) {
    case KeySequences::Kind::byte:
      plain(event.byte);
      break;
    case KeySequences::Kind::sequence:  // no key of the program is among them
      after_ = After::other;
      break;
    case KeySequences::Kind::escape:
      after_ = After::other;
      keys_.push_back(esc);
      break;
    case KeySequences::Kind::alt:
      // The ESC key and a key typed quickly after it (or held in the line while the program was
      // busy), never to be lost.
      after_ = After::other;
      keys_.push_back(esc);
      plain(event.byte);
      break;
  }
}

void CallerKeys::feed(std::uint8_t byte, Millis at) {
  // An ESC ends what a CR or a lone LF began, though the sequence it starts is still open.
  if (byte == esc) after_ = After::other;
  for (const KeySequences::Event& event : sequences_.feed(byte, at)) take_event(event);
}

void CallerKeys::idle(Millis at) {
  if (auto event = sequences_.idle(at)) take_event(*event);
}

std::optional<std::uint8_t> CallerKeys::take() {
  if (keys_.empty()) return std::nullopt;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void CallerKeys::reset() {
  sequences_.reset();
  after_ = After::other;
  keys_.clear();
}

}  // namespace vel
