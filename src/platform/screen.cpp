#include "platform/screen.hpp"

#include <algorithm>
#include <span>

#include "platform/cp437.hpp"

namespace vel {

namespace {

// The cell of a screen position, both counted from 1; the sum is taken in the index's own type.
constexpr std::size_t cell_index(int column, int row) {
  return static_cast<std::size_t>(row - 1) * VirtualScreen::columns +
         static_cast<std::size_t>(column - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VirtualScreen

VirtualScreen::VirtualScreen() = default;

// A window that does not fit the screen is refused, as the PC's text window call did. Like that
// call, a new window puts the cursor at its top left.
void VirtualScreen::set_window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom) {
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursor_x_ = left_;
  cursor_y_ = top_;
  dirty = true;
}

void VirtualScreen::goto_xy(int column, int row) {
  if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  cursor_x_ = left_ + column - 1;
  cursor_y_ = top_ + row - 1;
  dirty = true;
}

void VirtualScreen::set_foreground(int colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0xF0) | (colour & 0x0F));
}

void VirtualScreen::set_background(int colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void VirtualScreen::clear_window() {
  const std::size_t width = static_cast<std::size_t>(right_) - static_cast<std::size_t>(left_) + 1;
  if (width == columns) {
    // Whole rows: one block.
    std::fill_n(&cells_[cell_index(1, top_)],
                width * (static_cast<std::size_t>(bottom_) - static_cast<std::size_t>(top_) + 1),
                Cell{' ', attr_});
  } else {
    for (int y = top_; y <= bottom_; ++y) {
      std::fill_n(&cells_[cell_index(left_, y)], width, Cell{' ', attr_});
    }
  }
  cursor_x_ = left_;
  cursor_y_ = top_;
  dirty = true;
}

void VirtualScreen::clear_to_eol() {
  for (int x = cursor_x_; x <= right_; ++x) {
    cells_[cell_index(x, cursor_y_)] = Cell{' ', attr_};
  }
  dirty = true;
}

void VirtualScreen::scroll_window_up() {
  const std::size_t width = static_cast<std::size_t>(right_) - static_cast<std::size_t>(left_) + 1;
  for (int y = top_; y < bottom_; ++y) {
    std::copy_n(&cells_[cell_index(left_, y + 1)], width, &cells_[cell_index(left_, y)]);
  }
  std::fill_n(&cells_[cell_index(left_, bottom_)], width, Cell{' ', attr_});
}

void VirtualScreen::newline() {
  if (cursor_y_ < bottom_) {
    ++cursor_y_;
  } else {
    scroll_window_up();
  }
}

void VirtualScreen::write_char(std::uint8_t c) {
  dirty = true;
  switch (c) {
    case '\r':
      cursor_x_ = left_;
      return;
    case '\n':
      newline();
      return;
    case 0x08:
      if (cursor_x_ > left_) --cursor_x_;
      return;
    case 0x07:
      // A bell shows nothing; whoever writes decides whether it sounds.
      return;
    default:
      break;
  }
  cells_[cell_index(cursor_x_, cursor_y_)] = Cell{c, attr_};
  // The PC wraps as soon as the last column is written, so the cursor never rests beyond the
  // window's right edge.
  if (++cursor_x_ > right_) {
    cursor_x_ = left_;
    newline();
  }
}

void VirtualScreen::write_printable(std::span<const std::uint8_t> text) {
  if (text.empty()) return;
  dirty = true;
  // A row at a time, from locals: a byte stored into a cell may alias any member.
  const std::uint8_t attr = attr_;
  while (!text.empty()) {
    auto n = std::min(text.size(), static_cast<std::size_t>(right_ - cursor_x_ + 1));
    Cell* cell = &cells_[cell_index(cursor_x_, cursor_y_)];
    for (std::size_t i = 0; i < n; ++i) cell[i] = Cell{text[i], attr};
    cursor_x_ += static_cast<int>(n);
    if (cursor_x_ > right_) {
      cursor_x_ = left_;
      newline();
    }
    text = text.subspan(n);
  }
}

void VirtualScreen::put_cell(int column, int row, std::uint8_t ch, std::uint8_t attr) {
  if (column < 1 || row < 1 || column > columns || row > rows) return;
  cells_[cell_index(column, row)] = Cell{ch, attr};
  dirty = true;
}

const Cell& VirtualScreen::cell(int column, int row) const {
  static const Cell outside{};
  if (column < 1 || row < 1 || column > columns || row > rows) return outside;
  return cells_[cell_index(column, row)];
}

std::string VirtualScreen::dump() const {
  std::string out;
  out.reserve(std::size_t{rows} * (columns * 3 + 1));
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= columns; ++x) append_utf8(out, cp437_to_unicode(cell(x, y).ch));
    out += '\n';
  }
  return out;
}

