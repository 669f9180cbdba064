#include "overview/keys.hpp"

#include <string_view>

namespace vel::overview {

namespace {

Key key_of_byte(std::uint8_t b) {
  switch (b) {
    case '\r':
    case '\n':
      return Key::enter;
    case 'q':
    case 'Q':
    case 0x03:  // Ctrl-C
      return Key::quit;
    case 'k':
      return Key::up;
    case 'j':
      return Key::down;
    default:
      return Key::none;
  }
}

Key key_of_sequence(std::string_view text) {
  using namespace std::string_view_literals;
  if (text == "\x1b[A"sv || text == "\x1bOA"sv) return Key::up;
  if (text == "\x1b[B"sv || text == "\x1bOB"sv) return Key::down;
  return Key::none;
}

}  // namespace

std::vector<Key> KeyReader::feed(std::uint8_t byte, Millis at) {
  std::vector<Key> keys;
  for (const KeySequences::Event& event : sequences_.feed(byte, at)) {
    Key key = Key::none;
    switch (event.kind) {
      case KeySequences::Kind::byte:
      case KeySequences::Kind::alt:  // ESC is no key here; what came with it still is
        key = key_of_byte(event.byte);
        break;
      case KeySequences::Kind::sequence:
        key = key_of_sequence(event.text);
        break;
      case KeySequences::Kind::escape:
        break;
    }
    if (key != Key::none) keys.push_back(key);
  }
  return keys;
}

}  // namespace vel::overview
