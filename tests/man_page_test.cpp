// The manual pages a sysop opens on the server: groff finds nothing to warn about in them, and
// man renders them in a terminal of 80 columns with the sections a sysop looks for, each page
// pointing to the other three.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/programs.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

struct Page {
  // The name is used twice: as the path under man/, and split at its last dot to build the
  // reference the other pages must carry.
  const char* file;
  const char* name_line;  // the NAME section as man shows it
  // Headings that must appear; their order is not checked, and a heading missing from this list
  // goes unnoticed.
  std::vector<std::string> sections;
};

// A page added here must refer to each of the others in its SEE ALSO, and each of them must refer
// to it.
const Page pages[] = {
    {"velmarro.6",
     "velmarro - fairground side attraction for a host BBS door game",
     {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "DIAGNOSTICS", "SEE ALSO"}},
    {"velcfg.1",
     "velcfg - write the configuration of the velmarro door module",
     {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "SEE ALSO"}},
    {"velmarro-console.1",
     "velmarro-console - the sysop's screen and keyboard for a velmarro node",
     {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS", "SEE ALSO"}},
    {"velmarro-web.1",
     "velmarro-web - every velmarro node and its live screen in a web browser",
     {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "SEE ALSO"}},
};

fs::path page_path(const Page& page) {
  return fs::path(VELMARRO_SOURCE_DIR) / "man" / page.file;
}

TEST(ManPageTest, GroffWarnsOfNothing) {
  auto groff = test::find_on_path("groff");
  if (!groff) GTEST_SKIP() << "groff is not installed";
  test::TempDir dir;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    // With -z groff formats the page but prints nothing, and -ww turns on every warning, so a
    // clean page leaves both streams empty.
    auto run = test::run_tool(*groff, {"-man", "-ww", "-z", page_path(page).string()}, dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

TEST(ManPageTest, ManRendersEverySection) {
  auto man = test::find_on_path("man");
  if (!man) GTEST_SKIP() << "man is not installed";
  test::TempDir dir;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    // -l takes the argument as a file to format, so the page in the source tree is tested and not
    // an installed one.
    auto run = test::run_tool(*man, {"-l", page_path(page).string()}, dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(page.name_line), std::string::npos) << run.out;
    for (const auto& section : page.sections) {
      // The newlines on both sides ask for a heading alone on its line at the left margin; the
      // same words inside a paragraph do not count.
      EXPECT_NE(run.out.find("\n" + section + "\n"), std::string::npos) << section;
    }
    // Runs from the heading to the end of the output, so a reference made earlier in the page does
    // not count.
    std::string see_also = run.out.substr(run.out.find("\nSEE ALSO\n"));
    for (const Page& other : pages) {
      std::string name = other.file;
      // "velmarro-web.1" becomes "velmarro-web(1)".
      std::string reference =
          name.substr(0, name.rfind('.')) + "(" + name.substr(name.rfind('.') + 1) + ")";
      // Comparing addresses works because both loops take references into the same array.
      if (&other == &page) continue;
      EXPECT_NE(see_also.find(reference), std::string::npos) << reference;
    }
  }
}

TEST(ManPageTest, EveryLineFitsAnEightyColumnTerminal) {
  auto man = test::find_on_path("man");
  if (!man) GTEST_SKIP() << "man is not installed";
  test::TempDir dir;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    // MANWIDTH sets the width man formats for, whatever terminal the test is run from.
    auto run = test::run_tool(*man, {"-l", page_path(page).string()}, dir.path(),
                              [] { ::setenv("MANWIDTH", "80", 1); });
    ASSERT_EQ(run.code, 0);
    std::size_t start = 0;
    for (std::size_t end = run.out.find('\n'); end != std::string::npos;
         start = end + 1, end = run.out.find('\n', start)) {
      std::string line = run.out.substr(start, end - start);
      std::size_t columns = 0;  // characters, not bytes: the pages hold a few non-ASCII letters
      // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, where
      // C3 adds one and A9 adds none.
      for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
    }
  }
}

}  // namespace
}  // namespace vel
