#pragma once
// The prompt and screen helpers every screen and booth uses.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace vel {

class Module;

void new_lines(Module& m, int count);
char choose_key(Module& m, std::string_view allowed);
void pause_more(Module& m);
void command_prompt(Module& m);
void separator_line(Module& m, char colour);
std::string date_text(const Clock& clock);
std::string time_text(const Clock& clock);
// The same from one reading of the clock, so that a date and a time taken together belong
// together even at midnight.
std::string date_text(const LocalDateTime& now);
std::string time_text(const LocalDateTime& now);

}  // namespace vel
