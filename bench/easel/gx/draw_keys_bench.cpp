// The per-draw work of the draw keys: the shader analysis of a two-stage
// textured, lit, fogged key and its uniform block written into the uniform
// stream, against a memcpy of the same finished block into a buffer of the
// same layout. 1,024 draws a pass; the stream is emptied before each pass so
// that it never grows. Each round times one pass of each; the median of the
// rounds' ratios is printed at the end (goal: at most 3x), with the
// allocations made by the measured passes (goal: none).
#include "bench/interleaved_ratio.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Counts every allocation of the program, so that the passes can show none.
// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace easel::gx;

constexpr size_t kDrawsPerPass = 1024;

PipelineConfig g_key;
std::vector<uint8_t> g_block;
std::vector<uint8_t> g_copies;
uint32_t g_stride = 0;
ShaderInfo g_info;
double g_ratio = 0;
double g_uniformRatio = 0;
double g_infoRatio = 0;
benchmark::IterationCount g_rounds = 0;
benchmark::IterationCount g_uniformRounds = 0;
benchmark::IterationCount g_infoRounds = 0;
uint64_t g_passAllocations = 0;

// A draw as games make most of them: position and matrix index direct, an
// indexed normal and colour, one texture coordinate; texture x lit colour,
// then x konst colour; fog and blending.
GXState two_stage_textured_lit_state() {
  GXState s;
  s.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
  s.vtxDesc[GX_VA_POS] = GX_DIRECT;
  s.vtxDesc[GX_VA_NRM] = GX_INDEX16;
  s.vtxDesc[GX_VA_CLR0] = GX_INDEX8;
  s.vtxDesc[GX_VA_TEX0] = GX_DIRECT;
  auto& f = s.vtxFmts[0];
  f[GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  f[GX_VA_NRM] = {GX_NRM_XYZ, GX_S16, 14};
  f[GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
  f[GX_VA_TEX0] = {GX_TEX_ST, GX_S16, 8};
  s.arrays[GX_VA_NRM].stride = 6;
  s.arrays[GX_VA_CLR0].stride = 4;
  s.numTevStages = 2;
  TevStage& s0 = s.tevStages[0];
  s0.colorPass = {15, 8, 10, 15};
  s0.alphaPass = {7, 4, 5, 7};
  s0.texCoordId = 0;
  s0.texMapId = 0;
  s0.channelId = 4;
  TevStage& s1 = s.tevStages[1];
  s1.colorPass = {15, 0, 14, 15};
  s1.alphaPass = {7, 0, 6, 7};
  s1.kcSel = 13;
  s1.kaSel = 17;
  s.numTexGens = 1;
  s.tcgs[0] = {1, 4, 30, 125, false, false, {}};
  s.numChans = 1;
  s.colorChannelConfig[0] = {1, 0, 2, 1, true, {}};
  s.colorChannelConfig[2] = {0, 0, 0, 2, false, {}};
  for (Light& light : s.lights) {
    light.position = {0, 10, 0, 0};
    light.direction = {0, -1, 0, 0};
    light.cosAtten = {1, 0, 0, 0};
    light.distAtten = {1, 0, 0, 0};
    light.color = {1, 1, 1, 1};
  }
  s.colorChannelState[0].lightMask = 3;
  s.fogType = 4;
  s.blendMode = 1;
  s.blendFacSrc = 4;
  s.blendFacDst = 5;
  s.currentPnMtx = 0;
  s.lightsDirty = true;
  return s;
}

void build_pass() {
  const uint64_t before = g_allocations.load(std::memory_order_relaxed);
  easel::gfx::g_uniforms.clear();
  for (size_t i = 0; i < kDrawsPerPass; ++i) {
    const ShaderInfo info = build_shader_info(g_key.shaderConfig);
    benchmark::DoNotOptimize(
        build_uniform(info, static_cast<uint32_t>(i * 64), {}, FrameInterpolationDrawIdentity{}, false, 0));
  }
  benchmark::ClobberMemory();
  g_passAllocations += g_allocations.load(std::memory_order_relaxed) - before;
}

// The uniform block alone, with the analysis done once: what a draw costs
// when the recorder reuses its pipeline state's analysis.
void uniform_pass() {
  const uint64_t before = g_allocations.load(std::memory_order_relaxed);
  easel::gfx::g_uniforms.clear();
  for (size_t i = 0; i < kDrawsPerPass; ++i) {
    benchmark::DoNotOptimize(
        build_uniform(g_info, static_cast<uint32_t>(i * 64), {}, FrameInterpolationDrawIdentity{}, false, 0));
  }
  benchmark::ClobberMemory();
  g_passAllocations += g_allocations.load(std::memory_order_relaxed) - before;
}

// The analysis alone: what the pipeline compile workers and a recorder
// without a cached analysis pay per key.
void info_pass() {
  for (size_t i = 0; i < kDrawsPerPass; ++i) {
    ShaderInfo info = build_shader_info(g_key.shaderConfig);
    benchmark::DoNotOptimize(info);
  }
  benchmark::ClobberMemory();
}

void memcpy_pass() {
  uint8_t* out = g_copies.data();
  for (size_t i = 0; i < kDrawsPerPass; ++i) {
    std::memcpy(out + i * g_stride, g_block.data(), g_block.size());
    benchmark::DoNotOptimize(out);
  }
  benchmark::ClobberMemory();
}

void BM_ShaderInfoAndUniformAgainstMemcpy(benchmark::State& state) {
  InterleavedRatio(state, "build/memcpy", build_pass, memcpy_pass);
  g_ratio = state.counters["build/memcpy"];
  g_rounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDrawsPerPass));
}
BENCHMARK(BM_ShaderInfoAndUniformAgainstMemcpy)->MinTime(SmokeSeconds(2.0));

