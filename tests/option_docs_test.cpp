// The README and the manual pages tell of the same programs and options as the programs take:
// each program's options, read from its --help (which its option table makes), are in its page's
// SYNOPSIS or OPTIONS and in the README, and the page lists no option the program does not take.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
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

std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  std::regex option(R"((^|[^a-zA-Z0-9-])(--[a-z0-9][a-z0-9-]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    found.insert((*it)[2]);
  }
  return found;
}

// The options of the help: those of its usage lines (up to the first blank line) and those
// that begin a line of their own.
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> found = options_in(help.substr(0, help.find("\n\n")));
  std::regex line(R"(\n  (--[a-z0-9][a-z0-9-]*))");
  for (std::sregex_iterator it(help.begin(), help.end(), line), end; it != end; ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

// The page's source with its dashes and font changes as the reader sees them.
std::string plain_roff(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\&)"), "");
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
  std::regex tag(R"(\n\.TP[^\n]*\n([^\n]*))");
  for (std::sregex_iterator it(options.begin(), options.end(), tag), end; it != end; ++it) {
    std::string line = (*it)[1];
    for (const auto& o : options_in(line)) found.insert(o);
  }
  return found;
}

bool names(const std::string& text, const std::string& option) {
  return std::regex_search(text, std::regex("(^|[^a-zA-Z0-9-])" + option + "($|[^a-z0-9-])"));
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
    for (const char* both : {"--help[ \",]+-h\\b", "--version[ \",]+-V\\b"}) {
      EXPECT_TRUE(std::regex_search(help.out, std::regex(both))) << both << " in\n" << help.out;
      EXPECT_TRUE(std::regex_search(options, std::regex(both))) << both << " in " << d.page;
    }
    // The README names the program and its page.
    std::string name = d.page;
    std::string reference =
        name.substr(0, name.rfind('.')) + "(" + name.substr(name.rfind('.') + 1) + ")";
    EXPECT_TRUE(names(readme, std::string("`") + d.program + "`")) << d.program;
    EXPECT_NE(readme.find("`" + reference + "`"), std::string::npos) << reference;
  }
}

}  // namespace
}  // namespace vel
