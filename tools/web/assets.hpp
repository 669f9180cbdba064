#pragma once
// The files of the page, built into velmarro-web: the page, its script, and xterm.js with its
// style sheet (vendored in third_party/xterm, checked against the registry's integrity).
#include <string_view>
#include <vector>

namespace vel::web {

struct Asset {
  std::string_view name;  // the path it is served at, without the leading /
  std::string_view bytes;
};

const std::vector<Asset>& assets();

}  // namespace vel::web
