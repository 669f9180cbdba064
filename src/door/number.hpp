#pragma once
// The one converter for numbers read from text: leading blanks, an optional sign, then digits to
// the end. Anything else is not a number. It never overflows: a value beyond the 64-bit range is
// held at its bound, which every caller's range test then rejects.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vel {

std::optional<std::int64_t> parse_number(std::string_view text);

// The number if it lies in [low, high], else nullopt.
std::optional<std::int64_t> parse_number_in(std::string_view text, std::int64_t low,
                                            std::int64_t high);

}  // namespace vel
