// One grammar for the four programs: a typo, an option without its value and a word too many are
// each refused in one line naming the word and one usage line, exit status 2; "--name=VALUE" is
// "--name VALUE"; --help is the whole help on standard output and --version the version, exit 0.
// And velmarro-web's --listen, which takes names and IPv6 addresses in brackets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/options.hpp"
#include "support/process.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"
#include "version.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts line ends, not lines of text, so a last line without its newline is missed. A count of 2
// for a refusal therefore also proves that the usage line is terminated.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A program, and in each case the words "DIR" stands for a directory of the test's.
struct Program {
  // Used three ways: to find the binary, as the "name: " that a refusal must begin with, and in
  // the exact text that --version prints.
  const char* name;
  // Where a refusal's usage line starts.
  const char* usage;
  Words typo;
  // Looked for as it stands in the first line of the refusal. The DIR replacement is not applied
  // to it, so it must not contain "DIR" in place of a real path.
  std::string typo_named;
  Words missing_value;
  std::string missing_named;
  Words extra_word;
  std::string extra_named;
  // The same option with its value after a blank and after '=': the same answer.
  Words spaced;
  // The last word must be the one with the '=', because the test cuts the expected value out of
  // that word.
  Words joined;
};

std::vector<Program> programs() {
  // The seed 4294967296 is 2^32, one more than 32 bits hold, so both spellings are refused and the
  // refusal has to quote the number. For velmarro-console the extra word is named by its tail,
  // "node2.sock", since the directory before it is only known at run time.
  std::vector<Program> all = {
      {"velmarro",
       "usage: velmarro NODE GAME_DIR [--seed N]",
       {"1", "DIR", "--telent"},
       "--telent",
       {"1", "DIR", "--seed"},
       "--seed",
       {"1", "DIR", "extra"},
       "extra",
       {"1", "DIR", "--seed", "4294967296"},
       {"1", "DIR", "--seed=4294967296"}},
      {"velcfg",
       "usage: velcfg [--host-dir DIR]",
       {"--difficlty", "3"},
       "--difficlty",
       {"--gate-cost", "5", "--difficulty"},
       "--difficulty",
       {"--gate-cost", "5", "extra"},
       "extra",
       {"--difficulty", "3"},
       {"--difficulty=3"}},
      {"velmarro-console",
       "usage: velmarro-console PATH | DIR [--node-user USER]",
       {"DIR/node1.sock", "--node-usr", "root"},
       "--node-usr",
       {"DIR/node1.sock", "--node-user"},
       "--node-user",
       {"DIR/node1.sock", "DIR/node2.sock"},
       "node2.sock",
       {"DIR/node1.sock", "--node-user", "root"},
       {"DIR/node1.sock", "--node-user=root"}},
  };
#ifdef VELMARRO_WEB_BINARY
  // Joins the table only when the build supplies this binary, so the loops over programs() cover
  // it without a condition of their own.
  all.push_back({"velmarro-web",
                 "usage: velmarro-web DIR [--listen HOST:PORT]",
                 {"DIR", "--lsiten", "127.0.0.1:0"},
                 "--lsiten",
                 {"DIR", "--listen"},
                 "--listen",
                 {"DIR", "extra"},
                 "extra",
                 {"DIR", "--request-timeout", "0"},
                 {"DIR", "--request-timeout=0"}});
#endif
  return all;
}

class CommandGrammarTest : public ::testing::Test {
 protected:
  // Takes the words by value because it rewrites them. Only a leading "DIR" is replaced:
  // "DIR/node1.sock" becomes the test's run directory followed by "/node1.sock". The program gets
  // work as its directory, so a file it creates under a relative name shows up there.
  test::ToolRun run(const Program& p, Words words) {
    for (auto& w : words) {
      if (w.starts_with("DIR")) w = (dir.path() / "run").string() + w.substr(3);
    }
    fs::path binary = test::built_tool(p.name);
#ifdef VELMARRO_WEB_BINARY
    if (std::string(p.name) == "velmarro-web") binary = VELMARRO_WEB_BINARY;
#endif
    return test::run_tool(binary, words, work);
  }

  // The run directory and work are kept apart, so whatever a program puts into its DIR does not
  // disturb the checks that work is empty.
  void SetUp() override {
    fs::create_directories(dir.path() / "run");
    fs::create_directories(work);
  }

  test::TempDir dir;
  // Built from dir, so it has to stay declared after it: members are initialised in order of
  // declaration.
  fs::path work = dir.path() / "work";
};

