// Every kept fuzz input, the seed corpora and the crashes found, through the same target bodies the
// fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/targets.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

const fs::path fuzz_dir = fs::path(VELMARRO_SOURCE_DIR) / "tests" / "fuzz";

TEST(FuzzRegressionTest, EveryKeptInputPassesItsTarget) {
  int inputs = 0;
  for (const auto& target : fuzz::targets) {
    int corpus = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      fs::path dir = fuzz_dir / kind / target.name;
      if (!fs::is_directory(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        auto bytes = test::read_bytes(entry.path());
        SCOPED_TRACE(entry.path().string());
        EXPECT_NO_THROW(target.run(bytes));
        ++inputs;
        if (std::string_view(kind) == "corpus") ++corpus;
      }
    }
    EXPECT_GE(corpus, 3) << target.name << " has a seed corpus";
  }
  EXPECT_GT(inputs, 0);
}

// Every target has an entry the fuzz build makes.
TEST(FuzzRegressionTest, EveryTargetHasAnEntry) {
  for (const auto& target : fuzz::targets) {
    EXPECT_TRUE(fs::exists(fuzz_dir / (std::string(target.name) + "_fuzz.cpp"))) << target.name;
  }
}

}  // namespace
}  // namespace vel
