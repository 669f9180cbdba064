// Fuzz entry for the local ANSI interpreter and the key decoder. Not part of the normal build:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/ansi_fuzz.cpp src/platform/screen.cpp src/platform/terminal.cpp
#include <cstddef>
#include <cstdint>

#include "platform/screen.hpp"
#include "platform/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::VirtualScreen screen;
  // The first byte picks a window, so scrolling and clipping inside small windows are reached.
  if (size > 0) {
    int w = data[0];
    screen.set_window(1 + (w & 0x0F), 1 + (w >> 4), 80 - (w & 0x07), 25 - (w >> 5));
  }
  vel::AnsiInterpreter ansi(screen);
  vel::KeyDecoder keys;
  vel::TerminalRenderer renderer;
  vel::Millis at{0};
  for (std::size_t i = 0; i < size; ++i) {
    ansi.feed(data[i]);
    keys.feed(data[i], at);
    // Time moves on unevenly, so lone escapes and timed-out sequences are reached as well.
    at += vel::Millis{data[i] & 0x3F};
    if ((data[i] & 0x0F) == 0x0F) keys.idle(at);
    while (keys.has_key()) keys.next();
    if (i % 64 == 63) renderer.frame(screen);
  }
  ansi.take_beeps();
  screen.dump();
  renderer.frame(screen);
  return 0;
}
