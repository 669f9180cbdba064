// velmarro-console: the sysop's screen and keyboard for a node that has none of its own (a
// headless BBS). It attaches to the socket a node was started with (--console PATH), draws the
// node's local screen in this terminal and sends the keys typed here, which the node takes as
// local keys. Keys are decoded here, next to the terminal that sends them, so that a lone ESC is
// told from a function key by this terminal's timing, not by the socket's. Ctrl-] detaches.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overview/screen.hpp"
#include "overview/screen_reader.hpp"
#include "platform/clock.hpp"
#include "platform/console_server.hpp"
#include "platform/key_decoder.hpp"
#include "platform/options.hpp"
#include "platform/screen_view.hpp"
#include "platform/terminal.hpp"
#include "platform/unix_socket.hpp"
#include "serial/line_filter.hpp"
#include "version.hpp"

namespace {

constexpr std::uint8_t detach_key = 0x1D;  // Ctrl-]
constexpr int screen_columns = 80;
constexpr int screen_rows = 24;  // at 24 the status line goes to the window's title

constexpr const char* help_text =
    R"(Usage: velmarro-console PATH | DIR [--node-user USER]
       velmarro-console --help | --version

The sysop's screen and keyboard for a node of velmarro that has none of its
own (a headless BBS): it attaches to the socket the node was started with
(velmarro NODE GAME_DIR --console PATH), draws the node's local screen here,
status line and clock included, and sends the keys typed here as the node's
local keys: F1 help line, F2 chat, F7 and F8 two minutes more or less, F10
sends the caller back to the BBS.

  PATH              the node's socket
  DIR               a directory of nodes' sockets (DIR/node3.sock): every node
                    on one screen; Up and Down choose one, Enter watches it,
                    Ctrl-] comes back, Q quits
  Ctrl-]            detaches; the visit goes on, and another console may
                    attach
  --node-user USER  the user the nodes run as, when it is not this one (root
                    watching the BBS's user); a socket where anyone else
                    listens is refused
  --help, -h        this text
  --version, -V     the version

The terminal must be at least 80 columns by 24 rows; at 24 rows the node's
status line is shown in the window's title. Run it as the node's user or root.
Only a node of this user, of root or of --node-user is shown or sent anything.
One console is let in at a time; the node lets go of one that stops reading
for a few seconds or floods it with keys.
)";
// The window's title as it was before the node's status line was put in it.
constexpr std::string_view give_title_back = "\x1b[0m\x1b[23;2t";
// The options; the help above says the same at more length.
constexpr vel::options::Option<vel::NodeUsers> console_options[] = {
    {"--node-user", "USER",
     [](vel::NodeUsers& users, std::string_view value) -> std::optional<std::string> {
       users.named = vel::user_id(std::string(value));
       if (!users.named) return "names no user of this system";
       return std::nullopt;
     },
     "the user the nodes run as, when it is not this one"},
};
constexpr std::string_view usage_head = "velmarro-console PATH | DIR";

constexpr std::string_view leave_screen = "\x1b[0m\x1b[?25h\x1b[?1049l";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Who may listen at a node's socket for this console: set once from the command line.
vel::NodeUsers node_users;

// The node at path, connected and blocking, once its listener has been checked; -1 and why not.
int connect_to(const std::string& path, std::string& error) {
  vel::NodeSocket node = vel::connect_node_socket(path, node_users);
  if (node.fd < 0) {
    error = node.error;
    return -1;
  }
  int flags = ::fcntl(node.fd, F_GETFL);
  ::fcntl(node.fd, F_SETFL, flags & ~O_NONBLOCK);
  return node.fd;
}

// The node's first line, and whatever came after it in the same reads. The line is short: a
// peer that sends more without ending it is no node.
constexpr std::size_t max_hello = 256;
bool read_hello(int fd, std::string& line, std::string& rest) {
  std::string got;
  while (got.find('\n') == std::string::npos && got.size() < max_hello) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max_hello - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t end = got.find('\n');
  if (end == std::string::npos) {
    line = got.size() >= max_hello ? "" : got;
    return false;
  }
  line = got.substr(0, end + 1);
  rest = got.substr(end + 1);
  return true;
}

// A node's words for this terminal: its control bytes shown, never obeyed.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", b);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

enum class Ending { node_ended, detached, terminal_gone };

