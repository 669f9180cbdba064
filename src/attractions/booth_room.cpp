// The booth room over the module and the door runtime.
#include "attractions/booth.hpp"
#include "door/number.hpp"
#include "shell/helpers.hpp"
#include "shell/log_news.hpp"
#include "shell/module.hpp"
#include "shell/program.hpp"
#include "shell/visitor_file.hpp"

namespace vel {

void BoothRoom::show(std::string_view text) {
  m_.door.show(text);
}
void BoothRoom::show_line(std::string_view text) {
  m_.door.show_line(text);
}
void BoothRoom::show_number(std::int32_t n) {
  m_.door.show_number(n);
}
void BoothRoom::show_number_line(std::int32_t n) {
  m_.door.show_number_line(n);
}
void BoothRoom::new_lines(int count) {
  vel::new_lines(m_, count);
}
void BoothRoom::clear_screen() {
  m_.door.clear_screen();
}
void BoothRoom::goto_xy(int column, int row) {
  m_.door.goto_xy(column, row);
}
void BoothRoom::separator_line(char colour) {
  vel::separator_line(m_, colour);
}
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
  return m_.door.read_line();
}
std::optional<std::int64_t> BoothRoom::number(std::string_view text) {
  return parse_number(text);
}
void BoothRoom::wait(Millis duration) {
  m_.door.delay(duration);
}

PlayerRecord& BoothRoom::player() {
  return m_.door.player();
}
VisitorRecord& BoothRoom::visitor() {
  return m_.visitor;
}
void BoothRoom::save_visitor() {
  vel::save_visitor(m_);
}
const ConfigRecord& BoothRoom::config() const {
  return m_.config;
}

void BoothRoom::reset_scratch() {
  vel::reset_scratch(m_);
}
std::int16_t BoothRoom::donation_amount() const {
  return m_.donation_amount;
}
void BoothRoom::set_donation_amount(std::int16_t amount) {
  m_.donation_amount = amount;
}

std::uint32_t BoothRoom::random_below(std::uint32_t n) {
  return m_.random_below(n);
}

void BoothRoom::append_news(const std::vector<std::string>& lines) {
  vel::append_news(m_, lines);
}
void BoothRoom::log_activity(std::string_view entry) {
  vel::log_activity(m_, entry);
}
void BoothRoom::end_visit() {
  end_module();
}

}  // namespace vel
