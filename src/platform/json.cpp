#include "platform/json.hpp"

#include <cstdio>

#include "platform/cp437.hpp"

namespace vel {

namespace {

void append_escape(std::string& out, unsigned code, JsonStyle style) {
  char text[8];
  std::snprintf(text, sizeof text, style.upper_hex ? "\\u%04X" : "\\u%04x", code);
  out += text;
}

}  // namespace

void append_json_string(std::string& out, std::span<const std::uint8_t> bytes, JsonStyle style) {
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t c = bytes[i];
    if (c >= 0x80) {
      std::size_t next = i;
      if (!next_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     next)) {
        append_escape(out, 0xDC00u + c, style);
        ++i;
      } else {
        out.append(reinterpret_cast<const char*>(bytes.data() + i), next - i);
        i = next;
      }
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (style.short_escapes && (c == '\n' || c == '\r' || c == '\t')) {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, c, style);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_json_string(std::string& out, std::string_view bytes, JsonStyle style) {
  append_json_string(
      out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), style);
}

std::string json_string(std::string_view bytes, JsonStyle style) {
  std::string out;
  append_json_string(out, bytes, style);
  return out;
}

}  // namespace vel
