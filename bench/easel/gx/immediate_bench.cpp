// Immediate-mode vertices: 100,000 vertices of GXPosition3f32, GXColor4u8
// and GXTexCoord2f32 into the FIFO buffer (not drained), against a loop that
// byte-swaps the same values and appends them to a std::vector. Each call
// compares the vertex cache's key, walks the cursor and converts to the
// declared types. Each round times one pass of each; the median of the
// rounds' ratios is printed at the end (goal: at most 4x).
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kVertices = 100000;
constexpr uint32_t kVertexBytes = 12 + 4 + 8;

double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;
std::vector<uint8_t> g_baseline;

float value(uint32_t i, uint32_t k) { return static_cast<float>(i) * 0.25f + static_cast<float>(k); }

void api_pass() {
  easel::gx::fifo::clear_buffer();
  for (uint32_t i = 0; i < kVertices; ++i) {
    GXPosition3f32(value(i, 0), value(i, 1), value(i, 2));
    GXColor4u8(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x80, 0xFF);
    GXTexCoord2f32(value(i, 3), value(i, 4));
  }
  benchmark::DoNotOptimize(easel::gx::fifo::get_buffer_data());
  benchmark::ClobberMemory();
}

void push32(std::vector<uint8_t>& out, uint32_t v) {
  const uint32_t be = __builtin_bswap32(v);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&be);
  out.insert(out.end(), bytes, bytes + 4);
}

void vector_pass() {
  g_baseline.clear();
  for (uint32_t i = 0; i < kVertices; ++i) {
    push32(g_baseline, std::bit_cast<uint32_t>(value(i, 0)));
    push32(g_baseline, std::bit_cast<uint32_t>(value(i, 1)));
    push32(g_baseline, std::bit_cast<uint32_t>(value(i, 2)));
    g_baseline.push_back(static_cast<uint8_t>(i));
    g_baseline.push_back(static_cast<uint8_t>(i >> 8));
    g_baseline.push_back(0x80);
    g_baseline.push_back(0xFF);
    push32(g_baseline, std::bit_cast<uint32_t>(value(i, 3)));
    push32(g_baseline, std::bit_cast<uint32_t>(value(i, 4)));
  }
  benchmark::DoNotOptimize(g_baseline.data());
  benchmark::ClobberMemory();
}

void BM_ImmediateVerticesAgainstVector(benchmark::State& state) {
  InterleavedRatio(state, "api/vector", api_pass, vector_pass);
  g_ratio = state.counters["api/vector"];
  g_rounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}
BENCHMARK(BM_ImmediateVerticesAgainstVector)->MinTime(SmokeSeconds(2.0));

// Direct float XYZ position, RGBA8 colour 0 and float ST texture 0 in
// format 0, with a primitive open so that the cursor walks.
void declare_layout() {
  easel::gx::reset_shadow();
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
  GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
  GXBegin(GX_TRIANGLES, GX_VTXFMT0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  easel::g_config.logLevel = EASEL_LOG_WARNING;
  easel::gx::fifo::init();
  declare_layout();
  api_pass();
  vector_pass();
  const uint32_t size = easel::gx::fifo::get_buffer_size();
  if (size != kVertices * kVertexBytes ||
      std::vector<uint8_t>(easel::gx::fifo::get_buffer_data(), easel::gx::fifo::get_buffer_data() + size) != g_baseline) {
    std::fprintf(stderr, "the API's bytes differ from the baseline's (%u bytes)\n", size);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("%u immediate-mode vertices into the FIFO buffer / byte-swapped into a vector: %.2fx (median of %lld "
                "paired rounds; goal at most 4x: %s)\n",
                kVertices, g_ratio, static_cast<long long>(g_rounds), g_ratio <= 4.0 ? "met" : "missed");
  }
  return 0;
}