TEST_F(CommandGrammarTest, EveryProgramRefusesABadWordInOneLineNamingItAndAUsageLine) {
  for (const Program& p : programs()) {
    // The references point into the vector that programs() returned, which the outer range-for
    // keeps alive until its loop ends.
    struct Bad {
      const char* what;
      const Words& words;
      const std::string& named;
    };
    for (const Bad& bad : {Bad{"a typo", p.typo, p.typo_named},
                           Bad{"a missing value", p.missing_value, p.missing_named},
                           Bad{"an extra word", p.extra_word, p.extra_named}}) {
      SCOPED_TRACE(std::string(p.name) + ": " + bad.what);
      auto refused = run(p, bad.words);
      EXPECT_EQ(refused.code, 2) << refused.err;
      EXPECT_EQ(refused.out, "");
      // An ASSERT, because the cuts below rely on it: without a line end, first would be the whole
      // text and the substr after it would start past the end and throw.
      ASSERT_EQ(lines(refused.err), 2u) << refused.err;
      std::string first = refused.err.substr(0, refused.err.find('\n'));
      // rfind with position 0 can only match at the very start, so a result of 0 means "starts
      // with".
      EXPECT_EQ(first.rfind(std::string(p.name) + ": ", 0), 0u) << refused.err;
      EXPECT_TRUE(has(first, bad.named)) << refused.err;
      std::string usage = refused.err.substr(first.size() + 1);
      EXPECT_EQ(usage.rfind(p.usage, 0), 0u) << refused.err;
    }
    // Checked after all three refusals of a program; work is shared by the whole loop, so a
    // leftover is blamed on the first program that made it.
    EXPECT_TRUE(fs::is_empty(work)) << p.name << " left a file after a refusal";
  }
}

// The two runs are compared with each other and not with a fixed result, so the pair may be one
// the program accepts or one it refuses.
TEST_F(CommandGrammarTest, AValueAfterAnEqualsSignIsTheValueAfterABlank) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    auto spaced = run(p, p.spaced);
    auto joined = run(p, p.joined);
    EXPECT_EQ(joined.code, spaced.code);
    EXPECT_EQ(joined.out, spaced.out);
    EXPECT_EQ(joined.err, spaced.err);
    // Taken as the option's value: a refusal names the value, and a value taken is no
    // command-line refusal.
    std::string value = p.joined.back().substr(p.joined.back().find('=') + 1);
    // Only a refusal has to quote the value. For "--seed=4294967296" the value is "4294967296",
    // and it must stand in the first line, not merely somewhere in the usage.
    if (joined.code == 2) {
      EXPECT_TRUE(has(joined.err.substr(0, joined.err.find('\n')), value)) << joined.err;
    }
    EXPECT_FALSE(has(joined.err, "unknown option")) << joined.err;
  }
  // velcfg wrote the setting both times.
  EXPECT_TRUE(fs::exists(work / "VELCFG.DAT"));
}

TEST_F(CommandGrammarTest, HelpIsTheWholeHelpOnStandardOutputAndVersionTheVersion) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    for (const char* word : {"--help", "-h"}) {
      auto help = run(p, {word});
      EXPECT_EQ(help.code, 0);
      EXPECT_EQ(help.err, "");
      EXPECT_TRUE(help.out.starts_with("usage: ") || help.out.starts_with("Usage: ")) << help.out;
      // Every option of the usage line a refusal gives has its line in the help.
      auto refused = run(p, p.typo);
      // The typo's refusal is run just to obtain the usage line, so an option added to the usage
      // but forgotten in the help fails here without a list to maintain.
      std::string usage = refused.err.substr(refused.err.find('\n') + 1);
      int found = 0;
      for (std::size_t at = usage.find("[--"); at != std::string::npos;
           at = usage.find("[--", at + 1)) {
        ++found;
        // The name runs from the dashes to the first blank or closing bracket: "[--seed N]" gives
        // "--seed", and an option without a value such as "[--fast]" gives "--fast".
        std::string name = usage.substr(at + 1, usage.find_first_of(" ]", at) - at - 1);
        // The line end and two blanks in front, with a blank behind, demand an entry of its own; a
        // mention in running text or a longer option with the same beginning does not count.
        EXPECT_TRUE(has(help.out, "\n  " + name + " ")) << name << " in\n" << help.out;
      }
      // Without this, a usage line with no bracketed option would pass with nothing compared.
      EXPECT_GT(found, 0) << usage;
      for (const char* both : {"--help", "--version"}) {
        EXPECT_TRUE(has(help.out, both)) << both << " in\n" << help.out;
      }
    }
    for (const char* word : {"--version", "-V"}) {
      auto version = run(p, {word});
      EXPECT_EQ(version.code, 0);
      EXPECT_EQ(version.err, "");
      EXPECT_EQ(version.out, std::string(p.name) + " " + program_version_text + "\n");
    }
  }
  EXPECT_TRUE(fs::is_empty(work));
}

#ifdef VELMARRO_WEB_BINARY

