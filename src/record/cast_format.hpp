#pragma once
// The recording's file format: asciicast version 2, the format asciinema plays. A header object on
// the first line, then one event a line: [seconds, code, data]. The data are the line's bytes as a
// JSON string; a byte that is not part of valid UTF-8 (a code page 437 character) is written as
// the lone surrogate U+DC00 + byte, as Python's surrogateescape does, so that `asciinema cat`
// gives back the very bytes and this reader does too.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/json.hpp"

namespace vel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> base64_decode(std::string_view text);

struct JsonMember;

// A parsed JSON value; strings hold bytes, as written by append_json_string.
struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's bytes, or a number as written
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The member of that name; a null value when there is none.
  const JsonValue& operator[](std::string_view name) const;
  bool is_null() const { return kind == Kind::null; }
  std::optional<std::int64_t> integer() const;
  // A number of seconds as whole milliseconds.
  std::optional<Millis> seconds() const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses one whole JSON text of at most `max_values` values; none when it is not one.
std::optional<JsonValue> parse_json(std::string_view text,
                                    std::size_t max_values = std::size_t{1} << 20);

// Event codes: what went to the caller, what came from the caller, a local key, the line lost, a
// signal taken (its data names it), and the exit code the run ended with.
inline constexpr char cast_output = 'o';
inline constexpr char cast_input = 'i';
inline constexpr char cast_local_key = 'k';
inline constexpr char cast_hang_up = 'h';
inline constexpr char cast_signal = 's';
inline constexpr const char* signal_hang_up_text = "SIGHUP";
inline constexpr const char* signal_terminate_text = "SIGTERM";
inline constexpr char cast_exit = 'x';
// How the line went, the data of a hang-up event: nothing goes through any more, only the
// carrier is gone (the modem's DCD), or it could not be opened at all.
inline constexpr const char* line_lost_text = "lost";
inline constexpr const char* line_carrier_text = "carrier";
inline constexpr const char* line_unopened_text = "unopened";

struct CastEvent {
  Millis at{0};  // since the start of the recording
  char code = cast_output;
  std::string data;
};

// The seconds of an event as the file writes them: three decimals.
std::string cast_seconds(Millis at);

struct Cast {
  JsonValue header;
  std::vector<CastEvent> events;
  int visits = 1;  // recordings in the file, the last of them read
};

// What a recording may hold, so that a file from elsewhere cannot take the reader's memory: the
// whole file, its header line (the starting files are a few KiB) and each event line (a screen
// written as JSON).
inline constexpr std::size_t max_cast_bytes = std::size_t{16} << 20;
inline constexpr std::size_t max_cast_header_bytes = std::size_t{64} << 10;
inline constexpr std::size_t max_cast_event_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_header_values = 256;

// Reads a recording (of a file of several, the last); on failure the reason, with the line it
// was found on.
struct CastRead {
  std::optional<Cast> cast;
  std::string error;
};
CastRead read_cast(const std::string& path);

}  // namespace vel
