// Big-endian 32-bit guest reads and writes through the accessors' fast path,
// beside the same loop of byte-swapped loads and stores on an ordinary host
// buffer. Prints the ratio guest / host for reads and writes: the median of
// paired rounds, one pass of each side a round (goal: <= 1.25), after the
// ratio of the fastest of 7 separate repetitions of each, for reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/memory.h"

namespace {

// The baseline stays a scalar loop: a guest access is one load or store at a
// time (translated code issues them one by one), and the vectoriser would
// otherwise turn the host loop into 8-wide shuffles no guest access can match.
#define FERROWICK_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))

constexpr uint32_t kGuestBase = 0x80100000;
constexpr uint32_t kWords = 16384;  // 64 KiB: stays in cache, so the loop measures the accessor

uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return __builtin_bswap32(value);
}

void StoreBigEndian32(uint8_t* p, uint32_t value) {
  value = __builtin_bswap32(value);
  std::memcpy(p, &value, 4);
}

FERROWICK_SCALAR_LOOP void GuestRead32(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i) sum += Memory::Read32(kGuestBase + i * 4);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
}

FERROWICK_SCALAR_LOOP void HostRead32(benchmark::State& state) {
  std::vector<uint8_t> buffer(kWords * 4, 1);
  uint8_t* base = buffer.data();
  benchmark::DoNotOptimize(base);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i) sum += LoadBigEndian32(base + i * 4);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
}

FERROWICK_SCALAR_LOOP void GuestWrite32(benchmark::State& state) {
  for (auto _ : state) {
    for (uint32_t i = 0; i < kWords; ++i) Memory::Write32(kGuestBase + i * 4, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
}

FERROWICK_SCALAR_LOOP void HostWrite32(benchmark::State& state) {
  std::vector<uint8_t> buffer(kWords * 4, 1);
  uint8_t* base = buffer.data();
  benchmark::DoNotOptimize(base);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kWords; ++i) StoreBigEndian32(base + i * 4, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
}

FERROWICK_SCALAR_LOOP void Read32Interleaved(benchmark::State& state) {
  std::vector<uint8_t> buffer(kWords * 4, 1);
  uint8_t* base = buffer.data();
  benchmark::DoNotOptimize(base);
  InterleavedRatio(
      state, "guest_over_host",
      [] {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kWords; ++i) sum += Memory::Read32(kGuestBase + i * 4);
        benchmark::DoNotOptimize(sum);
      },
      [base] {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kWords; ++i) sum += LoadBigEndian32(base + i * 4);
        benchmark::DoNotOptimize(sum);
      });
}

FERROWICK_SCALAR_LOOP void Write32Interleaved(benchmark::State& state) {
  std::vector<uint8_t> buffer(kWords * 4, 1);
  uint8_t* base = buffer.data();
  benchmark::DoNotOptimize(base);
  InterleavedRatio(
      state, "guest_over_host",
      [] {
        for (uint32_t i = 0; i < kWords; ++i) Memory::Write32(kGuestBase + i * 4, i);
        benchmark::ClobberMemory();
      },
      [base] {
        for (uint32_t i = 0; i < kWords; ++i) StoreBigEndian32(base + i * 4, i);
        benchmark::ClobberMemory();
      });
}

BENCHMARK(Read32Interleaved)->MinTime(SmokeSeconds(1.0));
BENCHMARK(Write32Interleaved)->MinTime(SmokeSeconds(1.0));

// The reference ratios: the fastest of several repetitions of each side.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }
#define FERROWICK_RATIO_BENCHMARK(name) \
  BENCHMARK(name)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("min", Fastest)

FERROWICK_RATIO_BENCHMARK(GuestRead32);
FERROWICK_RATIO_BENCHMARK(HostRead32);
FERROWICK_RATIO_BENCHMARK(GuestWrite32);
FERROWICK_RATIO_BENCHMARK(HostWrite32);

// Console output as usual, plus the fastest repetition of every benchmark
// and each interleaved run's ratio and number of rounds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Interleaved {
    double ratio = 0;
    long long rounds = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "min") times[run.run_name.function_name] = run.GetAdjustedRealTime();
      const auto ratio = run.counters.find("guest_over_host");
      if (ratio != run.counters.end()) {
        interleaved[run.run_name.function_name] = {ratio->second.value, static_cast<long long>(run.iterations)};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& guest, const std::string& host) const {
    const auto g = times.find(guest);
    const auto h = times.find(host);
    if (g == times.end() || h == times.end() || h->second <= 0) return;
    std::printf("%s: guest fast path / host loop = %.3f (fastest of 7 separate repetitions, for reference)\n", what,
                g->second / h->second);
  }
  void PrintInterleaved(const char* what, const std::string& name) const {
    const auto it = interleaved.find(name);
    if (it == interleaved.end()) return;
    const double ratio = it->second.ratio;
    std::printf("%s: guest fast path / host loop = %.3f (median of %lld paired rounds; goal <= 1.25: %s)\n", what,
                ratio, it->second.rounds, ratio <= 1.25 ? "met" : "missed");
  }
  std::map<std::string, double> times;
  std::map<std::string, Interleaved> interleaved;
};

}  // namespace

int main(int argc, char** argv) {
  Memory::Init(Memory::Config::WiiDefaults());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("32-bit reads", "GuestRead32", "HostRead32");
  reporter.PrintRatio("32-bit writes", "GuestWrite32", "HostWrite32");
  reporter.PrintInterleaved("32-bit reads", "Read32Interleaved");
  reporter.PrintInterleaved("32-bit writes", "Write32Interleaved");
  benchmark::Shutdown();
  return 0;
}