// Sends the keys typed here as the node's local keys, and draws the node's screen to fit this
// terminal (its status line in the window's title at 24 rows), anew whenever the terminal's size
// changes. The sysop's UTF-8 is taken into code page 437 as a caller's is; what it lacks is
// dropped.
Ending attach(int sock, const std::string& first_frame) {
  vel::SystemClock clock;
  vel::KeyDecoder decoder;
  vel::Utf8Filter utf8;
  vel::VirtualScreen screen;
  vel::overview::ScreenReader reader(screen);
  vel::ScreenView view;
  vel::catch_resizes();
  (void)vel::resized();  // this view is fitted now
  reader.feed(first_frame);
  std::string out(vel::view_enter);
  out += view.fit(vel::terminal_size(1));
  out += view.frame(screen);
  write_all(1, out);
  auto ending = [](Ending e) {
    write_all(1, give_title_back);
    return e;
  };
  for (;;) {
    int timeout = -1;
    if (auto at = decoder.deadline()) {
      timeout = static_cast<int>(std::max<long long>(0, (*at - clock.now()).count()) + 1);
    }
    pollfd p[2] = {{sock, POLLIN, 0}, {0, POLLIN, 0}};
    int ready = ::poll(p, 2, timeout);
    if (ready < 0 && errno != EINTR) return ending(Ending::terminal_gone);
    if (ready < 0) p[0].revents = p[1].revents = 0;
    std::string drawn;
    if (vel::resized()) {
      drawn += view.fit(vel::terminal_size(1));
      screen.dirty = true;
    }
    char buffer[4096];
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(sock, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return ending(Ending::node_ended);
      if (n > 0) reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      for (int beeps = reader.take_beeps(); beeps > 0; --beeps) drawn += '\a';
    }
    if (screen.dirty) drawn += view.frame(screen);
    screen.dirty = false;
    if (!drawn.empty() && !write_all(1, drawn)) return ending(Ending::terminal_gone);
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return ending(Ending::terminal_gone);
      vel::Millis at = clock.now();
      std::string typed, none;
      for (ssize_t i = 0; i < n; ++i) {
        auto b = static_cast<std::uint8_t>(buffer[i]);
        if (b == detach_key) return ending(Ending::detached);
        utf8.decode(b, typed, none);
      }
      for (char c : typed) decoder.feed(static_cast<std::uint8_t>(c), at);
    } else {
      decoder.idle(clock.now());
    }
    std::string keys;
    while (decoder.has_key()) keys += static_cast<char>(decoder.next());
    if (!keys.empty() && ::send(sock, keys.data(), keys.size(), MSG_NOSIGNAL) < 0)
      return ending(Ending::node_ended);
  }
}

// The node's screen needs 80x24 (its status line then in the window's title), and the list as
// much; a smaller terminal would lose rows or columns of it.
bool terminal_too_small(int& columns, int& rows) {
  winsize size{};
  if (::isatty(1) != 1 || ::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return columns < screen_columns || rows < screen_rows;
}

// After the node closed the connection: whether it still listens (it let this console go) or
// has ended.
bool node_still_listens(const std::string& path) {
  std::string error;
  int fd = connect_to(path, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Connects to the node at path and reads its first line: "" when it let us in, else the reason.
std::string open_node(const std::string& path, int& sock, std::string& rest) {
  std::string error;
  sock = connect_to(path, error);
  if (sock < 0) return path + ": " + error;
  std::string hello;
  bool complete = read_hello(sock, hello, rest);
  if (complete && hello == vel::console_hello) return {};
  ::close(sock);
  std::string_view reason = hello;
  if (reason.starts_with(vel::console_refusal)) reason.remove_prefix(vel::console_refusal.size());
  while (!reason.empty() && reason.back() == '\n') reason.remove_suffix(1);
  if (reason.empty()) reason = "no answer from the node";
  return "refused: " + printable(reason);
}

// One node of the overview, watched until Ctrl-] or its end; what to tell the sysop after.
std::string watch_from_overview(const std::string& path) {
  int sock = -1;
  std::string rest;
  std::string error = open_node(path, sock, rest);
  if (!error.empty()) return error;
  Ending ending = attach(sock, rest);
  ::close(sock);
  return ending == Ending::node_ended ? path + ": the node has ended" : "";
}

}  // namespace

int main(int argc, char** argv) {
  node_users.own = ::geteuid();
  auto parsed = vel::options::parse<vel::NodeUsers>(console_options,
                                                    std::vector<std::string>(argv + 1, argv + argc),
                                                    node_users, 1, "PATH or DIR");
  if (parsed.help) {
    std::fputs(help_text, stdout);
    return 0;
  }
  if (parsed.version) {
    std::printf("velmarro-console %s\n", vel::program_version_text);
    return 0;
  }
  if (parsed.error.empty() && parsed.parameters.empty())
    parsed.error = "needs PATH, a node's socket, or DIR, a directory of them";
  if (!parsed.error.empty()) {
    std::string usage = vel::options::usage_line<vel::NodeUsers>(usage_head, console_options);
    std::fprintf(stderr, "velmarro-console: %s\nusage: %s\n", parsed.error.c_str(), usage.c_str());
    return 2;
  }
  std::string path = parsed.parameters[0];
  int columns = 0, rows = 0;
  if (terminal_too_small(columns, rows)) {
    std::fprintf(stderr,
                 "velmarro-console: this terminal is %dx%d; the node's screen needs %dx%d (make "
                 "the window larger)\n",
                 columns, rows, screen_columns, screen_rows);
    return 2;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    vel::RawMode raw;
    if (::isatty(0) == 1) raw.enter(0);
    int code = vel::overview::run_overview(path, watch_from_overview, node_users);
    raw.leave();
    return code;
  }
  int sock = -1;
  std::string rest;
  std::string error = open_node(path, sock, rest);
  if (!error.empty()) {
    std::fprintf(stderr, "velmarro-console: %s\n", error.c_str());
    return 1;
  }

  vel::RawMode raw;
  if (::isatty(0) == 1) raw.enter(0);
  Ending ending = attach(sock, rest);
  write_all(1, leave_screen);
  raw.leave();
  ::close(sock);
  if (ending == Ending::node_ended) {
    if (node_still_listens(path)) {
      std::fprintf(stderr,
                   "velmarro-console: the node let this console go (it stopped reading, or sent "
                   "keys too fast)\n");
      return 1;
    }
    std::fprintf(stderr, "velmarro-console: the node has ended\n");
  }
  return 0;
}
