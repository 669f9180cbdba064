// velmarro-web: every node of a directory of console sockets, and each node's live screen, in a
// web browser (see web/server.hpp). It listens on 127.0.0.1 unless told otherwise and only shows
// the screens; with --keys the page may also type, and then every request must carry the token
// made at start, printed once here and kept in a file only this user may read; the page keeps
// it in a cookie after the first request.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/options.hpp"
#include "version.hpp"
#include "web/server.hpp"

namespace {

// What the command line asked for.
struct WebLine {
  vel::web::Options server;
  // The server never sees this flag. It learns that keys are allowed from server.token, which main
  // sets when the flag is on.
  bool keys = false;
  std::optional<std::string> token_file;
  // The listening host as the sysop wrote it, for the address printed.
  std::string shown_host = "127.0.0.1";
};

// HOST:PORT, HOST a name, an IPv4 address or an IPv6 one in brackets. A name is looked up
// here, once, and the server listens on its first address; the page may then be reached by
// that name as well.
std::optional<std::string> take_listen(WebLine& line, std::string_view value) {
  std::string_view host;
  std::string_view port;
  if (value.starts_with('[')) {
    std::size_t close = value.find(']');
    // When nothing follows the bracket, substr starts exactly at the end and gives an empty view,
    // so "[::1]" without a port is refused here rather than throwing.
    if (close == std::string_view::npos || value.substr(close + 1, 1) != ":")
      return "needs [IPv6 address]:PORT";
    // For "[::1]:8437" close is 4: the host is the 3 characters from 1, "::1", and the port starts
    // at 6.
    host = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else {
    std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return "needs HOST:PORT";
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
    // The split is at the last colon, so a colon left in the host means a bare IPv6 address:
    // "::1:8437" would give "::1" and "8437", but could as well be an address with no port.
    if (host.find(':') != std::string_view::npos)
      return "needs an IPv6 address in brackets, as [::1]:8437";
  }
  if (host.empty()) return "needs a host before the port";
  // The length and digit tests come before std::stol, so it can neither throw nor overflow: at
  // most it sees 99999, which the range test then refuses.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stol(std::string(port)) > 65535)
    return "needs a port from 0 to 65535";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With one socket type asked for, an address is not listed again for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0 || !found) {
    return std::string("names no address here (") + ::gai_strerror(rc) + ")";
  }
  char numeric[NI_MAXHOST];
  // The server parses its address with make_address, which looks up no names, so it needs the
  // numeric form. This must read found before it is freed.
  int rc = ::getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                         NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (rc != 0) return std::string("names no address here (") + ::gai_strerror(rc) + ")";
  line.server.address = numeric;
  line.server.port = static_cast<unsigned short>(std::stol(std::string(port)));
  // The brackets taken off above go back on, since a URL needs them around an IPv6 address.
  line.shown_host = host.find(':') != std::string_view::npos ? "[" + name + "]" : name;
  // The server already allows the address itself as a Host, so only a differing name has to be
  // added.
  if (name != numeric) line.server.hosts.push_back(name);
  return std::nullopt;
}

// A handler returns nothing when it took the value, or the words of the error. The usage line and
// the help are built from this same table.
constexpr vel::options::Option<WebLine> table[] = {
    {"--listen", "HOST:PORT", take_listen,
     "where to listen (default 127.0.0.1:8437): an address,\n"
     "[an IPv6 one] in brackets, or a name; port 0 takes a\n"
     "free one"},
    {"--keys", nullptr,
     [](WebLine& line, std::string_view) -> std::optional<std::string> {
       // The token waits until main has the whole line, so --keys and --token-file may come in
       // either order.
       line.keys = true;
       return std::nullopt;
     },
     "let the page type keys; a token is then made, printed\n"
     "once and kept in the token file"},
    {"--token-file", "PATH",
     [](WebLine& line, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs the path of the token's file";
       line.token_file = std::string(value);
       return std::nullopt;
     },
     "with --keys: keep the token in PATH, made anew with\n"
     "mode 0600 (default velmarro-web.token here)"},
    {"--host", "NAME",
     [](WebLine& line, std::string_view value) -> std::optional<std::string> {
       if (value.empty()) return "needs a host name";
       // Added to the list, so names from earlier --host options and from --listen stay allowed.
       line.server.hosts.emplace_back(value);
       return std::nullopt;
     },
     "a name the page is reached by besides the address and\n"
     "localhost (a reverse proxy's, or this machine's); may\n"
     "be given again; any other Host is refused"},
    {"--node-user", "USER",
     [](WebLine& line, std::string_view value) -> std::optional<std::string> {
       line.server.users.named = vel::user_id(std::string(value));
       if (!line.server.users.named) return "names no user of this system";
       return std::nullopt;
     },
     "the user the nodes run as, by name or number, when it\n"
     "is not this one; a node's socket where anyone else\n"
     "listens is refused"},
    {"--request-timeout", "SECONDS",
     [](WebLine& line, std::string_view value) -> std::optional<std::string> {
       // Five digits at most keep both std::stol and the cast to int in range; "0" and "86401"
       // pass the first tests and fail the last.
       if (value.empty() || value.size() > 5 ||
           value.find_first_not_of("0123456789") != std::string_view::npos ||
           std::stol(std::string(value)) < 1 || std::stol(std::string(value)) > 86400)
         return "needs seconds from 1 to 86400";
       line.server.limits.request_seconds = static_cast<int>(std::stol(std::string(value)));
       return std::nullopt;
     },
     "drop a client that has not sent a whole request in\n"
     "SECONDS (default 10)"},
};

constexpr std::string_view usage_head = "velmarro-web DIR";

std::string usage() {
  return vel::options::usage_line<WebLine>(usage_head, table);
}

std::string help_text() {
  return vel::options::folded_usage(usage(), usage_head.size()) +
         "       velmarro-web --help | --version\n\n"
         "Every node whose console socket is in DIR (DIR/node3.sock, from velmarro's\n"
         "--console DIR/node3.sock) and each node's live screen, in a web browser;\n"
         "read-only unless --keys is given. Options come before or after DIR, as\n"
         "--name=VALUE:\n" +
         vel::options::option_lines<WebLine>(table) +
         "  --help, -h          this text\n"
         "  --version, -V       the version\n";
}

// Returns the exit status for main to pass on: 2 for a wrong command line, where failures after
// that give 1.
int refuse(const std::string& error) {
  std::fprintf(stderr, "velmarro-web: %s\nusage: %s\n", error.c_str(), usage().c_str());
  return 2;
}

// Global because serve takes ready as a plain function pointer, which can carry no state of its
// own.
WebLine given;
constexpr const char* default_token_file = "velmarro-web.token";

// The token, replacing an old file: made anew, for this user alone, never through a link.
bool keep_token(const std::string& path, const std::string& token) {
  ::unlink(path.c_str());
  // O_EXCL fails if anything still stands at the path, so an unlink that did not work ends here
  // and no older file with a wider mode is reused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string line = token + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close comes first so that the descriptor is released even after a short write.
  return ::close(fd) == 0 && ok;
}

// Called once the server listens; port is the one really bound, so port 0 shows the number the
// system chose.
void ready(unsigned short port) {
  std::string url = "http://" + given.shown_host + ":" + std::to_string(port) + "/";
  if (given.server.token) {
    std::printf("velmarro-web: keys allowed; open %s?token=%s (the token is kept in %s)\n",
                url.c_str(), given.server.token->c_str(),
                given.token_file.value_or(default_token_file).c_str());
  } else {
    std::printf("velmarro-web: read-only; open %s\n", url.c_str());
  }
  // Into a pipe or a file stdout is buffered, and serve then runs until a signal, so the line
  // would otherwise not show until the end.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  given.server.users.own = ::geteuid();
  auto parsed = vel::options::parse<WebLine>(table, std::vector<std::string>(argv + 1, argv + argc),
                                             given, 1, "DIR");
  if (parsed.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (parsed.version) {
    std::printf("velmarro-web %s\n", vel::program_version_text);
    return 0;
  }
  if (!parsed.error.empty()) return refuse(parsed.error);
  if (parsed.parameters.empty()) return refuse("needs DIR, the directory of the nodes' sockets");
  // Without --keys no token is made, so the option would do nothing unnoticed.
  if (given.token_file && !given.keys)
    return refuse("--token-file keeps the token of --keys, which is not given");
  given.server.dir = parsed.parameters[0];
  struct stat st {};
  if (::stat(given.server.dir.c_str(), &st) != 0) {
    return refuse(vel::options::in_quotes(given.server.dir) + " (DIR): " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return refuse(vel::options::in_quotes(given.server.dir) + " (DIR) is not a directory");
  }
  // Comes after every check of the command line and DIR, because keep_token removes the old file:
  // a refused start leaves it as it was.
  if (given.keys) {
    std::string path = given.token_file.value_or(default_token_file);
    std::string token = vel::web::make_token();
    // An empty token means make_token failed; keep_token is then not called and the old file
    // stays.
    if (token.empty() || !keep_token(path, token)) {
      std::fprintf(stderr, "velmarro-web: %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    given.server.token = token;
  }
  // Blocks until SIGTERM or SIGINT, then gives 0; gives 1 if it cannot listen.
  return vel::web::serve(given.server, ready);
}
