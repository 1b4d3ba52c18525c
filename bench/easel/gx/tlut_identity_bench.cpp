// The TLUT identity rule: GXInitTlutObj over one 256-entry palette (its
// XXH3-64 hash, the identity look-up and the generation check) against
// XXH3-64 of the same 512 bytes alone, in one binary. Each round times one
// pass of each; the median of the rounds' ratios is printed at the end
// (goal: at most 2x). Texture
// replacement's palette registration is switched off, as it is unless the
// user enables replacements.
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/services.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <array>
#include <cstdio>

namespace {

constexpr int kCalls = 10000;

double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;
std::array<uint8_t, 512> g_palette{};
GXTlutObj g_tlut;
uint64_t g_hash = 0;

void init_pass() {
  for (int i = 0; i < kCalls; ++i) {
    GXInitTlutObj(&g_tlut, g_palette.data(), GX_TL_RGB5A3, 256);
    benchmark::DoNotOptimize(g_tlut);
  }
}

void hash_pass() {
  for (int i = 0; i < kCalls; ++i) {
    benchmark::DoNotOptimize(g_palette.data());
    g_hash = XXH3_64bits(g_palette.data(), g_palette.size());
    benchmark::DoNotOptimize(g_hash);
  }
}

void BM_InitTlutObjAgainstHash(benchmark::State& state) {
  InterleavedRatio(state, "init/hash", init_pass, hash_pass);
  g_ratio = state.counters["init/hash"];
  g_rounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCalls);
}
BENCHMARK(BM_InitTlutObjAgainstHash)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  easel::g_config.logLevel = EASEL_LOG_WARNING;
  for (size_t i = 0; i < g_palette.size(); ++i) {
    g_palette[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  easel::gx::Services services = easel::gx::g_gxServices;
  services.register_tlut = [](const GXTlutObj*, const void*, GXTlutFmt, uint16_t) {};
  const easel::gx::ScopedServices scope(services);
  GXInitTlutObj(&g_tlut, g_palette.data(), GX_TL_RGB5A3, 256);
  const uint32_t id = g_tlut.id;
  GXInitTlutObj(&g_tlut, g_palette.data(), GX_TL_RGB5A3, 256);
  if (g_tlut.id != id || g_tlut.generation != 1) {
    std::fprintf(stderr, "an unchanged palette changed its identity (id %u -> %u, generation %u)\n", id, g_tlut.id,
                 g_tlut.generation);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("GXInitTlutObj over a 256-entry palette / XXH3-64 of its 512 bytes: %.2fx (median of %lld paired "
                "rounds; goal at most 2x: %s)\n",
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 2.0 ? "met" : "missed");
  }
  return 0;
}
