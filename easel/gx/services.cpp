#include "easel/gx/services.h"

#include "easel/frame_worker.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture_replacement_index.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_resolve.h"
#include "easel/gx/viewport.h"
#include "easel/log.h"
#include "easel/stand_in.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>

namespace easel::gx {
namespace {

// Stand-ins until the recorder carries debug labels.
void push_debug_group_stand_in(std::string_view name) { stand_in::record("gfx::push_debug_group", std::string(name)); }
void pop_debug_group_stand_in() { stand_in::record("easel_pop_debug_group"); }
void insert_debug_marker_stand_in(std::string_view text) {
  stand_in::record("gfx::insert_debug_marker", std::string(text));
}

uint64_t wait_for_frame_worker_sealed() { return static_cast<uint64_t>(easel::wait_for_frame_worker_sealed()); }

// Stand-in until the texture bind groups exist: no bind group.
TextureBindGroup build_bind_groups_stand_in(const ShaderInfo& info) {
  stand_in::record("gx::build_bind_groups", fmt::format("{:#x}", info.sampledTextures.bits));
  return {0, nullptr};
}

uint64_t hash_pipeline_config(const PipelineConfig& config) { return XXH3_64bits_withSeed(&config, sizeof(config), 1); }

constexpr Services default_services() {
  return Services{
    .set_logical_viewport = set_logical_viewport,
    .set_logical_scissor = set_logical_scissor,
    .set_render_viewport = set_render_viewport,
    .set_render_scissor = set_render_scissor,
    .evict_texture_object = evict_texture_object,
    .evict_tlut_object = evict_tlut_object,
    .evict_copy_texture = evict_copy_texture,
    .invalidate_static_texture_cache = invalidate_static_texture_cache,
    .push_debug_group = push_debug_group_stand_in,
    .pop_debug_group = pop_debug_group_stand_in,
    .insert_debug_marker = insert_debug_marker_stand_in,
    .wait_for_frame_worker_sealed = wait_for_frame_worker_sealed,
    .split_staging_batch = gfx::split_staging_batch,
    .staging_has_space = gfx::staging_has_space,
    .staging_uniform_bytes = gfx::staging_uniform_bytes,
    .staging_storage_bytes = gfx::staging_storage_bytes,
    .push_verts = gfx::push_verts,
    .push_indices = gfx::push_indices,
    .push_storage = gfx::push_storage,
    .push_draw_command = [](const DrawData& draw) { gfx::push_draw_command(draw); },
    .get_last_draw_command = [] { return gfx::get_last_draw_command<DrawData>(); },
    .get_sample_count = gfx::get_sample_count,
    .pipeline_ref = [](const PipelineConfig& config) { return gfx::pipeline_ref(config); },
    .hash_pipeline_config = hash_pipeline_config,
    .populate_pipeline_config = populate_pipeline_config,
    .build_shader_info = build_shader_info,
    .build_uniform = build_uniform,
    .resolve_sampled_textures = resolve_sampled_textures,
    .build_bind_groups = build_bind_groups_stand_in,
    .frame_interpolation_replay_safe = frame_interpolation_replay_safe,
    .extend_interpolation_draw = extend_interpolation_draw,
    .register_tlut = gfx::texture_replacement::register_tlut,
    .load_tlut = gfx::texture_replacement::load_tlut,
  };
}

}  // namespace

// Both constant-initialised, so that they hold before any constructor runs.
const Services kDefaultServices = default_services();
Services g_gxServices = default_services();

RecordingServices* RecordingServices::active_ = nullptr;

// The fake's table: each entry forwards to the installed instance.
struct RecordingTrampolines {
  static constexpr uint64_t kSlot = 256;

  static RecordingServices& self() { return *RecordingServices::active_; }
  static void add(std::string line) { self().calls.push_back(std::move(line)); }

  static void set_logical_viewport(const webgpu::Viewport& v) {
    add(fmt::format("set_logical_viewport {} {} {} {} {} {}", v.left, v.top, v.width, v.height, v.znear, v.zfar));
  }
  static void set_logical_scissor(const gfx::ClipRect& r) {
    add(fmt::format("set_logical_scissor {} {} {} {}", r.x, r.y, r.width, r.height));
  }
  static void set_render_viewport(const webgpu::Viewport& v) {
    add(fmt::format("set_render_viewport {} {} {} {} {} {}", v.left, v.top, v.width, v.height, v.znear, v.zfar));
  }
  static void set_render_scissor(const gfx::ClipRect& r) {
    add(fmt::format("set_render_scissor {} {} {} {}", r.x, r.y, r.width, r.height));
  }
  static void evict_texture_object(uint32_t id) { add(fmt::format("evict_texture_object {}", id)); }
  static void evict_tlut_object(uint32_t id) { add(fmt::format("evict_tlut_object {}", id)); }
  static void evict_copy_texture(const void* destination) {
    add(fmt::format("evict_copy_texture {:#x}", reinterpret_cast<uintptr_t>(destination)));
  }
  static void invalidate_static_texture_cache() { add("invalidate_static_texture_cache"); }
  static void push_debug_group(std::string_view name) { add(fmt::format("push_debug_group {}", name)); }
  static void pop_debug_group() { add("pop_debug_group"); }
  static void insert_debug_marker(std::string_view text) { add(fmt::format("insert_debug_marker {}", text)); }
  static uint64_t wait_for_frame_worker_sealed() {
    add("wait_for_frame_worker_sealed");
    return 0;
  }
  static void split_staging_batch() {
    add("split_staging_batch");
    RecordingServices& s = self();
    s.usage_ = {};
    s.passStart_ = s.draws.size();
    ++s.splits_;
  }

