#pragma once
// tmux as the sysop's terminal: a server of its own with one 80x25 session, the pane read back
// with capture-pane and keys sent with send-keys.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.hpp"

namespace vel::test {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

// One word for sh, whatever it holds.
inline std::string sh_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A line's characters as code points, so that a column is one element.
inline std::u32string code_points(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    out += cp;
  }
  return out;
}

// A tmux server of its own (its socket in the test's directory, so nothing is left behind), with
// one 80x25 session; killed with everything in it when the test ends, however it ends.
class Tmux {
 public:
  Tmux(std::string binary, const std::filesystem::path& socket)
      : binary_(std::move(binary)), socket_(socket.string()) {}
  ~Tmux() { run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  const std::string& socket() const { return socket_; }
  const std::string& binary() const { return binary_; }

  int run(const std::string& args) const {
    return std::system((prefix() + args + " >/dev/null 2>&1").c_str());
  }
  std::string output(const std::string& args) const {
    std::string out;
    FILE* pipe = ::popen((prefix() + args + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }

  // The pane's 25 rows as UTF-8 (index 0 is row 1), trailing blanks dropped.
  Rows rows() const {
    Rows out;
    std::string text = output("capture-pane -p -t " + session);
    std::size_t start = 0;
    while (start < text.size() && out.size() < 25) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
      start = end + 1;
    }
    out.resize(25);
    return out;
  }

  // Polls the pane until ok holds; the rows last seen stay in `last` for the failure message.
  bool wait_for(const std::function<bool(const Rows&)>& ok, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      last = rows();
      if (ok(last)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Keys by tmux's names (F1, Escape, C-]), and text typed as it stands.
  void keys(const std::string& names) const { run("send-keys -t " + session + " " + names); }
  void type(const std::string& text) const {
    run("send-keys -l -t " + session + " " + sh_word(text));
  }

  std::string last_screen() const {
    std::string all;
    for (std::size_t i = 0; i < last.size(); ++i) {
      all += std::to_string(i + 1) + "|" + last[i] + "\n";
    }
    return all;
  }

  inline static const std::string session = "velmarro";
  Rows last;

 private:
  std::string prefix() const {
    return "TERM=xterm-256color " + sh_word(binary_) + " -f /dev/null -S " + sh_word(socket_) + " ";
  }
  std::string binary_;
  std::string socket_;
};

inline bool has(const std::string& line, const std::string& text) {
  return line.find(text) != std::string::npos;
}

inline bool any_row_has(const Rows& rows, const std::string& text) {
  for (const auto& line : rows) {
    if (has(line, text)) return true;
  }
  return false;
}

// Seconds left as the status line's clock on row 25, columns 70 to 78, shows them ("mmmmmm:ss").
inline std::optional<int> clock_seconds(const Rows& r) {
  std::u32string row = code_points(r[24]);
  if (row.size() < 78) return std::nullopt;
  std::u32string clock = row.substr(69, 9);
  if (clock[6] != U':') return std::nullopt;
  int minutes = 0;
  for (int i = 0; i < 6; ++i) {
    if (clock[i] == U' ') continue;
    if (clock[i] < U'0' || clock[i] > U'9') return std::nullopt;
    minutes = minutes * 10 + static_cast<int>(clock[i] - U'0');
  }
  if (clock[7] < U'0' || clock[7] > U'5' || clock[8] < U'0' || clock[8] > U'9') return std::nullopt;
  return minutes * 60 + static_cast<int>(clock[7] - U'0') * 10 + static_cast<int>(clock[8] - U'0');
}

}  // namespace vel::test