std::string VirtualScreen::row_text(int row) const {
  std::string out;
  if (row < 1 || row > rows) return out;
  out.reserve(columns);
  for (int x = 1; x <= columns; ++x) out += static_cast<char>(cell(x, row).ch);
  return out;
}

// ---------------------------------------------------------------------------------------------
// AnsiInterpreter
//
// Each state has a table of byte ranges and what a byte in that range does. Controls act even
// inside a sequence, as on a VT100; CAN and SUB abandon one; ESC starts over.

namespace {

enum class Action : std::uint8_t {
  print,         // to the screen
  execute,       // a control: bell, form feed, or the screen's own controls
  enter_escape,  // ESC: a new sequence begins (abandoning any unfinished one)
  enter_csi,     // ESC [
  digit,         // a parameter digit
  separator,     // ';'
  marker,        // a private marker: the sequence is read but not acted on
  collect,       // intermediates and sub-parameters, which nothing here uses
  dispatch,      // the final byte of an accepted sequence
  drop,          // the final byte of a dropped sequence
  ignore,        // nothing
  cancel,        // CAN or SUB: back to text, sequence forgotten
  reprint,       // not part of a sequence: forget it and treat the byte as text
};

struct Transition {
  std::uint8_t first;
  std::uint8_t last;
  Action action;
};

constexpr Transition ground_table[] = {
    {0x00, 0x1A, Action::execute},
    {0x1B, 0x1B, Action::enter_escape},
    {0x1C, 0x1F, Action::execute},
    {0x20, 0xFF, Action::print},
};

constexpr Transition escape_table[] = {
    {0x00, 0x17, Action::execute},      {0x18, 0x18, Action::cancel},
    {0x19, 0x19, Action::execute},      {0x1A, 0x1A, Action::cancel},
    {0x1B, 0x1B, Action::enter_escape}, {0x1C, 0x1F, Action::execute},
    {0x20, 0x5A, Action::reprint},      {0x5B, 0x5B, Action::enter_csi},
    {0x5C, 0xFF, Action::reprint},
};

constexpr Transition csi_table[] = {
    {0x00, 0x17, Action::execute},      {0x18, 0x18, Action::cancel},
    {0x19, 0x19, Action::execute},      {0x1A, 0x1A, Action::cancel},
    {0x1B, 0x1B, Action::enter_escape}, {0x1C, 0x1F, Action::execute},
    {0x20, 0x2F, Action::collect},      {0x30, 0x39, Action::digit},
    {0x3A, 0x3A, Action::collect},      {0x3B, 0x3B, Action::separator},
    {0x3C, 0x3F, Action::marker},       {0x40, 0x7E, Action::dispatch},
    {0x7F, 0x7F, Action::ignore},       {0x80, 0xFF, Action::reprint},
};

constexpr Transition csi_ignore_table[] = {
    {0x00, 0x17, Action::execute},      {0x18, 0x18, Action::cancel},
    {0x19, 0x19, Action::execute},      {0x1A, 0x1A, Action::cancel},
    {0x1B, 0x1B, Action::enter_escape}, {0x1C, 0x1F, Action::execute},
    {0x20, 0x3F, Action::ignore},       {0x40, 0x7E, Action::drop},
    {0x7F, 0x7F, Action::ignore},       {0x80, 0xFF, Action::reprint},
};

// Each table spread out over all 256 bytes, so that a byte costs one look.
using ByteActions = std::array<Action, 256>;

template <std::size_t N>
constexpr ByteActions spread(const Transition (&table)[N]) {
  ByteActions actions{};
  actions.fill(Action::ignore);
  for (const Transition& t : table) {
    for (int c = t.first; c <= t.last; ++c) actions[static_cast<std::size_t>(c)] = t.action;
  }
  return actions;
}

constexpr ByteActions ground_actions = spread(ground_table);
constexpr ByteActions escape_actions = spread(escape_table);
constexpr ByteActions csi_actions = spread(csi_table);
constexpr ByteActions csi_ignore_actions = spread(csi_ignore_table);

enum class Command {
  cursor_up,
  cursor_down,
  cursor_forward,
  cursor_back,
  position,
  erase_display,
  erase_line,
  graphic_rendition,
  save_cursor,
  restore_cursor
};

struct CsiEntry {
  std::uint8_t final_byte;
  Command command;
};

// Sorted by final byte; finals not listed are read and ignored.
constexpr CsiEntry csi_commands[] = {
    {'A', Command::cursor_up},   {'B', Command::cursor_down},    {'C', Command::cursor_forward},
    {'D', Command::cursor_back}, {'H', Command::position},       {'J', Command::erase_display},
    {'K', Command::erase_line},  {'f', Command::position},       {'m', Command::graphic_rendition},
    {'s', Command::save_cursor}, {'u', Command::restore_cursor},
};
static_assert(std::is_sorted(std::begin(csi_commands), std::end(csi_commands),
                             [](const CsiEntry& a, const CsiEntry& b) {
                               return a.final_byte < b.final_byte;
                             }));

// ANSI colour numbers as PC colours: the map is its own inverse.
constexpr const auto& ansi_to_pc = pc_to_ansi;

void fill_blank(VirtualScreen& screen, int first_column, int last_column, int row) {
  for (int x = first_column; x <= last_column; ++x) screen.put_cell(x, row, ' ', screen.attr());
}

}  // namespace

