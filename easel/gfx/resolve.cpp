/*
 * Turns EFB copies into recorded pass state and later encodes them as GPU work, and lets rendering
 * detour into offscreen targets. While recording, a resolve stores its copy settings and uniforms
 * on the current pass, then opens a continuation pass that performs the requested clears. Patches
 * attach further destinations to the pass that owns a resolve target. Entering offscreen sets the
 * EFB pass, viewport and scissor aside, and leaving brings them back. At encoding time a pass's
 * copy runs first and its patches second, since they read the finished copy. Snapshots, patch
 * scratch textures and offscreen targets are cached between uses.
 */
#include "easel/gfx/resolve.h"

#include "easel/gfx/texture.h"
#include "easel/log.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// Scratch targets of patches by (width << 32) | height; they only accumulate.
absl::flat_hash_map<uint64_t, std::shared_ptr<TextureRef>> g_patchScratchTextures;
// Offscreen colour and depth pairs by size. A second offscreen pass of the same size draws into
// the same textures, which its load operations clear first.
absl::flat_hash_map<OffscreenCacheKey, OffscreenCacheEntry> g_offscreenCache;

// Snapshots and offscreen colour targets share this format because a WebGPU texture-to-texture
// copy needs matching formats.
WGPUTextureFormat efb_color_format() { return webgpu::g_graphicsConfig.surfaceConfiguration.format; }

webgpu::TextureView default_view(const webgpu::Texture& texture) {
  return webgpu::TextureView::adopt(wgpuTextureCreateView(texture.get(), nullptr));
}

// One mip level and one sample, so the result can be sampled and copied without a resolve step.
webgpu::Texture create_texture(const char* label, WGPUTextureUsage usage, uint32_t width, uint32_t height,
                               WGPUTextureFormat format) {
  WGPUTextureDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  descriptor.usage = usage;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  return webgpu::Texture::adopt(wgpuDeviceCreateTexture(webgpu::g_device.get(), &descriptor));
}

// CopyDst lets encode_resolve fill the snapshot, TextureBinding lets a conversion or blit sample
// it, and CopySrc serves the plain copy, which reads the snapshot in place of the EFB.
std::shared_ptr<TextureRef> create_snapshot(uint32_t width, uint32_t height) {
  auto snapshot = std::make_shared<TextureRef>();
  const WGPUTextureFormat format = efb_color_format();
  snapshot->texture =
      create_texture("GX Copy Source Snapshot",
                     WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, width,
                     height, format);
  snapshot->view = default_view(snapshot->texture);
  snapshot->attachmentView = snapshot->view;
  snapshot->size = {width, height, 1};
  snapshot->format = format;
  snapshot->mipCount = 1;
  snapshot->gxFormat = GX_TF_RGBA8;
  return snapshot;
}

webgpu::TextureWithSampler create_offscreen_target(const char* label, WGPUTextureUsage usage, uint32_t width,
                                                   uint32_t height, WGPUTextureFormat format) {
  webgpu::TextureWithSampler target;
  target.texture = create_texture(label, usage, width, height, format);
  target.view = default_view(target.texture);
  target.size = {width, height, 1};
  target.format = format;
  return target;
}

Range push_copy_uniforms(const CopyUniforms& block) {
  return push_uniform(reinterpret_cast<const uint8_t*>(&block), sizeof(block));
}

// A texture copy that WebGPU would refuse invalidates the whole command
// buffer, and with it the frame: a plain copy is encoded only when the
// target exists, has the source's format and room for the rectangle.
bool plain_copy_accepted(WGPUTexture source, uint32_t x, uint32_t y, const TextureRef& target, uint32_t width,
                         uint32_t height) {
  if (source == nullptr || !target.texture) {
    return false;
  }
  WGPUTexture to = target.texture.get();
  // The sums are widened to 64 bits: x = 4294967295 with width 2 would wrap to 1 in 32 bits and
  // pass the test. An origin that went negative before its cast to unsigned is refused the same
  // way.
  return wgpuTextureGetFormat(source) == wgpuTextureGetFormat(to) &&
         uint64_t{x} + width <= wgpuTextureGetWidth(source) && uint64_t{y} + height <= wgpuTextureGetHeight(source) &&
         width <= wgpuTextureGetWidth(to) && height <= wgpuTextureGetHeight(to);
}

std::atomic<bool> g_refusedCopyWarned{false};

