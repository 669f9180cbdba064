/*
 * Reads signed decimal text digit by digit into 64 bits, and can then test it against a range.
 */
#include "door/number.hpp"

#include <limits>

namespace vel {

std::optional<std::int64_t> parse_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Below this bound, ten times the value plus 9 still fits. From there on digits are checked but
  // dropped, so an overlong number stays huge instead of wrapping.
  constexpr std::int64_t bound = std::numeric_limits<std::int64_t>::max() / 10 - 9;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (value < bound) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> parse_number_in(std::string_view text, std::int64_t low,
                                            std::int64_t high) {
  auto value = parse_number(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

}  // namespace vel
