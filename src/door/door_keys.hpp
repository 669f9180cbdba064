#pragma once
// The keys the door runtime reads by name.
#include <cstdint>

namespace vel {

inline constexpr std::uint8_t key_backspace = 0x08;
inline constexpr std::uint8_t key_tab = 0x09;
inline constexpr std::uint8_t key_cr = 0x0D;
inline constexpr std::uint8_t key_escape = 0x1B;
inline constexpr std::uint8_t key_after_chat = 0x03;

}  // namespace vel
