#pragma once
// The command-line grammar of the tools: a table of options, each with its name, the name of
// its value (none for a switch), the check that takes the value and a line of help. A value is
// given as "--name VALUE" or "--name=VALUE"; a refusal is one line naming the word, and the
// usage line and the help come from the same table.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vel::options {

template <class Target>
struct Option {
  const char* name;
  // The value's name in the usage line ("PATH"); nullptr for a switch.
  const char* value_name;
  // Checks the value (empty for a switch) and keeps it; the reason when it is refused, which
  // the refusal puts after the option's name.
  std::optional<std::string> (*take)(Target& target, std::string_view value);
  // What it is for; a '\n' starts a line of its own under the first.
  const char* help = "";
};

// A word that means to be an option. "-" alone is a word, and a dash before a digit too (a
// number that may be negative).
inline bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && (word[1] < '0' || word[1] > '9');
}

inline bool is_help(std::string_view word) {
  return word == "--help" || word == "-h";
}

inline bool is_version(std::string_view word) {
  return word == "--version" || word == "-V";
}

// Quoted, so that an empty word or one with blanks is seen for what it is.
inline std::string in_quotes(std::string_view word) {
  std::string out = "\"";
  out += word;
  out += '"';
  return out;
}

struct Outcome {
  bool help = false;
  bool version = false;
  // The words that are not options, in their order.
  std::vector<std::string> parameters;
  // One line naming the word that was refused; empty when every word was taken.
  std::string error;
};

// Options and at most most_parameters other words, in any order; --help (-h) and --version (-V)
// anywhere answer before anything else is looked at. parameter_names ("DIR") is what a word too
// many is said to come after.
template <class Target>
Outcome parse(std::span<const Option<Target>> table, const std::vector<std::string>& words,
              Target& target, std::size_t most_parameters, std::string_view parameter_names) {
  Outcome outcome;
  for (const std::string& word : words) {
    outcome.help = outcome.help || is_help(word);
    outcome.version = outcome.version || is_version(word);
  }
  if (outcome.help || outcome.version) return outcome;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!looks_like_option(word)) {
      if (outcome.parameters.size() < most_parameters) {
        outcome.parameters.push_back(word);
        continue;
      }
      outcome.error = "unexpected word " + in_quotes(word);
      if (!parameter_names.empty()) outcome.error += " after " + std::string(parameter_names);
      return outcome;
    }
    std::string_view name = word;
    std::optional<std::string_view> given;
    if (auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      given = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    auto option = std::find_if(table.begin(), table.end(),
                               [&](const Option<Target>& o) { return name == o.name; });
    if (option == table.end()) {
      outcome.error = "unknown option " + std::string(name);
      return outcome;
    }
    std::string_view value;
    if (option->value_name) {
      if (given) {
        value = *given;
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        outcome.error = word + " needs a value (" + option->value_name + ")";
        return outcome;
      }
    } else if (given) {
      outcome.error = std::string(name) + " takes no value, not " + in_quotes(*given);
      return outcome;
    }
    if (auto refusal = option->take(target, value)) {
      outcome.error = std::string(name) + " " + *refusal + ", not " + in_quotes(value);
      return outcome;
    }
  }
  return outcome;
}

// "PROGRAM PARAMETERS [--name VALUE] [--switch]...", every option of the table.
template <class Target>
std::string usage_line(std::string_view head, std::span<const Option<Target>> table) {
  std::string usage(head);
  for (const auto& option : table) {
    usage += " [";
    usage += option.name;
    if (option.value_name) {
      usage += ' ';
      usage += option.value_name;
    }
    usage += ']';
  }
  return usage;
}

// The usage line after "usage: ", folded before a "[" to fit 80 columns, the rest under the
// first option.
inline std::string folded_usage(std::string_view usage, std::size_t head_size) {
  std::string out = "usage: ";
  const std::size_t indent = out.size() + head_size + 1;
  std::size_t column = out.size();
  for (std::size_t at = 0; at < usage.size();) {
    std::size_t end = usage.find(" [", at + 1);
    if (end == std::string_view::npos) end = usage.size();
    std::string_view piece = usage.substr(at, end - at);
    if (column + piece.size() > 80 && at > 0) {
      // Appended piece by piece: GCC 12 warns falsely on a literal + a temporary string.
      out += '\n';
      out.append(indent - 1, ' ');
      column = indent - 1;
    }
    out += piece;
    column += piece.size();
    at = end;
  }
  return out + "\n";
}

// A line for each option of the table, its help in a column of its own.
template <class Target>
std::string option_lines(std::span<const Option<Target>> table, std::size_t column = 22) {
  std::string out;
  for (const auto& option : table) {
    std::string left = std::string("  ") + option.name;
    if (option.value_name) left += std::string(" ") + option.value_name;
    std::string_view help = option.help;
    bool first = true;
    do {
      std::size_t end = help.find('\n');
      std::string_view piece = help.substr(0, end);
      if (first && left.size() + 1 > column) {
        out += left + "\n";
        left.clear();
      }
      left.resize(column, ' ');
      out += left;
      out += piece;
      out += '\n';
      left.clear();
      first = false;
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    } while (!help.empty());
  }
  return out;
}

}  // namespace vel::options
