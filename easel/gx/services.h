// The renderer calls the GX layer makes while it decodes commands.
//
// The command processor, its buffer and the draw recorder reach the rest of
// the renderer (the viewport setters, the texture caches, debug groups, the
// staging streams, the render pass, the pipeline cache, the draw keys, frame
// interpolation, the frame worker) only through this table, as runtime/cpu/hooks.h describes for
// the runtime's upward calls: plain function pointers in one
// constant-initialised global, g_gxServices, each member documented with its
// default. Where the callee exists the default is the real function; where it
// does not yet, the default is a stand-in that records its call (stand_in.h)
// and does the least its caller needs, until the part that owns the callee
// puts its function here.
//
// Tests and the fuzz target swap the table for the length of a scope
// (ScopedServices), usually for RecordingServices, which records every call
// as text and captures staged bytes and draws against staging capacities the
// test chooses.
//
// Read and replaced on the game thread only (the decoder's thread).
#pragma once

#include "easel/gfx/staging.h"
#include "easel/gfx/types.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"
#include "easel/math.h"
#include "easel/webgpu/gpu.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace easel::gx {

// A draw's texture bind group: its reference (hashed into the draw's
// identity) and the group, null when the draw samples no texture.
using TextureBindGroup = std::pair<uint64_t, WGPUBindGroup>;

struct Services {
  // The GX state's viewport and scissor (viewport.h); real.
  void (*set_logical_viewport)(const webgpu::Viewport& viewport);
  void (*set_logical_scissor)(const gfx::ClipRect& scissor);
  void (*set_render_viewport)(const webgpu::Viewport& viewport);
  void (*set_render_scissor)(const gfx::ClipRect& scissor);

  // Texture-cache evictions by texture-object id, TLUT-object id and EFB
  // copy destination, and the invalidation of texture memory
  // (texture_cache.h, copy_texture_cache.h); real.
  void (*evict_texture_object)(uint32_t id);
  void (*evict_tlut_object)(uint32_t id);
  void (*evict_copy_texture)(const void* destination);
  void (*invalidate_static_texture_cache)();

  // Debug groups and markers in the recorded GPU commands. Stand-ins until
  // the recorder carries labels: recorded, nothing reaches the GPU.
  void (*push_debug_group)(std::string_view name);
  void (*pop_debug_group)();
  void (*insert_debug_marker)(std::string_view text);

  // Blocks until the frame worker has sealed the frame submitted before;
  // returns the nanoseconds waited (easel::wait_for_frame_worker_sealed,
  // frame_worker.h); real.
  uint64_t (*wait_for_frame_worker_sealed)();

  // Submits the current staging batch mid-frame so that a draw that did not
  // fit can be admitted again (gfx::split_staging_batch); real.
  void (*split_staging_batch)();

  // Staging (gfx/staging.h); real. staging_has_space is true when the need
  // fits into the current batch and false when it fits only into an empty
  // one; the two sizes give the bytes a uniform block or storage upload of a
  // length takes with its alignment; the pushes copy bytes into the streams.
  bool (*staging_has_space)(const gfx::StagingSizes& need);
  uint64_t (*staging_uniform_bytes)(uint64_t length);
  uint64_t (*staging_storage_bytes)(uint64_t length);
  gfx::Range (*push_verts)(const uint8_t* data, uint64_t length);
  gfx::Range (*push_indices)(const uint8_t* data, uint64_t length);
  gfx::Range (*push_storage)(const uint8_t* data, uint64_t length);

  // The current render pass (gfx/render_pass.h); real. Appends a GX draw;
  // the pass's last command when it is a GX draw, else null (the caller may
  // update its counts in place); the render target's sample count.
  void (*push_draw_command)(const DrawData& draw);
  DrawData* (*get_last_draw_command)();
  uint32_t (*get_sample_count)();

  // The pipeline reference of a key from the pipeline cache; real.
  uint64_t (*pipeline_ref)(const PipelineConfig& config);
  // The hash that picks a key's slot in the draw recorder's pipeline-state
  // cache: XXH3-64 of the key's bytes with seed 1. Slots also compare the
  // bytes, so a forced collision may cost a rebuild, never a wrong pipeline.
  uint64_t (*hash_pipeline_config)(const PipelineConfig& config);