// The answer to a GET of / at address:port, asking for host.
std::string get_page(int family, const std::string& address, unsigned short port,
                     const std::string& host) {
  // Each failure, here or at connect, write or read, ends in an empty string, which the caller's
  // check for the status line then reports.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Large enough for either family; size records how much of it the chosen address really uses,
  // which is what connect needs.
  sockaddr_storage at{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&at);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&at);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    size = sizeof *a;
  }
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), size) == 0) {
    std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // A single read is enough, as the caller looks only at the beginning of the answer.
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// Tries a bind to ::1, since a socket of the family can often be made where the address itself is
// absent. The port stays 0, so the system picks a free one and no other listener is in the way.
bool ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST_F(CommandGrammarTest, WebListensAtANameOrABracketedIpv6AddressAndPrintsAUrlThatWorks) {
  struct Listen {
    const char* given;
    const char* url_host;  // as the printed address has it
    int family;
    const char* address;  // where the test connects
  };
  // Port 0 lets the system choose a free port, so the real one can only be learned from the
  // printed address.
  for (const Listen& l : {Listen{"localhost:0", "localhost", AF_INET, "127.0.0.1"},
                          Listen{"127.0.0.1:0", "127.0.0.1", AF_INET, "127.0.0.1"},
                          Listen{"[::1]:0", "[::1]", AF_INET6, "::1"}}) {
    SCOPED_TRACE(l.given);
    // A machine without IPv6 passes over this case and still checks the other two.
    if (l.family == AF_INET6 && !ipv6_loopback()) continue;
    test::ChildProcess web(VELMARRO_WEB_BINARY,
                           {(dir.path() / "run").string(), "--listen", l.given}, work);
    ASSERT_TRUE(web.read_until("\n", 10s)) << web.output;
    // "... open http://HOST:PORT/\n"
    std::string printed = web.output;
    std::size_t at = printed.find("open http://");
    std::size_t colon = printed.rfind(':');
    ASSERT_NE(at, std::string::npos) << printed;
    ASSERT_GT(colon, at) << printed;
    EXPECT_EQ(printed.substr(at + 12, colon - at - 12), l.url_host) << printed;
    std::string port_text = printed.substr(colon + 1, printed.find('/', colon) - colon - 1);
    // Nothing may follow the port but the slash and the line end.
    EXPECT_EQ(printed.substr(colon + 1 + port_text.size()), "/\n") << printed;
    ASSERT_FALSE(port_text.empty()) << printed;
    auto port = static_cast<unsigned short>(std::stoi(port_text));
    // The Host header repeats the printed host and port, as a browser opening that address would
    // send them, even where the test connects by number.
    std::string host = std::string(l.url_host) + ":" + port_text;
    std::string answer = get_page(l.family, l.address, port, host);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  }
}

TEST_F(CommandGrammarTest, WebRefusesATokenFileWithoutKeysAndAListenItCannotRead) {
  struct Bad {
    Words words;
    std::string named;
  };
  std::string run_dir = (dir.path() / "run").string();
  for (const Bad& bad : {Bad{{run_dir, "--token-file", "t"}, "--token-file"},
                         Bad{{run_dir, "--listen", "::1:0"}, "::1:0"},
                         Bad{{run_dir, "--listen", "127.0.0.1"}, "127.0.0.1"},
                         Bad{{run_dir, "--listen", "127.0.0.1:65536"}, "65536"},
                         Bad{{run_dir, "--listen", "no-such-host.invalid:0"}, "no-such-host"},
                         Bad{{(dir.path() / "none").string()}, "none"},
                         Bad{{"/dev/null"}, "/dev/null"}, Bad{{}, "DIR"}}) {
    SCOPED_TRACE(bad.named);
    // Called directly rather than through run(), as these words already hold real paths.
    auto refused = test::run_tool(VELMARRO_WEB_BINARY, bad.words, work);
    EXPECT_EQ(refused.code, 2);
    ASSERT_EQ(lines(refused.err), 2u) << refused.err;
    EXPECT_TRUE(has(refused.err.substr(0, refused.err.find('\n')), bad.named)) << refused.err;
    // The leading line end pins the usage to the start of the second line.
    EXPECT_TRUE(has(refused.err, "\nusage: velmarro-web DIR ")) << refused.err;
  }
  // The relative name "t" would have been created in work, so an empty directory shows that the
  // refusal came first.
  EXPECT_TRUE(fs::is_empty(work)) << "no token file";
}

#else

// Bears the same name as the real test, so a build without the web program reports it as skipped
// instead of silently running one test fewer.
TEST_F(CommandGrammarTest, WebListensAtANameOrABracketedIpv6AddressAndPrintsAUrlThatWorks) {
  GTEST_SKIP() << "velmarro-web is not built (no Boost)";
}

#endif

}  // namespace
}  // namespace vel
