// The cost of the translated-code contract on a plain loop: a word copy of
// 64 KiB written as translated code writes it (guest loads through the window,
// stores tested for the hardware registers, registers in host locals and
// written back at the return) beside the same loop as plain C++ over a host
// buffer with the same byte swaps. Prints translated / host (goal <= 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "generated/translated.h"
#include "runtime/cpu/memory.h"

namespace {

// Both loops stay scalar: translated code copies one guest word at a time.
#define FERROWICK_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))

constexpr uint32_t kSource = 0x80100000u;
// Not a multiple of 4 KiB away from the source: a load and a store with the
// same low twelve address bits would stall on the host's store-to-load
// check and measure that instead. The host buffers keep the same distance.
constexpr uint32_t kDestination = 0x80200840u;
constexpr uint32_t kWords = 16384;  // 64 KiB

// Source and destination inside one host allocation, as far apart as in the guest.
struct HostBuffers {
  HostBuffers() : storage(kDestination - kSource + kWords * 4, 1) {}
  const uint8_t* Source() const { return storage.data(); }
  uint8_t* Destination() { return storage.data() + (kDestination - kSource); }
  std::vector<uint8_t> storage;
};

}  // namespace

// A synthetic guest routine (no real function lives at this address):
// 81FF0800  mtctr r5
// 81FF0804  addi r4,r4,-4
// 81FF0808  addi r3,r3,-4
// 81FF080C  lwzu r0,4(r4)
// 81FF0810  stwu r0,4(r3)
// 81FF0814  bdnz 0x81FF080C
// 81FF0818  blr
extern "C" FERROWICK_SCALAR_LOOP void func_81FF0800(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  const uint32_t r5 = ctx->gpr[5];
  uint32_t r0 = ctx->gpr[0];
  uint32_t ctr = r5;
  r4 = r4 - 4;
  r3 = r3 - 4;
  do {
    r4 = r4 + 4;
    r0 = Xlat::Load32(r4);
    r3 = r3 + 4;
    Xlat::StoreTested32(r3, r0);
    ctr = ctr - 1;
  } while (ctr != 0);
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->ctr = ctr;
}

namespace {

FERROWICK_SCALAR_LOOP void HostCopy(uint8_t* destination, const uint8_t* source, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t value;
    std::memcpy(&value, source + 4 * i, 4);
    value = __builtin_bswap32(value);  // as the guest value in a register
    value = __builtin_bswap32(value);
    std::memcpy(destination + 4 * i, &value, 4);
  }
}

void TranslatedPass(CpuContext& ctx) {
  ctx.gpr[3] = kDestination;
  ctx.gpr[4] = kSource;
  ctx.gpr[5] = kWords;
  func_81FF0800(&ctx);
  benchmark::ClobberMemory();
}

void TranslatedCopy(benchmark::State& state) {
  CpuContext ctx{};
  for (auto _ : state) TranslatedPass(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 4);
}

void HostCopyLoop(benchmark::State& state) {
  HostBuffers buffers;
  uint8_t* d = buffers.Destination();
  const uint8_t* s = buffers.Source();
  benchmark::DoNotOptimize(d);
  benchmark::DoNotOptimize(s);
  for (auto _ : state) {
    HostCopy(d, s, kWords);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 4);
}

// Both loops pass by pass, keeping the fastest pass of each, so load on a
// shared machine hits both sides alike.
void CopyInterleaved(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  HostBuffers buffers;
  uint8_t* d = buffers.Destination();
  const uint8_t* s = buffers.Source();
  benchmark::DoNotOptimize(d);
  benchmark::DoNotOptimize(s);
  CpuContext ctx{};
  double bestTranslated = 1e300;
  double bestHost = 1e300;
  for (auto _ : state) {
    const auto start = Clock::now();
    TranslatedPass(ctx);
    const auto middle = Clock::now();
    HostCopy(d, s, kWords);
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    bestTranslated = std::min(bestTranslated, std::chrono::duration<double>(middle - start).count());
    bestHost = std::min(bestHost, std::chrono::duration<double>(end - middle).count());
  }
  state.counters["translated_over_host"] = bestTranslated / bestHost;
}

BENCHMARK(TranslatedCopy);
BENCHMARK(HostCopyLoop);
BENCHMARK(CopyInterleaved)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto found = run.counters.find("translated_over_host");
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
    std::printf("64 KiB word copy: translated / host = %.3f (interleaved, fastest pass of each; goal <= 1.5)\n",
                reporter.ratio);
  }
  benchmark::Shutdown();
  return 0;
}
