// Each folder of src includes only from the folders below it in the table, with the program entry
// and the tools above all, and inside a folder no file reaches back up: its units (a.hpp with
// a.cpp) include each other without a cycle. A file that includes from a folder it may not fails
// here, and so does a booth that reaches past its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vel {

namespace {

namespace fs = std::filesystem;

// The folders of src, each with the folders it may include from besides its own. The sysop's
// figures and status, the recordings and the booths all stand on the module and know nothing of
// each other; the module does not know it is watched (the program entry wires the figures and
// the status in).
const std::map<std::string, std::set<std::string>> may_include = {
    {"platform", {}},
    {"serial", {"platform"}},
    {"door", {"platform", "serial"}},
    {"shell", {"platform", "serial", "door"}},
    {"observe", {"platform", "serial", "door", "shell"}},
    {"record", {"platform", "serial", "door", "shell"}},
    {"attractions", {"platform", "serial", "door", "shell"}},
};

// The project's own includes of a file: #include "folder/name".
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

// Every include of a folder of src from a folder the table does not allow, and every folder the
// table does not know.
std::vector<std::string> folder_faults(const fs::path& src) {
  std::vector<std::string> faults;
  for (const auto& folder : fs::directory_iterator(src)) {
    if (!folder.is_directory()) continue;
    std::string name = folder.path().filename().string();
    auto allowed = may_include.find(name);
    if (allowed == may_include.end()) {
      faults.push_back(name + " is in no row of the table");
      continue;
    }
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      for (const std::string& directive : includes_of(entry.path())) {
        std::string target = layer_of_include(directive);
        if (target != name && allowed->second.count(target) == 0)
          faults.push_back(name + "/" + entry.path().filename().string() + ": " + directive);
      }
    }
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

// A folder's files by unit: a.hpp and a.cpp are one.
std::string unit_of(const fs::path& file) {
  return file.stem().string();
}

// The first cycle of units inside each folder, following the includes of the folder's own
// headers, as "folder: a -> b -> a".
std::vector<std::string> cycle_faults(const fs::path& src) {
  std::vector<std::string> faults;
  for (const auto& folder : fs::directory_iterator(src)) {
    if (!folder.is_directory()) continue;
    std::string name = folder.path().filename().string();
    std::map<std::string, std::set<std::string>> uses;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      std::string unit = unit_of(entry.path());
      uses[unit];
      for (const std::string& directive : includes_of(entry.path())) {
        if (layer_of_include(directive) != name) continue;
        auto quote = directive.find('"');
        std::string header =
            directive.substr(quote + 1, directive.find('"', quote + 1) - quote - 1);
        std::string used = unit_of(fs::path(header));
        if (used != unit) uses[unit].insert(used);
      }
    }
    // Depth first: a unit met again while it is still on the path closes a cycle.
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    auto visit = [&](auto& self, const std::string& unit) -> void {
      state[unit] = 1;
      path.push_back(unit);
      for (const std::string& next : uses[unit]) {
        if (!found.empty()) break;
        if (state[next] == 1) {
          auto from = std::find(path.begin(), path.end(), next);
          for (auto at = from; at != path.end(); ++at) found += *at + " -> ";
          found += next;
        } else if (state[next] == 0) {
          self(self, next);
        }
      }
      path.pop_back();
      state[unit] = 2;
    };
    for (const auto& [unit, used] : uses) {
      if (found.empty() && state[unit] == 0) visit(visit, unit);
    }
    if (!found.empty()) faults.push_back(name + ": " + found);
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

TEST(Layers, EachFolderIncludesOnlyFromTheFoldersItsRowAllows) {
  const fs::path src = fs::path(VELMARRO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::exists(src / "shell" / "module.hpp")) << "the source tree was not found";
  EXPECT_EQ(folder_faults(src), std::vector<std::string>{});
}

TEST(Layers, NoFileReachesBackUpInsideItsFolder) {
  const fs::path src = fs::path(VELMARRO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::exists(src / "shell" / "module.hpp")) << "the source tree was not found";
  EXPECT_EQ(cycle_faults(src), std::vector<std::string>{});
}

// Both checks on a small tree of their own: a folder that includes one above it, a folder the
// table does not know, and a header that reaches back to a unit that includes it.
TEST(Layers, AnIncludeUpwardsAndACycleInsideAFolderAreFound) {
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  test::write_file(src / "door" / "door.hpp", "#include \"shell/module.hpp\"\n");
  test::write_file(src / "shell" / "module.hpp", "#include \"door/door.hpp\"\n");
  test::write_file(src / "shell" / "program.hpp", "#include \"shell/module.hpp\"\n");
  test::write_file(src / "shell" / "program.cpp",
                   "#include \"shell/program.hpp\"\n#include \"shell/config.hpp\"\n");
  test::write_file(src / "shell" / "config.hpp", "#include \"shell/module.hpp\"\n");
  test::write_file(src / "shell" / "config.cpp", "#include \"shell/program.hpp\"\n");
  test::write_file(src / "record" / "replay.cpp",
                   "#include \"shell/program.hpp\"\n#include \"record/cast.hpp\"\n");
  test::write_file(src / "record" / "cast.hpp", "#include \"platform/json.hpp\"\n");
  test::write_file(src / "extra" / "thing.hpp", "#include \"platform/files.hpp\"\n");

  EXPECT_EQ(folder_faults(src), (std::vector<std::string>{
                                    "door/door.hpp: #include \"shell/module.hpp\"",
                                    "extra is in no row of the table",
                                }));
  EXPECT_EQ(cycle_faults(src), std::vector<std::string>{"shell: config -> program -> config"});
}

// The header a directive names, as a path below src ("shell/module.hpp").
std::string header_of(const std::string& directive) {
  auto quote = directive.find('"');
  return directive.substr(quote + 1, directive.find('"', quote + 1) - quote - 1);
}

// Every project header a file reaches, through the headers it includes and theirs. A header is
// looked for below src, then below the second root (the tools' own headers).
std::set<std::string> reached_from(const fs::path& src, const fs::path& file,
                                   const fs::path& other_root = {}) {
  std::set<std::string> reached;
  std::vector<fs::path> pending = {file};
  while (!pending.empty()) {
    fs::path next = pending.back();
    pending.pop_back();
    for (const std::string& directive : includes_of(next)) {
      std::string header = header_of(directive);
      if (!reached.insert(header).second) continue;
      bool in_src = other_root.empty() || fs::exists(src / header);
      pending.push_back(in_src ? src / header : other_root / header);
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

// The sysop's tools work on the files with no visit running: none reaches the module's state for a
// visit, however many headers lie in between (velcfg takes the files' names from a header of
// their own).
TEST(Layers, NoToolReachesTheModule) {
  const fs::path root = fs::path(VELMARRO_SOURCE_DIR);
  std::vector<std::string> faults;
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "tools")) {
    auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".hpp") continue;
    ++checked;
    if (reached_from(root / "src", entry.path(), root / "tools").count("shell/module.hpp") != 0)
      faults.push_back(fs::relative(entry.path(), root).string());
  }
  EXPECT_GT(checked, 10) << "the tools were not found";
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace vel
