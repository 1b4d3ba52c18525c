// The renderer calls the GX layer makes while it decodes commands.
//
// The command processor and its buffer reach the rest of the renderer (the
// viewport setters, the texture caches, debug groups, the staging batch, the
// frame worker) only through this table, as runtime/cpu/hooks.h describes for
// the runtime's upward calls: plain function pointers in one
// constant-initialised global, g_gxServices, each member documented with its
// default. Where the callee exists the default is the real function; where it
// does not yet, the default is a stand-in that records its call (stand_in.h)
// and does the least its caller needs, until the part that owns the callee
// puts its function here.
//
// Tests and the fuzz target swap the table for the length of a scope
// (ScopedServices), usually for RecordingServices, which records every call
// as text and admits draws against a staging capacity the test chooses.
//
// Read and replaced on the game thread only (the decoder's thread).
#pragma once

#include "easel/gfx/types.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"
#include "easel/webgpu/gpu.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace easel::gx {

// What a draw asks of the staging batch before it is recorded.
struct DrawAdmission {
  uint32_t primitive = 0;   // GXPrimitive
  uint32_t format = 0;      // vertex format 0-7
  uint32_t count = 0;       // vertices
  uint32_t vertexBytes = 0;
};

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
  // returns the nanoseconds waited. Stand-in until the frame worker exists:
  // with no worker nothing is ever pending, so it records the call and
  // returns 0 at once.
  uint64_t (*wait_for_frame_worker_sealed)();

  // Submits the current staging batch mid-frame so that a draw that did not
  // fit can be admitted again (gfx::split_staging_batch); real.
  void (*split_staging_batch)();

  // Whether the current staging batch can take the draw; false makes the
  // draw decoder throw gfx::StagingBatchFull. Stand-in until draw recording
  // exists: draws are skipped, not staged, so every draw is admitted.
  bool (*admit_draw)(const DrawAdmission& draw);

  // The draw keys; real. The key of the current GX state for a primitive and
  // vertex format, filled into a default-constructed key
  // (populate_pipeline_config, shader_config.h); the analysis of its shader
  // part (build_shader_info, shader_info.h); the draw's uniform block, staged
  // into the uniform stream and handed to frame interpolation when asked
  // (build_uniform, uniform.h).
  void (*populate_pipeline_config)(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format);
  ShaderInfo (*build_shader_info)(const ShaderConfig& config);
  UniformResult (*build_uniform)(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                                 const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                                 uint16_t pnMtxMask);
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
// time), touches neither the GX state nor the GPU, and records each call as
// one line of text in calls, for example "set_render_viewport 0 0 640 480 0 1"
// or "admit_draw primitive 0x90 format 0 count 9 bytes 144 refused".
//
// The keys and the shader analysis come from the default services (they
// only read the GX state). The fake's build_uniform writes nothing: it
// answers with the next whole 256-byte slots of an imaginary uniform stream.
//
// Staging: draws are admitted while the vertex bytes admitted since the last
// split fit into the capacity (unlimited unless set); an admitted draw counts
// as staged at once, since the draw decoder stages it right after. A split
// empties the batch.
class RecordingServices {
 public:
  RecordingServices();
  ~RecordingServices();
  RecordingServices(const RecordingServices&) = delete;
  RecordingServices& operator=(const RecordingServices&) = delete;

  void set_staging_capacity(uint64_t vertexBytes) { capacity_ = vertexBytes; }
  uint64_t staged_bytes() const { return staged_; }
  uint64_t splits() const { return splits_; }
  // Calls whose line starts with prefix.
  size_t count(std::string_view prefix) const;
  void clear() { calls.clear(); }
  // Forgets the calls, the staged bytes, the splits and the capacity.
  void reset() {
    calls.clear();
    capacity_ = UINT64_MAX;
    staged_ = 0;
    splits_ = 0;
    uniformBytes_ = 0;
  }

  std::vector<std::string> calls;

 private:
  static RecordingServices* active_;
  friend struct RecordingTrampolines;

  ScopedServices scope_;
  uint64_t capacity_ = UINT64_MAX;
  uint64_t staged_ = 0;
  uint64_t splits_ = 0;
  uint64_t uniformBytes_ = 0;
};

}  // namespace easel::gx
