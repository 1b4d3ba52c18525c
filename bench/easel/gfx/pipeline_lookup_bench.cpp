// The per-draw cost of a pipeline reference: find_pipeline of a GX key the
// cache already holds (one XXH3-64 of its 2,768 bytes, one probe under the
// mutex, no copy of the key, no builder) against XXH3-64 of the same bytes
// alone. 1,024 lookups a pass over 64 distinct keys. Each round times one
// pass of each; the median of the rounds' ratios is printed at the end
// (goal: at most 1.3x).
#include "bench/interleaved_ratio.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gx/shader_config.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <array>
#include <cstdio>

namespace {

using namespace easel::gfx;

constexpr size_t kKeys = 64;
constexpr size_t kLookupsPerPass = 1024;

std::array<easel::gx::PipelineConfig, kKeys> g_keys;
uint64_t g_builds = 0;
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

void make_keys() {
  for (size_t i = 0; i < kKeys; ++i) {
    easel::gx::PipelineConfig& key = g_keys[i];
    key.shaderConfig.numTevStages = 2;
    key.shaderConfig.vtxSize = 24;
    key.blendMode = 1;
    key.blendFacSrc = 4;
    key.blendFacDst = 5;
    key.depthFunc = static_cast<uint32_t>(i % 8);
    key.dstAlpha = static_cast<uint32_t>(i);
  }
}

uint64_t lookup(const easel::gx::PipelineConfig& key) {
  return find_pipeline(ShaderType::GX, key, [] {
    return PipelineBuilder([] {
      ++g_builds;
      return easel::webgpu::RenderPipeline{};
    });
  });
}

void BM_FindPipelineVsXxh3(benchmark::State& state) {
  uint64_t sink = 0;
  InterleavedRatio(
      state, "find/xxh3",
      [&] {
        for (size_t i = 0; i < kLookupsPerPass; ++i) sink += lookup(g_keys[i % kKeys]);
        benchmark::DoNotOptimize(sink);
      },
      [&] {
        for (size_t i = 0; i < kLookupsPerPass; ++i) {
          sink += XXH3_64bits_withSeed(&g_keys[i % kKeys], sizeof(easel::gx::PipelineConfig), 1);
        }
        benchmark::DoNotOptimize(sink);
      });
  g_ratio = state.counters["find/xxh3"];
  g_rounds = state.iterations();
}
BENCHMARK(BM_FindPipelineVsXxh3)->Iterations(SmokeRounds(3000));

}  // namespace

int main(int argc, char** argv) {
  make_keys();
  // No device and no workers: requests outside a frame queue, and the
  // frame end compiles the fake builders.
  test_seams::set_pipeline_workers_for_testing(0);
  test_seams::set_frame_index_for_testing(0);
  initialize_pipeline_cache();
  for (const auto& key : g_keys) lookup(key);
  for (int i = 0; i < 20 && queued_pipeline_count() != 0; ++i) {
    begin_pipeline_frame();
    end_pipeline_frame();
  }
  if (test_seams::pipeline_queues_for_testing().compiled != kKeys) {
    std::fprintf(stderr, "the keys did not compile\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("find_pipeline hit / XXH3-64 of the same key: %.2fx (median of %lld paired rounds; goal at most 1.3x: "
                "%s)\n",
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 1.3 ? "met" : "missed");
  }
  std::printf("builds %llu (the %zu keys only)\n", static_cast<unsigned long long>(g_builds), kKeys);
  shutdown_pipeline_cache();
  return 0;
}
