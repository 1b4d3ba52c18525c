// The seed corpus of the fst.bin fuzz target is what this test builds: three
// small tables and the tables of discs from the property test's generator
// (the first discs, and the first with a path of 1,024 bytes and of 1,025,
// which the reader refuses). FERROWICK_WRITE_FUZZ_SEEDS=1 rewrites the
// corpus instead of comparing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/disc/runtime_fst.h"
#include "tests/disc/disc_test_support.h"
#include "tests/disc/random_disc.h"

namespace {
using namespace disc_test;

std::map<std::string, std::vector<uint8_t>> FstSeeds() {
  std::map<std::string, std::vector<uint8_t>> seeds{
      {"empty.bin", FstBin({})},
      {"flat.bin", FstBin({{false, "a.bin", 0x100000, 0x100}, {false, "b.bin", 0x200000, 0x20}})},
      {"nested.bin", FstBin({{true, "Audio", 0, 4}, {false, "z.bin", 0x300, 2}, {true, "Sub", 1, 4},
                             {false, "top.bin", 0x100, 0x10}})},
  };
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    seeds["random_disc_" + std::to_string(seed) + ".bin"] = FstBin(random_disc::Generate(seed).rows);
  }
  for (const size_t length : {size_t{1024}, size_t{1025}}) {
    uint64_t seed = 1;
    while (random_disc::Generate(seed).longPath != length) ++seed;
    seeds["random_disc_" + std::to_string(seed) + "_path_" + std::to_string(length) + ".bin"] =
        FstBin(random_disc::Generate(seed).rows);
  }
  return seeds;
}

TEST(FstFuzzSeeds, TheCorpusIsWhatTheGeneratorBuilds) {
  const fs::path corpus = fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / "fst_index";
  const std::map<std::string, std::vector<uint8_t>> seeds = FstSeeds();
  const char* write = std::getenv("FERROWICK_WRITE_FUZZ_SEEDS");
  if (write != nullptr && std::string(write) == "1") {
    fs::remove_all(corpus);
    for (const auto& [name, bytes] : seeds) WriteBytes(corpus / name, bytes);
  }
  std::map<std::string, std::vector<uint8_t>> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::string text = config_test::ReadFile(entry.path());
    found[entry.path().filename().string()] = std::vector<uint8_t>(text.begin(), text.end());
  }
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    const auto file = found.find(name);
    ASSERT_NE(file, found.end()) << "missing from the corpus";
    EXPECT_TRUE(file->second == bytes) << "differs from what the generator builds";
    // Every table with files gives them, but the one with the over-long path.
    const bool refused = name == "empty.bin" || name.ends_with("_path_1025.bin");
    EXPECT_EQ(ParseFstFiles(bytes).empty(), refused);
  }
  EXPECT_EQ(found.size(), seeds.size()) << "the corpus holds files the generator does not build";
}

}  // namespace