void AnsiInterpreter::reset() {
  state_ = State::ground;
  params_.fill(0);
  param_count_ = 0;
  param_started_ = false;
  private_marker_ = false;
  sequence_length_ = 0;
  bold_ = false;
  reverse_ = false;
  saved_x_ = 1;
  saved_y_ = 1;
  beeps_ = 0;
}

void AnsiInterpreter::feed(std::uint8_t c) {
  // Most of what is fed is text.
  if (state_ == State::ground && c >= 0x20) {
    screen_.write_char(c);
    return;
  }
  if (state_ != State::ground) {
    if (sequence_length_ <= max_sequence_length) ++sequence_length_;
    if (sequence_length_ > max_sequence_length && state_ == State::csi) state_ = State::csi_ignore;
  }
  const ByteActions* actions = &ground_actions;
  switch (state_) {
    case State::ground:
      break;
    case State::escape:
      actions = &escape_actions;
      break;
    case State::csi:
      actions = &csi_actions;
      break;
    case State::csi_ignore:
      actions = &csi_ignore_actions;
      break;
  }
  switch ((*actions)[c]) {
    case Action::print:
      screen_.write_char(c);
      break;
    case Action::execute:
      execute(c);
      break;
    case Action::enter_escape:
      begin_sequence(State::escape);
      break;
    case Action::enter_csi:
      state_ = State::csi;
      break;
    case Action::digit: {
      if (param_count_ == 0) param_count_ = 1;
      int& value = params_[param_count_ - 1];
      value = std::min(value * 10 + (c - '0'), max_param_value);
      param_started_ = true;
      break;
    }
    case Action::separator:
      if (param_count_ == 0) param_count_ = 1;
      if (param_count_ == max_params) {
        state_ = State::csi_ignore;
      } else {
        params_[param_count_++] = 0;
      }
      param_started_ = true;
      break;
    case Action::marker:
      // Only leading markers are well formed ("ESC [ ? 25 h"); either way nothing here acts.
      if (param_started_) state_ = State::csi_ignore;
      private_marker_ = true;
      break;
    case Action::collect:
      state_ = State::csi_ignore;
      break;
    case Action::dispatch:
      state_ = State::ground;
      if (!private_marker_) dispatch(c);
      break;
    case Action::drop:
    case Action::cancel:
      state_ = State::ground;
      break;
    case Action::ignore:
      break;
    case Action::reprint:
      state_ = State::ground;
      feed(c);
      break;
  }
}

std::size_t AnsiInterpreter::feed_text(std::span<const std::uint8_t> text) {
  if (state_ != State::ground) return 0;
  std::size_t n = 0;
  while (n < text.size() && text[n] >= 0x20) ++n;
  screen_.write_printable(text.first(n));
  return n;
}

void AnsiInterpreter::begin_sequence(State next) {
  state_ = next;
  params_.fill(0);
  param_count_ = 0;
  param_started_ = false;
  private_marker_ = false;
  sequence_length_ = 1;
}

void AnsiInterpreter::execute(std::uint8_t c) {
  if (c == 0x07) {
    ++beeps_;
  } else if (c == 0x0C) {
    screen_.clear_window();
  } else {
    screen_.write_char(c);
  }
}

int AnsiInterpreter::param(int index, int fallback) const {
  if (index < param_count_ && params_[index] != 0) return params_[index];
  return fallback;
}

