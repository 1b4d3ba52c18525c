// The preload thread over real files with a small cap.
#include "runtime/disc/read_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/disc/disc_test_support.h"

namespace {
using namespace disc_test;

// With a cap of 100, the 60-byte file leaves 40, so the 50-byte one is passed over without ending
// the pass, and the 40-byte one fills the rest exactly. The repeated first file and the last
// single byte then find no room.
TEST_F(DiscTest, ThePreloadFillsTheCacheUpToItsCapInListOrder) {
  const fs::path first = folder_ / "first.bin";    // 60: cached
  const fs::path crossing = folder_ / "cross.bin";  // 50: would pass 100
  const fs::path fits = folder_ / "fits.bin";       // 40: reaches exactly 100
  const fs::path empty = folder_ / "empty.bin";     // never cached
  const fs::path missing = folder_ / "missing.bin";
  const fs::path late = folder_ / "late.bin";  // 1: nothing is left
  WriteBytes(first, Pattern(60, 1));
  WriteBytes(crossing, Pattern(50, 2));
  WriteBytes(fits, Pattern(40, 3));
  WriteBytes(empty, {});
  WriteBytes(late, Pattern(1, 4));
  SetReadCacheCapForTesting(100);
  testing::internal::CaptureStderr();
  StartReadCachePreload({first, crossing, missing, empty, fits, first, late});
  // The cache and the log are final only once the preload has finished, so both are read after
  // this wait.
  WaitForReadCachePreloadForTesting();
  const std::string log = testing::internal::GetCapturedStderr();

  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_NE(FindCachedFile(first), nullptr);
  EXPECT_EQ(*FindCachedFile(first), Pattern(60, 1));
  EXPECT_EQ(FindCachedFile(crossing), nullptr);
  ASSERT_NE(FindCachedFile(fits), nullptr);
  EXPECT_EQ(*FindCachedFile(fits), Pattern(40, 3));
  EXPECT_EQ(FindCachedFile(empty), nullptr);
  EXPECT_EQ(FindCachedFile(missing), nullptr);
  EXPECT_EQ(FindCachedFile(late), nullptr);
  // Joining with "." keeps that step in the path, so the same file on disk is looked up under a
  // different key.
  EXPECT_EQ(FindCachedFile(folder_ / "." / "first.bin"), nullptr) << "paths compare exactly";
  // The whole log must match, so an extra line for the missing or empty file would fail. The 100
  // bytes round down to 0 MiB.
  EXPECT_THAT(log, testing::MatchesRegex("\\[dvd\\] read cache: 2 file\\(s\\), 0 MiB in [0-9]+ ms\n"));
}

// Readers on this thread while the preload inserts on its own.
TEST_F(DiscTest, LookupsWhileThePreloadRuns) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 64; ++i) {
    paths.push_back(folder_ / ("f" + std::to_string(i)));
    WriteBytes(paths.back(), Pattern(256, static_cast<uint8_t>(i)));
  }
  testing::internal::CaptureStderr();
  StartReadCachePreload(paths);
  size_t seen = 0;
  for (int round = 0; round < 4; ++round) {
    for (const fs::path& path : paths) {
      // A null result only means the file is not cached yet, so it is not a failure here.
      if (const CachedFileBytes bytes = FindCachedFile(path)) seen += bytes->size() == 256 ? 1 : 0;
    }
  }
  WaitForReadCachePreloadForTesting();
  testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_NE(FindCachedFile(paths[i]), nullptr);
    EXPECT_EQ(*FindCachedFile(paths[i]), Pattern(256, static_cast<uint8_t>(i)));
  }
  // Timing decides how many lookups hit, so only the upper bound of 4 * 64 = 256 can be stated.
  EXPECT_LE(seen, 4 * paths.size());
}

}  // namespace
