#pragma once
// What the caller saw: the caller's byte stream decoded into characters with the colour each was
// drawn in, so that a test can look for a colour-coded text exactly as the program is meant to
// show it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace vel::test {

// --- what the caller saw: every character with the colour it was drawn in -----------------------

struct Drawn {
  char ch;
  int colour;  // PC colour 0..15; -1 in an expectation: any colour
  bool operator==(const Drawn& o) const {
    return ch == o.ch && (colour < 0 || o.colour < 0 || colour == o.colour);
  }
};

// The caller's byte stream with its colour sequences applied (ESC[0;3Xm and ESC[1;3Xm).
inline std::vector<Drawn> decode_caller(const std::string& bytes) {
  constexpr int from_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::vector<Drawn> out;
  int colour = 7;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      if (end < bytes.size() && bytes[end] == 'm') {
        std::vector<int> params;
        std::string params_text = bytes.substr(i + 2, end - i - 2);
        std::size_t start = 0;
        while (start <= params_text.size()) {
          std::size_t semi = params_text.find(';', start);
          if (semi == std::string::npos) semi = params_text.size();
          params.push_back(std::atoi(params_text.substr(start, semi - start).c_str()));
          start = semi + 1;
        }
        if (params.size() >= 2 && params[0] <= 1 && params[1] >= 30 && params[1] <= 37) {
          colour = from_ansi[params[1] - 30] + (params[0] == 1 ? 8 : 0);
        }
      }
      i = end + 1;
      continue;
    }
    out.push_back({bytes[i], colour});
    ++i;
  }
  return out;
}

// A colour-coded text as the caller should see it; what comes before its first code may be in
// any colour (it continues what was shown before), and so may line ends and form feeds.
inline std::vector<Drawn> expect_text(const std::string& text) {
  std::vector<Drawn> out;
  int colour = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size()) {
      const std::string codes = "1234567890!@#$%";
      const int colours[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      std::size_t k = codes.find(text[i + 1]);
      if (k != std::string::npos) {
        colour = colours[k];
        ++i;
        continue;
      }
    }
    bool control = text[i] == '\r' || text[i] == '\n' || text[i] == '\f';
    out.push_back({text[i], control ? -1 : colour});
  }
  return out;
}

inline int count_shown(const std::string& sent, const std::string& text) {
  std::vector<Drawn> shown = decode_caller(sent);
  std::vector<Drawn> wanted = expect_text(text);
  int n = 0;
  auto it = shown.begin();
  for (;;) {
    it = std::search(it, shown.end(), wanted.begin(), wanted.end());
    if (it == shown.end()) return n;
    ++n;
    ++it;
  }
}

inline std::string plain(const std::string& sent) {
  std::string out;
  for (const Drawn& d : decode_caller(sent)) out += d.ch;
  return out;
}

}  // namespace vel::test