// One axis of the integer copy rectangle clamped into [0, limit): the origin
// moves inside, the size is at least 1.
void clamp_axis(int32_t& origin, int32_t& size, int32_t limit) {
  // The limit must be at least 1; resolve_pass returns earlier for smaller targets. Origin -10,
  // size 50, limit 640 gives start 0 and end 40, hence size 40. Origin 700, size 20 gives start
  // 639, end 720 and size 1. The end is summed in 64 bits, so large inputs do not overflow.
  const int64_t start = origin < 0 ? 0 : origin < limit ? origin : limit - 1;
  const int64_t end = int64_t{origin} + size;
  origin = static_cast<int32_t>(start);
  size = end <= start ? 1 : static_cast<int32_t>(std::min<int64_t>(end, limit) - start);
}

// One axis of the fractional rectangle: origin inside [0, limit], end after
// the origin and not beyond the limit, size at least 1. A NaN edge lands on
// the origin.
void clamp_float_axis(float& origin, float& size, float limit) {
  // The argument order matters for NaN: std::min and std::max return their first argument when a
  // comparison is false, so a NaN origin passes through min and becomes 0 in max. Origin -2.5,
  // size 10, limit 640 gives origin 0, end 7.5 and size 7.5.
  const float o = std::max(0.0f, std::min(origin, limit));
  float end = origin + size;
  end = end >= o ? std::min(end, limit) : o;
  const float s = end - o;
  origin = o;
  size = s >= 1.0f ? s : 1.0f;
}

// The tolerance keeps tiny rounding differences in the fractional rectangle from turning a plain
// copy into a blit.
bool differs(float a, float b) { return std::fabs(a - b) > 0.01f; }

}  // namespace

// Formats listed here make encode_resolve read the depth view, and resolve_pass takes no colour
// snapshot for them.
bool is_depth_format(GXTexFmt format) {
  switch (format) {
    case GX_TF_Z8:
    case GX_TF_Z16:
    case GX_TF_Z24X8:
    case GX_CTF_Z4:
    case GX_CTF_Z8M:
    case GX_CTF_Z8L:
    case GX_CTF_Z16L:
      return true;
    default:
      return false;
  }
}

std::atomic<bool> g_inOffscreen{false};
// The EFB pass taken out of the list while offscreen passes are recorded; empty when there was
// nothing to set aside because that pass already had a resolve target.
std::optional<RenderPass> g_suspendedEfbPass;
// Staging usage read just before the EFB pass was set aside.
StagingSizes g_suspendedEfbBytes{};
webgpu::Viewport g_suspendedEfbViewport;
ClipRect g_suspendedEfbScissor;
webgpu::TextureWithSampler g_offscreenColor;
webgpu::TextureWithSampler g_offscreenDepth;
uint64_t g_recordingSnapshotSlot = 0;
// One snapshot per staging slot, shared by the passes resolved in that slot. Sharing works because
// encode_resolve refills the snapshot right before reading it, so no pass depends on what an
// earlier one left there.
std::array<std::shared_ptr<TextureRef>, kStagingBufferCount> g_resolveSourceSnapshotPools;

bool is_offscreen() { return g_inOffscreen.load(); }

// Chooses which part of the colour source is copied to the snapshot. resolve_pass asks for the
// whole target whenever the copy is converted or blitted, so only plain copies are cropped.
SnapshotRegion snapshot_region(Vec2<float> origin, Vec2<float> size, int32_t width, int32_t height,
                               bool wholeTarget, bool linearFilter, bool filterActive) {
  // Besides serving whole-target requests, this keeps an empty target away from the clamp below,
  // whose upper bound of limit - 1 would fall under its lower bound of 0.
  if (wholeTarget || width <= 0 || height <= 0) {
    return {0, 0, static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))};
  }
  const int64_t grow = linearFilter ? 1 : 0;
  // The copy filter widens the region by rows alone, while linear sampling widens it in both
  // directions.
  const int64_t growRows = filterActive || linearFilter ? 1 : 0;
  const auto axis = [](float o, float s, int64_t g, int32_t limit, int32_t& outOrigin, uint32_t& outSize) {
    // Rounds outward and then adds the margin: origin 10.5, size 20.25, margin 1, limit 640 gives
    // start 10 - 1 = 9 and end 31 + 1 = 32, so 23 texels.
    const int64_t start = std::clamp<int64_t>(static_cast<int64_t>(std::floor(o)) - g, 0, limit - 1);
    const int64_t end = static_cast<int64_t>(std::ceil(o + s)) + g;
    outOrigin = static_cast<int32_t>(start);
    outSize = end <= start ? 1 : static_cast<uint32_t>(std::min<int64_t>(end, limit) - start);
  };
  SnapshotRegion region;
  axis(origin.x, size.x, grow, width, region.x, region.width);
  axis(origin.y, size.y, growRows, height, region.y, region.height);
  return region;
}