void AnsiInterpreter::dispatch(std::uint8_t final_byte) {
  const CsiEntry* end = std::end(csi_commands);
  const CsiEntry* found =
      std::lower_bound(std::begin(csi_commands), end, final_byte,
                       [](const CsiEntry& e, std::uint8_t f) { return e.final_byte < f; });
  if (found == end || found->final_byte != final_byte) return;
  switch (found->command) {
    case Command::cursor_up:
      move_cursor(0, -param(0, 1));
      break;
    case Command::cursor_down:
      move_cursor(0, param(0, 1));
      break;
    case Command::cursor_forward:
      move_cursor(param(0, 1), 0);
      break;
    case Command::cursor_back:
      move_cursor(-param(0, 1), 0);
      break;
    case Command::position:
      position_cursor();
      break;
    case Command::erase_display:
      erase_in_display();
      break;
    case Command::erase_line:
      erase_in_line();
      break;
    case Command::graphic_rendition:
      select_graphic_rendition();
      break;
    case Command::save_cursor:
      saved_x_ = screen_.where_x();
      saved_y_ = screen_.where_y();
      break;
    case Command::restore_cursor:
      screen_.goto_xy(saved_x_, saved_y_);
      break;
  }
}

// Relative moves stop at the window's edges.
void AnsiInterpreter::move_cursor(int columns, int rows) {
  int width = screen_.window_right() - screen_.window_left() + 1;
  int height = screen_.window_bottom() - screen_.window_top() + 1;
  screen_.goto_xy(std::clamp(screen_.where_x() + columns, 1, width),
                  std::clamp(screen_.where_y() + rows, 1, height));
}

// The door moves its local cursor itself and also sends the same move through here, so a
// position outside the window is left alone exactly as goto_xy leaves it.
void AnsiInterpreter::position_cursor() {
  screen_.goto_xy(param(1, 1), param(0, 1));
}

void AnsiInterpreter::erase_in_display() {
  int mode = param(0, 0);
  int left = screen_.window_left();
  int right = screen_.window_right();
  int x = left + screen_.where_x() - 1;
  int y = screen_.window_top() + screen_.where_y() - 1;
  if (mode == 2) {
    screen_.clear_window();
  } else if (mode == 0) {
    screen_.clear_to_eol();
    for (int row = y + 1; row <= screen_.window_bottom(); ++row)
      fill_blank(screen_, left, right, row);
  } else if (mode == 1) {
    for (int row = screen_.window_top(); row < y; ++row) fill_blank(screen_, left, right, row);
    fill_blank(screen_, left, x, y);
  }
}

void AnsiInterpreter::erase_in_line() {
  int mode = param(0, 0);
  int left = screen_.window_left();
  int x = left + screen_.where_x() - 1;
  int y = screen_.window_top() + screen_.where_y() - 1;
  if (mode == 0) {
    screen_.clear_to_eol();
  } else if (mode == 1) {
    fill_blank(screen_, left, x, y);
  } else if (mode == 2) {
    fill_blank(screen_, left, screen_.window_right(), y);
  }
}

void AnsiInterpreter::set_colour(int ansi_colour, bool background) {
  int pc = ansi_to_pc[ansi_colour];
  int attr = screen_.attr();
  // While reversed, the colour asked for the text shows as the background and the other way.
  if (background != reverse_) {
    attr = (attr & 0x8F) | (pc << 4);
  } else {
    attr = (attr & 0xF0) | pc | (bold_ ? 0x08 : 0);
  }
  screen_.set_attr(static_cast<std::uint8_t>(attr));
}

void AnsiInterpreter::select_graphic_rendition() {
  auto swap_colours = [this] {
    int a = screen_.attr();
    a = (a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07);
    screen_.set_attr(static_cast<std::uint8_t>(a));
  };
  int count = std::max(param_count_, 1);
  for (int i = 0; i < count; ++i) {
    int p = params_[i];
    if (p == 0) {
      screen_.set_attr(0x07);
      bold_ = false;
      reverse_ = false;
    } else if (p == 1) {
      bold_ = true;
      screen_.set_attr(static_cast<std::uint8_t>(screen_.attr() | 0x08));
    } else if (p == 22) {
      bold_ = false;
      screen_.set_attr(static_cast<std::uint8_t>(screen_.attr() & ~0x08));
    } else if (p == 7 || p == 27) {
      if ((p == 7) != reverse_) {
        swap_colours();
        reverse_ = p == 7;
      }
    } else if (p >= 30 && p <= 37) {
      set_colour(p - 30, false);
    } else if (p == 39) {
      set_colour(7, false);
    } else if (p >= 40 && p <= 47) {
      set_colour(p - 40, true);
    } else if (p == 49) {
      set_colour(0, true);
    }
    // Blink (5) and everything else: the local screen shows steady colours only.
  }
}

}  // namespace vel
