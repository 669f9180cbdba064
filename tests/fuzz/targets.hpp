#pragma once
// The bodies of the fuzz entries, one function a target. The libFuzzer entries call them, and the
// regression test feeds them every kept input, so a crash found once stays found. A broken
// property throws FuzzFailure: uncaught, it aborts the fuzzer; in the test it fails the case.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "attractions/booth.hpp"
#include "attractions/booths.hpp"
#include "door/door.hpp"
#include "door/drop_file.hpp"
#include "door/number.hpp"
#include "door/player_record.hpp"
#include "platform/files.hpp"
#include "platform/key_decoder.hpp"
#include "platform/key_sequences.hpp"
#include "platform/random.hpp"
#include "platform/screen.hpp"
#include "platform/terminal.hpp"
#include "record/cast_format.hpp"
#include "record/replay.hpp"
#include "serial/caller_keys.hpp"
#include "serial/line_filter.hpp"
#include "shell/module.hpp"
#include "shell/records.hpp"
#include "shell/visitor_file.hpp"
#include "support/bare_door.hpp"
#include "support/door_access.hpp"
#include "support/door_harness.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

// The entry libFuzzer calls, which each *_fuzz.cpp defines, declared as libFuzzer's own header
// would.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vel::fuzz {

using Bytes = std::span<const std::uint8_t>;

struct FuzzFailure : std::logic_error {
  using std::logic_error::logic_error;
};

inline void require(bool ok, const char* what) {
  if (!ok) throw FuzzFailure(what);
}

inline std::string as_text(Bytes data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Up to 20 lines of at most 255 characters, as the drop file reader gets them.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size() && lines.size() < 20) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, std::min<std::size_t>(end - start, 255)));
    start = end + 1;
  }
  return lines;
}

// --- the drop file -------------------------------------------------------------------------------

inline void drop_file(Bytes data) {
  DropFileValues values;
  parse_drop_file(lines_of(as_text(data)), values);
  std::string back = format_drop_file(values);
  // What is written back must read back to the same values and the same bytes.
  std::vector<std::string> again;
  for (std::size_t s = 0, e; (e = back.find("\r\n", s)) != std::string::npos; s = e + 2) {
    again.push_back(back.substr(s, e - s));
  }
  require(again.size() == 14, "14 lines written back");
  DropFileValues reread;
  require(parse_drop_file(again, reread) == DropFileProblem::none, "written back reads back");
  require(format_drop_file(reread) == back, "written back is stable");
}

// --- the colour-code scanner ---------------------------------------------------------------------

inline void colour_codes(Bytes data) {
  FakeClock clock;
  test::BareDoor bare(clock);
  DoorAccess::watchdogs(bare.door).timers().time_limit_timer.set(clock, Seconds{3600});
  bare.door.show(as_text(data));
  require(DoorAccess::writer(bare.door).state().current_foreground >= 0 &&
              DoorAccess::writer(bare.door).state().current_foreground < 16,
          "a colour code gives one of the 16 colours");
  bare.console.screen().dump();
}

// --- the local ANSI interpreter ------------------------------------------------------------------

inline void ansi(Bytes data) {
  VirtualScreen screen;
  // The first byte picks a window, so scrolling and clipping inside small windows are reached.
  if (!data.empty()) {
    int w = data[0];
    screen.set_window(1 + (w & 0x0F), 1 + (w >> 4), 80 - (w & 0x07), 25 - (w >> 5));
  }
  AnsiInterpreter interpreter(screen);
  TerminalRenderer renderer;
  for (std::size_t i = 0; i < data.size(); ++i) {
    interpreter.feed(data[i]);
    require(screen.where_x() >= 1 && screen.where_x() <= VirtualScreen::columns &&
                screen.where_y() >= 1 && screen.where_y() <= VirtualScreen::rows,
            "the cursor stays on the screen");
    if (i % 64 == 63) renderer.frame(screen);
  }
  interpreter.take_beeps();
  screen.dump();
  renderer.frame(screen);
}

// --- the terminal key decoder --------------------------------------------------------------------

