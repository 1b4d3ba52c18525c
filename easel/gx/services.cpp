/*
 * Builds the two function tables through which GX code reaches the renderer: one of real
 * functions, copied into a replaceable global, and one of static trampolines that record what they
 * are asked. Constructing a RecordingServices puts the recording table into the global and points
 * active_ at the object, and the trampolines find their instance through that pointer until it is
 * destroyed. Staging pushes, space checks and splits work on the same per-stream usage counters,
 * while the captured bytes live on across splits. Keys and shader analysis are forwarded to
 * kDefaultServices rather than g_gxServices, which would lead straight back into the trampoline.
 */
#include "easel/gx/services.h"

#include "easel/frame_worker.h"
#include "easel/gfx/debug_group.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/efb_ram_copy.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/tex_copy_conv.h"
#include "easel/gfx/texture.h"
#include "easel/gfx/texture_replacement_index.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_resolve.h"
#include "easel/gx/viewport.h"
#include "easel/log.h"
#include "easel/window/window.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace easel::gx {
namespace {

// A function pointer cannot convert a return value, so this wrapper gives the wait the exact
// signature the table wants.
uint64_t wait_for_frame_worker_sealed() { return static_cast<uint64_t>(easel::wait_for_frame_worker_sealed()); }

// Hashes the object's raw bytes, so any padding counts too; two keys must match byte for byte to
// be sure of the same hash.
uint64_t hash_pipeline_config(const PipelineConfig& config) { return XXH3_64bits_withSeed(&config, sizeof(config), 1); }

// Being constexpr lets both tables below be filled without running code at startup. The designated
// initialisers must follow the member order of Services, and a member left out would be a null
// pointer. The captureless lambdas convert to plain pointers and select the right gfx function by
// argument or template type.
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
    .push_debug_group = gfx::push_debug_group,
    .pop_debug_group = easel_pop_debug_group,
    .insert_debug_marker = gfx::insert_debug_marker,
    .schedule_efb_copy = gfx::efb_ram::schedule,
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
    .build_bind_groups = build_bind_groups,
    .frame_interpolation_replay_safe = frame_interpolation_replay_safe,
    .extend_interpolation_draw = extend_interpolation_draw,
    .register_tlut = gfx::texture_replacement::register_tlut,
    .load_tlut = gfx::texture_replacement::load_tlut,
    .current_frame = gfx::current_frame,
    .get_render_target_size = gfx::get_render_target_size,
    .get_frame_buffer_size = gfx::get_frame_buffer_size,
    .new_render_texture = gfx::new_render_texture,
    .new_conv_texture = gfx::new_conv_texture,
    .needs_conversion = gfx::tex_copy_conv::needs_conversion,
    .resolve_pass = gfx::resolve_pass,
    .add_resolve_patch = gfx::add_resolve_patch,
    .begin_offscreen = gfx::begin_offscreen,
    .end_offscreen = gfx::end_offscreen,
    .clear_pipeline_ref = [](const gfx::clear::PipelineConfig& config) { return gfx::pipeline_ref(config); },
    .push_clear_command = [](const gfx::clear::DrawData& clear) { gfx::push_draw_command(clear); },
    .find_patch_targets = find_patch_targets,
    .find_copy_texture_for_texobj = find_copy_texture_for_texobj,
    .notify_copy_texture_created = notify_copy_texture_created,
    .set_display_copy_present_source = set_display_copy_present_source,
    .disable_copy_filter = [] { return easel_get_disable_copy_filter(); },
    .set_frame_buffer_aspect_fit = window::set_frame_buffer_aspect_fit,
    .set_fixed_aspect = window::set_fixed_aspect,
    .set_present_surface_fill = window::set_present_surface_fill,
    .get_window_size = window::get_window_size,
    .configured_fb_size = vi::configured_fb_size,
    .visible_fb_size = vi::visible_fb_size,
  };
}

}  // namespace

// Both constant-initialised, so that they hold before any constructor runs.
const Services kDefaultServices = default_services();
// A separate, mutable copy: replacing it leaves kDefaultServices intact, so a fake can still reach
// the real functions.
Services g_gxServices = default_services();

// The installed instance, or null when there is none. The constructor sets it and the destructor
// clears it.
RecordingServices* RecordingServices::active_ = nullptr;

// The fake's table: each entry forwards to the installed instance.
struct RecordingTrampolines {
  // Allocation unit in bytes for uniform and storage uploads; vertices and indices are packed
  // without it.
  static constexpr uint64_t kSlot = 256;

