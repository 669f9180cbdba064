// The layers point one way: platform <- serial <- door <- shell <- attractions, with the program
// entry and the tools above all. A file that includes from a layer above its own fails here, and
// so does a booth that reaches past its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> layers = {"platform", "serial", "door",       "observe",
                                         "shell",    "record", "attractions"};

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

// The header a directive names, as a path below src ("shell/module.hpp").
std::string header_of(const std::string& directive) {
  auto quote = directive.find('"');
  return directive.substr(quote + 1, directive.find('"', quote + 1) - quote - 1);
}

// Every project header a file reaches, through the headers it includes and theirs.
std::set<std::string> reached_from(const fs::path& src, const fs::path& file) {
  std::set<std::string> reached;
  std::vector<fs::path> pending = {file};
  while (!pending.empty()) {
    fs::path next = pending.back();
    pending.pop_back();
    for (const std::string& directive : includes_of(next)) {
      if (reached.insert(header_of(directive)).second)
        pending.push_back(src / header_of(directive));
    }
  }
  return reached;
}

// The files of the room itself, which stand between the booths and the module.
const std::set<std::string> room_files = {"booth.hpp", "booth_room.cpp", "booths.hpp",
                                          "booths.cpp"};
// What the room hands a booth besides its own headers: the records it changes and the time.
const std::set<std::string> handed_over = {"door/player_record.hpp", "shell/records.hpp",
                                           "platform/clock.hpp"};

// A booth includes only headers of its own layer, never the booth table, and reaches nothing
// beyond the room, however many headers lie in between. One line for each fault found.
std::vector<std::string> booth_faults(const fs::path& src) {
  std::vector<std::string> faults;
  for (const auto& entry : fs::directory_iterator(src / "attractions")) {
    std::string name = entry.path().filename().string();
    if (room_files.count(name) != 0) continue;
    for (const std::string& directive : includes_of(entry.path())) {
      if (layer_of_include(directive) != "attractions") faults.push_back(name + ": " + directive);
    }
    for (const std::string& header : reached_from(src, entry.path())) {
      bool in_room = header.rfind("attractions/", 0) == 0;
      if (header == "attractions/booths.hpp") {
        faults.push_back(name + " reaches the booth table");
      } else if (!in_room && handed_over.count(header) == 0) {
        faults.push_back(name + " reaches " + header);
      }
    }
  }
  return faults;
}

TEST(Layers, ABoothReachesNothingButItsRoom) {
  const fs::path src = fs::path(VELMARRO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::exists(src / "attractions" / "booth.hpp")) << "the source tree was not found";
  EXPECT_EQ(booth_faults(src), std::vector<std::string>{});
}

// The check itself, on a small tree of its own: a booth that reaches the module through a header
// of the room, and one that includes the booth table, are both found.
TEST(Layers, ABoothReachingTheModuleThroughAHeaderIsFound) {
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  test::write_file(src / "attractions" / "booth.hpp",
                   "#include \"door/player_record.hpp\"\n#include \"shell/records.hpp\"\n");
  test::write_file(src / "attractions" / "helper.hpp",
                   "#include \"attractions/booth.hpp\"\n#include \"shell/helpers.hpp\"\n");
  test::write_file(src / "attractions" / "booths.hpp", "#include \"shell/module.hpp\"\n");
  test::write_file(src / "attractions" / "fair.cpp", "#include \"attractions/booth.hpp\"\n");
  test::write_file(src / "attractions" / "sly.cpp", "#include \"attractions/helper.hpp\"\n");
  test::write_file(src / "attractions" / "bold.cpp", "#include \"attractions/booths.hpp\"\n");
  test::write_file(src / "shell" / "helpers.hpp", "#include \"shell/module.hpp\"\n");
  test::write_file(src / "shell" / "module.hpp", "#include \"door/door.hpp\"\n");

  std::vector<std::string> faults = booth_faults(src);
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "bold.cpp reaches door/door.hpp",
                        "bold.cpp reaches shell/module.hpp",
                        "bold.cpp reaches the booth table",
                        "helper.hpp reaches door/door.hpp",
                        "helper.hpp reaches shell/helpers.hpp",
                        "helper.hpp reaches shell/module.hpp",
                        "helper.hpp: #include \"shell/helpers.hpp\"",
                        "sly.cpp reaches door/door.hpp",
                        "sly.cpp reaches shell/helpers.hpp",
                        "sly.cpp reaches shell/module.hpp",
                    }));
}

}  // namespace
}  // namespace vel