inline void keys(Bytes data) {
  KeyDecoder decoder;
  Millis at{0};
  std::size_t out = 0;
  for (std::uint8_t b : data) {
    decoder.feed(b, at);
    // Time moves on unevenly, so lone escapes and timed-out sequences are reached as well.
    at += Millis{b & 0x3F};
    if ((b & 0x0F) == 0x0F) decoder.idle(at);
    while (decoder.has_key()) {
      decoder.next();
      ++out;
    }
  }
  decoder.idle(at + Millis{10000});
  while (decoder.has_key()) {
    decoder.next();
    ++out;
  }
  // A key is at most two BIOS bytes, and every byte is at least part of one key or of none.
  require(out <= 2 * data.size(), "no more keys than bytes allow");
}

// --- the key-sequence recogniser under every reader ---------------------------------------------

inline void key_sequences(Bytes data) {
  // The first byte picks the wait, so both the caller's and the local one are reached.
  const Millis wait{data.empty() || (data[0] & 1) ? 250 : 50};
  KeySequences sequences(wait);
  Millis at{0};
  std::size_t events = 0;
  auto check = [&](const KeySequences::Event& e) {
    ++events;
    if (e.kind == KeySequences::Kind::sequence) {
      require(e.text.empty() || (e.text.size() >= 2 && e.text.front() == '\x1b'),
              "a sequence kept begins with ESC and has a last byte");
      require(e.text.size() <= KeySequences::longest, "a kept sequence is bounded");
      require(e.text.empty() || static_cast<std::uint8_t>(e.text.back()) == e.byte,
              "a sequence ends with the byte that finished it");
    }
    if (e.kind == KeySequences::Kind::byte || e.kind == KeySequences::Kind::alt) {
      require(e.byte != 0x1B, "ESC is never a plain byte");
    }
  };
  for (std::uint8_t b : data) {
    for (const KeySequences::Event& e : sequences.feed(b, at)) check(e);
    if (auto due = sequences.deadline())
      require(*due == at + wait, "the wait runs from the last byte");
    at += Millis{b & 0x7F};
    if ((b & 0x0F) == 0x0F) {
      if (auto e = sequences.idle(at)) check(*e);
    }
  }
  if (auto e = sequences.idle(at + wait)) check(*e);
  require(!sequences.deadline(), "nothing is pending once the wait has passed");
  require(events <= data.size(), "no more events than bytes");
}

// --- the caller's line: telnet, UTF-8 and the caller's keys, in the order the bytes pass ---------

inline void caller_line(Bytes data) {
  TelnetFilter telnet;
  Utf8Filter utf8;
  CallerKeys keys;
  std::string opening;
  telnet.opening(opening);
  Millis at{0};
  std::size_t answer_bytes = 0;
  std::size_t key_count = 0;
  for (std::uint8_t b : data) {
    std::string after_telnet, after_utf8, answer;
    telnet.decode(b, after_telnet, answer);
    answer_bytes += answer.size();
    for (char c : after_telnet) utf8.decode(static_cast<std::uint8_t>(c), after_utf8, answer);
    for (char c : after_utf8) keys.feed(static_cast<std::uint8_t>(c), at);
    at += Millis{b & 0x3F};
    if ((b & 0x0F) == 0x0F) keys.idle(at);
    while (auto key = keys.take()) {
      require(*key != 0x7F, "DEL is always Backspace");
      ++key_count;
    }
  }
  keys.idle(at + Millis{10000});
  while (keys.take()) ++key_count;
  // A lone ESC and the byte after it are the most a byte can give; each command is answered once.
  require(key_count <= 2 * data.size(), "no more keys than bytes allow");
  require(answer_bytes <= 9 * data.size() + 9, "answers stay bounded");
}

// --- line input from the caller ------------------------------------------------------------------

inline bool line_character(char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E);
}