  static bool staging_has_space(const gfx::StagingSizes& need) {
    RecordingServices& s = self();
    bool fits = true;
    for (size_t i = 0; i < 4; ++i) {
      fits = fits && need[i] <= s.capacity_[i] && s.usage_[i] <= s.capacity_[i] - need[i];
    }
    add(fmt::format("staging_has_space {} {} {} {} {}", need[0], need[1], need[2], need[3],
                    fits ? "fits" : "refused"));
    return fits;
  }
  static uint64_t slot_bytes(uint64_t length) { return length == 0 ? kSlot : (length + kSlot - 1) / kSlot * kSlot; }
  static gfx::Range push(std::vector<uint8_t>& capture, size_t stream, const uint8_t* data, uint64_t length,
                         uint64_t taken) {
    RecordingServices& s = self();
    const auto offset = static_cast<uint32_t>(capture.size());
    if (length != 0) {
      capture.insert(capture.end(), data, data + length);
    }
    capture.resize(offset + taken);
    s.usage_[stream] += taken;
    return gfx::Range{offset, static_cast<uint32_t>(taken)};
  }
  static gfx::Range push_verts(const uint8_t* data, uint64_t length) {
    add(fmt::format("push_verts {}", length));
    return push(self().verts, gfx::kVertexStream, data, length, length);
  }
  static gfx::Range push_indices(const uint8_t* data, uint64_t length) {
    add(fmt::format("push_indices {}", length));
    return push(self().indices, gfx::kIndexStream, data, length, length);
  }
  static gfx::Range push_storage(const uint8_t* data, uint64_t length) {
    add(fmt::format("push_storage {}", length));
    return push(self().storage, gfx::kStorageStream, data, length, slot_bytes(length));
  }
  static void push_draw_command(const DrawData& draw) {
    add(fmt::format("push_draw_command pipeline {} vertices {} indices {} instances {}", draw.pipeline,
                    draw.vertexCount, draw.indexCount, draw.instanceCount));
    self().draws.push_back(draw);
  }
  static DrawData* get_last_draw_command() {
    RecordingServices& s = self();
    return s.draws.size() > s.passStart_ ? &s.draws.back() : nullptr;
  }
  static uint32_t get_sample_count() { return self().sampleCount; }
  static uint64_t pipeline_ref(const PipelineConfig& config) {
    RecordingServices& s = self();
    s.pipelines.push_back(config);
    add(fmt::format("pipeline_ref {}", s.pipelines.size()));
    return s.pipelines.size();
  }
  static uint64_t hash_pipeline_config(const PipelineConfig& config) {
    const RecordingServices& s = self();
    return s.forcedConfigHash ? *s.forcedConfigHash : kDefaultServices.hash_pipeline_config(config);
  }
  static void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format) {
    add(fmt::format("populate_pipeline_config {:#04x} {}", static_cast<uint32_t>(primitive),
                    static_cast<uint32_t>(format)));
    kDefaultServices.populate_pipeline_config(config, primitive, format);
    config.msaaSamples = self().sampleCount;
  }
  static ShaderInfo build_shader_info(const ShaderConfig& config) {
    add("build_shader_info");
    return kDefaultServices.build_shader_info(config);
  }
  static UniformResult build_uniform(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                                     const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                                     uint16_t pnMtxMask) {
    RecordingServices& s = self();
    add(fmt::format("build_uniform size {} vtxStart {} mask {:#x} interpolation {}", info.uniformSize, vtxStart,
                    pnMtxMask, recordForInterpolation ? 1 : 0));
    s.uniforms.push_back(RecordingServices::UniformCall{vtxStart, info.uniformSize, ranges, identity,
                                                        recordForInterpolation, pnMtxMask, g_gxState.proj});
    const uint64_t taken = slot_bytes(info.uniformSize);
    const gfx::Range range{static_cast<uint32_t>(s.uniformBytes_), info.uniformSize};
    s.uniformBytes_ += taken;
    s.usage_[gfx::kUniformStream] += taken;
    return UniformResult{range, {}};
  }
  static void resolve_sampled_textures(const ShaderInfo& info) {
    add(fmt::format("resolve_sampled_textures {:#x}", info.sampledTextures.bits));
  }
  static TextureBindGroup build_bind_groups(const ShaderInfo& info) {
    add(fmt::format("build_bind_groups {:#x}", info.sampledTextures.bits));
    return self().bindGroup;
  }
  static bool frame_interpolation_replay_safe() { return self().replaySafe; }
  static void extend_interpolation_draw(uint16_t mask) { add(fmt::format("extend_interpolation_draw {:#x}", mask)); }
  static void register_tlut(const GXTlutObj* obj, const void* palette, GXTlutFmt format, uint16_t entryCount) {
    add(fmt::format("register_tlut id {} palette {:#x} format {} entries {}", obj->id,
                    reinterpret_cast<uintptr_t>(palette), static_cast<uint32_t>(format), entryCount));
  }
  static void load_tlut(const GXTlutObj* obj, uint32_t tlutName) {
    add(fmt::format("load_tlut id {} name {}", obj->id, tlutName));
  }
};

