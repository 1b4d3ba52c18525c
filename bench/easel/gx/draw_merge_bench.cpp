// Decoding 10,000 quads of 4 vertices in an unchanged state, which merge
// into one recorded draw, against a loop that steps over the same packets,
// copies their vertex bytes and writes their rebased indices: the least any
// decoder must do for them. Merging is what keeps runs of small draws cheap.
// Each round times one pass of each; the median of the rounds' ratios is
// printed at the end (goal: at most 5x).
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gfx/render_pass.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace easel::gx;
using namespace easel::gx::fifo;

constexpr uint32_t kQuads = 10000;
constexpr uint32_t kVertexSize = 16;  // float XYZ and an RGBA8 colour

std::vector<uint8_t> g_stream;
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;
size_t g_draws = 0;

// Staging and the render pass held in memory, sized for one pass, emptied
// before each: every pass starts a new draw and merges the rest into it.
struct Sink {
  std::vector<uint8_t> verts = std::vector<uint8_t>(kQuads * 4 * kVertexSize);
  std::vector<uint16_t> indices = std::vector<uint16_t>(kQuads * 6);
  uint64_t vertBytes = 0;
  uint64_t indexBytes = 0;
  std::vector<DrawData> draws;

  void reset() {
    vertBytes = 0;
    indexBytes = 0;
    draws.clear();
  }
};
Sink g_sink;

easel::gfx::Range append(std::vector<uint8_t>& to, uint64_t& used, const uint8_t* data, uint64_t length) {
  std::memcpy(to.data() + used, data, length);
  const easel::gfx::Range range{static_cast<uint32_t>(used), static_cast<uint32_t>(length)};
  used += length;
  return range;
}

Services sink_services() {
  Services s = kDefaultServices;
  s.staging_has_space = [](const easel::gfx::StagingSizes&) { return true; };
  s.push_verts = [](const uint8_t* data, uint64_t length) {
    return append(g_sink.verts, g_sink.vertBytes, data, length);
  };
  s.push_indices = [](const uint8_t* data, uint64_t length) {
    std::memcpy(reinterpret_cast<uint8_t*>(g_sink.indices.data()) + g_sink.indexBytes, data, length);
    const easel::gfx::Range range{static_cast<uint32_t>(g_sink.indexBytes), static_cast<uint32_t>(length)};
    g_sink.indexBytes += length;
    return range;
  };
  s.push_storage = [](const uint8_t*, uint64_t length) {
    return easel::gfx::Range{0, static_cast<uint32_t>(length)};
  };
  s.push_draw_command = [](const DrawData& draw) { g_sink.draws.push_back(draw); };
  s.get_last_draw_command = []() -> DrawData* { return g_sink.draws.empty() ? nullptr : &g_sink.draws.back(); };
  s.get_sample_count = []() -> uint32_t { return 1; };
  s.pipeline_ref = [](const PipelineConfig&) -> uint64_t { return 1; };
  s.build_uniform = [](const ShaderInfo&, uint32_t, const BindGroupRanges&, const FrameInterpolationDrawIdentity&,
                       bool, uint16_t) { return UniformResult{easel::gfx::Range{0, 256}, {}}; };
  s.resolve_sampled_textures = [](const ShaderInfo&) {};
  s.build_bind_groups = [](const ShaderInfo&) { return TextureBindGroup{0, nullptr}; };
  return s;
}

std::vector<uint8_t> build_stream() {
  std::vector<uint8_t> bytes;
  auto w = packets_into(bytes);
  for (uint32_t q = 0; q < kQuads; ++q) {
    w.draw(GX_DRAW_QUADS, 0, 4);
    for (uint32_t v = 0; v < 4; ++v) {
      const float x = static_cast<float>(q % 100) * 0.01f + static_cast<float>(v & 1) * 0.005f;
      const float y = static_cast<float>(q / 100) * 0.01f + static_cast<float>(v >> 1) * 0.005f;
      w.f32(x).f32(y).f32(0.5f).u32(0xFF8040FFu);
    }
  }
  return bytes;
}

// The baseline: per packet read the count, copy the vertices and write the
// quad's six indices rebased by the vertices before it.
void copy_pass() {
  g_sink.reset();
  uint32_t base = 0;
  uint16_t* index = g_sink.indices.data();
  size_t pos = 0;
  while (pos < g_stream.size()) {
    const uint32_t count = read_u16(&g_stream[pos + 1], true);
    pos += kDrawHeaderSize;
    const uint64_t length = uint64_t{count} * kVertexSize;
    append(g_sink.verts, g_sink.vertBytes, &g_stream[pos], length);
    pos += length;
    constexpr uint16_t kQuad[] = {0, 1, 2, 2, 3, 0};
    for (const uint16_t i : kQuad) {
      *index++ = static_cast<uint16_t>(i + base);
    }
    base += count;
  }
  benchmark::DoNotOptimize(g_sink.indices.data());
  benchmark::ClobberMemory();
}

void decode_pass() {
  g_sink.reset();
  g_gxState.stateDirty = false;
  benchmark::DoNotOptimize(process(g_stream.data(), static_cast<uint32_t>(g_stream.size()), true));
  benchmark::ClobberMemory();
  g_draws = g_sink.draws.size();
}

void BM_MergeQuadsAgainstCopy(benchmark::State& state) {
  InterleavedRatio(state, "decode/copy", decode_pass, copy_pass);
  g_ratio = state.counters["decode/copy"];
  g_rounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQuads));
}
BENCHMARK(BM_MergeQuadsAgainstCopy)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  easel::g_config.logLevel = EASEL_LOG_WARNING;
  const ScopedServices sink(sink_services());
  init();
  // Position and colour direct in vertex format 0. The matrices keep their
  // initial zeros: no corner projects, so each draw's z-freeze plane update
  // stops at its first corner.
  std::vector<uint8_t> setup;
  packets_into(setup).cp(kCpVcdLo, 1u << 9 | 1u << 13).cp(kCpVatA, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  process(setup.data(), static_cast<uint32_t>(setup.size()), true);
  g_stream = build_stream();
  decode_pass();
  if (g_draws != 1 || g_sink.draws[0].vertexCount != kQuads * 4 || g_sink.draws[0].indexCount != kQuads * 6) {
    std::fprintf(stderr, "the quads did not merge into one draw (%zu draws)\n", g_draws);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("decoding %u mergeable quads into one draw / copying their vertices and indices: %.2fx (median of "
                "%lld paired rounds; goal at most 5x: %s)\n",
                kQuads, g_ratio, static_cast<long long>(g_rounds), g_ratio <= 5.0 ? "met" : "missed");
  }
  return 0;
}
