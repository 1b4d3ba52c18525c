// Appending vertex data to the staging stream against a plain memcpy into
// the same mapped staging memory: both copy 32-byte blocks (a typical
// vertex) until 128 KiB are written, then start over. Each round times one
// pass of each; the median of the rounds' ratios is printed at the end
// (goal: at most 1.5x).
#include "bench/easel/run_folder.h"
#include "bench/interleaved_ratio.h"
#include "easel/easel.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/staging.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace easel::gfx;

constexpr size_t kBlock = 32;
constexpr size_t kBlocksPerPass = 4096;

std::array<uint8_t, kBlock> g_block{};
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;
PassTimes g_times;

void push_pass() {
  g_verts.clear();
  for (size_t i = 0; i < kBlocksPerPass; ++i) {
    g_block[0] = static_cast<uint8_t>(i);
    benchmark::DoNotOptimize(push_verts(g_block.data(), kBlock));
  }
  benchmark::ClobberMemory();
}

// Each block's place is hidden from the compiler on its own, so that the
// copies stay 32-byte copies. Not a running offset hidden after each copy:
// GCC 12 kept such an offset in memory in the UBSan build and skipped its
// store in the loop's first round, and the second copy went to the address
// of whatever that slot held last.
void memcpy_pass(uint8_t* mapped) {
  for (size_t i = 0; i < kBlocksPerPass; ++i) {
    g_block[0] = static_cast<uint8_t>(i);
    uint8_t* destination = mapped + i * kBlock;
    benchmark::DoNotOptimize(destination);
    std::memcpy(destination, g_block.data(), kBlock);
  }
  benchmark::ClobberMemory();
}

void BM_PushVertsAgainstMemcpy(benchmark::State& state) {
  // The vertex region of the mapped staging buffer, as attached at begin.
  uint8_t* mapped = g_verts.data();
  InterleavedRatio(state, "push/memcpy", push_pass, [mapped] { memcpy_pass(mapped); }, &g_times);
  g_ratio = state.counters["push/memcpy"];
  g_rounds = state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock * kBlocksPerPass * 2));
}
BENCHMARK(BM_PushVertsAgainstMemcpy)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  // Headless on the CPU device, like the tests.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  const RunFolder folder("easel_staging_bench");
  EaselInitConfig config{};
  config.appName = "EaselBench";
  config.configPath = folder.c_str();
  config.cachePath = folder.c_str();
  config.basePath = folder.c_str();
  config.windowWidth = 640;
  config.windowHeight = 528;
  config.logLevel = EASEL_LOG_WARNING;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  if (result.failed != 0) {
    std::fprintf(stderr, "renderer start-up failed: %s\n", result.error != nullptr ? result.error : "?");
    return 1;
  }
  if (!begin_frame() || g_verts.owned()) {
    std::fprintf(stderr, "no mapped staging buffer\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("push_verts of 32-byte blocks / memcpy into the same mapping: %.2fx (median of %lld paired rounds; "
                "goal at most 1.5x: %s)\n",
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 1.5 ? "met" : "missed");
    // Whole runs meet push_verts about 1.65 times slower (10 ns a block
    // against 6) and the memcpy 1.06 times: the spells of a shared core that
    // draw_merge shows, which cost the stream's bookkeeping more than the
    // copy. Each side's time tells which a run met.
    std::printf("  each side's median pass: push_verts %.2f ns a block, memcpy %.2f ns a block\n",
                g_times.first / kBlocksPerPass * 1e9, g_times.second / kBlocksPerPass * 1e9);
  }
  abort_frame();
  easel_shutdown();
  return 0;
}
