#include "overview/nodes.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/status_server.hpp"

namespace vel::overview {

namespace {

// An answer longer than this is no status of ours.
constexpr std::size_t max_answer = 4096;

// node12.sock sorts after node3.sock.
long number_in(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::size_t at = name.find_first_of("0123456789");
  // A name without digits gives -1 and so sorts ahead of node0.sock.
  return at == std::string::npos ? -1 : std::strtol(name.c_str() + at, nullptr, 10);
}

}  // namespace

std::vector<std::string> node_sockets(const std::string& dir) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The length test drops a file named just ".sock"; the ending also leaves out
    // node3.sock.status.
    if (name.size() <= 5 || !name.ends_with(".sock")) continue;
    std::string path = dir + "/" + name;
    // lstat does not follow links, so a symbolic link to a socket is not listed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) found.push_back(path);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    long na = number_in(a), nb = number_in(b);
    // Equal numbers, as in a1.sock and b1.sock, fall back to the path, which keeps the order the
    // same from one refresh to the next.
    return na != nb ? na < nb : a < b;
  });
  return found;
}

std::map<std::string, std::string> parse_status(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    // The first ": " splits the line, so "place: Tent: back" gives "Tent: back"; a repeated name
    // keeps its last value.
    fields[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
  }
  return fields;
}

std::vector<NodeView> ask_nodes(const std::vector<std::string>& sockets,
                                std::chrono::milliseconds timeout, const NodeUsers& users) {
  std::vector<NodeView> views(sockets.size());
  std::vector<int> fds(sockets.size(), -1);
  std::vector<std::string> answers(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    views[i].socket = sockets[i];
    NodeSocket status = connect_node_socket(sockets[i] + std::string(status_suffix), users);
    fds[i] = status.fd;
    views[i].state = status.failure == NodeSocket::Failure::foreign ? NodeView::State::foreign
                     : status.failure == NodeSocket::Failure::busy  ? NodeView::State::silent
                     : fds[i] < 0                                   ? NodeView::State::stale
                                                                    : NodeView::State::silent;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<pollfd> set;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] < 0) continue;
      set.push_back({fds[i], POLLIN, 0});
      which.push_back(i);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (set.empty() || left.count() <= 0) break;
    if (::poll(set.data(), set.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < set.size(); ++k) {
      if (!set[k].revents) continue;
      std::size_t i = which[k];
      char buffer[1024];
      ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0 && answers[i].size() + static_cast<std::size_t>(n) <= max_answer) {
        answers[i].append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n > 0) answers[i].clear();  // longer than any status: none
      // The end of the answer (or a broken one): the node has said what it has to say.
      ::close(fds[i]);
      fds[i] = -1;
      views[i].fields = parse_status(answers[i]);
      views[i].state = answers[i].starts_with("refused") ? NodeView::State::refused
                       : views[i].fields.empty()         ? NodeView::State::stale
                                                         : NodeView::State::answered;
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  return views;
}

}  // namespace vel::overview