// Ends the current pass with a copy into the target and continues in a new pass that carries out
// the clears. rect comes back to the caller clamped to the pass size. Without a current pass, or
// with an empty one, it returns early and requests no copy or clear.
void resolve_pass(std::shared_ptr<TextureRef> target, ClipRect& rect, bool clearColor, bool clearAlpha,
                  bool clearDepth, const Vec4<float>& clearColorValue, float clearDepthValue, GXTexFmt format,
                  const Vec4<float>* sourceRect, bool mipmap, const std::array<uint32_t, 3>* copyFilter,
                  bool opaqueAlpha, float rowStride, bool clampTop, bool clampBottom, bool persistent) {
  if (!has_current_render_pass()) {
    Log.warn("Dropping resolve pass without an active render pass");
    return;
  }
  const uint64_t blockBytes = staging_uniform_bytes(sizeof(CopyUniforms));
  // Reserved before the current pass is looked up, because a split replaces it. The request covers
  // two blocks: the copy block pushed below and room for the depth block of a clear draw.
  ensure_staging_space({0, 2 * blockBytes, 0, 0});

  // Read after a possible split, which continues in a new pass.
  const WGPUExtent3D passSize = g_renderPasses[g_currentRenderPass].size;
  const auto W = static_cast<int32_t>(passSize.width);
  const auto H = static_cast<int32_t>(passSize.height);
  if (W <= 0 || H <= 0) {
    Log.warn("Dropping resolve pass with invalid target size {}x{}", W, H);
    return;
  }

  Vec2<float> origin;
  Vec2<float> size;
  // The fractional source rectangle decides what is sampled; the integer rect still decides the
  // plain copy and the area to clear.
  if (sourceRect != nullptr) {
    origin = {sourceRect->x, sourceRect->y};
    size = {sourceRect->z, sourceRect->w};
  } else {
    origin = {static_cast<float>(rect.x), static_cast<float>(rect.y)};
    size = {static_cast<float>(rect.width), static_cast<float>(rect.height)};
  }
  clamp_axis(rect.x, rect.width, W);
  clamp_axis(rect.y, rect.height, H);
  clamp_float_axis(origin.x, size.x, static_cast<float>(W));
  clamp_float_axis(origin.y, size.y, static_cast<float>(H));

  RenderPass& pass = g_renderPasses[g_currentRenderPass];
  pass.resolveTarget = std::move(target);
  // Only ever switched on here: a pass that already holds persistent work stays persistent after
  // an ordinary resolve.
  pass.persistent = pass.persistent || persistent;
  pass.resolveRect = rect;
  pass.copyFormat = format;
  pass.opaqueAlpha = opaqueAlpha;
  pass.copyFilter = copyFilter != nullptr ? *copyFilter : kDefaultCopyFilter;
  pass.filterActive = pass.copyFilter != kDefaultCopyFilter;

  // A plain copy works in whole texels, so a source origin of 10.5 against a rect.x of 10 differs
  // by 0.5 and forces a blit.
  const bool rectChanged = differs(origin.x, static_cast<float>(rect.x)) ||
                           differs(origin.y, static_cast<float>(rect.y)) ||
                           differs(size.x, static_cast<float>(rect.width)) ||
                           differs(size.y, static_cast<float>(rect.height));
  const TextureRef* resolved = pass.resolveTarget.get();
  // The target's size is compared with the source area: 640 texels copied into a target 320 wide
  // need scaling, which a plain copy cannot do.
  const bool sizeMismatch = resolved == nullptr || differs(static_cast<float>(resolved->size.width), size.x) ||
                            differs(static_cast<float>(resolved->size.height), size.y);
  pass.needsConversion = tex_copy_conv::needs_conversion(format);
  pass.needsBlit = opaqueAlpha || rectChanged || sizeMismatch || pass.filterActive || mipmap;
  // Scaled copies sample linearly. With the copy filter active, sampling stays unfiltered unless
  // mipmaps are asked for.
  pass.linearFilter = (pass.needsBlit && !pass.filterActive) || mipmap;

  float sourceWidth = static_cast<float>(W);
  float sourceHeight = static_cast<float>(H);
  // Only colour copies followed by some clear go through a snapshot; other copies read the pass's
  // source directly.
  pass.useSnapshot = !is_depth_format(format) && (clearColor || clearAlpha || clearDepth);
  if (pass.useSnapshot) {
    const SnapshotRegion region = snapshot_region(origin, size, W, H, pass.needsConversion || pass.needsBlit,
                                                  pass.linearFilter, pass.filterActive);
    pass.snapshotOrigin = {region.x, region.y};
    pass.snapshotSize = {region.width, region.height};
    std::shared_ptr<TextureRef>& pooled = g_resolveSourceSnapshotPools[g_recordingSnapshotSlot % kStagingBufferCount];
    const bool fits = pooled && pooled->size.width >= region.width && pooled->size.height >= region.height &&
                      pooled->format == efb_color_format();
    // Each side grows to the larger of old and needed: a 640x100 snapshot asked for 320x448
    // becomes 640x448, so alternating shapes do not recreate it every time. Passes recorded
    // earlier still hold the old texture through their own pointer.
    if (!fits) {
      const uint32_t width = pooled ? std::max(pooled->size.width, region.width) : region.width;
      const uint32_t height = pooled ? std::max(pooled->size.height, region.height) : region.height;
      pooled = create_snapshot(width, height);
    }
    pass.sourceSnapshot = pooled;
    // Coordinates are now relative to the snapshot. The region lands at its corner, so the origin
    // moves back by the region's, and the divisor is the pooled texture's size, which may exceed
    // the region.
    sourceWidth = static_cast<float>(pooled->size.width);
    sourceHeight = static_cast<float>(pooled->size.height);
    origin.x -= static_cast<float>(region.x);
    origin.y -= static_cast<float>(region.y);
  }

  CopyUniforms block;
  // Normalized texture coordinates: origin 160 and size 320 in a source 640 wide give offset 0.25
  // and scale 0.5.
  block.offset = {origin.x / sourceWidth, origin.y / sourceHeight};
  block.scale = {size.x / sourceWidth, size.y / sourceHeight};
  block.copyFilter = {static_cast<float>(pass.copyFilter[0]), static_cast<float>(pass.copyFilter[1]),
                      static_cast<float>(pass.copyFilter[2]), pass.filterActive ? 1.0f : 0.0f};
  // The limits lie on texel centres, half a texel inside the edge, so sampling at a limit does not
  // mix in the row beyond. For a 480-row source with origin 16 and size 448, clamping gives
  // 16.5/480 and 463.5/480; without it the limits are 0.5/480 and 479.5/480.
  const float top = ((clampTop ? origin.y : 0.0f) + 0.5f) / sourceHeight;
  const float bottom = ((clampBottom ? origin.y + size.y : sourceHeight) - 0.5f) / sourceHeight;
  block.flags = {opaqueAlpha ? 1.0f : 0.0f, rowStride >= 1.0f ? rowStride : 1.0f, top, bottom};
  pass.copyUniforms = push_copy_uniforms(block);

  const bool fullCover = rect.x == 0 && rect.y == 0 && rect.width >= W && rect.height >= H;
  // Built while pass is still usable; push_render_pass may reallocate the list, after which that
  // reference dangles.
  RenderPass next = continuation_of(pass);
  next.clearColorValue = clearColorValue;
  next.clearDepthValue = clearDepthValue;
  // A load operation clears all channels over the whole attachment, so it can stand in for the
  // clear only when colour and alpha are both wanted and the rect covers the pass.
  next.clearColor = clearColor && clearAlpha && fullCover;
  next.clearDepth = clearDepth && fullCover;
  // Copied out here because next is moved away by the push, and the clear below still needs these
  // values.
  const uint32_t sampleCount = next.sampleCount;
  const bool loadClearsColor = next.clearColor;
  const bool loadClearsDepth = next.clearDepth;
  push_render_pass(std::move(next));
  g_currentRenderPass = static_cast<uint32_t>(g_renderPasses.size() - 1);

  // A clear draw handles what the load operations could not. A full-size clear of colour, alpha
  // and depth needs no draw, whereas a 320x240 rect in a 640x480 pass, or a clear of colour
  // without alpha, does.
  if ((clearColor || clearAlpha) != loadClearsColor || clearDepth != loadClearsDepth) {
    clear::PipelineConfig config;
    config.msaaSamples = sampleCount;
    config.clearColorWrite = clearColor ? 1 : 0;
    config.clearAlphaWrite = clearAlpha ? 1 : 0;
    config.clearDepthWrite = clearDepth ? 1 : 0;
    clear::DrawData draw;
    draw.pipeline = pipeline_ref(config);
    draw.color[0] = static_cast<double>(clearColorValue.x);
    draw.color[1] = static_cast<double>(clearColorValue.y);
    draw.color[2] = static_cast<double>(clearColorValue.z);
    draw.color[3] = static_cast<double>(clearColorValue.w);
    draw.clearDepth = clearDepthValue;
    // The clear draw carries its own scissor because it is recorded before the pass's viewport and
    // scissor commands.
    draw.hasScissor = !fullCover;
    draw.scissor = rect;
    push_draw_command(draw);
  }
  // The new pass starts without the old one's dynamic state, so the cached values are recorded
  // again for the draws that follow.
  append_viewport_and_scissor(g_cachedViewport, g_cachedScissor);
}

