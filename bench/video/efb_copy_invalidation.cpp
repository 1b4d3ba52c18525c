// A guest write that misses all of 1,000 recorded EFB-copy destinations
// (4 KiB copies every 16 KiB; the write lands in a gap) through
// InvalidateEfbCopyDestinationsForRange, against std::map::lower_bound on a
// map of the same entries. Each round times one pass of each; the counter is
// the median of the rounds' ratios. Goal: ratio <= 2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

#include "bench/interleaved_ratio.h"
#include "runtime/video/efb_copies.h"

namespace {

constexpr uint32_t kBase = 0x00400000;
constexpr uint32_t kStride = 0x4000;
constexpr uint32_t kSize = 0x1000;
constexpr int kCount = 1000;
constexpr int kWritesPerPass = 4096;

void Fill(std::map<uint32_t, uint32_t>& map) {
  for (int i = 0; i < kCount; ++i) map[kBase + static_cast<uint32_t>(i) * kStride] = kSize;
}

// Cached-view addresses in the gaps, spread over the whole map.
uint32_t WriteAddress(int i) {
  const uint32_t slot = static_cast<uint32_t>(i * 7919) % kCount;
  return 0x80000000u + kBase + slot * kStride + kSize + 0x100;
}

void BM_InvalidateMissingAll(benchmark::State& state) {
  {
    std::lock_guard lock(g_efbCopyDestinationsMutex);
    g_efbCopyDestinations.clear();
    Fill(g_efbCopyDestinations);
    g_largestEfbCopyDestination = kSize;
  }
  std::map<uint32_t, uint32_t> baseline;
  Fill(baseline);
  InterleavedRatio(
      state, "ratio",
      [] {
        for (int i = 0; i < kWritesPerPass; ++i) InvalidateEfbCopyDestinationsForRange(WriteAddress(i), 4);
      },
      [&] {
        for (int i = 0; i < kWritesPerPass; ++i) {
          auto it = baseline.lower_bound(WriteAddress(i) - 0x80000000u);
          benchmark::DoNotOptimize(it);
        }
      });
  if (g_efbCopyDestinations.size() != kCount) state.SkipWithError("a write removed a destination");
}
BENCHMARK(BM_InvalidateMissingAll)->Iterations(SmokeRounds(2000));

}  // namespace
