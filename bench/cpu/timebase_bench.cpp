// PPC_Mftb against a bare read of the host's steady clock, which it wraps with
// the elapsed-time conversion. BM_MftbVersusSteadyClock times both in the same
// loop and reports the per-call ratio as a counter.
#include <benchmark/benchmark.h>

#include <chrono>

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
  Clock::duration mftbTime{};
  Clock::duration steadyTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(PPC_Mftb());
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Clock::now());
    const auto t2 = Clock::now();
    mftbTime += t1 - t0;
    steadyTime += t2 - t1;
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  const double mftbNs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(mftbTime).count());
  const double steadyNs =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(steadyTime).count());
  state.counters["mftb_ns"] = mftbNs / calls;
  state.counters["steady_ns"] = steadyNs / calls;
  state.counters["ratio"] = steadyNs > 0 ? mftbNs / steadyNs : 0.0;
}
BENCHMARK(BM_MftbVersusSteadyClock);

}  // namespace
