// Guest call paths against the host calls they stand for. Each benchmark
// times both sides in paired rounds, one batch of each a round (which goes
// first alternates), and reports the per-call times (each side's median
// batch) and the ratio call path / baseline (the median of the rounds'
// ratios) beside the goal.
//
// Every comparison runs with two callees: "minimal" does almost nothing, so
// its ratio is the bare cost of the call path against a bare call (a worst
// case no real guest function reaches); "typical" does the work of a small
// translated function (some tens of register and memory operations).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/invoke_direct.h"
#include "runtime/cpu/registry.h"

namespace {

constexpr uint32_t kMinimalAddress = 0x80003100;
constexpr uint32_t kTypicalAddress = 0x80003104;
constexpr uint32_t kMinimalReplacementAddress = 0x80105BD4;
constexpr uint32_t kTypicalReplacementAddress = 0x80105BE8;
constexpr uint32_t kMinimalWrappedAddress = 0x8014C8C8;
constexpr uint32_t kTypicalWrappedAddress = 0x8014C900;

uint32_t g_guestData[64];

// The body of a small translated function: loads and stores through the
// register file and a short loop over data.
__attribute__((always_inline)) inline void TypicalWork(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  for (uint32_t i = 0; i < 16; ++i) {
    r5 += g_guestData[(r3 + i) & 63] ^ r4;
    r4 = r4 * 33u + i;
  }
  ctx->gpr[3] = r5;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r3 + 1;
  ctx->fpr[31] = ctx->fpr[1] + r5;
}

// Callees are opaque to both sides (noipa): the call paths reach them through
// tables, so the baseline must not learn from their bodies either (that a
// callee writes no memory, or which host registers it leaves alone), as no
// baseline could for a function of another translation unit.
#define FERROWICK_OPAQUE __attribute__((noipa))

FERROWICK_OPAQUE void MinimalCallee(CpuContext* ctx) { ctx->gpr[3] = ctx->gpr[3] * 3u + ctx->gpr[4]; }
FERROWICK_OPAQUE void TypicalCallee(CpuContext* ctx) { TypicalWork(ctx); }

// Host replacements with ordinary signatures, as the SDK services write them.
FERROWICK_OPAQUE uint32_t MinimalReplacement(uint32_t a, uint32_t b) { return a * 3u + b; }
FERROWICK_OPAQUE uint32_t TypicalReplacement(uint32_t a, uint32_t b, uint32_t c) {
  for (uint32_t i = 0; i < 16; ++i) {
    c += g_guestData[(a + i) & 63] ^ b;
    b = b * 33u + i;
  }
  return c;
}

const RawDispatchRecord kEntries[] = {{kMinimalAddress, MinimalCallee, 0, 0}, {kTypicalAddress, TypicalCallee, 0, 0}};
const StaticIndirectDispatchPage kPages[] = {{0, 2}};
StaticIndirectDispatchSegment kSegments[256];
const StaticIndirectDispatchTable kTable = {"base", kSegments, kEntries, 2};

void RegisterTranslated(uint32_t address, CpuEntryFn entry) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "translated";
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated);
  TranslatedFunctionRegistry::Register(info);
}

void RegisterNative(uint32_t address, const void* host, CpuEntryFn entry) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "replacement";
  info.hostFunction = host;
  info.cpuEntry = entry;
  info.rawDispatchEligible = 1;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(info);
}

// Registers the targets the way the program does, then freezes the registry.
void PrepareRegistry() {
  static const bool prepared = [] {
    kSegments[kMinimalAddress >> 24] = {kPages, (kMinimalAddress >> 12) & 0xFFF, 1};
    RegisterStaticIndirectDispatchTable(&kTable);
    RegisterTranslated(kMinimalAddress, MinimalCallee);
    RegisterTranslated(kTypicalAddress, TypicalCallee);
    RegisterNative(kMinimalReplacementAddress, reinterpret_cast<const void*>(MinimalReplacement),
                   AbiRawCpuThunk<MinimalReplacement>::Invoke);
    RegisterNative(kTypicalReplacementAddress, reinterpret_cast<const void*>(TypicalReplacement),
                   AbiRawCpuThunk<TypicalReplacement>::Invoke);
    TranslatedFunctionRegistry::Finalize();
    return true;
  }();
  benchmark::DoNotOptimize(prepared);
}