  // Table entries are plain function pointers with no user data, so the instance has to come from
  // the static pointer. It is dereferenced unchecked: trampolines may run only while a
  // RecordingServices is installed.
  static RecordingServices& self() { return *RecordingServices::active_; }
  // Lines are appended in call order, so tests can check the sequence as well as the content.
  static void add(std::string line) { self().calls.push_back(std::move(line)); }

  // fmt prints whole floats without a decimal point, so a width of 640.0 reads "640" in the line a
  // test compares.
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
  // The address is only printed, never read through; the # flag adds the 0x prefix.
  static void evict_copy_texture(const void* destination) {
    add(fmt::format("evict_copy_texture {:#x}", reinterpret_cast<uintptr_t>(destination)));
  }
  static void invalidate_static_texture_cache() { add("invalidate_static_texture_cache"); }
  static void push_debug_group(std::string_view name) { add(fmt::format("push_debug_group {}", name)); }
  static void pop_debug_group() { add("pop_debug_group"); }
  static void insert_debug_marker(std::string_view text) { add(fmt::format("insert_debug_marker {}", text)); }
  // Records the call and returns at once, reporting zero nanoseconds waited.
  static uint64_t wait_for_frame_worker_sealed() {
    add("wait_for_frame_worker_sealed");
    return 0;
  }
  // Empties the batch's counters but keeps the captures and the uniform offset, so ranges handed
  // out earlier still point at their bytes. Moving passStart_ to the end of draws makes
  // get_last_draw_command return null until the next draw, which stops a merge across the split.
  static void split_staging_batch() {
    add("split_staging_batch");
    RecordingServices& s = self();
    s.usage_ = {};
    s.passStart_ = s.draws.size();
    ++s.splits_;
  }

