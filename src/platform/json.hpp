#pragma once
// JSON strings out of bytes: the recordings, the web page's node list and velcfg's listing all
// write theirs here.
//
// The quote and the backslash are escaped, and so is every control (below 20h, and DEL); valid
// UTF-8 passes as it is; every other byte is written as the escaped-byte form \udcNN (a lone
// low surrogate), so the text is always valid JSON and a reader that knows the form gets the
// byte back.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vel {

struct JsonStyle {
  bool upper_hex = false;     // \u001B, not \u001b
  bool short_escapes = true;  // \n \r \t, not \u000a \u000d \u0009
};

void append_json_string(std::string& out, std::span<const std::uint8_t> bytes,
                        JsonStyle style = {});
void append_json_string(std::string& out, std::string_view bytes, JsonStyle style = {});
// The bytes as a JSON string, quotes included.
std::string json_string(std::string_view bytes, JsonStyle style = {});

}  // namespace vel
