// The renderer behind the GX decoder, held in memory, for the decoder's
// benchmarks: staging as buffers made once, which the decoder's vertices and
// indices are copied into as a renderer's staging copies them; the render
// pass as a list of draw records; every other renderer call answered at
// once. Nothing formats text or allocates once the buffers hold a pass (the
// recording services of the tests write a line of text for every call), so
// a pass costs the decoder's work and the copies any renderer makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "easel/gfx/render_pass.h"
#include "easel/gx/services.h"

namespace gx_sink {

struct Sink {
  std::vector<uint8_t> verts;
  std::vector<uint16_t> indices;
  uint64_t vertBytes = 0;
  uint64_t indexBytes = 0;
  std::vector<easel::gx::DrawData> draws;

  // Empties the pass: the next draw starts a new record.
  void reset() {
    vertBytes = 0;
    indexBytes = 0;
    draws.clear();
  }
};

// The one sink the services write into (they are plain functions).
inline Sink g_sink;

// Copies into `to` (of `capacity` bytes) at `used`, as staging hands out
// ranges; a pass that outgrows the buffers it was sized for ends the program.
inline easel::gfx::Range append(uint8_t* to, uint64_t capacity, uint64_t& used, const uint8_t* data,
                                uint64_t length) {
  if (length > capacity - used) {
    std::fprintf(stderr, "a pass staged more than the sink was sized for\n");
    std::abort();
  }
  std::memcpy(to + used, data, length);
  const easel::gfx::Range range{static_cast<uint32_t>(used), static_cast<uint32_t>(length)};
  used += length;
  return range;
}

// Sizes the sink for a pass of that many bytes of vertices and indices and
// of draw records, and gives the services that write into it.
inline easel::gx::Services services(uint64_t vertexBytes, uint64_t indexBytes, size_t drawRecords) {
  using namespace easel::gx;
  g_sink.verts.assign(vertexBytes, 0);
  g_sink.indices.assign(indexBytes / sizeof(uint16_t), 0);
  g_sink.draws.reserve(drawRecords);
  g_sink.reset();
  Services s = kDefaultServices;
  s.staging_has_space = [](const easel::gfx::StagingSizes&) { return true; };
  s.push_verts = [](const uint8_t* data, uint64_t length) {
    return append(g_sink.verts.data(), g_sink.verts.size(), g_sink.vertBytes, data, length);
  };
  s.push_indices = [](const uint8_t* data, uint64_t length) {
    return append(reinterpret_cast<uint8_t*>(g_sink.indices.data()), g_sink.indices.size() * sizeof(uint16_t),
                  g_sink.indexBytes, data, length);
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

}  // namespace gx_sink
