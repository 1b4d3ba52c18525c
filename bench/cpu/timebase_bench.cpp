// PPC_Mftb against a bare read of the host's steady clock, which it wraps with
// the elapsed-time conversion. BM_MftbVersusSteadyClock times both in paired
// rounds, one batch of each a round, and reports the median of the rounds'
// per-call ratios as a counter; the two benchmarks before it give each
// side's time per call, run on their own.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PPC_Mftb(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PPC_Mftb());
}
BENCHMARK(BM_PPC_Mftb);

void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Clock::now());
}
BENCHMARK(BM_SteadyClockNow);

void BM_MftbVersusSteadyClock(benchmark::State& state) {
  constexpr int kBatch = 256;
  InterleavedRatio(
      state, "ratio",
      [] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(PPC_Mftb());
      },
      [] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Clock::now());
      });
}
BENCHMARK(BM_MftbVersusSteadyClock);

}  // namespace
