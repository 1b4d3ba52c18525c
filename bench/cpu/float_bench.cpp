// Single-precision helpers and the float quantized stack store against the
// plain host operations they stand in for. Each pair runs in paired rounds,
// one pass of each side a round, and the median of the rounds' ratios
// (helper time / baseline time; goal: at most 2) is printed last. The
// ratios of the separate benchmarks, run seconds apart, are printed before
// them for reference.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_float_inline.h"
#include "runtime/cpu/ppc_helpers/ppc_quantized.h"

namespace {

constexpr size_t kCount = 1024;
constexpr uint32_t kStackBase = 0x80F00000;

struct Inputs {
  std::vector<double> a, b, c;
  std::vector<uint64_t> pairs;
  Inputs() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    for (size_t i = 0; i < kCount; ++i) {
      a.push_back(static_cast<double>(dist(rng)));
      b.push_back(static_cast<double>(dist(rng)));
      c.push_back(static_cast<double>(dist(rng)));
      pairs.push_back(PpcMakePair(dist(rng), dist(rng)));
    }
  }
};

const Inputs& TheInputs() {
  static const Inputs inputs;
  return inputs;
}

void BM_FmulsHelper(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::vector<double> out(kCount);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      out[i] = PpcFmulsInline(in.a[i], in.c[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_FmulsHost(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::vector<double> out(kCount);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      out[i] = static_cast<double>(static_cast<float>(in.a[i]) * static_cast<float>(in.c[i]));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_FmaddsHelper(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::vector<double> out(kCount);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      out[i] = PPC_Fmadds(in.a[i], in.c[i], in.b[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_FmaddsHost(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::vector<double> out(kCount);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      out[i] = static_cast<double>(
          std::fma(static_cast<float>(in.a[i]), static_cast<float>(in.c[i]), static_cast<float>(in.b[i])));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// One pass of each stack store over the inputs' pairs.
void PsqStStackFloatGenericPass() {
  const Inputs& in = TheInputs();
  for (size_t i = 0; i < kCount; ++i) {
    PPC_PsqStStackGeneric<0, 0>(0, kStackBase + static_cast<uint32_t>(i * 8), in.pairs[i]);
  }
  benchmark::ClobberMemory();
}

void PsqStStackFloatInlinePass() {
  const Inputs& in = TheInputs();
  for (size_t i = 0; i < kCount; ++i) {
    PpcPsqStorePairStackInline<0>(0, kStackBase + static_cast<uint32_t>(i * 8), in.pairs[i]);
  }
  benchmark::ClobberMemory();
}

// Baseline: the two big-endian word stores a guest would otherwise make.
void TwoBigEndianStoresPass() {
  const Inputs& in = TheInputs();
  for (size_t i = 0; i < kCount; ++i) {
    const uint32_t address = kStackBase + static_cast<uint32_t>(i * 8);
    Memory::Write32(address, PpcPairHigh(in.pairs[i]));
    Memory::Write32(address + 4, PpcPairLow(in.pairs[i]));
  }
  benchmark::ClobberMemory();
}

void BM_PsqStStackFloatGeneric(benchmark::State& state) {
  for (auto _ : state) PsqStStackFloatGenericPass();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_PsqStStackFloatInline(benchmark::State& state) {
  for (auto _ : state) PsqStStackFloatInlinePass();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_TwoBigEndianStores(benchmark::State& state) {
  for (auto _ : state) TwoBigEndianStoresPass();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// The same pairs in paired rounds: the separate benchmarks above run seconds
// apart, and on a shared machine the load can change between a helper and
// its baseline.
void BM_FmulsInterleaved(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::vector<double> out(kCount);
  InterleavedRatio(
      state, "helper_over_host",
      [&] {
        for (size_t i = 0; i < kCount; ++i) out[i] = PpcFmulsInline(in.a[i], in.c[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          out[i] = static_cast<double>(static_cast<float>(in.a[i]) * static_cast<float>(in.c[i]));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
}

void BM_FmaddsInterleaved(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::vector<double> out(kCount);
  InterleavedRatio(
      state, "helper_over_host",
      [&] {
        for (size_t i = 0; i < kCount; ++i) out[i] = PPC_Fmadds(in.a[i], in.c[i], in.b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          out[i] = static_cast<double>(
              std::fma(static_cast<float>(in.a[i]), static_cast<float>(in.c[i]), static_cast<float>(in.b[i])));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
}

// ps_sum0 against a plain single add of the same lanes with the other lane
// copied: the helper widens both lanes exactly and applies the single rule.
// Argument 1 runs it with NI set (the exact widening and the flush).
void BM_PsSumInterleaved(benchmark::State& state) {
  const Inputs& in = TheInputs();
  CpuContext& cpu = *CurrentCpuContext();
  const uint32_t savedFpscr = cpu.fpscr;
  if (state.range(0) != 0) cpu.fpscr |= kFpscrNi;
  KvrzApplyHostNiMode(cpu.fpscr);
  std::vector<uint64_t> out(kCount);
  InterleavedRatio(
      state, "helper_over_host",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          out[i] = PPC_PsSum0(in.pairs[i], in.pairs[(i + 1) % kCount], in.pairs[(i + 2) % kCount]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          const float sum = PpcPs0(in.pairs[i]) + PpcPs1(in.pairs[(i + 1) % kCount]);
          out[i] = PpcMakePairBits(PpcFloatBits(sum), PpcPairLow(in.pairs[(i + 2) % kCount]));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
  cpu.fpscr = savedFpscr;
  KvrzApplyHostNiMode(cpu.fpscr);
}

void BM_PsqStStackFloatGenericInterleaved(benchmark::State& state) {
  InterleavedRatio(state, "helper_over_host", PsqStStackFloatGenericPass, TwoBigEndianStoresPass);
}

void BM_PsqStStackFloatInlineInterleaved(benchmark::State& state) {
  InterleavedRatio(state, "helper_over_host", PsqStStackFloatInlinePass, TwoBigEndianStoresPass);
}

// Five repetitions each; the reference ratios use the medians.
BENCHMARK(BM_FmulsHelper)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FmulsHost)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FmaddsHelper)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FmaddsHost)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PsqStStackFloatGeneric)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PsqStStackFloatInline)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TwoBigEndianStores)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FmulsInterleaved)->MinTime(SmokeSeconds(1.0));
BENCHMARK(BM_FmaddsInterleaved)->MinTime(SmokeSeconds(1.0));
BENCHMARK(BM_PsSumInterleaved)->Arg(0)->Arg(1)->MinTime(SmokeSeconds(1.0));
BENCHMARK(BM_PsqStStackFloatGenericInterleaved)->MinTime(SmokeSeconds(1.0));
BENCHMARK(BM_PsqStStackFloatInlineInterleaved)->MinTime(SmokeSeconds(1.0));

// Keeps each run's time per iteration, and each interleaved run's ratio and
// number of rounds, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions the median is kept, else the single run: this machine is
  // shared, and one slow run should not decide a ratio.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      const auto interleaved = run.counters.find("helper_over_host");
      if (interleaved != run.counters.end()) {
        interleaved_[name] = {interleaved->second.value, static_cast<long long>(run.iterations)};
      }
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          times_[name] = run.GetAdjustedRealTime();
          medians_[name] = true;
        }
      } else if (!medians_[name]) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* helper, const char* baseline) const {
    const auto h = times_.find(helper);
    const auto b = times_.find(baseline);
    if (h == times_.end() || b == times_.end() || b->second <= 0.0) {
      return;
    }
    std::printf("ratio %s / %s = %.2f (separate runs, for reference)\n", helper, baseline, h->second / b->second);
  }

  void PrintInterleaved(const char* name) const {
    const auto it = interleaved_.find(name);
    if (it == interleaved_.end()) return;
    const double ratio = it->second.ratio;
    std::printf("ratio %s = %.2f (median of %lld paired rounds; goal <= 2.00: %s)\n", name, ratio, it->second.rounds,
                ratio <= 2.0 ? "met" : "missed");
  }

 private:
  struct Interleaved {
    double ratio = 0;
    long long rounds = 0;
  };
  std::map<std::string, Interleaved> interleaved_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  Memory::Init(Memory::Config::WiiDefaults());
  CpuContext cpu{};
  cpu.gpr[1] = kStackBase;
  CpuContextScope scope(&cpu);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_FmulsHelper", "BM_FmulsHost");
  reporter.PrintRatio("BM_FmaddsHelper", "BM_FmaddsHost");
  reporter.PrintRatio("BM_PsqStStackFloatGeneric", "BM_TwoBigEndianStores");
  reporter.PrintRatio("BM_PsqStStackFloatInline", "BM_TwoBigEndianStores");
  reporter.PrintInterleaved("BM_FmulsInterleaved");
  reporter.PrintInterleaved("BM_FmaddsInterleaved");
  reporter.PrintInterleaved("BM_PsSumInterleaved/0");
  reporter.PrintInterleaved("BM_PsSumInterleaved/1");
  reporter.PrintInterleaved("BM_PsqStStackFloatGenericInterleaved");
  reporter.PrintInterleaved("BM_PsqStStackFloatInlineInterleaved");
  benchmark::Shutdown();
  return 0;
}