inline void read_line(Bytes data) {
  test::DoorHarness h;
  h.write_drop({});
  h.write_players({test::sample_player("Zed")});
  h.door.set_program("VLM", "2.0");
  std::vector<std::string> lines;
  h.line.incoming(as_text(data) + "\r");
  h.run([&] {
    h.door.start_session(h.args());
    h.door.load_player();
    for (;;) lines.push_back(h.door.read_line());
  });
  // The last line ends at the CR added above; every line before it at one of the caller's.
  require(!lines.empty(), "the scripted line is read");
  for (const auto& line : lines) {
    require(line.size() <= 255, "a line keeps at most 255 characters");
    require(std::all_of(line.begin(), line.end(), line_character),
            "only printable characters and tabs are kept");
  }
}

// --- the donation number rule --------------------------------------------------------------------

inline void number(Bytes data) {
  std::string text = as_text(data);
  auto value = BoothRoom::number(text);
  require(value == parse_number(text), "the room uses the one converter");

  // The rule: leading blanks, an optional sign, at least one digit, digits to the end.
  std::size_t i = text.find_first_not_of(' ');
  bool negative = false;
  if (i != std::string::npos && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool well_formed = i != std::string::npos && i < text.size() &&
                     text.find_first_not_of("0123456789", i) == std::string::npos;
  require(value.has_value() == well_formed, "a number exactly when the rule says so");
  if (!value) return;
  // Exact below the bound; at or beyond it, held there, which every range test rejects.
  constexpr std::int64_t bound = std::numeric_limits<std::int64_t>::max() / 10 - 9;
  std::int64_t exact = 0;  // stops growing at the bound, so it cannot overflow
  for (; i < text.size() && exact < bound; ++i) exact = exact * 10 + (text[i] - '0');
  std::int64_t magnitude = negative ? -*value : *value;
  if (exact < bound) {
    require(magnitude == exact, "the value is exact");
  } else {
    require(magnitude >= bound, "a huge value is held at its bound");
  }
  require(parse_number_in(text, 1, 32000).has_value() ==
              (magnitude >= 1 && magnitude <= 32000 && !negative),
          "the range test");
}

// --- the three record readers --------------------------------------------------------------------

template <std::size_t N>
void fill(std::array<std::uint8_t, N>& bytes, Bytes data) {
  std::copy_n(data.begin(), std::min(data.size(), N), bytes.begin());
}

inline void player_record(Bytes data) {
  PlayerRecord player;
  fill(player.bytes, data);
  std::string name = player.name();
  require(name.size() <= PlayerRecord::name_span, "the name stays in its field");
  require(player.weapon_name().size() <= PlayerRecord::weapon_name_span,
          "the weapon name stays in its field");
  // A gain taken from the input's tail: the sum stops at the field's bounds, never wraps.
  std::int64_t delta = 0;
  for (std::size_t i = PlayerRecord::size; i < data.size() && i < PlayerRecord::size + 8; ++i) {
    delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(delta) << 8 | data[i]);
  }
  delta /= 2;  // so that old + delta cannot overflow the 64-bit sum either
  std::int64_t gold = player.get(player_field::gold);
  player.add(player_field::gold, delta);
  require(player.get(player_field::gold) ==
              std::clamp<std::int64_t>(gold + delta, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max()),
          "gold saturates");
  std::int64_t gems = player.get(player_field::gems);
  player.add(player_field::gems, delta);
  require(player.get(player_field::gems) ==
              std::clamp<std::int64_t>(gems + delta, std::numeric_limits<std::int16_t>::min(),
                                       std::numeric_limits<std::int16_t>::max()),
          "gems saturate");
  player.set_name(name);
  require(player.name() == name, "the name reads back");
}

inline void config_record(Bytes data) {
  ConfigRecord config;
  fill(config.bytes, data);
  std::string dir = config.host_dir();
  require(dir.size() <= ConfigRecord::host_dir_capacity, "the directory stays in its field");
  ConfigRecord again;
  again.set_host_dir(dir);
  again.set_gate_cost(config.gate_cost());
  require(again.host_dir() == dir && again.gate_cost() == config.gate_cost(), "fields read back");
}