  // Answers for the batch as it stands and reserves nothing; usage grows only when the pushes
  // follow. All four streams must have room.
  static bool staging_has_space(const gfx::StagingSizes& need) {
    RecordingServices& s = self();
    bool fits = true;
    for (size_t i = 0; i < 4; ++i) {
      // The need is compared with the capacity first so that the subtraction cannot wrap. With
      // capacity 100 and 60 used, a need of 40 passes (60 <= 60) and 41 is refused (60 > 59).
      fits = fits && need[i] <= s.capacity_[i] && s.usage_[i] <= s.capacity_[i] - need[i];
    }
    add(fmt::format("staging_has_space {} {} {} {} {}", need[0], need[1], need[2], need[3],
                    fits ? "fits" : "refused"));
    return fits;
  }
  // Rounds up to whole slots, and an empty upload still takes one: 0 and 1 give 256, 256 stays
  // 256, 257 gives 512. The table uses this for both staging size queries, so the sizes a caller
  // admits agree with what the pushes count.
  static uint64_t slot_bytes(uint64_t length) { return length == 0 ? kSlot : (length + kSlot - 1) / kSlot * kSlot; }
  // Shared by the three byte streams: length is what the caller supplied, taken is what the stream
  // is charged, and taken must not be below length or the resize would cut off data. The returned
  // range covers taken, padding included.
  static gfx::Range push(std::vector<uint8_t>& capture, size_t stream, const uint8_t* data, uint64_t length,
                         uint64_t taken) {
    RecordingServices& s = self();
    const auto offset = static_cast<uint32_t>(capture.size());
    // An empty upload reads nothing through data.
    if (length != 0) {
      capture.insert(capture.end(), data, data + length);
    }
    // Pads the upload with zeros to its charged size. A 100-byte storage push at offset 256 gains
    // 156 zero bytes, leaves the capture at 512 and returns offset 256, size 256.
    capture.resize(offset + taken);
    s.usage_[stream] += taken;
    return gfx::Range{offset, static_cast<uint32_t>(taken)};
  }
  // Charges exactly the bytes given. No push checks capacity, so the caller has to ask
  // staging_has_space beforehand.
  static gfx::Range push_verts(const uint8_t* data, uint64_t length) {
    add(fmt::format("push_verts {}", length));
    return push(self().verts, gfx::kVertexStream, data, length, length);
  }
  static gfx::Range push_indices(const uint8_t* data, uint64_t length) {
    add(fmt::format("push_indices {}", length));
    return push(self().indices, gfx::kIndexStream, data, length, length);
  }
  // The line shows the length the caller gave, while the range and the usage count whole slots.
  static gfx::Range push_storage(const uint8_t* data, uint64_t length) {
    add(fmt::format("push_storage {}", length));
    return push(self().storage, gfx::kStorageStream, data, length, slot_bytes(length));
  }
  // Keeps a copy of the draw. The line shows its counts at this moment, so a later merge into the
  // record changes draws but not the text.
  static void push_draw_command(const DrawData& draw) {
    add(fmt::format("push_draw_command pipeline {} vertices {} indices {} instances {}", draw.pipeline,
                    draw.vertexCount, draw.indexCount, draw.instanceCount));
    self().draws.push_back(draw);
  }
  // The pointer leads into the draws vector, so edits through it change the stored record. It
  // holds only until the next push_draw_command, which may reallocate the vector.
  static DrawData* get_last_draw_command() {
    RecordingServices& s = self();
    return s.draws.size() > s.passStart_ ? &s.draws.back() : nullptr;
  }
  // Queries that merely return a setting, like this one, add no line to calls.
  static uint32_t get_sample_count() { return self().sampleCount; }
  // The key is stored first, so the new size is its number counted from 1. Equal keys are not
  // merged: pushing the same one twice yields two numbers, which lets a test see how often the
  // caller's own cache missed.
  static uint64_t pipeline_ref(const PipelineConfig& config) {
    RecordingServices& s = self();
    s.pipelines.push_back(config);
    add(fmt::format("pipeline_ref {}", s.pipelines.size()));
    return s.pipelines.size();
  }
  // Adds no line. A forced hash gives every key the same value, which drives the caller's handling
  // of collisions.
  static uint64_t hash_pipeline_config(const PipelineConfig& config) {
    const RecordingServices& s = self();
    return s.forcedConfigHash ? *s.forcedConfigHash : kDefaultServices.hash_pipeline_config(config);
  }
  static void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format) {
    add(fmt::format("populate_pipeline_config {:#04x} {}", static_cast<uint32_t>(primitive),
                    static_cast<uint32_t>(format)));
    kDefaultServices.populate_pipeline_config(config, primitive, format);
    // Set after the default has filled the key, so that the key agrees with what get_sample_count
    // reports whatever the default wrote.
    config.msaaSamples = self().sampleCount;
  }
  static ShaderInfo build_shader_info(const ShaderConfig& config) {
    add("build_shader_info");
    return kDefaultServices.build_shader_info(config);
  }
  // Stores the arguments and answers with a range, but captures no bytes. The range has the
  // block's own size, while the next offset advances by whole slots: blocks of 300 and 100 bytes
  // get offsets 0 and 512 and are charged 768 in total.
  static UniformResult build_uniform(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                                     const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                                     uint16_t pnMtxMask) {
    RecordingServices& s = self();
    add(fmt::format("build_uniform size {} vtxStart {} mask {:#x} interpolation {}", info.uniformSize, vtxStart,
                    pnMtxMask, recordForInterpolation ? 1 : 0));
    // The projection is copied now because the GX state may change before the test looks at it.
    s.uniforms.push_back(RecordingServices::UniformCall{vtxStart, info.uniformSize, ranges, identity,
                                                        recordForInterpolation, pnMtxMask, g_gxState.proj});
    const uint64_t taken = slot_bytes(info.uniformSize);
    const gfx::Range range{static_cast<uint32_t>(s.uniformBytes_), info.uniformSize};
    // The offset runs on across splits, unlike the usage below, so no two blocks share a range
    // until reset.
    s.uniformBytes_ += taken;
    s.usage_[gfx::kUniformStream] += taken;
    return UniformResult{range, {}};
  }
  static void resolve_sampled_textures(const ShaderInfo& info) {
    add(fmt::format("resolve_sampled_textures {:#x}", info.sampledTextures.bits));
  }
  // Returns the configured group whatever the shader samples; a test that needs a non-null group
  // sets bindGroup.
  static TextureBindGroup build_bind_groups(const ShaderInfo& info) {
    add(fmt::format("build_bind_groups {:#x}", info.sampledTextures.bits));
    return self().bindGroup;
  }
  static bool frame_interpolation_replay_safe() { return self().replaySafe; }
  static void extend_interpolation_draw(uint16_t mask) { add(fmt::format("extend_interpolation_draw {:#x}", mask)); }
  // Reads the id from obj, which must not be null; the palette is only printed as an address.
  static void register_tlut(const GXTlutObj* obj, const void* palette, GXTlutFmt format, uint16_t entryCount) {
    add(fmt::format("register_tlut id {} palette {:#x} format {} entries {}", obj->id,
                    reinterpret_cast<uintptr_t>(palette), static_cast<uint32_t>(format), entryCount));
  }
  static void load_tlut(const GXTlutObj* obj, uint32_t tlutName) {
    add(fmt::format("load_tlut id {} name {}", obj->id, tlutName));
  }

  // Writes nothing to destination. The texture appears by its number, which, unlike an address, is
  // the same on every run.
  static void schedule_efb_copy(uint8_t* destination, uint32_t width, uint32_t height, GXTexFmt format,
                                std::shared_ptr<gfx::TextureRef> texture, uint32_t patchWidth) {
    add(fmt::format("schedule_efb_copy {:#x} {}x{} format {} texture {} patch {}",
                    reinterpret_cast<uintptr_t>(destination), width, height, static_cast<uint32_t>(format),
                    texture_number(texture), patchWidth));
  }
  // 1 + the texture's index among those the fake made, 0 for none or a
  // texture it did not make.
  static size_t texture_number(const std::shared_ptr<gfx::TextureRef>& texture) {
    const auto& made = self().textures;
    for (size_t i = 0; i < made.size(); ++i) {
      // The null test matters: an expired entry locks to a null pointer, which would otherwise
      // equal a null argument and return that entry's number.
      if (texture != nullptr && made[i].texture.lock() == texture) {
        return i + 1;
      }
    }
    return 0;
  }
  static uint32_t current_frame() { return self().currentFrame; }
  static gfx::Size get_render_target_size() { return self().renderTargetSize; }
  static gfx::Size get_frame_buffer_size() { return self().frameBufferSize; }
  // The returned pointer is the texture's only owner, as the record holds it weakly. Its position
  // in textures becomes its number, the same one texture_number later finds, and the label is
  // copied because the view may not outlive the call.
  static std::shared_ptr<gfx::TextureRef> make_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                                       std::string_view label, bool conversion) {
    auto texture = std::make_shared<gfx::TextureRef>();
    texture->size = {width, height, 1};
    texture->gxFormat = gxFormat;
    self().textures.push_back({texture, width, height, gxFormat, std::string(label), conversion});
    add(fmt::format("{} {} {}x{} format {} {}", conversion ? "new_conv_texture" : "new_render_texture",
                    self().textures.size(), width, height, gxFormat, label));
    return texture;
  }
  static std::shared_ptr<gfx::TextureRef> new_render_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                                             std::string_view label) {
    return make_texture(width, height, gxFormat, label, false);
  }
  static std::shared_ptr<gfx::TextureRef> new_conv_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                                           std::string_view label) {
    return make_texture(width, height, gxFormat, label, true);
  }
  // With the list empty, as it is by default, no format needs conversion.
  static bool needs_conversion(GXTexFmt format) {
    const auto& formats = self().conversionFormats;
    return std::find(formats.begin(), formats.end(), format) != formats.end();
  }
  // The line carries only the main arguments; the full set goes into resolves. The rectangle is
  // taken by reference but left unchanged.
  static void resolve_pass(std::shared_ptr<gfx::TextureRef> target, gfx::ClipRect& rect, bool clearColor,
                           bool clearAlpha, bool clearDepth, const Vec4<float>& clearColorValue,
                           float clearDepthValue, GXTexFmt format, const Vec4<float>* sourceRect, bool mipmap,
                           const std::array<uint32_t, 3>* copyFilter, bool opaqueAlpha, float rowStride,
                           bool clampTop, bool clampBottom, bool persistent) {
    // Must come before the move below, since a moved-from target would be numbered 0.
    add(fmt::format("resolve_pass texture {} rect {} {} {} {} format {} persistent {}", texture_number(target), rect.x,
                    rect.y, rect.width, rect.height, static_cast<uint32_t>(format), persistent ? 1 : 0));
    RecordingServices::ResolveCall call;
    // The record shares ownership, so the texture stays alive until resolves is cleared.
    call.target = std::move(target);
    call.rect = rect;
    call.clearColor = clearColor;
    call.clearAlpha = clearAlpha;
    call.clearDepth = clearDepth;
    call.clearColorValue = clearColorValue;
    call.clearDepthValue = clearDepthValue;
    call.format = format;
    // The two optional inputs arrive as pointers and are copied by value, so the record does not
    // depend on the caller's storage. A null pointer leaves the optional empty.
    if (sourceRect != nullptr) {
      call.sourceRect = *sourceRect;
    }
    call.mipmap = mipmap;
    if (copyFilter != nullptr) {
      call.copyFilter = *copyFilter;
    }
    call.opaqueAlpha = opaqueAlpha;
    call.rowStride = rowStride;
    call.clampTop = clampTop;
    call.clampBottom = clampBottom;
    call.persistent = persistent;
    self().resolves.push_back(std::move(call));
  }
  // Reports success for every patch and leaves resolveTarget as it was; the destination is shown
  // by address instead of by number.
  static bool add_resolve_patch(std::shared_ptr<gfx::TextureRef>& resolveTarget,
                                std::shared_ptr<gfx::TextureRef> destination, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height) {
    add(fmt::format("add_resolve_patch texture {} into {:#x} at {} {} size {}x{}", texture_number(resolveTarget),
                    reinterpret_cast<uintptr_t>(destination.get()), x, y, width, height));
    return true;
  }
  // Only recorded: renderTargetSize stays as set, so a test that expects the off-screen size must
  // set it itself.
  static void begin_offscreen(uint32_t width, uint32_t height) {
    add(fmt::format("begin_offscreen {}x{}", width, height));
  }
  static void end_offscreen() { add("end_offscreen"); }
  // Clear keys are numbered from 1 in their own list, so the same number can also belong to a key
  // from pipeline_ref.
  static uint64_t clear_pipeline_ref(const gfx::clear::PipelineConfig& config) {
    RecordingServices& s = self();
    s.clearPipelines.push_back(config);
    add(fmt::format("clear_pipeline_ref {}", s.clearPipelines.size()));
    return s.clearPipelines.size();
  }
  // Clears are kept in their own list and do not touch draws or passStart_.
  static void push_clear_command(const gfx::clear::DrawData& clear) {
    add(fmt::format("push_clear_command pipeline {} color {} {} {} {} scissor {}", clear.pipeline, clear.color[0],
                    clear.color[1], clear.color[2], clear.color[3], clear.hasScissor ? 1 : 0));
    self().clears.push_back(clear);
  }
  // Returns a copy of the configured list, the same for every address.
  static std::vector<PatchTarget> find_patch_targets(const void* address) {
    add(fmt::format("find_patch_targets {:#x}", reinterpret_cast<uintptr_t>(address)));
    return self().patchTargets;
  }
  // Hands out the pointer the test configured, which the fake does not own; the entry must outlive
  // its use.
  static GXState::CopyTextureRef* find_copy_texture_for_texobj(const GXTexObj& obj) {
    add(fmt::format("find_copy_texture_for_texobj {:#x}", reinterpret_cast<uintptr_t>(obj.data)));
    return self().copyTexture;
  }
  static void notify_copy_texture_created() { add("notify_copy_texture_created"); }
  static void set_display_copy_present_source() { add("set_display_copy_present_source"); }
  static bool disable_copy_filter() { return self().disableCopyFilter; }
  // The presentation setters only write a line, with flags shown as 1 or 0; no size setting
  // changes with them.
  static void set_frame_buffer_aspect_fit(bool fit) { add(fmt::format("set_frame_buffer_aspect_fit {}", fit ? 1 : 0)); }
  static void set_fixed_aspect(float aspect) { add(fmt::format("set_fixed_aspect {}", aspect)); }
  static void set_present_surface_fill(bool fill) { add(fmt::format("set_present_surface_fill {}", fill ? 1 : 0)); }
  static EaselWindowSize get_window_size() { return self().windowSize; }
  static vi::Size configured_fb_size() { return self().configuredFbSize; }
  static vi::Size visible_fb_size() { return self().visibleFbSize; }
};

