#include "easel/gx/services.h"

#include "easel/gfx/staging.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/viewport.h"
#include "easel/log.h"
#include "easel/stand_in.h"

#include <fmt/format.h>

#include <cstdlib>

namespace easel::gx {
namespace {

// Stand-ins until the recorder carries debug labels.
void push_debug_group_stand_in(std::string_view name) { stand_in::record("gfx::push_debug_group", std::string(name)); }
void pop_debug_group_stand_in() { stand_in::record("easel_pop_debug_group"); }
void insert_debug_marker_stand_in(std::string_view text) {
  stand_in::record("gfx::insert_debug_marker", std::string(text));
}

// Stand-in until the frame worker exists.
uint64_t wait_for_frame_worker_sealed_stand_in() {
  stand_in::record("wait_for_frame_worker_sealed");
  return 0;
}

// Stand-in until draw recording exists.
bool admit_draw_stand_in(const DrawAdmission&) { return true; }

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
    .wait_for_frame_worker_sealed = wait_for_frame_worker_sealed_stand_in,
    .split_staging_batch = gfx::split_staging_batch,
    .admit_draw = admit_draw_stand_in,
    .populate_pipeline_config = populate_pipeline_config,
    .build_shader_info = build_shader_info,
    .build_uniform = build_uniform,
  };
}

}  // namespace

// Both constant-initialised, so that they hold before any constructor runs.
const Services kDefaultServices = default_services();
Services g_gxServices = default_services();

RecordingServices* RecordingServices::active_ = nullptr;

// The fake's table: each entry forwards to the installed instance.
struct RecordingTrampolines {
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
    self().staged_ = 0;
    ++self().splits_;
  }
  static bool admit_draw(const DrawAdmission& draw) {
    RecordingServices& s = self();
    const bool fits = draw.vertexBytes <= s.capacity_ && s.staged_ <= s.capacity_ - draw.vertexBytes;
    if (fits) {
      s.staged_ += draw.vertexBytes;
    }
    add(fmt::format("admit_draw primitive {:#04x} format {} count {} bytes {} {}", draw.primitive, draw.format,
                    draw.count, draw.vertexBytes, fits ? "admitted" : "refused"));
    return fits;
  }
  static void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format) {
    add(fmt::format("populate_pipeline_config {:#04x} {}", static_cast<uint32_t>(primitive),
                    static_cast<uint32_t>(format)));
    kDefaultServices.populate_pipeline_config(config, primitive, format);
  }
  static ShaderInfo build_shader_info(const ShaderConfig& config) {
    add("build_shader_info");
    return kDefaultServices.build_shader_info(config);
  }
  static UniformResult build_uniform(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges&,
                                     const FrameInterpolationDrawIdentity&, bool recordForInterpolation,
                                     uint16_t pnMtxMask) {
    RecordingServices& s = self();
    add(fmt::format("build_uniform size {} vtxStart {} mask {:#x} interpolation {}", info.uniformSize, vtxStart,
                    pnMtxMask, recordForInterpolation ? 1 : 0));
    constexpr uint64_t kSlot = 256;
    const uint64_t taken = info.uniformSize == 0 ? kSlot : (uint64_t{info.uniformSize} + kSlot - 1) / kSlot * kSlot;
    const gfx::Range range{static_cast<uint32_t>(s.uniformBytes_), info.uniformSize};
    s.uniformBytes_ += taken;
    return UniformResult{range, {}};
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
    .admit_draw = RecordingTrampolines::admit_draw,
    .populate_pipeline_config = RecordingTrampolines::populate_pipeline_config,
    .build_shader_info = RecordingTrampolines::build_shader_info,
    .build_uniform = RecordingTrampolines::build_uniform,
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

}  // namespace easel::gx
