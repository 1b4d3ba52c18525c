// The renderer calls the GX layer makes while it decodes commands.
//
// The command processor, its buffer and the draw recorder reach the rest of
// the renderer (the viewport setters, the texture caches, debug groups, the
// staging streams, the render pass, the pipeline cache, the draw keys, frame
// interpolation, the frame worker) only through this table, as runtime/cpu/hooks.h describes for
// the runtime's upward calls: plain function pointers in one
// constant-initialised global, g_gxServices, each member documented with its
// default, the real function.
//
// Tests and the fuzz target swap the table for the length of a scope
// (ScopedServices), usually for RecordingServices, which records every call
// as text and captures staged bytes and draws against staging capacities the
// test chooses.
//
// Read and replaced on the game thread only (the decoder's thread).
#pragma once

#include "easel/easel.h"
#include "easel/gfx/clear.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture_ref.h"
#include "easel/gfx/types.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/uniform.h"
#include "easel/math.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"

#include <array>
#include <cstdint>
#include <memory>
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

  // Debug groups and markers from the command stream (debug_group.h);
  // real: accepted, nothing reaches the GPU.
  void (*push_debug_group)(std::string_view name);
  void (*pop_debug_group)();
  void (*insert_debug_marker)(std::string_view text);

  // Mirrors a texture copy into guest memory: destination, copy size,
  // format, the copy's texture and the readback-patch width
  // (gfx::efb_ram::schedule, efb_ram_copy.h); real.
  void (*schedule_efb_copy)(uint8_t* destination, uint32_t width, uint32_t height, GXTexFmt format,
                            std::shared_ptr<gfx::TextureRef> texture, uint32_t patchWidth);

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
  // The draw's texture bind group, {0, null} for a draw that samples
  // nothing (gx.h); real.
  TextureBindGroup (*build_bind_groups)(const ShaderInfo& info);

  // Frame interpolation (frame_interpolation.h); real. Whether the frame
  // may still be replayed (admission reserves the copies' space then), and
  // the widening of the last recorded skinned draw by a merged one.
  bool (*frame_interpolation_replay_safe)();
  void (*extend_interpolation_draw)(uint16_t mask);

  // Texture replacement's palette tracking, called by the GX API's TLUT
  // functions: a TLUT object's palette as initialised, and the name it is
  // loaded under (texture_replacement_index.h; real: with replacement off
  // they do nothing).
  void (*register_tlut)(const GXTlutObj* obj, const void* palette, GXTlutFmt format, uint16_t entryCount);
  void (*load_tlut)(const GXTlutObj* obj, uint32_t tlutName);

  // What the EFB copies and the render-resolution extensions use; all real.
  // The renderer frame number (gfx::current_frame).
  uint32_t (*current_frame)();
  // The current render target's and the frame buffer's sizes
  // (gfx/render_pass.h).
  gfx::Size (*get_render_target_size)();
  gfx::Size (*get_frame_buffer_size)();
  // Copy textures (gfx/texture.h): a render target recording a GX format,
  // and the target of a format conversion, which a format needs when
  // needs_conversion says so (gfx/tex_copy_conv.h).
  std::shared_ptr<gfx::TextureRef> (*new_render_texture)(uint32_t width, uint32_t height, uint32_t gxFormat,
                                                         std::string_view label);
  std::shared_ptr<gfx::TextureRef> (*new_conv_texture)(uint32_t width, uint32_t height, uint32_t gxFormat,
                                                       std::string_view label);
  bool (*needs_conversion)(GXTexFmt format);
  // The pass-ending EFB copy, its patches and off-screen rendering
  // (gfx/resolve.h).
  void (*resolve_pass)(std::shared_ptr<gfx::TextureRef> target, gfx::ClipRect& rect, bool clearColor,
                       bool clearAlpha, bool clearDepth, const Vec4<float>& clearColorValue, float clearDepthValue,
                       GXTexFmt format, const Vec4<float>* sourceRect, bool mipmap,
                       const std::array<uint32_t, 3>* copyFilter, bool opaqueAlpha, float rowStride, bool clampTop,
                       bool clampBottom, bool persistent);
  bool (*add_resolve_patch)(std::shared_ptr<gfx::TextureRef>& resolveTarget,
                            std::shared_ptr<gfx::TextureRef> destination, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height);
  void (*begin_offscreen)(uint32_t width, uint32_t height);
  void (*end_offscreen)();
  // An EFB clear draw: its pipeline and the draw (gfx/clear.h).
  uint64_t (*clear_pipeline_ref)(const gfx::clear::PipelineConfig& config);
  void (*push_clear_command)(const gfx::clear::DrawData& clear);
  // The copy-texture cache (copy_texture_cache.h, texture_cache.h).
  std::vector<PatchTarget> (*find_patch_targets)(const void* address);
  // The copy a texture object samples, marked sampled in the current frame;
  // null when none (find_copy_texture_for_texobj).
  GXState::CopyTextureRef* (*find_copy_texture_for_texobj)(const GXTexObj& obj);
  void (*notify_copy_texture_created)();
  void (*set_display_copy_present_source)();
  // The renderer setting that collapses the display copy's filter.
  bool (*disable_copy_filter)();
  // The window's presentation geometry and size (window/window.h) and the
  // VI frame-buffer sizes (vi/vi.h).
  void (*set_frame_buffer_aspect_fit)(bool fit);
  void (*set_fixed_aspect)(float aspect);
  void (*set_present_surface_fill)(bool fill);
  EaselWindowSize (*get_window_size)();
  vi::Size (*configured_fb_size)();
  vi::Size (*visible_fb_size)();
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

  // One resolve_pass call.
  struct ResolveCall {
    std::shared_ptr<gfx::TextureRef> target;
    gfx::ClipRect rect;
    bool clearColor = false;
    bool clearAlpha = false;
    bool clearDepth = false;
    Vec4<float> clearColorValue;
    float clearDepthValue = 0.0f;
    GXTexFmt format = GX_TF_I4;
    std::optional<Vec4<float>> sourceRect;
    bool mipmap = false;
    std::optional<std::array<uint32_t, 3>> copyFilter;
    bool opaqueAlpha = false;
    float rowStride = 0.0f;
    bool clampTop = false;
    bool clampBottom = false;
    bool persistent = false;
  };
  // One texture made through new_render_texture or new_conv_texture. Not
  // held here, so that the pool sees it free once its users let it go.
  struct TextureCall {
    std::weak_ptr<gfx::TextureRef> texture;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t gxFormat = 0;
    std::string label;
    bool conversion = false;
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
  std::vector<ResolveCall> resolves;
  std::vector<TextureCall> textures;
  std::vector<gfx::clear::DrawData> clears;
  std::vector<gfx::clear::PipelineConfig> clearPipelines;

  uint32_t sampleCount = 1;
  // resolves holds each copy's target, as a recorded pass does until its
  // frame is submitted; clear it to let the textures go.
  // The EFB copies' view of the renderer: frame number, sizes, settings,
  // conversion formats and what find_patch_targets answers. The fake's
  // textures have a size and a format and no GPU object.
  uint32_t currentFrame = 0;
  gfx::Size renderTargetSize{640, 528};
  gfx::Size frameBufferSize{640, 528};
  EaselWindowSize windowSize{};
  vi::Size configuredFbSize{640, 528};
  vi::Size visibleFbSize{640, 528};
  bool disableCopyFilter = false;
  std::vector<GXTexFmt> conversionFormats;
  std::vector<PatchTarget> patchTargets;
  // What find_copy_texture_for_texobj answers (the fake marks nothing).
  GXState::CopyTextureRef* copyTexture = nullptr;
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
