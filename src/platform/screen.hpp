#pragma once
// The sysop's local screen: an 80x25 text screen of character and attribute cells, with the
// output window, cursor and colours that the door writes through. Pure: bytes in, cells out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vel {

// PC colour (low three bits: black, blue, green, cyan, red, magenta, brown, white) to the ANSI
// colour number. The map is its own inverse, so it also reads ANSI colours back as PC colours.
inline constexpr std::array<int, 8> pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class VirtualScreen {
 public:
  static constexpr int columns = 80;
  static constexpr int rows = 25;

  VirtualScreen();

  // The output window in screen coordinates, 1-based and inclusive.
  void set_window(int left, int top, int right, int bottom);
  int window_left() const { return left_; }
  int window_top() const { return top_; }
  int window_right() const { return right_; }
  int window_bottom() const { return bottom_; }

  // Cursor relative to the window, 1-based. A position outside the window leaves it as it is.
  void goto_xy(int column, int row);
  int where_x() const { return cursor_x_ - left_ + 1; }
  int where_y() const { return cursor_y_ - top_ + 1; }

  // Colours of the text written from now on (PC text colours; background 0..7).
  void set_attr(std::uint8_t attr) { attr_ = attr; }
  std::uint8_t attr() const { return attr_; }
  void set_foreground(int colour);
  void set_background(int colour);

  // Clears the window in the current colours and homes the cursor.
  void clear_window();
  // Clears from the cursor to the window's right edge in the current colours.
  void clear_to_eol();

  // Writes one character as a teletype does: CR to column 1, LF down (scrolling the window at its
  // bottom), backspace left without erasing, anything else at the cursor with wrap at the right
  // edge. BEL is not handled here (see AnsiInterpreter and Console).
  void write_char(std::uint8_t c);
  // The same for characters that are all printable (none below 20h).
  void write_printable(std::span<const std::uint8_t> text);

  // Direct write to screen memory, outside any window (the status line and its clock).
  void put_cell(int column, int row, std::uint8_t ch, std::uint8_t attr);
  const Cell& cell(int column, int row) const;

  // Golden-screen form: 25 lines of 80 characters, CP437 as UTF-8, each line ending in '\n'.
  std::string dump() const;
  // One row's characters (CP437 bytes), trailing blanks kept.
  std::string row_text(int row) const;

  // Raised by every change; the renderer clears it after drawing.
  bool dirty = true;

 private:
  void scroll_window_up();
  void newline();
  std::array<Cell, std::size_t{columns} * rows> cells_{};
  int left_ = 1, top_ = 1, right_ = columns, bottom_ = rows;
  int cursor_x_ = 1, cursor_y_ = 1;  // screen coordinates
  std::uint8_t attr_ = 0x07;
};

// The local ANSI X3.64 interpreter: ESC [ sequences for cursor moves, erase and colours; form
// feed clears the window; BEL asks for a beep; everything else goes to the screen as written.
// Parameters are capped and an over-long sequence is dropped whole.
class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(VirtualScreen& screen) : screen_(screen) {}
  void feed(std::uint8_t c);
  // Feeds the printable characters at the start of `text` while no sequence is open, as feed
  // would one by one; returns how many.
  std::size_t feed_text(std::span<const std::uint8_t> text);
  // Beeps asked for since the last call (220 Hz, 200 ms each).
  int take_beeps() {
    int n = beeps_;
    beeps_ = 0;
    return n;
  }
  void reset();

 private:
  // csi_ignore swallows the rest of a sequence that passed a cap, up to its final byte.
  enum class State { ground, escape, csi, csi_ignore };
  void execute(std::uint8_t c);
  void begin_sequence(State next);
  void dispatch(std::uint8_t final_byte);
  void select_graphic_rendition();
  void set_colour(int ansi_colour, bool background);
  void erase_in_display();
  void erase_in_line();
  void move_cursor(int columns, int rows);
  void position_cursor();
  int param(int index, int fallback) const;

  static constexpr int max_params = 16;
  static constexpr int max_param_value = 9999;
  static constexpr int max_sequence_length = 64;

  VirtualScreen& screen_;
  State state_ = State::ground;
  std::array<int, max_params> params_{};
  int param_count_ = 0;
  bool param_started_ = false;
  bool private_marker_ = false;
  int sequence_length_ = 0;
  bool bold_ = false;
  bool reverse_ = false;
  int saved_x_ = 1, saved_y_ = 1;
  int beeps_ = 0;
};

}  // namespace vel
