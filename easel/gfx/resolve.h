// Passes that end in an EFB copy, copy-source snapshots, further copy
// destinations (patches), queued palette conversions and offscreen
// rendering.
//
// A GX copy ends the current pass: what was drawn so far goes into the EFB,
// the copy is taken from it when that pass has been encoded, and drawing
// continues in a new pass on the same targets, cleared first when the copy
// asked for it (by the pass's load operation when the clear covers the whole
// target, else by a clear draw). The copy itself is encoded right after its
// pass (encode_resolve): a plain texture copy when it needs neither format
// conversion nor scaling, filtering or alpha forcing, else a pass of the copy
// converter.
//
// While offscreen rendering runs, the EFB pass is set aside with the stream
// sizes it had: those bytes stay at the start of each stream and belong to
// it, so they count against every capacity test and keep their offsets
// across a staging split.
//
// Recording runs on the recording thread under renderer_gpu_mutex();
// encode_resolve on the encoding thread with a sealed frame's passes. The
// snapshot pool has one texture per staging slot, so encoding an earlier
// frame (another slot) never sees its snapshot replaced.
#pragma once

#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/math.h"
#include "easel/webgpu/gpu.h"

#include <absl/hash/hash.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace easel::gfx {

// The copy block read by the copy converter's shaders (its UVTransform).
struct CopyUniforms {
  // Source rectangle over the source size.
  Vec2<float> offset;
  Vec2<float> scale;
  // The three vertical filter sums, then 1 when the filter is active.
  Vec4<float> copyFilter;
  // Opaque alpha (1 or 0), render rows per logical row, top and bottom
  // clamps (normalised).
  Vec4<float> flags;
};
static_assert(sizeof(CopyUniforms) == 48);

inline constexpr std::array<uint32_t, 3> kDefaultCopyFilter{0, 64, 0};

// Offscreen targets kept by size.
struct OffscreenCacheKey {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const OffscreenCacheKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H state, const OffscreenCacheKey& key) {
    return H::combine(std::move(state), key.width, key.height);
  }
};
struct OffscreenCacheEntry {
  webgpu::TextureWithSampler color;
  webgpu::TextureWithSampler depth;
};

extern std::atomic<bool> g_inOffscreen;
extern std::optional<RenderPass> g_suspendedEfbPass;
extern StagingSizes g_suspendedEfbBytes;
extern webgpu::Viewport g_suspendedEfbViewport;
extern ClipRect g_suspendedEfbScissor;
extern webgpu::TextureWithSampler g_offscreenColor;
extern webgpu::TextureWithSampler g_offscreenDepth;
// The staging slot being recorded, which picks the copy-source snapshot pool.
extern uint64_t g_recordingSnapshotSlot;
extern std::array<std::shared_ptr<TextureRef>, kStagingBufferCount> g_resolveSourceSnapshotPools;

// Whether a copy format takes the EFB depth rather than its colour.
bool is_depth_format(GXTexFmt format);

// Ends the current pass with an EFB copy into target and opens the next pass.
// rect: the copy source in render-target pixels, clamped into the target in
// place. sourceRect (x, y, width, height), when given: the same rectangle
// with fractional edges. copyFilter: the three vertical filter sums (null:
// {0, 64, 0}). rowStride: render rows per logical row for the filter taps.
// persistent: the pass's draws are never dropped for unready pipelines.
// Without a current pass, or on a pass without size, it warns and records
// nothing; throws StagingCapacityError when its two copy blocks cannot fit.
void resolve_pass(std::shared_ptr<TextureRef> target, ClipRect& rect, bool clearColor, bool clearAlpha,
                  bool clearDepth, const Vec4<float>& clearColorValue, float clearDepthValue, GXTexFmt format,
                  const Vec4<float>* sourceRect, bool mipmap, const std::array<uint32_t, 3>* copyFilter,
                  bool opaqueAlpha, float rowStride, bool clampTop, bool clampBottom, bool persistent);

// Also writes the copy that resolves into resolveTarget, scaled to width x
// height, into destination (an RGBA8Unorm texture) at (x, y). False, and
// nothing recorded, when an argument is empty or out of the destination, or
// no pass of the current batch resolves into resolveTarget.
bool add_resolve_patch(std::shared_ptr<TextureRef>& resolveTarget, std::shared_ptr<TextureRef> destination,
                       uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Queues a GPU palette conversion to run before the current pass.
void queue_palette_conv(tex_palette_conv::ConvRequest request);

// Brackets rendering into a width x height target of its own (kept by size
// for reuse). begin sets the EFB pass aside (once, when not offscreen yet);
// end puts it back, or opens a loading EFB pass when none was set aside.
// Without a current pass begin warns and changes nothing, and end clears the
// flag and targets and appends nothing.
void begin_offscreen(uint32_t width, uint32_t height);
void end_offscreen();
bool is_offscreen();

// The region of the source that a snapshot keeps: the whole target when
// wholeTarget (a conversion or blit samples all of it) or the target has no
// size, else the copied region grown outward to whole pixels and by the
// filter footprint (one pixel each way for linear filtering, one row up and
// down for the vertical filter), clamped into the target.
struct SnapshotRegion {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
SnapshotRegion snapshot_region(Vec2<float> origin, Vec2<float> size, int32_t width, int32_t height,
                               bool wholeTarget, bool linearFilter, bool filterActive);

// Encodes the EFB copy that ends a pass, and its patches.
void encode_resolve(WGPUCommandEncoder encoder, const RenderPass& pass);
// Drops the offscreen targets kept by size.
void clear_offscreen_cache();
// Releases the three copy-source snapshots and the patch scratch textures
// (shutdown: they belong to the device).
void reset_resolve_snapshots();

}  // namespace easel::gfx
