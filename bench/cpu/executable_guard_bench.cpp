// What the executable-write guard costs stores that never touch a guarded
// range: 32-bit guest stores over 64 KiB of one MiB, with one executable range
// registered in another MiB, against the same loop with no range registered
// at all. The two passes alternate (the guard is reset between them, outside
// the timed part); prints the ratio of their fastest passes (goal: <= 1.1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/recomp_mod_testing.h"

namespace {

// One guest store at a time, as translated code issues them.
#define FERROWICK_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))

constexpr uint32_t kStoreBase = 0x80100000;  // MiB 0x801
constexpr uint32_t kWords = 16384;           // 64 KiB
constexpr uint32_t kRangeBegin = 0x80403100;  // MiB 0x804
constexpr uint32_t kRangeEnd = 0x80404000;
constexpr const char* kCounter = "with_range_over_none";

FERROWICK_SCALAR_LOOP void Stores() {
  for (uint32_t i = 0; i < kWords; ++i) Memory::Write32(kStoreBase + i * 4, i);
  benchmark::ClobberMemory();
}

double TimePass() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Stores();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void StoresBesideAGuardedRange(benchmark::State& state) {
  double bestNone = 1e300;
  double bestWith = 1e300;
  for (auto _ : state) {
    RecompMod::ResetExecutableWriteGuardForTesting();
    bestNone = std::min(bestNone, TimePass());
    RecompMod::RegisterExecutableRange(kRangeBegin, kRangeEnd, "elsewhere");
    if (!RecompMod::g_executableWriteGuardEnabled.load()) {
      state.SkipWithError("the guard did not turn on");
      break;
    }
    bestWith = std::min(bestWith, TimePass());
  }
  state.counters[kCounter] = bestWith / bestNone;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kWords);
}

BENCHMARK(StoresBesideAGuardedRange)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto found = run.counters.find(kCounter);
      if (found != run.counters.end()) ratio = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ratio = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Memory::Init(Memory::Config::WiiDefaults());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.ratio > 0) {
    std::printf(
        "32-bit stores, one executable range elsewhere / none registered = %.3f (interleaved, fastest pass of each; "
        "goal <= 1.1)\n",
        reporter.ratio);
  }
  benchmark::Shutdown();
  return 0;
}
