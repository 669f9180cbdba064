#pragma once
// A node's local screen read back from what its console socket sends (the output of
// platform/terminal.hpp's TerminalRenderer: cursor moves, colours, UTF-8 text, BEL), so that
// velmarro-console can draw it to fit its own terminal. Everything else is ignored: the node's
// bytes never reach this terminal as they came.
#include <cstdint>
#include <string_view>

#include "platform/cp437.hpp"
#include "platform/screen.hpp"

namespace vel::overview {

class ScreenReader {
 public:
  explicit ScreenReader(VirtualScreen& screen) : screen_(screen) {}
  void feed(std::string_view bytes);
  // Beeps asked for since the last call.
  int take_beeps() {
    int n = beeps_;
    beeps_ = 0;
    return n;
  }

 private:
  void glyph(char32_t cp);
  void dispatch(std::uint8_t final_byte);
  void graphic_rendition();

  VirtualScreen& screen_;
  enum class State { ground, escape, csi } state_ = State::ground;
  static constexpr int max_params = 16;
  int params_[max_params] = {};
  int param_count_ = 0;
  bool private_ = false;
  Utf8Decoder utf8_;
  int x_ = 1, y_ = 1;
  std::uint8_t attr_ = 0x07;
  int beeps_ = 0;
};

}  // namespace vel::overview
