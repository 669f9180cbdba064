#include "platform/key_decoder.hpp"

#include <cstddef>
#include <string_view>

#include "platform/console.hpp"

namespace vel {

// What the terminals send for F1..F10:
//   xterm, tmux, screen, VT220:  ESC O P .. ESC O S (F1..F4), ESC [ 11~ .. 15~, 17~ .. 21~
//   xterm with modifiers:        ESC [ 1 ; m P .. S, ESC [ n ; m ~, older ESC O m P .. S
//   the Linux console:           ESC [ [ A .. ESC [ [ E (F1..F5), then 17~ .. 21~
//   rxvt:                        ESC [ n ~, with ^ $ @ in place of ~ for Ctrl, Shift, both
// A modifier does not change which key it is. Every other sequence is dropped, and so is ESC with
// a key at once (Alt): no BIOS key acts on them.

namespace {

constexpr std::uint8_t esc = 0x1B;

struct NumberedKey {
  int code;
  int f_key;
};

constexpr NumberedKey numbered_keys[] = {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5},
                                         {17, 6}, {18, 7}, {19, 8}, {20, 9}, {21, 10}};

// The F key (1..10) an escape sequence stands for, or 0.
int f_key_of(std::string_view seq) {
  const std::uint8_t introducer = static_cast<std::uint8_t>(seq[1]);
  const std::uint8_t final_byte = static_cast<std::uint8_t>(seq.back());
  if (introducer == 'O') return final_byte >= 'P' && final_byte <= 'S' ? final_byte - 'P' + 1 : 0;
  if (seq.size() == 4 && seq[2] == '[') {
    return final_byte >= 'A' && final_byte <= 'E' ? final_byte - 'A' + 1 : 0;
  }
  if (final_byte >= 'P' && final_byte <= 'S') return final_byte - 'P' + 1;
  if (final_byte != '~' && final_byte != '^' && final_byte != '$' && final_byte != '@') return 0;
  int code = 0;
  std::size_t i = 2;
  for (; i + 1 < seq.size() && seq[i] >= '0' && seq[i] <= '9' && code < 1000; ++i) {
    code = code * 10 + (seq[i] - '0');
  }
  if (i == 2 || (i + 1 < seq.size() && seq[i] != ';')) return 0;
  for (const NumberedKey& k : numbered_keys) {
    if (k.code == code) return k.f_key;
  }
  return 0;
}

}  // namespace

void KeyDecoder::take_event(const KeySequences::Event& event) {
  switch (event.kind) {
    case KeySequences::Kind::byte:
      out_.push_back(event.byte == 0x7F ? 0x08 : event.byte);  // most Backspace keys send DEL
      break;
    case KeySequences::Kind::escape:
      out_.push_back(esc);
      break;
    case KeySequences::Kind::sequence:
      if (int f = event.text.empty() ? 0 : f_key_of(event.text); f != 0) {
        out_.push_back(0x00);
        out_.push_back(static_cast<std::uint8_t>(scan_f1 + f - 1));
      }
      break;
    case KeySequences::Kind::alt:
      break;
  }
}

void KeyDecoder::feed(std::uint8_t byte, Millis at) {
  for (const KeySequences::Event& event : sequences_.feed(byte, at)) take_event(event);
}

void KeyDecoder::idle(Millis at) {
  if (auto event = sequences_.idle(at)) take_event(*event);
}

std::uint8_t KeyDecoder::next() {
  if (out_.empty()) return 0;
  std::uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

}  // namespace vel
