// What the executable-write guard costs stores that never touch a guarded
// range: 32-bit guest stores over 64 KiB of one MiB, with one executable range
// registered in another MiB, against the same loop with no range registered
// at all. Each round times one pass of each, in alternating order (the guard
// is reset or the range registered before each, outside the timed parts);
// prints the median of the rounds' ratios (goal: <= 1.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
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

// Its own rounds, not InterleavedRatio: the guard changes before each pass,
// outside its timed part. The pass with no range goes first in even rounds.
void StoresBesideAGuardedRange(benchmark::State& state) {
  std::vector<double> ratios;
  uint64_t round = 0;
  for (auto _ : state) {
    double none = 0;
    double with = 0;
    const auto timeNone = [&none] {
      RecompMod::ResetExecutableWriteGuardForTesting();
      none = TimePass();
    };
    const auto timeWith = [&with] {
      RecompMod::ResetExecutableWriteGuardForTesting();
      RecompMod::RegisterExecutableRange(kRangeBegin, kRangeEnd, "elsewhere");
      if (RecompMod::g_executableWriteGuardEnabled.load()) with = TimePass();
    };
    if (round++ % 2 == 0) {
      timeNone();
      timeWith();
    } else {
      timeWith();
      timeNone();
    }
    if (with == 0) {
      state.SkipWithError("the guard did not turn on");
      break;
    }
    if (none > 0) ratios.push_back(with / none);
  }
  state.counters[kCounter] = Median(std::move(ratios));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kWords);
}

BENCHMARK(StoresBesideAGuardedRange)->MinTime(SmokeSeconds(1.0));

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto found = run.counters.find(kCounter);
      if (found != run.counters.end()) {
        ratio = found->second.value;
        rounds = static_cast<long long>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ratio = 0;
  long long rounds = 0;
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
        "32-bit stores, one executable range elsewhere / none registered = %.3f (median of %lld paired rounds; "
        "goal <= 1.1: %s)\n",
        reporter.ratio, reporter.rounds, reporter.ratio <= 1.1 ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
