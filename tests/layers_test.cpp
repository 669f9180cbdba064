// The layers point one way: platform <- serial <- door <- shell <- attractions, with the program
// entry and the tools above all. A file that includes from a layer above its own fails here, and
// so does a booth that reaches past its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vel {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> layers = {"platform", "serial", "door", "shell", "attractions"};

int rank_of(const std::string& layer) {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i] == layer) return static_cast<int>(i);
  }
  return -1;
}

// The project's own includes of a file: #include "layer/name".
std::vector<std::string> includes_of(const fs::path& file) {
  std::vector<std::string> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') continue;
    auto word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
    auto quote = line.find('"', word);
    if (quote == std::string::npos || line.find('/', quote) == std::string::npos) continue;
    found.push_back(line.substr(hash));
  }
  return found;
}

std::string layer_of_include(const std::string& directive) {
  auto quote = directive.find('"');
  return directive.substr(quote + 1, directive.find('/', quote) - quote - 1);
}

TEST(Layers, NoFileIncludesFromALayerAboveItsOwn) {
  const fs::path src = fs::path(VELMARRO_SOURCE_DIR) / "src";
  int checked = 0;
  for (const std::string& layer : layers) {
    for (const auto& entry : fs::directory_iterator(src / layer)) {
      for (const std::string& directive : includes_of(entry.path())) {
        int target = rank_of(layer_of_include(directive));
        EXPECT_GE(target, 0) << entry.path().filename() << ": " << directive;
        EXPECT_LE(target, rank_of(layer)) << entry.path().filename() << ": " << directive;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 50) << "the source tree was not found";
}

// A booth sees its room and its neighbours in the tent, nothing of the door runtime below.
TEST(Layers, ABoothIncludesOnlyTheBoothRoom) {
  const fs::path dir = fs::path(VELMARRO_SOURCE_DIR) / "src" / "attractions";
  const std::vector<std::string> room = {"booth.hpp", "booth_room.cpp", "booths.hpp", "booths.cpp"};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::find(room.begin(), room.end(), name) != room.end()) continue;
    for (const std::string& directive : includes_of(entry.path())) {
      EXPECT_EQ(layer_of_include(directive), "attractions") << name << ": " << directive;
    }
  }
}

}  // namespace
}  // namespace vel