// Makes the finished copy also land, scaled to width x height, at (x, y) of another texture.
// Returns false and records nothing when the rectangle is empty or leaves the destination, the
// format is not RGBA8, or no pass up to the current one resolves to the target.
bool add_resolve_patch(std::shared_ptr<TextureRef>& resolveTarget, std::shared_ptr<TextureRef> destination,
                       uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!resolveTarget || width == 0 || height == 0 || !destination ||
      destination->format != WGPUTextureFormat_RGBA8Unorm ||
      uint64_t{x} + width > destination->size.width || uint64_t{y} + height > destination->size.height ||
      !has_current_render_pass()) {
    return false;
  }
  RenderPass* owner = nullptr;
  // Walks backwards, so the latest pass wins when the same target was resolved more than once.
  // From current pass 2 it visits 2, 1 and 0; the check above guarantees a real index, so the + 1
  // cannot wrap.
  for (uint32_t i = g_currentRenderPass + 1; i-- > 0;) {
    if (g_renderPasses[i].resolveTarget == resolveTarget) {
      owner = &g_renderPasses[i];
      break;
    }
  }
  if (owner == nullptr) {
    return false;
  }
  // Patches of equal size share one scratch texture. This relies on encode_resolve copying each
  // patch out before the next one is blitted.
  std::shared_ptr<TextureRef>& scratch = g_patchScratchTextures[(uint64_t{width} << 32) | height];
  if (!scratch) {
    scratch = new_conv_texture(width, height, GX_TF_RGBA8, "GX resolve patch");
  }
  // Samples the whole resolved target: no offset, full scale, filter off, row stride 1 and
  // vertical limits at the outer edges.
  CopyUniforms block;
  block.offset = {0.0f, 0.0f};
  block.scale = {1.0f, 1.0f};
  block.copyFilter = {0.0f, 64.0f, 0.0f, 0.0f};
  block.flags = {0.0f, 1.0f, 0.0f, 1.0f};
  const Range uniforms = push_copy_uniforms(block);
  owner->patches.push_back({std::move(destination), scratch, uniforms, x, y, width, height});
  return true;
}

