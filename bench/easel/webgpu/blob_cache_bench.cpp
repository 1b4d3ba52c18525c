// A hit in the compiled-blob cache (load_from_cache with a buffer of the
// stored size, a 64 KiB compressible blob, from "dawn_cache.db" in a
// temporary folder) against ZSTD_decompress of the same stored frame from
// memory: what the database, the key hash and the transaction add to the
// decompression itself. Each round times one pass of each; the median of
// the rounds' ratios is printed at the end (goal: <= 3x).
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/webgpu/gpu_cache.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlobSize = 64 * 1024;
const std::string kKey = "pipeline:0123456789abcdef:vs_main:fs_main";

// Compressible like a compiled shader: repeated instruction words with
// varying operands.
std::vector<uint8_t> make_blob() {
  std::mt19937 random(1);
  std::vector<uint8_t> blob(kBlobSize);
  for (size_t i = 0; i < blob.size(); i += 8) {
    const uint32_t op = 0x20000 + (random() % 16);
    const uint32_t operand = random() % 64;
    std::memcpy(&blob[i], &op, 4);
    std::memcpy(&blob[i + 4], &operand, 4);
  }
  return blob;
}

struct Setup {
  std::filesystem::path dir;
  std::string dirText;
  std::vector<uint8_t> blob = make_blob();
  std::vector<uint8_t> frame;
  std::vector<uint8_t> out = std::vector<uint8_t>(kBlobSize);

  Setup() {
    dir = std::filesystem::temp_directory_path() / ("easel_blob_cache_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    dirText = dir.string();
    easel::g_config.cachePath = dirText.c_str();
    easel::g_config.logLevel = EASEL_LOG_ERROR;
    easel::webgpu::store_to_cache(kKey.data(), kKey.size(), blob.data(), blob.size(), nullptr);
    // The frame the cache stored: zstd's default level, as the store does.
    frame.resize(ZSTD_compressBound(blob.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), blob.data(), blob.size(), 0));
  }
  ~Setup() {
    easel::webgpu::cache_shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void CacheHit() {
  Setup& s = setup();
  if (easel::webgpu::load_from_cache(kKey.data(), kKey.size(), s.out.data(), s.out.size(), nullptr) != kBlobSize) {
    std::abort();
  }
  benchmark::DoNotOptimize(s.out.data());
}

void Decompress() {
  Setup& s = setup();
  if (ZSTD_decompress(s.out.data(), s.out.size(), s.frame.data(), s.frame.size()) != kBlobSize) {
    std::abort();
  }
  benchmark::DoNotOptimize(s.out.data());
}

void BM_LoadFromCacheHit(benchmark::State& state) {
  for (auto _ : state) CacheHit();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}

void BM_ZstdDecompress(benchmark::State& state) {
  for (auto _ : state) Decompress();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}

void BM_HitOverDecompress(benchmark::State& state) { InterleavedRatio(state, "hit_over_decompress", CacheHit, Decompress); }

BENCHMARK(BM_LoadFromCacheHit);
BENCHMARK(BM_ZstdDecompress);
BENCHMARK(BM_HitOverDecompress)->MinTime(SmokeSeconds(2.0));

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("hit_over_decompress");
      if (it != run.counters.end()) {
        ratio = it->second.value;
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.ratio > 0) {
    std::printf(
        "64 KiB blob: load_from_cache hit / ZSTD_decompress from memory = %.2f (median of %lld paired rounds; "
        "goal <= 3: %s)\n",
        reporter.ratio, reporter.rounds, reporter.ratio <= 3.0 ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
