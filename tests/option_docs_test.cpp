// The README and the manual pages tell of the same programs and options as the programs take:
// each program's options, read from its --help (which its option table makes), are in its page's
// SYNOPSIS or OPTIONS and in the README, and the page lists no option the program does not take.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

struct Documented {
  const char* program;
  const char* page;
};

std::vector<Documented> documented() {
  std::vector<Documented> all = {{"velmarro", "velmarro.6"},
                                 {"velcfg", "velcfg.1"},
                                 {"velmarro-console", "velmarro-console.1"}};
#ifdef VELMARRO_WEB_BINARY
  all.push_back({"velmarro-web", "velmarro-web.1"});
#endif
  return all;
}

fs::path binary_of(const Documented& d) {
#ifdef VELMARRO_WEB_BINARY
  if (std::string(d.program) == "velmarro-web") return VELMARRO_WEB_BINARY;
#endif
  return test::built_tool(d.program);
}

bool option_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool word_char(char c) {
  return option_char(c) || (c >= 'A' && c <= 'Z');
}

// Every "--name" of the text that is a word of its own.
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
    if (at > 0 && word_char(text[at - 1])) continue;
    std::size_t end = at + 2;
    while (end < text.size() && option_char(text[end])) ++end;
    if (end > at + 2 && text[at + 2] != '-') found.insert(text.substr(at, end - at));
    at = end - 1;
  }
  return found;
}

// The options of the help: those of its usage lines (up to the first blank line) and those
// that begin a line of their own.
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> found = options_in(help.substr(0, help.find("\n\n")));
  for (std::size_t at = help.find("\n  --"); at != std::string::npos;
       at = help.find("\n  --", at + 1)) {
    std::size_t end = at + 5;
    while (end < help.size() && option_char(help[end])) ++end;
    found.insert(help.substr(at + 3, end - at - 3));
  }
  return found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The page's source with its dashes and font changes as the reader sees them.
std::string plain_roff(std::string text) {
  text = replaced(text, "\\-", "-");
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"}) text = replaced(text, font, "");
  return text;
}

// The text of the section of that name, without its heading.
std::string section(const std::string& page, const std::string& name) {
  std::size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  start = page.find('\n', start + 1);
  std::size_t end = page.find("\n.SH ", start);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The options a page's OPTIONS section has an entry for (the tag line after each .TP).
std::set<std::string> entries(const std::string& options) {
  std::set<std::string> found;
  for (std::size_t at = options.find("\n.TP"); at != std::string::npos;
       at = options.find("\n.TP", at + 1)) {
    std::size_t tag = options.find('\n', at + 1);
    if (tag == std::string::npos) break;
    std::string line = options.substr(tag + 1, options.find('\n', tag + 1) - tag - 1);
    for (const auto& o : options_in(line)) found.insert(o);
  }
  return found;
}

bool names(const std::string& text, const std::string& option) {
  return options_in(text).contains(option);
}

// "--help, -h" as the help has it, or ".BR --help ", " -h" as a page does.
bool with_short_form(const std::string& text, const std::string& option,
                     const std::string& short_form) {
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    std::size_t next = text.find_first_not_of(" \",", at + option.size());
    if (next == at + option.size() || next == std::string::npos) continue;
    if (text.compare(next, short_form.size(), short_form) == 0 &&
        (next + short_form.size() == text.size() || !word_char(text[next + short_form.size()])))
      return true;
  }
  return false;
}

TEST(OptionDocsTest, EveryOptionOfEveryProgramIsInItsPageAndTheReadmeAndNoOtherIs) {
  test::TempDir dir;
  std::string readme = test::read_file(fs::path(VELMARRO_SOURCE_DIR) / "README.md");
  ASSERT_FALSE(readme.empty());
  for (const Documented& d : documented()) {
    SCOPED_TRACE(d.program);
    auto help = test::run_tool(binary_of(d), {"--help"}, dir.path());
    ASSERT_EQ(help.code, 0) << help.err;
    std::set<std::string> taken = help_options(help.out);
    // At least the two every program has, and one of its own.
    EXPECT_TRUE(taken.contains("--help") && taken.contains("--version")) << help.out;
    EXPECT_GT(taken.size(), 2u) << help.out;

    std::string page = plain_roff(test::read_file(fs::path(VELMARRO_SOURCE_DIR) / "man" / d.page));
    std::string synopsis = section(page, "SYNOPSIS");
    std::string options = section(page, "OPTIONS");
    ASSERT_FALSE(synopsis.empty());
    ASSERT_FALSE(options.empty());
    for (const std::string& option : taken) {
      EXPECT_TRUE(names(synopsis + options, option)) << option << " is not in " << d.page;
      EXPECT_TRUE(names(readme, option)) << option << " is not in the README";
    }
    for (const std::string& option : entries(options)) {
      EXPECT_TRUE(taken.contains(option)) << d.page << " has " << option << ", not in --help";
    }
    for (const std::string& option : options_in(synopsis)) {
      EXPECT_TRUE(taken.contains(option)) << d.page << "'s SYNOPSIS has " << option;
    }
    // The short forms of the two.
    for (const auto& [option, short_form] :
         {std::pair<std::string, std::string>{"--help", "-h"}, {"--version", "-V"}}) {
      EXPECT_TRUE(with_short_form(help.out, option, short_form)) << short_form << " in\n"
                                                                 << help.out;
      EXPECT_TRUE(with_short_form(options, option, short_form)) << short_form << " in " << d.page;
    }
    // The README names the program and its page.
    std::string name = d.page;
    std::string reference =
        name.substr(0, name.rfind('.')) + "(" + name.substr(name.rfind('.') + 1) + ")";
    EXPECT_NE(readme.find(std::string("`") + d.program + "`"), std::string::npos) << d.program;
    EXPECT_NE(readme.find("`" + reference + "`"), std::string::npos) << reference;
  }
}

}  // namespace
}  // namespace vel