void queue_palette_conv(tex_palette_conv::ConvRequest request) {
  if (!has_current_render_pass()) {
    Log.warn("Dropping palette conversion without an active render pass");
    return;
  }
  g_renderPasses[g_currentRenderPass].paletteConversions.push_back(std::move(request));
}

// Starts a cleared pass on a cached colour and depth pair of the given size. May be called again
// while already offscreen; the EFB state saved by the first call then stays untouched.
void begin_offscreen(uint32_t width, uint32_t height) {
  if (!has_current_render_pass()) {
    Log.warn("Dropping offscreen pass without an active render pass");
    return;
  }
  // A target WebGPU refuses would fail the pass that draws into it.
  const uint32_t maxDimension = g_cachedLimits.maxTextureDimension2D;
  // A device limit of 0 switches off the upper size check; empty sizes are still refused.
  if (width == 0 || height == 0 || (maxDimension != 0 && (width > maxDimension || height > maxDimension))) {
    Log.warn("Dropping offscreen pass of invalid size {}x{}", width, height);
    return;
  }
  if (!g_inOffscreen.load()) {
    // A pass that already has a resolve target must stay in the list so its copy is encoded in its
    // place. Otherwise the pass is taken out, to be resumed later by end_offscreen.
    if (!g_renderPasses[g_currentRenderPass].resolveTarget) {
      g_suspendedEfbBytes = staging_usage();
      g_suspendedEfbPass = std::move(g_renderPasses[g_currentRenderPass]);
      g_renderPasses.erase(g_renderPasses.begin() + g_currentRenderPass);
      // Erasing pass 0 wraps the index to kNoRenderPass; the push below sets a valid index before
      // anything is recorded.
      --g_currentRenderPass;
    }
    g_suspendedEfbViewport = g_cachedViewport;
    g_suspendedEfbScissor = g_cachedScissor;
  }

  auto [entry, inserted] = g_offscreenCache.try_emplace(OffscreenCacheKey{width, height});
  if (inserted) {
    entry->second.color = create_offscreen_target(
        "Offscreen Color",
        WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
            WGPUTextureUsage_RenderAttachment,
        width, height, efb_color_format());
    // Sampled and copied too: a depth copy taken offscreen reads it.
    entry->second.depth = create_offscreen_target(
        "Offscreen Depth",
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc, width,
        height, webgpu::g_graphicsConfig.depthFormat);
  }
  g_offscreenColor = entry->second.color;
  g_offscreenDepth = entry->second.depth;

  // With a single sample the colour target needs no resolve view and serves directly as the source
  // of EFB copies taken offscreen.
  RenderPass pass;
  pass.targetView = g_offscreenColor.view;
  pass.copySourceView = g_offscreenColor.view;
  pass.copySourceTexture = g_offscreenColor.texture;
  pass.depthView = g_offscreenDepth.view;
  pass.depthSourceView = g_offscreenDepth.view;
  pass.depthSourceTexture = g_offscreenDepth.texture;
  pass.size = {width, height, 1};
  pass.sampleCount = 1;
  pass.clearColorValue = {0.0f, 0.0f, 0.0f, 0.0f};
  pass.clearDepthValue = 0.0f;
  pass.clearColor = true;
  pass.clearDepth = true;
  push_render_pass(std::move(pass));
  g_currentRenderPass = static_cast<uint32_t>(g_renderPasses.size() - 1);

  g_inOffscreen = true;
  // The cache is replaced along with the recorded state; otherwise set_viewport and set_scissor
  // would compare against EFB values and could skip a needed change.
  g_cachedViewport = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  g_cachedScissor = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  append_viewport_and_scissor(g_cachedViewport, g_cachedScissor);
}