namespace {

// Must fill the same members as default_services, in the same order: one left out would be null
// and crash at the first call. Both staging size members share slot_bytes.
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
    .schedule_efb_copy = RecordingTrampolines::schedule_efb_copy,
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
    .current_frame = RecordingTrampolines::current_frame,
    .get_render_target_size = RecordingTrampolines::get_render_target_size,
    .get_frame_buffer_size = RecordingTrampolines::get_frame_buffer_size,
    .new_render_texture = RecordingTrampolines::new_render_texture,
    .new_conv_texture = RecordingTrampolines::new_conv_texture,
    .needs_conversion = RecordingTrampolines::needs_conversion,
    .resolve_pass = RecordingTrampolines::resolve_pass,
    .add_resolve_patch = RecordingTrampolines::add_resolve_patch,
    .begin_offscreen = RecordingTrampolines::begin_offscreen,
    .end_offscreen = RecordingTrampolines::end_offscreen,
    .clear_pipeline_ref = RecordingTrampolines::clear_pipeline_ref,
    .push_clear_command = RecordingTrampolines::push_clear_command,
    .find_patch_targets = RecordingTrampolines::find_patch_targets,
    .find_copy_texture_for_texobj = RecordingTrampolines::find_copy_texture_for_texobj,
    .notify_copy_texture_created = RecordingTrampolines::notify_copy_texture_created,
    .set_display_copy_present_source = RecordingTrampolines::set_display_copy_present_source,
    .disable_copy_filter = RecordingTrampolines::disable_copy_filter,
    .set_frame_buffer_aspect_fit = RecordingTrampolines::set_frame_buffer_aspect_fit,
    .set_fixed_aspect = RecordingTrampolines::set_fixed_aspect,
    .set_present_surface_fill = RecordingTrampolines::set_present_surface_fill,
    .get_window_size = RecordingTrampolines::get_window_size,
    .configured_fb_size = RecordingTrampolines::configured_fb_size,
    .visible_fb_size = RecordingTrampolines::visible_fb_size,
};

