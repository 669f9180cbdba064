#pragma once
// The prompts a scripted caller answers, found in the plain text shown since its last key, and
// what a player types at each one but the command prompt (whose key depends on the visit).
#include <string>

namespace vel::test {

enum class Prompt { none, command, more, yes_no, amount, jar };

// The prompt shown last in `text`.
inline Prompt last_prompt(const std::string& text) {
  struct Pattern {
    const char* text;
    Prompt prompt;
  };
  static const Pattern patterns[] = {
      {"Your command", Prompt::command}, {"MORE", Prompt::more},
      {"<More>", Prompt::more},          {"[Y", Prompt::yes_no},
      {"How much", Prompt::amount},      {"which Jar", Prompt::jar},
  };
  std::size_t best_at = std::string::npos;
  Prompt best = Prompt::none;
  for (const auto& p : patterns) {
    auto at = text.rfind(p.text);
    if (at != std::string::npos && (best_at == std::string::npos || at > best_at)) {
      best_at = at;
      best = p.prompt;
    }
  }
  return best;
}

// Any key for <MORE>, yes to questions, a small amount, the first jar; none for the others.
inline std::string usual_answer(Prompt prompt) {
  switch (prompt) {
    case Prompt::more:
      return " ";
    case Prompt::yes_no:
      return "Y";
    case Prompt::amount:
      return "5\r";
    case Prompt::jar:
      return "1";
    default:
      return "";
  }
}

}  // namespace vel::test