// Leaves offscreen mode and makes an EFB pass current again. The flag and target handles are reset
// even when there is no pass to continue from.
void end_offscreen() {
  g_inOffscreen = false;
  g_offscreenColor = {};
  g_offscreenDepth = {};
  if (!has_current_render_pass()) {
    return;
  }
  // The suspended pass returns with its earlier commands but now sits behind the offscreen passes,
  // so their results are ready before any of its draws are encoded.
  if (g_suspendedEfbPass.has_value()) {
    RenderPass suspended = std::move(*g_suspendedEfbPass);
    g_suspendedEfbPass.reset();
    push_render_pass(std::move(suspended));
  } else {
    // The earlier EFB pass stayed in the list with its copy, so a new one continues it; its clear
    // flags are false and the EFB contents are kept.
    push_render_pass(RenderPass{});
  }
  g_currentRenderPass = static_cast<uint32_t>(g_renderPasses.size() - 1);
  // Fills in the targets of a new pass and refreshes those of a resumed one from the current
  // global frame buffer.
  set_efb_targets(g_renderPasses[g_currentRenderPass]);
  g_cachedViewport = g_suspendedEfbViewport;
  g_cachedScissor = g_suspendedEfbScissor;
  append_viewport_and_scissor(g_cachedViewport, g_cachedScissor);
}

