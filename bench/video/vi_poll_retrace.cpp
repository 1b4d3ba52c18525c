// VI_HLE_PollRetrace with no retrace due (the common case at every pump
// point) against its floor: one steady-clock read plus one uncontended mutex
// lock and unlock. Each round times one pass of each; the counter is the
// median of the rounds' ratios. Goal: ratio <= 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"

namespace {

constexpr int kPolls = 1000;

void BM_PollRetraceNothingDueAgainstClockAndMutex(benchmark::State& state) {
  Memory::Init(Memory::Config::WiiDefaults());
  ViTesting::SkipStallWatchdog();
  ViTesting::ResetRetraceClock();
  {
    std::lock_guard lock(g_viMutex);
    ViRetrace::StartClockLocked();
    // No retrace falls due while the benchmark runs.
    g_vi.anchorTime += std::chrono::nanoseconds(std::chrono::hours(1)).count();
  }
  CpuContext ctx{};
  std::mutex mutex;
  bool anyRan = false;
  InterleavedRatio(
      state, "poll/clock+mutex",
      [&] {
        for (int i = 0; i < kPolls; ++i) anyRan |= VI_HLE_PollRetrace(&ctx);
      },
      [&] {
        for (int i = 0; i < kPolls; ++i) {
          benchmark::DoNotOptimize(std::chrono::steady_clock::now());
          mutex.lock();
          benchmark::ClobberMemory();
          mutex.unlock();
        }
      });
  if (anyRan) state.SkipWithError("a retrace ran");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPolls);
}
BENCHMARK(BM_PollRetraceNothingDueAgainstClockAndMutex)->Unit(benchmark::kMicrosecond);

}  // namespace
