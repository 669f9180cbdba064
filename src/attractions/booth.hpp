#pragma once
// The booth's whole world. A booth of a tent includes this header and nothing else of the
// program: it speaks to the caller (and the sysop's screen, which mirrors everything) through the
// colour-coded output and the prompts here, changes the player and visitor records, draws its
// rolls and may end the visit. Everything it shows goes to the caller and the local screen alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/player_record.hpp"
#include "platform/clock.hpp"
#include "shell/records.hpp"

namespace vel {

class Module;

// The configured difficulty, as VELCFG.DAT numbers it.
enum class Difficulty : std::uint8_t { easy = 1, normal = 2, hard = 3 };

// One beat of a scripted stretch of a booth: a line, a text the next beat goes on from, the number
// handed to the player of the script, an empty line, or the <MORE> pause.
struct Beat {
  enum Kind : std::uint8_t { line, text, number, blank, pause };
  Kind kind;
  const char* words = "";
};

class BoothRoom {
 public:
  explicit BoothRoom(Module& m) : m_(m) {}

  // --- colour-coded output ---
  void show(std::string_view text);
  void show_line(std::string_view text);
  void show_number(std::int32_t n);
  void show_number_line(std::int32_t n);
  void new_lines(int count);
  void clear_screen();
  // Column and row count from 1; the caller's cursor and the local one move together.
  void goto_xy(int column, int row);
  void separator_line(char colour);
  // The start of every booth screen: cleared, three empty lines, the title, the rule, two lines.
  void heading(std::string_view title);

  // --- prompts and waits (the watchdogs run inside every key wait) ---
  char choose_key(std::string_view allowed);
  void pause_more();
  void command_prompt();
  std::string read_line();
  // A number typed by the caller: leading blanks, an optional sign, digits to the end; nullopt
  // for anything else. It never overflows: a huge value comes back beyond every field's range.
  static std::optional<std::int64_t> number(std::string_view text);
  // The millisecond wait: output goes out first; no keys are read.
  void wait(Millis duration);
  // Three dots, each after 150 ms: the caller is kept waiting for an outcome.
  void paced_dots();
  // The beats in order; a number beat shows `number`.
  void play(std::span<const Beat> beats, std::int32_t number = 0);

  // --- the records ---
  PlayerRecord& player();
  VisitorRecord& visitor();
  void save_visitor();
  // One more piece of trouble today; the count stops at its largest value.
  void raise_trouble();
  // None for a setting outside 1..3, which every booth treats in its own way.
  std::optional<Difficulty> difficulty() const;

  // --- working values shared by the booths ---
  void reset_scratch();
  // The last amount accepted at the mime's donation prompt in this run.
  std::int16_t donation_amount() const;
  void set_donation_amount(std::int16_t amount);

  // One draw from the module's generator: a uniform integer from 0 to n - 1 (n >= 1).
  std::uint32_t random_below(std::uint32_t n);
  // One entry of a table, by a draw over the table's whole size.
  template <typename T, std::size_t N>
  const T& draw_from(const T (&table)[N]) {
    return table[random_below(N)];
  }

  // --- news, log and the end of the visit ---
  void append_news(const std::vector<std::string>& lines);
  // Ends the program; the exit procedures write the player and visitor records back.
  [[noreturn]] void end_visit();

 private:
  Module& m_;
};

}  // namespace vel