// VELMAR.DAT as found on disk: any bytes, whole records or a torn last one. The scan for the
// player either finds the record or appends one, and never changes another record.
inline void visitor_record(Bytes data) {
  VisitorRecord record;
  fill(record.bytes, data);
  require(record.name().size() <= VisitorRecord::text_capacity, "the name stays in its field");
  require(record.last_date().size() <= VisitorRecord::text_capacity, "the date stays in its field");

  FakeClock clock;
  clock.local = LocalDateTime{1997, 3, 5, 9, 5};
  test::TempDir dir;
  test::BareDoor bare(clock);
  LcgRandom random(1);
  Module m(bare.door, random);
  std::string file(data.begin(), data.end());
  test::write_file(dir.path() / visitor_file_name, file);
  find_visitor(m);
  std::string after = test::read_file(dir.path() / visitor_file_name);
  std::size_t whole = file.size() / VisitorRecord::size * VisitorRecord::size;
  require(m.visitor().name() == "Zed", "the player's own record");
  require(after.compare(0, whole, file, 0, whole) == 0, "no other record changed");
  std::size_t at = std::size_t{m.visitor_position()} * VisitorRecord::size;
  if (at == whole) {
    require(after.size() >= whole + VisitorRecord::size, "a new player's record is appended");
  } else {
    require(at < whole && after.size() == file.size(), "a found record stays in place");
  }
  require(after.compare(at, VisitorRecord::size,
                        std::string(m.visitor().bytes.begin(), m.visitor().bytes.end())) == 0,
          "the record in memory is the one on disk");
}

// A recording's JSON: any text is read or refused without harm, a string read back is the same
// when written again, and any bytes written as a JSON string read back as those bytes.
inline void cast_json(Bytes data) {
  auto value = parse_json(as_text(data));
  if (value && value->kind == JsonValue::Kind::string) {
    std::string again;
    append_json_string(again, value->text);
    auto back = parse_json(again);
    require(back && back->text == value->text, "a string read is written back the same");
  }
  std::string json;
  append_json_string(json, data);
  auto bytes = parse_json(json);
  require(bytes && bytes->text == as_text(data), "bytes written as a string read back");
}

// A recording from elsewhere, played: it ends (a replay that waits for what the recording never
// gives is given up), with one of the three exit codes and a text with no control byte but the
// ends of its lines, whatever the file holds.
inline std::unique_ptr<PortDriver> replayed_line(std::unique_ptr<PortDriver> line,
                                                 const RecordedLine& recorded) {
  if (recorded.telnet)
    line = std::make_unique<FilteredDriver>(std::move(line), std::make_unique<TelnetFilter>());
  if (recorded.vt || recorded.utf8)
    line = std::make_unique<FilteredDriver>(std::move(line), std::make_unique<VtFilter>());
  if (recorded.utf8)
    line = std::make_unique<FilteredDriver>(std::move(line), std::make_unique<Utf8Filter>());
  return line;
}

inline void replay(Bytes data) {
  test::TempDir dir;
  std::string path = (dir.path() / "visit.cast").string();
  test::write_file(path, as_text(data));
  ReplayResult result = replay_visit(path, true, booths(), replayed_line);
  require(result.exit_code >= 0 && result.exit_code <= 2, "one of the replay's exit codes");
  require(!result.text.empty() && result.text.back() == '\n', "whole lines");
  for (char c : result.text) {
    auto b = static_cast<unsigned char>(c);
    require(b == '\n' || (b >= 0x20 && b < 0x7F), "every text shown escaped");
  }
}

struct Target {
  const char* name;
  void (*run)(Bytes);
};

inline constexpr Target targets[] = {
    {"drop_file", drop_file},
    {"colour_codes", colour_codes},
    {"ansi", ansi},
    {"keys", keys},
    {"key_sequences", key_sequences},
    {"caller_line", caller_line},
    {"read_line", read_line},
    {"number", number},
    {"player_record", player_record},
    {"config_record", config_record},
    {"visitor_record", visitor_record},
    {"cast_json", cast_json},
    {"replay", replay},
};

}  // namespace vel::fuzz
