#include "platform/key_decoder.hpp"

#include <cstddef>
#include <string>

#include "platform/console.hpp"

namespace vel {

// What the terminals send for F1..F10:
//   xterm, tmux, screen, VT220:  ESC O P .. ESC O S (F1..F4), ESC [ 11~ .. 15~, 17~ .. 21~
//   xterm with modifiers:        ESC [ 1 ; m P .. S, ESC [ n ; m ~, older ESC O m P .. S
//   the Linux console:           ESC [ [ A .. ESC [ [ E (F1..F5), then 17~ .. 21~
//   rxvt:                        ESC [ n ~, with ^ $ @ in place of ~ for Ctrl, Shift, both
// A modifier does not change which key it is. Every other sequence is read whole and dropped.

namespace {

constexpr std::size_t max_pending = 32;
constexpr std::uint8_t esc = 0x1B;

struct NumberedKey {
  int code;
  int f_key;
};

constexpr NumberedKey numbered_keys[] = {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5},
                                         {17, 6}, {18, 7}, {19, 8}, {20, 9}, {21, 10}};

bool is_final(std::uint8_t c) {
  return c >= 0x40 && c <= 0x7E;
}

// The F key (1..10) an escape sequence stands for, or 0.
int f_key_of(const std::string& seq) {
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

void KeyDecoder::start(std::uint8_t byte, Millis at) {
  if (byte == esc) {
    pending_.assign(1, static_cast<char>(esc));
    pending_since_ = at;
  } else if (byte == 0x7F) {
    emit(0x08);  // the Backspace key of most terminals sends DEL
  } else {
    emit(byte);
  }
}

bool KeyDecoder::sequence_complete() const {
  if (pending_.size() < 3) return false;
  const std::uint8_t last = static_cast<std::uint8_t>(pending_.back());
  if (pending_[1] == '[' && pending_[2] == '[') return pending_.size() == 4;
  if (pending_[1] == '[' && last == '$') return true;  // rxvt's Shift form
  return is_final(last);
}

void KeyDecoder::feed(std::uint8_t byte, Millis at) {
  // A byte that comes after the timeout was typed on its own; what was pending is settled first.
  if (!pending_.empty() && at - pending_since_ >= escape_timeout) idle(at);
  if (pending_.empty()) {
    start(byte, at);
    return;
  }
  if (pending_.size() == 1) {
    if (byte == esc) {
      emit(esc);  // ESC ESC: the first one was a key
      pending_since_ = at;
    } else if (byte == '[' || byte == 'O') {
      pending_ += static_cast<char>(byte);
      pending_since_ = at;
    } else {
      pending_.clear();  // ESC and a key at once is an Alt combination: no BIOS key acts on it
    }
    return;
  }
  // A control or a new ESC cannot be part of a key sequence: what came so far is dropped.
  if (byte < 0x20 || byte >= 0x7F) {
    pending_.clear();
    start(byte, at);
    return;
  }
  pending_ += static_cast<char>(byte);
  pending_since_ = at;
  if (sequence_complete()) {
    finish_sequence();
  } else if (pending_.size() >= max_pending) {
    pending_.clear();
  }
}

void KeyDecoder::finish_sequence() {
  int f = f_key_of(pending_);
  pending_.clear();
  if (f == 0) return;
  emit(0x00);
  emit(static_cast<std::uint8_t>(scan_f1 + f - 1));
}

void KeyDecoder::idle(Millis at) {
  if (pending_.empty() || at - pending_since_ < escape_timeout) return;
  // A lone ESC is the Escape key; an unfinished sequence is dropped.
  if (pending_.size() == 1) emit(esc);
  pending_.clear();
}

std::uint8_t KeyDecoder::next() {
  if (out_.empty()) return 0;
  std::uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

}  // namespace vel