void BM_UniformAgainstMemcpy(benchmark::State& state) {
  InterleavedRatio(state, "uniform/memcpy", uniform_pass, memcpy_pass);
  g_uniformRatio = state.counters["uniform/memcpy"];
  g_uniformRounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDrawsPerPass));
}
BENCHMARK(BM_UniformAgainstMemcpy)->MinTime(SmokeSeconds(2.0));

void BM_ShaderInfoAgainstMemcpy(benchmark::State& state) {
  InterleavedRatio(state, "info/memcpy", info_pass, memcpy_pass);
  g_infoRatio = state.counters["info/memcpy"];
  g_infoRounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDrawsPerPass));
}
BENCHMARK(BM_ShaderInfoAgainstMemcpy)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  // WebGPU's default uniform offset alignment; the uniform stream is a host
  // buffer, as in the tests.
  easel::gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  g_gxState = two_stage_textured_lit_state();
  populate_pipeline_config(g_key, GX_TRIANGLES, GX_VTXFMT0);
  const ShaderInfo info = build_shader_info(g_key.shaderConfig);
  g_info = info;
  // One warm-up pass grows the stream to its working size; later passes
  // only clear it.
  build_pass();
  g_passAllocations = 0;
  const uint8_t* first = easel::gfx::g_uniforms.data();
  g_block.assign(first, first + info.uniformSize);
  g_stride = easel::gfx::align_uniform(info.uniformSize);
  g_copies.assign(size_t{g_stride} * kDrawsPerPass, 0);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("build_shader_info + build_uniform (%u-byte block) / memcpy of the block: %.2fx (median of %lld "
                "paired rounds; goal at most 3x: %s); allocations in the measured passes: %llu (goal 0: %s)\n",
                info.uniformSize, g_ratio, static_cast<long long>(g_rounds), g_ratio <= 3.0 ? "met" : "missed",
                static_cast<unsigned long long>(g_passAllocations), g_passAllocations == 0 ? "met" : "missed");
  }
  if (g_uniformRatio > 0) {
    std::printf("build_uniform alone / memcpy of the block: %.2fx (median of %lld paired rounds)\n", g_uniformRatio,
                static_cast<long long>(g_uniformRounds));
  }
  if (g_infoRatio > 0) {
    std::printf("build_shader_info alone / memcpy of the block: %.2fx (median of %lld paired rounds)\n", g_infoRatio,
                static_cast<long long>(g_infoRounds));
  }
  return 0;
}
