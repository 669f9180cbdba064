// The booth room over the module and the door runtime.
#include <limits>

#include "attractions/booth.hpp"
#include "door/door.hpp"
#include "door/number.hpp"
#include "shell/end_module.hpp"
#include "shell/helpers.hpp"
#include "shell/log_news.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"

namespace vel {

void BoothRoom::show(std::string_view text) {
  m_.door().show(text);
}
void BoothRoom::show_line(std::string_view text) {
  m_.door().show_line(text);
}
void BoothRoom::show_number(std::int32_t n) {
  m_.door().show_number(n);
}
void BoothRoom::show_number_line(std::int32_t n) {
  m_.door().show_number_line(n);
}
void BoothRoom::new_lines(int count) {
  // The vel:: prefix is needed: inside the class, the bare name finds the member, which hides the
  // free function taking the module.
  vel::new_lines(m_, count);
}
void BoothRoom::clear_screen() {
  m_.door().clear_screen();
}
void BoothRoom::goto_xy(int column, int row) {
  m_.door().goto_xy(column, row);
}
void BoothRoom::separator_line(char colour) {
  vel::separator_line(m_, colour);
}
// The number of lines sent here matters to axe_throwing, which draws its bar at the fixed row 21
// and counts on the heading and the text after it to bring the cursor there.
void BoothRoom::heading(std::string_view title) {
  clear_screen();
  new_lines(3);
  show_line(title);
  separator_line('$');
  new_lines(2);
}

char BoothRoom::choose_key(std::string_view allowed) {
  return vel::choose_key(m_, allowed);
}
void BoothRoom::pause_more() {
  vel::pause_more(m_);
}
void BoothRoom::command_prompt() {
  vel::command_prompt(m_);
}
std::string BoothRoom::read_line() {
  return m_.door().read_line();
}
std::optional<std::int64_t> BoothRoom::number(std::string_view text) {
  return parse_number(text);
}
void BoothRoom::wait(Millis duration) {
  m_.door().delay(duration);
}
void BoothRoom::paced_dots() {
  // Each wait comes before its dot, 450 ms in all, and the line stays open so that the booth can
  // print the outcome right behind the dots.
  for (int dot = 0; dot < 3; ++dot) {
    wait(Millis{150});
    show(".");
  }
}
// Every number beat of one script shows the same value, and words is read only for line and text
// beats.
void BoothRoom::play(std::span<const Beat> beats, std::int32_t number) {
  for (const Beat& beat : beats) {
    switch (beat.kind) {
      case Beat::line:
        show_line(beat.words);
        break;
      case Beat::text:
        show(beat.words);
        break;
      case Beat::number:
        show_number(number);
        break;
      case Beat::blank:
        new_lines(1);
        break;
      case Beat::pause:
        pause_more();
        break;
    }
  }
}

PlayerRecord& BoothRoom::player() {
  return m_.door().player();
}
VisitorRecord& BoothRoom::visitor() {
  return m_.visitor();
}
void BoothRoom::save_visitor() {
  vel::save_visitor(m_);
}
void BoothRoom::raise_trouble() {
  std::int8_t count = m_.visitor().trouble_count();
  // The count is a signed byte: 126 goes up to 127 and 127 stays, where one more would not fit.
  // Only the record in memory changes, so sat_on calls save_visitor afterwards.
  if (count < std::numeric_limits<std::int8_t>::max()) {
    m_.visitor().set_trouble_count(static_cast<std::int8_t>(count + 1));
  }
}
std::optional<Difficulty> BoothRoom::difficulty() const {
  std::uint8_t setting = m_.config().difficulty();
  // The range is tested before the cast because the cast itself would accept any byte: 2 becomes
  // normal, while 0 or 4 gives nullopt.
  if (setting < 1 || setting > 3) return std::nullopt;
  return static_cast<Difficulty>(setting);
}

void BoothRoom::reset_scratch() {
  m_.reset_scratch();
}
std::int16_t BoothRoom::donation_amount() const {
  return m_.donation_amount();
}
void BoothRoom::set_donation_amount(std::int16_t amount) {
  m_.accept_donation(amount);
}

std::uint32_t BoothRoom::random_below(std::uint32_t n) {
  return m_.random_below(n);
}

void BoothRoom::append_news(const std::vector<std::string>& lines) {
  vel::append_news(m_, lines);
}
void BoothRoom::end_visit() {
  // The declaration is [[noreturn]], so end_module must not come back. sat_on relies on this, with
  // no return after its calls.
  end_module();
}

}  // namespace vel
