// velmarro-web: every node of a directory of console sockets, and each node's live screen, in a
// web browser (see web/server.hpp). It listens on 127.0.0.1 unless told otherwise and only shows
// the screens; with --keys the page may also type, and then every request must carry the token
// made at start, printed once here and kept in a file only this user may read; the page keeps
// it in a cookie after the first request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "version.hpp"
#include "web/server.hpp"

namespace {

constexpr const char* usage =
    "usage: velmarro-web DIR [--listen ADDRESS:PORT] [--keys [--token-file PATH]]\n"
    "                        [--host NAME]... [--node-user USER] [--request-timeout SECONDS]\n"
    "  DIR holds the nodes' console sockets (DIR/node3.sock, from --console DIR/node3.sock).\n"
    "  --listen   where to listen (default 127.0.0.1:8437; port 0 takes a free one)\n"
    "  --keys     let the page type keys; a token is then made, printed once and kept in\n"
    "             --token-file (default velmarro-web.token here), mode 0600\n"
    "  --host NAME  a name the page is reached by besides the address and localhost\n"
    "             (a reverse proxy's, or this machine's); any other Host is refused\n"
    "  --node-user USER  the user the nodes run as, when it is not this one; a node's\n"
    "             socket where anyone else listens is refused\n"
    "  --request-timeout S   drop a client that has not sent a whole request in S s (10)\n";

vel::web::Options options;
std::string token_file = "velmarro-web.token";

// The token, replacing an old file: made anew, for this user alone, never through a link.
bool keep_token(const std::string& path, const std::string& token) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string line = token + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && ok;
}

void ready(unsigned short port) {
  bool v6 = options.address.find(':') != std::string::npos;
  std::string url = "http://" + (v6 ? "[" + options.address + "]" : options.address) + ":" +
                    std::to_string(port) + "/";
  if (options.token) {
    std::printf("velmarro-web: keys allowed; open %s?token=%s (the token is kept in %s)\n",
                url.c_str(), options.token->c_str(), token_file.c_str());
  } else {
    std::printf("velmarro-web: read-only; open %s\n", url.c_str());
  }
  std::fflush(stdout);
}

bool parse_listen(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string port(text.substr(colon + 1));
  char* end = nullptr;
  long n = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || n < 0 || n > 65535) return false;
  options.address = std::string(text.substr(0, colon));
  if (options.address.size() > 2 && options.address.front() == '[') {
    options.address = options.address.substr(1, options.address.size() - 2);
  }
  options.port = static_cast<unsigned short>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("velmarro-web %s\n", vel::program_version_text);
    return 0;
  }
  bool keys = false;
  options.users.own = ::geteuid();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg == "--keys") {
      keys = true;
    } else if (arg == "--listen" && i + 1 < argc) {
      if (!parse_listen(argv[++i])) {
        std::fprintf(stderr, "velmarro-web: --listen needs ADDRESS:PORT\n");
        return 2;
      }
    } else if (arg == "--request-timeout" && i + 1 < argc) {
      options.limits.request_seconds = std::atoi(argv[++i]);
      if (options.limits.request_seconds < 1) {
        std::fprintf(stderr, "velmarro-web: --request-timeout needs seconds\n");
        return 2;
      }
    } else if (arg == "--host" && i + 1 < argc) {
      options.hosts.emplace_back(argv[++i]);
    } else if (arg == "--node-user" && i + 1 < argc) {
      options.users.named = vel::user_id(argv[++i]);
      if (!options.users.named) {
        std::fprintf(stderr, "velmarro-web: --node-user %s: no such user\n", argv[i]);
        return 2;
      }
    } else if (arg == "--token-file" && i + 1 < argc) {
      token_file = argv[++i];
    } else if (options.dir.empty() && !arg.starts_with("-")) {
      options.dir = arg;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  struct stat st {};
  if (options.dir.empty() || ::stat(options.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fputs(usage, stderr);
    return 2;
  }
  if (keys) {
    std::string token = vel::web::make_token();
    if (token.empty() || !keep_token(token_file, token)) {
      std::fprintf(stderr, "velmarro-web: %s: %s\n", token_file.c_str(), std::strerror(errno));
      return 1;
    }
    options.token = token;
  }
  return vel::web::serve(options, ready);
}