// Runs both sides in paired rounds of one batch each, in alternating order,
// and reports ns per call and the ratio.
template <typename Candidate, typename Baseline>
void CompareSideBySide(benchmark::State& state, double goal, Candidate candidate, Baseline baseline) {
  constexpr int kBatch = 512;
  const auto candidateBatch = [&] {
    for (int i = 0; i < kBatch; ++i) candidate();
  };
  const auto baselineBatch = [&] {
    for (int i = 0; i < kBatch; ++i) baseline();
  };
  std::vector<double> candidateNs;
  std::vector<double> baselineNs;
  std::vector<double> ratios;
  uint64_t round = 0;
  for (auto _ : state) {
    const PassTimes seconds = TimedPair(round++, candidateBatch, baselineBatch);
    candidateNs.push_back(seconds.first * 1e9 / kBatch);
    baselineNs.push_back(seconds.second * 1e9 / kBatch);
    if (baselineNs.back() > 0) ratios.push_back(candidateNs.back() / baselineNs.back());
  }
  state.counters["call_ns"] = Median(std::move(candidateNs));
  state.counters["baseline_ns"] = Median(std::move(baselineNs));
  state.counters["ratio"] = Median(std::move(ratios));
  state.counters["goal"] = goal;
}

// A warm indirect call of a translated function vs a call through a host pointer.
template <uint32_t kTarget, CpuEntryFn kCallee>
void BM_InvokeIndirectCpuVsFunctionPointer(benchmark::State& state) {
  PrepareRegistry();
  CpuContext ctx{};
  CpuContextScope current(&ctx);
  uint32_t target = kTarget;
  CpuEntryFn pointer = kCallee;
  CompareSideBySide(
      state, 2.0,
      [&] {
        benchmark::DoNotOptimize(target);
        InvokeIndirectCpu(target, &ctx);
      },
      [&] {
        benchmark::DoNotOptimize(pointer);
        pointer(&ctx);
      });
  benchmark::DoNotOptimize(ctx.gpr[3]);
}
BENCHMARK(BM_InvokeIndirectCpuVsFunctionPointer<kMinimalAddress, MinimalCallee>)->Name("InvokeIndirectCpu/minimal");
BENCHMARK(BM_InvokeIndirectCpuVsFunctionPointer<kTypicalAddress, TypicalCallee>)->Name("InvokeIndirectCpu/typical");

// A resolved direct call of a replacement vs a plain call of its entry.
template <uint32_t kTarget, auto kReplacement>
void BM_InvokeDirectCpuVsDirectCall(benchmark::State& state) {
  PrepareRegistry();
  CpuContext ctx{};
  CpuContextScope current(&ctx);
  CompareSideBySide(
      state, 1.2, [&] { InvokeDirectCpu<kTarget>(&ctx); }, [&] { AbiRawCpuThunk<kReplacement>::Invoke(&ctx); });
  benchmark::DoNotOptimize(ctx.gpr[3]);
}
BENCHMARK(BM_InvokeDirectCpuVsDirectCall<kMinimalReplacementAddress, MinimalReplacement>)
    ->Name("InvokeDirectCpu/minimal");
BENCHMARK(BM_InvokeDirectCpuVsDirectCall<kTypicalReplacementAddress, TypicalReplacement>)
    ->Name("InvokeDirectCpu/typical");

}  // namespace

// The wrapped callees save f28..f31 (a contiguous mask, the common shape).
template <>
struct KnownTranslatedCpuTarget<kMinimalWrappedAddress>
    : KnownTranslatedCpuTargetBinding<MinimalCallee, 0xF0000000u> {};
template <>
struct KnownTranslatedCpuTarget<kTypicalWrappedAddress>
    : KnownTranslatedCpuTargetBinding<TypicalCallee, 0xF0000000u> {};

namespace {

// The FPR-preserving wrapper (same context, contiguous mask) vs the unwrapped call.
template <uint32_t kTarget>
void BM_WrapperVsUnwrappedCall(benchmark::State& state) {
  CpuContext ctx{};
  CpuContextScope current(&ctx);
  CompareSideBySide(
      state, 1.5, [&] { DispatchKnownTranslatedCpuTargetStatic<kTarget>(&ctx); },
      [&] { KnownTranslatedCpuTarget<kTarget>::function(&ctx); });
  benchmark::DoNotOptimize(ctx.gpr[3]);
}
BENCHMARK(BM_WrapperVsUnwrappedCall<kMinimalWrappedAddress>)->Name("DispatchKnownTranslatedCpuTargetStatic/minimal");
BENCHMARK(BM_WrapperVsUnwrappedCall<kTypicalWrappedAddress>)->Name("DispatchKnownTranslatedCpuTargetStatic/typical");

}  // namespace
