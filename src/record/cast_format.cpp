/*
 * Reads asciicast version 2 recordings and supplies the base64 and time text that go with them.
 * read_cast takes the whole file into memory under a size bound, then goes line by line: a header
 * or event must pass a length limit and then parse_json, which bounds nesting and the number of
 * values. The first line must be a header, and a later header starts the recording over, so only
 * the events after the last one are returned. One bad line refuses the whole file, with its number
 * in the error. JSON numbers stay text until integer() or seconds() converts them.
 */
#include "record/cast_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.hpp"

namespace vel {

namespace {

constexpr const char* base64_digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A recursive descent parser with one position that moves forward through text_. A failure at any
// level makes whole() give nothing, so pos_ is not put back after one. It holds only a view, so
// the text must outlive it, while the values it makes own their strings.
class JsonParser {
 public:
  JsonParser(std::string_view text, std::size_t max_values)
      : text_(text), values_left_(max_values) {}

  std::optional<JsonValue> whole() {
    auto value = parse_value(0);
    skip_blanks();
    // Anything but blanks after the value refuses the text, so "1 2" and "truex" both give
    // nothing.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // Deep enough for any recording; a hostile file cannot exhaust the stack.
  static constexpr int max_depth = 32;

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_word(std::string_view word) {
    // Moves on only when the whole word matches, so another word can then be tried at the same
    // place.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> parse_value(int depth) {
    // Each value takes one from the budget, containers included but member names not:
    // [1.5,"o","x"] takes 4. The outermost value is at depth 0.
    if (depth > max_depth || values_left_ == 0) return std::nullopt;
    --values_left_;
    skip_blanks();
    if (pos_ >= text_.size()) return std::nullopt;
    JsonValue v;
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = JsonValue::Kind::object;
      if (take('}')) return v;
      do {
        // parse_string does not skip blanks itself. It must find a name after each comma, so
        // {"a":1,} fails here.
        skip_blanks();
        auto name = parse_string();
        if (!name || !take(':')) return std::nullopt;
        auto member = parse_value(depth + 1);
        if (!member) return std::nullopt;
        v.members.push_back({std::move(*name), std::move(*member)});
      } while (take(','));
      if (!take('}')) return std::nullopt;
    } else if (c == '[') {
      ++pos_;
      v.kind = JsonValue::Kind::array;
      if (take(']')) return v;
      do {
        auto item = parse_value(depth + 1);
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return std::nullopt;
    } else if (c == '"') {
      auto s = parse_string();
      if (!s) return std::nullopt;
      v.kind = JsonValue::Kind::string;
      v.text = std::move(*s);
    } else if (take_word("true") || take_word("false")) {
      v.kind = JsonValue::Kind::boolean;
      // c was read before the word was taken, so it still tells true from false.
      v.boolean = c == 't';
    } else if (take_word("null")) {
      v.kind = JsonValue::Kind::null;
    } else {
      // Only the characters are gathered here: 1-2 passes as a number and is refused later, when
      // integer() or seconds() finds text left over.
      std::size_t start = pos_;
      while (pos_ < text_.size() &&
             std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos)
        ++pos_;
      // No number character at all means no value, as at the closing bracket of [1,].
      if (pos_ == start) return std::nullopt;
      v.kind = JsonValue::Kind::number;
      v.text = std::string(text_.substr(start, pos_ - start));
    }
    return v;
  }

  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned code = 0;
    for (int k = 0; k < 4; ++k) {
      char h = text_[pos_++];
      // Each digit moves the ones before it up by 4 bits: 00e9 ends as 0xE9.
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }

  std::optional<std::string> parse_string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto code = hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xDC80 && *code <= 0xDCFF) {
            out += static_cast<char>(*code - 0xDC00);  // an escaped byte
          } else if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take_word("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            // Each half carries 10 bits: d83d and de00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
          } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
            // The low surrogates left over, DC00 to DC7F and DD00 to DFFF, stand for nothing
            // without a high one before them.
            return std::nullopt;
          } else {
            append_utf8(out, *code);
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t values_left_;
};

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four digits of 6 bits. The single byte 0x4D makes
    // 0x4D0000, so digits 19 and 16 and two pads: TQ==.
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += base64_digits[(group >> 18) & 63];
    out += base64_digits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? base64_digits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? base64_digits[group & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // The shift comes before the padding test, so a pad fills its 6 bits with zeros and the
      // bytes keep their places: TQ== gives 0x4D0000, and with padding at 2 only 0x4D goes out.
      group <<= 6;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        continue;
      }
      // No digit may follow a pad, so TQ=x is refused.
      if (padding > 0) return std::nullopt;
      // The length of 64 keeps the string's closing NUL out of the search, so a NUL in the text is
      // not taken for a digit.
      const char* at = std::char_traits<char>::find(base64_digits, 64, c);
      if (!at) return std::nullopt;
      group |= static_cast<std::uint32_t>(at - base64_digits);
    }
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// Gives the first member of that name when there are several. A name not found gives one shared
// default value, so a lookup can be followed by another call without a test. A found reference
// lasts only as long as this value does.
const JsonValue& JsonValue::operator[](std::string_view name) const {
  static const JsonValue none;
  for (const auto& member : members) {
    if (member.name == name) return member.value;
  }
  return none;
}

std::optional<std::int64_t> JsonValue::integer() const {
  if (kind != Kind::number || text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be used up: 2.0 stops at the point and is refused, as is a number out of
  // range.
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return v;
}

std::optional<Millis> JsonValue::seconds() const {
  if (kind != Kind::number || text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // A negative time is refused, and the upper bound keeps v * 1000 well inside what llround can
  // return. 1.5 becomes 1500 ms.
  if (*end != '\0' || !(v >= 0) || v > 1e9) return std::nullopt;
  return Millis{std::llround(v * 1000)};
}

std::optional<JsonValue> parse_json(std::string_view text, std::size_t max_values) {
  return JsonParser(text, max_values).whole();
}

std::string cast_seconds(Millis at) {
  char text[32];
  // The padding to three digits keeps the fraction right: 5 ms is 0.005 and 1234 ms is 1.234.
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(at.count() / 1000),
                static_cast<long long>(at.count() % 1000));
  return text;
}

namespace {

// Reads the whole file, if it is a regular file of at most max_cast_bytes, without waiting on a
// FIFO or a device put at its name.
std::optional<std::string> read_bounded(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot be read";
    return std::nullopt;
  }
  struct stat st {};
  std::string bytes;
  // Asked of the descriptor, not the path, so the file judged is the one that will be read.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = "cannot be read";
  } else if (!S_ISREG(st.st_mode)) {
    error = "is not a regular file";
    ok = false;
  } else if (st.st_size > static_cast<off_t>(max_cast_bytes)) {
    error = "is larger than a recording can be (" + std::to_string(max_cast_bytes) + " bytes)";
    ok = false;
  }
  // The size may change under the read: no more than the bound is taken whatever it says.
  while (ok) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot be read";
      ok = false;
    } else if (n == 0) {
      // The end of the file is the one way out of the loop with ok still true.
      break;
    } else if (bytes.size() + static_cast<std::size_t>(n) > max_cast_bytes) {
      error = "is larger than a recording can be (" + std::to_string(max_cast_bytes) + " bytes)";
      ok = false;
    } else {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

std::optional<JsonValue> parse_header(std::string_view line) {
  if (line.size() > max_cast_header_bytes) return std::nullopt;
  auto header = parse_json(line, max_header_values);
  // The version must be the number 2: a string "2" has no integer() and is refused.
  if (!header || header->kind != JsonValue::Kind::object || (*header)["version"].integer() != 2)
    return std::nullopt;
  return header;
}

}  // namespace

CastRead read_cast(const std::string& path) {
  std::string error;
  auto bytes = read_bounded(path, error);
  if (!bytes) return {std::nullopt, error};
  std::string_view text = *bytes;
  if (text.empty()) return {std::nullopt, "is empty"};
  Cast cast;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The last line may lack its newline; pos then lands past the end and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (number == 1) {
      auto header = parse_header(line);
      if (!header) {
        return {std::nullopt, line.size() > max_cast_header_bytes
                                  ? "line 1: a header longer than " +
                                        std::to_string(max_cast_header_bytes) + " bytes"
                                  : "line 1: not an asciicast version 2 header"};
      }
      cast.header = std::move(*header);
      continue;
    }
    // Blank lines are skipped but already counted, so later errors still name the right line. A
    // blank first line does not get this far: it fails as a header.
    if (line.empty()) continue;
    std::string where = "line " + std::to_string(number) + ": ";
    // Visits added one after another: the last one is the recording.
    if (line.front() == '{') {
      auto header = parse_header(line);
      if (!header) return {std::nullopt, where + "not an asciicast version 2 header"};
      cast.header = std::move(*header);
      cast.events.clear();
      ++cast.visits;
      continue;
    }
    if (line.size() > max_cast_event_bytes) {
      return {std::nullopt,
              where + "an event longer than " + std::to_string(max_cast_event_bytes) + " bytes"};
    }
    // An event takes 4 values, the array and its three items. An array with a few more fits the
    // budget and falls to the size test instead.
    auto event = parse_json(line, 8);
    std::optional<Millis> at;
    if (event && event->kind == JsonValue::Kind::array && event->items.size() == 3)
      at = event->items[0].seconds();
    // at is set only for an array of three, so testing it first makes items[1] and items[2] valid
    // to read. A time that seconds() refuses ends here too.
    if (!at || event->items[1].kind != JsonValue::Kind::string ||
        event->items[1].text.size() != 1 || event->items[2].kind != JsonValue::Kind::string) {
      return {std::nullopt, where + "not an event"};
    }
    cast.events.push_back({*at, event->items[1].text[0], std::move(event->items[2].text)});
  }
  return {std::move(cast), ""};
}

}  // namespace vel
