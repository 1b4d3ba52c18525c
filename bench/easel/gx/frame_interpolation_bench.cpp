// The end of a frame of 20,000 matched draws with three interpolated
// pictures each (60,000 uniform copies, each a turned and moved transform):
// finalize_frame_interpolation handing the copies to the worker pool,
// against the same finalize on the calling thread alone. Both frames are
// recorded anew, untimed, before every timed finalize. Each round times one
// finalize of each, in alternating order; the ratio is the median of the
// rounds' ratios, and each side's time its median finalize. Goal: the pool
// at most 0.5x of the caller.
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_pool.h"
#include "easel/gx/frame_interpolation_test_seams.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace easel::gx;

constexpr uint32_t kDraws = 20000;
constexpr uint64_t kBlockSize = 512;
constexpr uint64_t kSlots = 3;

std::vector<uint8_t> g_blocks(kDraws * kBlockSize);
std::vector<uint8_t> g_arena(kDraws * kSlots * kBlockSize);
test_seams::InterpolationTransformSource g_source;
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;
uint32_t g_matches = 0;
uint64_t g_copies = 0;

easel::Mat3x4<float> turned(float degrees, float x) {
  const float r = degrees * 0.017453292f;
  const float c = std::cos(r);
  const float s = std::sin(r);
  return std::bit_cast<easel::Mat3x4<float>>(std::array<float, 12>{c, -s, 0, x, s, c, 0, 0, 0, 0, 1, 5});
}

void record_frame(float degrees, float shift) {
  begin_frame_interpolation();
  easel::Mat4x4<float> projection;
  projection.m[0].x = 1.0f + shift;
  for (uint32_t k = 0; k < kDraws; ++k) {
    g_source.position[0] = turned(static_cast<float>(k % 50) + degrees, static_cast<float>(k) + shift);
    g_source.normal[0] = turned(static_cast<float>(k % 50) + degrees, 0.0f);
    uint8_t* block = g_blocks.data() + k * kBlockSize;
    std::memcpy(block, &projection, sizeof(projection));
    std::memcpy(block + 64, &g_source.position[0], 48);
    std::memcpy(block + 112, &g_source.normal[0], 48);
    InterpolatedUniformLayout layout;
    layout.data = block;
    layout.size = kBlockSize;
    layout.projectionOffset = 0;
    layout.positionOffset = 64;
    layout.normalOffset = 112;
    const FrameInterpolationDrawIdentity identity{{k, k, 0, 0}};
    record_interpolation_draw(identity, projection, 0, layout);
  }
}

// Records the previous and the current frame, untimed; times the finalize.
double timed_finalize(InterpolationWorkerPool* pool) {
  test_seams::use_interpolation_worker_pool(pool);
  record_frame(0.0f, 0.0f);
  finalize_frame_interpolation();
  // The arena holds one frame's copies.
  test_seams::use_interpolation_uniform_arena(g_arena.data(), g_arena.size());
  record_frame(6.0f, 4.0f);
  const auto start = std::chrono::steady_clock::now();
  finalize_frame_interpolation();
  const auto end = std::chrono::steady_clock::now();
  EaselFrameInterpolationDiagnostics d{};
  get_frame_interpolation_diagnostics(d);
  g_matches = d.matches;
  g_copies = test_seams::interpolation_uniform_arena_used() / kBlockSize;
  benchmark::DoNotOptimize(g_arena.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(end - start).count();
}

// Its own rounds, not InterleavedRatio: each side records its frames
// outside its timed part.
void BM_FinalizeThroughPoolAgainstCaller(benchmark::State& state) {
  InterpolationWorkerPool callerOnly(1);
  std::vector<double> poolSeconds;
  std::vector<double> callerSeconds;
  std::vector<double> ratios;
  uint64_t round = 0;
  for (auto _ : state) {
    // Which side goes first alternates: the pool in even rounds.
    double pool = 0;
    double caller = 0;
    if (round++ % 2 == 0) {
      pool = timed_finalize(nullptr);
      caller = timed_finalize(&callerOnly);
    } else {
      caller = timed_finalize(&callerOnly);
      pool = timed_finalize(nullptr);
    }
    poolSeconds.push_back(pool);
    callerSeconds.push_back(caller);
    if (caller > 0) ratios.push_back(pool / caller);
  }
  test_seams::use_interpolation_worker_pool(nullptr);
  g_ratio = Median(std::move(ratios));
  g_rounds = state.iterations();
  state.counters["pool/caller"] = g_ratio;
  state.counters["pool_ms"] = Median(std::move(poolSeconds)) * 1e3;
  state.counters["caller_ms"] = Median(std::move(callerSeconds)) * 1e3;
}
BENCHMARK(BM_FinalizeThroughPoolAgainstCaller)->Iterations(SmokeRounds(40))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  easel::g_config.logLevel = EASEL_LOG_WARNING;
  test_seams::reset_frame_interpolation();
  test_seams::use_interpolation_transform_source(&g_source);
  set_frame_interpolation_fps(240);
  timed_finalize(nullptr);
  if (g_matches != kDraws || g_copies != kDraws * kSlots || InterpolationWorkerPool::instance().worker_count() == 0) {
    std::fprintf(stderr, "expected %u matched draws (got %u), %llu copies (got %llu) and a pool with workers (%zu)\n",
                 kDraws, g_matches, static_cast<unsigned long long>(kDraws * kSlots),
                 static_cast<unsigned long long>(g_copies), InterpolationWorkerPool::instance().worker_count());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("finalize of %u matched draws x %llu slots through the pool (%zu workers) / on the caller alone: "
                "%.2fx (median of %lld paired rounds; goal at most 0.5x: %s)\n",
                kDraws, static_cast<unsigned long long>(kSlots), InterpolationWorkerPool::instance().worker_count(),
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 0.5 ? "met" : "missed");
  }
  test_seams::reset_frame_interpolation();
  return 0;
}
