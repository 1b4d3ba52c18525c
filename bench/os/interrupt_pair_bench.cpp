// The guest's commonest critical section, OSDisableInterrupts followed by
// OSRestoreInterrupts(1), through the replacements' guest-ABI entries,
// against the two bare atomic exchanges that are its floor. The pair also
// keeps the current context's mirror bit and passes the re-enable pump's
// gate (thread-local tests, a host-clock read on every eighth turn; the
// pumps themselves run at most once a millisecond). Both sides run in paired
// rounds, one pass of each a round, so load that comes and goes hits both
// alike; the ratio counter (pair / exchanges) is the median of the rounds'
// ratios, beside the goal of 4. The two benchmarks after it give each side's
// ns per pair, run on their own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"

namespace {
constexpr int kPairsPerPass = 1000;
constexpr uint32_t kContext = 0x80310000;

CpuContext g_ctx{};
std::atomic<bool> g_flag{true};

// Guest memory with a current context whose mirror bit the pair keeps; once per process.
void Prepare() {
  static const bool prepared = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    Memory::Write32(GuestOs::kCurrentContext, kContext);
    OsHleInternal::g_interrupts_enabled.store(true);
    return true;
  }();
  benchmark::DoNotOptimize(prepared);
}

void GuestPairs() {
  for (int n = 0; n < kPairsPerPass; ++n) {
    AbiRawCpuThunk<&OS__DisableInterrupts>::Invoke(&g_ctx);
    g_ctx.gpr[3] = 1;
    AbiRawCpuThunk<&OS__RestoreInterrupts>::Invoke(&g_ctx);
    benchmark::DoNotOptimize(g_ctx.gpr[3]);
  }
}

void BareExchanges() {
  for (int n = 0; n < kPairsPerPass; ++n) {
    benchmark::DoNotOptimize(g_flag.exchange(false));
    benchmark::DoNotOptimize(g_flag.exchange(true));
  }
}

void BM_InterruptPair(benchmark::State& state) {
  Prepare();
  InterleavedRatio(state, "ratio", &GuestPairs, &BareExchanges);
  state.counters["goal_ratio"] = 4;
}
BENCHMARK(BM_InterruptPair)->Name("OSDisableInterrupts + OSRestoreInterrupts(1) vs two atomic exchanges");

void BM_GuestPairOnly(benchmark::State& state) {
  Prepare();
  for (auto _ : state) GuestPairs();
  state.counters["ns_per_pair"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPairsPerPass,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GuestPairOnly)->Name("OSDisableInterrupts + OSRestoreInterrupts(1)");

void BM_BareExchangesOnly(benchmark::State& state) {
  for (auto _ : state) BareExchanges();
  state.counters["ns_per_pair"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPairsPerPass,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareExchangesOnly)->Name("two atomic exchanges");

}  // namespace