namespace {

const Services kRecordingServices{
    .set_logical_viewport = RecordingTrampolines::set_logical_viewport,
    .set_logical_scissor = RecordingTrampolines::set_logical_scissor,
    .set_render_viewport = RecordingTrampolines::set_render_viewport,
    .set_render_scissor = RecordingTrampolines::set_render_scissor,
    .evict_texture_object = RecordingTrampolines::evict_texture_object,
    .evict_tlut_object = RecordingTrampolines::evict_tlut_object,
    .evict_copy_texture = RecordingTrampolines::evict_copy_texture,
    .invalidate_static_texture_cache = RecordingTrampolines::invalidate_static_texture_cache,
    .push_debug_group = RecordingTrampolines::push_debug_group,
    .pop_debug_group = RecordingTrampolines::pop_debug_group,
    .insert_debug_marker = RecordingTrampolines::insert_debug_marker,
    .wait_for_frame_worker_sealed = RecordingTrampolines::wait_for_frame_worker_sealed,
    .split_staging_batch = RecordingTrampolines::split_staging_batch,
    .staging_has_space = RecordingTrampolines::staging_has_space,
    .staging_uniform_bytes = RecordingTrampolines::slot_bytes,
    .staging_storage_bytes = RecordingTrampolines::slot_bytes,
    .push_verts = RecordingTrampolines::push_verts,
    .push_indices = RecordingTrampolines::push_indices,
    .push_storage = RecordingTrampolines::push_storage,
    .push_draw_command = RecordingTrampolines::push_draw_command,
    .get_last_draw_command = RecordingTrampolines::get_last_draw_command,
    .get_sample_count = RecordingTrampolines::get_sample_count,
    .pipeline_ref = RecordingTrampolines::pipeline_ref,
    .hash_pipeline_config = RecordingTrampolines::hash_pipeline_config,
    .populate_pipeline_config = RecordingTrampolines::populate_pipeline_config,
    .build_shader_info = RecordingTrampolines::build_shader_info,
    .build_uniform = RecordingTrampolines::build_uniform,
    .resolve_sampled_textures = RecordingTrampolines::resolve_sampled_textures,
    .build_bind_groups = RecordingTrampolines::build_bind_groups,
    .frame_interpolation_replay_safe = RecordingTrampolines::frame_interpolation_replay_safe,
    .extend_interpolation_draw = RecordingTrampolines::extend_interpolation_draw,
    .register_tlut = RecordingTrampolines::register_tlut,
    .load_tlut = RecordingTrampolines::load_tlut,
};

const Module Log{"easel::gx"};

}  // namespace

RecordingServices::RecordingServices() : scope_(kRecordingServices) {
  if (active_ != nullptr) {
    Log.fatal("RecordingServices: only one may be installed at a time");
  }
  active_ = this;
}

RecordingServices::~RecordingServices() { active_ = nullptr; }

size_t RecordingServices::count(std::string_view prefix) const {
  size_t n = 0;
  for (const std::string& line : calls) {
    n += line.starts_with(prefix);
  }
  return n;
}

void RecordingServices::reset() {
  calls.clear();
  verts.clear();
  indices.clear();
  storage.clear();
  uniforms.clear();
  draws.clear();
  pipelines.clear();
  sampleCount = 1;
  replaySafe = false;
  bindGroup = {0, nullptr};
  forcedConfigHash.reset();
  capacity_ = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  usage_ = {};
  uniformBytes_ = 0;
  splits_ = 0;
  passStart_ = 0;
}

std::vector<uint16_t> RecordingServices::indices_of(const DrawData& draw) const {
  std::vector<uint16_t> result(draw.indexRange.size / 2);
  if (uint64_t{draw.indexRange.offset} + draw.indexRange.size <= indices.size() && !result.empty()) {
    std::memcpy(result.data(), indices.data() + draw.indexRange.offset, result.size() * 2);
  }
  return result;
}

}  // namespace easel::gx