const Module Log{"easel::gx"};

}  // namespace

// The scope_ member swaps the table before the body runs, and active_ follows, so no service may
// be called until the constructor has finished.
RecordingServices::RecordingServices() : scope_(kRecordingServices) {
  if (active_ != nullptr) {
    Log.fatal("RecordingServices: only one may be installed at a time");
  }
  active_ = this;
}

// The body clears active_ first, then scope_ puts the previous table back. As scope_ is declared
// after the recorded vectors, it is destroyed before them.
RecordingServices::~RecordingServices() { active_ = nullptr; }

// Matches plain text, not whole words: "resolve_pass texture 1" also counts a line for texture 10,
// and an empty prefix counts every line.
size_t RecordingServices::count(std::string_view prefix) const {
  size_t n = 0;
  for (const std::string& line : calls) {
    n += line.starts_with(prefix);
  }
  return n;
}

// Leaves the instance installed and returns its data to the initial values in the class
// definition, so a change to a default there has to be repeated here. Ranges and draw pointers
// obtained earlier no longer apply.
void RecordingServices::reset() {
  calls.clear();
  verts.clear();
  indices.clear();
  storage.clear();
  uniforms.clear();
  draws.clear();
  pipelines.clear();
  resolves.clear();
  // Numbering starts again at 1, and a texture made before the reset is reported as 0 even if it
  // is still alive.
  textures.clear();
  clears.clear();
  clearPipelines.clear();
  sampleCount = 1;
  currentFrame = 0;
  renderTargetSize = {640, 528};
  frameBufferSize = {640, 528};
  windowSize = {};
  configuredFbSize = {640, 528};
  visibleFbSize = {640, 528};
  disableCopyFilter = false;
  conversionFormats.clear();
  patchTargets.clear();
  copyTexture = nullptr;
  replaySafe = false;
  bindGroup = {0, nullptr};
  forcedConfigHash.reset();
  capacity_ = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  usage_ = {};
  uniformBytes_ = 0;
  splits_ = 0;
  // Has to go back together with draws. A stale value of 5 would make get_last_draw_command return
  // null for the first five new draws.
  passStart_ = 0;
}

// Indices are 16-bit, so a range of 12 bytes gives six. A range that reaches past the capture
// still gives the right number of entries, all zero.
std::vector<uint16_t> RecordingServices::indices_of(const DrawData& draw) const {
  std::vector<uint16_t> result(draw.indexRange.size / 2);
  // Widened to 64 bits so that offset plus size cannot wrap and pass the bounds test by mistake.
  if (uint64_t{draw.indexRange.offset} + draw.indexRange.size <= indices.size() && !result.empty()) {
    // Copies bytes rather than casting the pointer, because an offset in the byte capture need not
    // be aligned for 16-bit reads.
    std::memcpy(result.data(), indices.data() + draw.indexRange.offset, result.size() * 2);
  }
  return result;
}

}  // namespace easel::gx
