// The cost of the translated-code contract on a plain loop: a word copy of
// 64 KiB written as translated code writes it (guest loads through the window,
// stores tested for the hardware registers, registers in host locals and
// written back at the return) beside the same loop as plain C++ over a host
// buffer with the same byte swaps. Prints translated / host, the median of
// the paired rounds' ratios (goal <= 1.5), and host / host, the same loop on
// both sides, which shows what the measure itself reads for no difference
// (1.0 when it is fair to both places in a round).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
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
  // One pass of the host loop, which learns nothing of where the buffers are.
  void Pass();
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

void HostBuffers::Pass() {
  uint8_t* d = Destination();
  const uint8_t* s = Source();
  benchmark::DoNotOptimize(d);
  benchmark::DoNotOptimize(s);
  HostCopy(d, s, kWords);
  benchmark::ClobberMemory();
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
  for (auto _ : state) buffers.Pass();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 4);
}

// Both loops pass by pass, so load on a shared machine hits both sides alike.
void CopyInterleaved(benchmark::State& state) {
  HostBuffers buffers;
  CpuContext ctx{};
  InterleavedRatio(
      state, "translated_over_host", [&ctx] { TranslatedPass(ctx); }, [&buffers] { buffers.Pass(); });
}

// The host loop against itself: the ratio the measure gives for no difference.
void HostAgainstItself(benchmark::State& state) {
  HostBuffers buffers;
  const auto pass = [&buffers] { buffers.Pass(); };
  InterleavedRatio(state, "host_over_host", pass, pass);
}

BENCHMARK(TranslatedCopy);
BENCHMARK(HostCopyLoop);
BENCHMARK(CopyInterleaved)->MinTime(SmokeSeconds(1.0));
BENCHMARK(HostAgainstItself)->MinTime(SmokeSeconds(1.0));

// Keeps each interleaved run's ratio and its number of rounds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Ratio {
    double value = 0;
    int64_t rounds = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      for (const char* name : {"translated_over_host", "host_over_host"}) {
        const auto found = run.counters.find(name);
        if (found != run.counters.end()) ratios[name] = {found->second.value, static_cast<int64_t>(run.iterations)};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Ratio> ratios;
};

}  // namespace

int main(int argc, char** argv) {
  Memory::Init(Memory::Config::WiiDefaults());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const RatioReporter::Ratio copy = reporter.ratios["translated_over_host"];
  if (copy.value > 0) {
    std::printf("64 KiB word copy: translated / host = %.3f (median of %lld paired rounds; goal <= 1.5: %s)\n",
                copy.value, static_cast<long long>(copy.rounds), copy.value <= 1.5 ? "met" : "missed");
  }
  const RatioReporter::Ratio itself = reporter.ratios["host_over_host"];
  if (itself.value > 0) {
    std::printf("64 KiB word copy: host / the same host loop = %.3f (median of %lld paired rounds; no difference "
                "reads 1.0)\n",
                itself.value, static_cast<long long>(itself.rounds));
  }
  benchmark::Shutdown();
  return 0;
}