  // The draw keys; real. The key of the current GX state for a primitive and
  // vertex format, filled into a default-constructed key
  // (populate_pipeline_config, shader_config.h); the analysis of its shader
  // part (build_shader_info, shader_info.h); the draw's uniform block, staged
  // into the uniform stream (the caller admitted its size) and handed to
  // frame interpolation when asked (build_uniform, uniform.h).
  void (*populate_pipeline_config)(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format);
  ShaderInfo (*build_shader_info)(const ShaderConfig& config);
  UniformResult (*build_uniform)(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                                 const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                                 uint16_t pnMtxMask);
  // Makes the sampled maps' GPU textures current (texture_resolve.h); real.
  void (*resolve_sampled_textures)(const ShaderInfo& info);
  // Stand-in until the texture bind groups exist: the draw's bind group,
  // {0, null} for a draw that samples nothing.
  TextureBindGroup (*build_bind_groups)(const ShaderInfo& info);

  // Frame interpolation (frame_interpolation.h); real. Whether the frame
  // may still be replayed (admission reserves the copies' space then), and
  // the widening of the last recorded skinned draw by a merged one.
  bool (*frame_interpolation_replay_safe)();
  void (*extend_interpolation_draw)(uint16_t mask);
};

// The defaults described above.
extern const Services kDefaultServices;
// The table in use.
extern Services g_gxServices;

// Replaces g_gxServices for the lifetime of the object and puts the previous
// table back afterwards.
class ScopedServices {
 public:
  explicit ScopedServices(const Services& replacement) : saved_(g_gxServices) { g_gxServices = replacement; }
  ~ScopedServices() { g_gxServices = saved_; }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services saved_;
};

// A fake for tests and fuzzing: installs itself for its lifetime (one at a
// time), touches no GPU, and records each call that does something as one
// line of text in calls, for example "set_render_viewport 0 0 640 480 0 1" or
// "staging_has_space 64 0 12 0 refused".
//
// Staging: four streams held in memory. Each push appends the bytes to the
// stream's capture (ranges are offsets into it, never reused) and counts
// them against the batch; staging_has_space answers against a capacity per
// stream (unlimited unless set); a split empties the batch and starts a new
// pass. Uniform and storage pushes take whole 256-byte slots.
//
// Draws: push_draw_command keeps every draw record in draws;
// get_last_draw_command returns the last one unless a split came after it.
// Pipelines: pipeline_ref keeps a copy of each key and answers with its
// number in pipelines, counting from 1. The keys and the shader analysis
// come from the default services (they only read the GX state); the fake's
// build_uniform writes nothing: it answers with the next whole 256-byte slots
// of an imaginary uniform stream. The sample count, the replay flag and the
// bind group are the fake's settings, and a forced hash replaces every key's
// hash.
class RecordingServices {
 public:
  // One build_uniform call: its arguments and the projection of the GX
  // state at the time.
  struct UniformCall {
    uint32_t vtxStart = 0;
    uint32_t uniformSize = 0;
    BindGroupRanges ranges;
    FrameInterpolationDrawIdentity identity;
    bool recordForInterpolation = false;
    uint16_t pnMtxMask = 0;
    Mat4x4<float> projection;
  };

  RecordingServices();
  ~RecordingServices();
  RecordingServices(const RecordingServices&) = delete;
  RecordingServices& operator=(const RecordingServices&) = delete;

  // The vertex stream's capacity alone, or all four.
  void set_staging_capacity(uint64_t vertexBytes) { capacity_[gfx::kVertexStream] = vertexBytes; }
  void set_staging_capacities(const gfx::StagingSizes& capacities) { capacity_ = capacities; }
  // Bytes pushed since the last split: the vertex stream's, or all four.
  uint64_t staged_bytes() const { return usage_[gfx::kVertexStream]; }
  const gfx::StagingSizes& usage() const { return usage_; }
  uint64_t splits() const { return splits_; }
  // Calls whose line starts with prefix.
  size_t count(std::string_view prefix) const;
  void clear() { calls.clear(); }
  // Forgets everything recorded and every setting.
  void reset();

  // The indices of a draw record, read back from the index capture.
  std::vector<uint16_t> indices_of(const DrawData& draw) const;

  std::vector<std::string> calls;
  std::vector<uint8_t> verts;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> storage;
  std::vector<UniformCall> uniforms;
  std::vector<DrawData> draws;
  std::vector<PipelineConfig> pipelines;

  uint32_t sampleCount = 1;
  bool replaySafe = false;
  TextureBindGroup bindGroup{0, nullptr};
  std::optional<uint64_t> forcedConfigHash;

 private:
  static RecordingServices* active_;
  friend struct RecordingTrampolines;

  ScopedServices scope_;
  gfx::StagingSizes capacity_{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  gfx::StagingSizes usage_{};
  uint64_t uniformBytes_ = 0;
  uint64_t splits_ = 0;
  // draws[passStart_] is the first draw after the last split.
  size_t passStart_ = 0;
};

}  // namespace easel::gx