// Encodes the copy requested by resolve_pass, then its patches. Expects a pass with a resolve
// target, as both the plain copy and the patches dereference it.
void encode_resolve(WGPUCommandEncoder encoder, const RenderPass& pass) {
  const bool depth = is_depth_format(pass.copyFormat);
  WGPUTexture sourceTexture = pass.copySourceTexture.get();
  webgpu::TextureView sourceView = depth ? pass.depthSourceView : pass.copySourceView;
  int32_t snapshotX = 0;
  int32_t snapshotY = 0;
  // Copies the chosen region to the snapshot's corner and redirects both the texture and the view,
  // so each copy path below reads the snapshot. The offsets remember where that corner lay in the
  // EFB.
  if (pass.useSnapshot && pass.sourceSnapshot && sourceTexture != nullptr) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = sourceTexture;
    from.origin = {static_cast<uint32_t>(pass.snapshotOrigin[0]), static_cast<uint32_t>(pass.snapshotOrigin[1]), 0};
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = pass.sourceSnapshot->texture.get();
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{pass.snapshotSize[0], pass.snapshotSize[1], 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
    sourceTexture = pass.sourceSnapshot->texture.get();
    sourceView = pass.sourceSnapshot->view;
    snapshotX = pass.snapshotOrigin[0];
    snapshotY = pass.snapshotOrigin[1];
  }
  if (depth && pass.sampleCount >= 2) {
    Log.fatal("Depth tex copies from multisampled EFB targets are not supported");
  }

  tex_copy_conv::ConvRequest request;
  request.format = pass.copyFormat;
  request.source = sourceView;
  request.uniforms = pass.copyUniforms;
  request.destination = pass.resolveTarget;
  request.linear = pass.linearFilter;
  if (depth) {
    request.sourceTexture = pass.depthSourceTexture;  // read through a copy of its texture
  }
  // Conversion takes precedence when both flags are set; the plain copy is left for a copy that
  // needs neither a format change nor sampling.
  if (pass.needsConversion) {
    tex_copy_conv::run(encoder, request);
  } else if (pass.needsBlit) {
    tex_copy_conv::blit(encoder, request);
  } else {
    const TextureRef& target = *pass.resolveTarget;
    const ClipRect& rect = pass.resolveRect;
    // Moves the rect into snapshot coordinates: rect.x 64 with a snapshot taken from 64 reads from
    // 0. Without a snapshot the offset is 0.
    const auto x = static_cast<uint32_t>(rect.x - snapshotX);
    const auto y = static_cast<uint32_t>(rect.y - snapshotY);
    const auto width = static_cast<uint32_t>(rect.width);
    const auto height = static_cast<uint32_t>(rect.height);
    if (plain_copy_accepted(sourceTexture, x, y, target, width, height)) {
      WGPUTexelCopyTextureInfo from{};
      from.texture = sourceTexture;
      from.origin = {x, y, 0};
      from.aspect = WGPUTextureAspect_All;
      WGPUTexelCopyTextureInfo to{};
      to.texture = target.texture.get();
      to.aspect = WGPUTextureAspect_All;
      const WGPUExtent3D extent{width, height, 1};
      wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
    } else if (!g_refusedCopyWarned.exchange(true)) {
      Log.warn("Dropping EFB copy {}x{} at {},{}: its target is missing, of another format or too small (warned once)",
               width, height, x, y);
    }
  }

  for (const RenderPass::Patch& patch : pass.patches) {
    // An incomplete patch is skipped alone; the other patches of the pass are still encoded.
    if (!patch.destination || !patch.scratch || !patch.destination->texture || !patch.scratch->texture) {
      continue;
    }
    tex_copy_conv::ConvRequest blit;
    blit.format = GX_TF_RGBA8;
    blit.source = pass.resolveTarget->view;
    blit.uniforms = patch.uniforms;
    blit.destination = patch.scratch;
    blit.linear = true;
    // The blit scales the resolved image to the patch's size in the scratch texture, and the copy
    // after it places the result at the patch's position. The two must stay adjacent because
    // another patch may reuse the scratch.
    tex_copy_conv::blit(encoder, blit);
    WGPUTexelCopyTextureInfo from{};
    from.texture = patch.scratch->texture.get();
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = patch.destination->texture.get();
    to.origin = {patch.x, patch.y, 0};
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{patch.width, patch.height, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
  }
}

// The next begin_offscreen of any size creates its textures anew.
void clear_offscreen_cache() { g_offscreenCache.clear(); }

// Drops the pools' references only; recorded passes and patches hold shared pointers of their own,
// so textures they use live until they are released.
void reset_resolve_snapshots() {
  for (std::shared_ptr<TextureRef>& snapshot : g_resolveSourceSnapshotPools) {
    snapshot.reset();
  }
  g_patchScratchTextures.clear();
}

}  // namespace easel::gfx
