/*
 * Turns a stream of terminal output into cells of a VirtualScreen. Each byte passes through the
 * UTF-8 decoder, then a small state machine that tells plain text from escape sequences; text goes
 * to the cell at x_, y_ in the colour attr_, and a finished sequence moves that position, changes
 * attr_ or blanks the screen. All of this state outlives a call to feed, so a character or
 * sequence split between two reads is still put together.
 */
#include "overview/screen_reader.hpp"

#include <algorithm>

#include "platform/cp437.hpp"

namespace vel::overview {

namespace {

// A glyph the renderer drew, back as its byte; '?' for one code page 437 lacks.
std::uint8_t cp437_of(char32_t cp) {
  return glyph_to_cp437(cp).value_or('?');
}

}  // namespace

void ScreenReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    // Text comes as UTF-8; a byte that is no part of it is no text of the renderer's and is
    // dropped.
    Utf8Decoder::Step step = utf8_.feed(static_cast<std::uint8_t>(c));
    if (!step.code || *step.code >= 0x80) {
      if (step.code) glyph(*step.code);
      // A byte from 0x80 up cannot belong to a sequence, so one that arrives inside a sequence
      // abandons it.
      if (static_cast<std::uint8_t>(c) >= 0x80) state_ = State::ground;
      continue;
    }
    auto b = static_cast<std::uint8_t>(*step.code);
    switch (state_) {
      case State::ground:
        if (b == 0x1B) {
          state_ = State::escape;
        } else if (b == 0x07) {
          ++beeps_;
        } else if (b >= 0x20 && b != 0x7F) {
          // Other controls, CR and LF among them, are dropped here: only a cursor move changes the
          // row.
          glyph(b);
        }
        break;
      case State::escape:
        state_ = b == '[' ? State::csi : State::ground;
        param_count_ = 0;
        private_ = false;
        // Clearing the parameters lets dispatch read a missing one as 0 without checking the
        // count.
        std::fill(std::begin(params_), std::end(params_), 0);
        break;
      case State::csi:
        if (b >= '0' && b <= '9') {
          if (param_count_ == 0) param_count_ = 1;
          int& p = params_[param_count_ - 1];
          // The cap keeps a long run of digits from overflowing: 9999 followed by 9 gives 99999,
          // cut back to 9999.
          p = std::min(p * 10 + (b - '0'), 9999);
        } else if (b == ';') {
          if (param_count_ == 0) param_count_ = 1;
          // An empty parameter still counts, so ";7" is 0 and then 7. The count stops at
          // max_params, which keeps the index inside params_.
          if (param_count_ < max_params) ++param_count_;
        } else if (b == '?') {
          private_ = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          dispatch(b);
          state_ = State::ground;
        } else if (b < 0x20) {
          state_ = State::ground;  // no sequence has a control in it
        }
        break;
    }
  }
  // Where the node's terminal would have its cursor: after the last text, or the last move.
  if (x_ <= VirtualScreen::columns) screen_.goto_xy(x_, y_);
}

void ScreenReader::glyph(char32_t cp) {
  screen_.put_cell(x_, y_, cp < 0x80 ? static_cast<std::uint8_t>(cp) : cp437_of(cp), attr_);
  ++x_;
}

void ScreenReader::dispatch(std::uint8_t final_byte) {
  // A sequence with '?' in it is read to its end but has no effect.
  if (private_) return;
  if (final_byte == 'H' || final_byte == 'f') {
    // The row comes first, then the column, both from 1; a missing or zero value means 1, so a
    // bare "H" goes to the top left.
    y_ = std::clamp(params_[0] == 0 ? 1 : params_[0], 1, VirtualScreen::rows);
    x_ = std::clamp(params_[1] == 0 ? 1 : params_[1], 1, VirtualScreen::columns);
    screen_.goto_xy(x_, y_);
  } else if (final_byte == 'm') {
    graphic_rendition();
  } else if (final_byte == 'J' && params_[0] == 2) {
    for (int y = 1; y <= VirtualScreen::rows; ++y) {
      // The blanks take the current attribute, background included, and x_ and y_ stay where they
      // were.
      for (int x = 1; x <= VirtualScreen::columns; ++x) screen_.put_cell(x, y, ' ', attr_);
    }
  }
}

void ScreenReader::graphic_rendition() {
  int foreground = attr_ & 0x07, background = (attr_ >> 4) & 0x07;
  bool bold = attr_ & 0x08, blink = attr_ & 0x80;
  // At least one pass is made, so "m" without parameters reads the cleared params_[0] and resets
  // the colours as 0 does.
  for (int i = 0; i < std::max(param_count_, 1); ++i) {
    int p = params_[i];
    if (p == 0) {
      foreground = 7;
      background = 0;
      bold = blink = false;
    } else if (p == 1) {
      bold = true;
    } else if (p == 5) {
      blink = true;
    } else if (p >= 30 && p <= 37) {
      foreground = pc_to_ansi[static_cast<std::size_t>(p - 30)];
    } else if (p >= 40 && p <= 47) {
      background = pc_to_ansi[static_cast<std::size_t>(p - 40)];
    }
  }
  // Blink is bit 7, the background bits 4 to 6, bold bit 3 and the foreground bits 0 to 2: "0;1;5"
  // gives 0x80 + 0x08 + 7 = 0x8F.
  attr_ = static_cast<std::uint8_t>((blink ? 0x80 : 0) | (background << 4) | (bold ? 0x08 : 0) |
                                    foreground);
}

}  // namespace vel::overview
