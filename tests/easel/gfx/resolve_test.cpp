// EFB copies recorded as resolve passes, their snapshots and patches, and
// offscreen passes: recorded on the CPU device (llvmpipe, headless) with a
// mapped staging buffer, encoded and read back where pixels tell.
#include "easel/config.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture.h"
#include "easel/gx/gx_state.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/frame_helpers.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using easel::Vec2;
using easel::Vec4;
using easel::webgpu::CommandEncoder;
using easel_test::LogCapture;

// The two colours tell pixel tests which step wrote a pixel. Red is what the EFB is cleared to
// when a frame begins, blue is the clear colour that accompanies a copy, so red in a copy target
// means content from before the clear.
constexpr Vec4<float> kRed{1, 0, 0, 1};
constexpr Vec4<float> kBlue{0, 0, 1, 1};
constexpr std::array<uint8_t, 4> kRedBytes{255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kBlueBytes{0, 0, 255, 255};

// The EFB takes the surface's format, which varies by platform, so it is read from the running
// configuration. Targets meant for a plain copy must use it, because WebGPU copies texture to
// texture only between copy-compatible formats.
WGPUTextureFormat efb_format() { return easel::webgpu::g_graphicsConfig.surfaceConfiguration.format; }

// Makes a real texture on the session's device, with one mip level and one sample. The adopted
// handles belong to the returned ref, so it has to be released before the device is shut down.
// WebGPU allows nothing beyond the usages passed in, so they must cover each copy, blit and
// readback the test performs.
std::shared_ptr<TextureRef> make_texture(uint32_t width, uint32_t height, WGPUTextureFormat format,
                                         WGPUTextureUsage usage) {
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = usage;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  auto ref = std::make_shared<TextureRef>();
  ref->texture =
      easel::webgpu::Texture::adopt(wgpuDeviceCreateTexture(easel::webgpu::g_device.get(), &descriptor));
  ref->view = easel::webgpu::TextureView::adopt(wgpuTextureCreateView(ref->texture.get(), nullptr));
  ref->attachmentView = ref->view;
  ref->size = descriptor.size;
  ref->format = format;
  return ref;
}

// A copy destination known only by its size (recording never touches it).
std::shared_ptr<TextureRef> sized_target(uint32_t width, uint32_t height,
                                         WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
  // Neither texture nor view is set. Tests that record into such a target abort their frame,
  // except the one that checks how a copy without a texture is dropped.
  auto ref = std::make_shared<TextureRef>();
  ref->size = {width, height, 1};
  ref->format = format;
  return ref;
}

// A copy with the GX defaults: no source rectangle, no mipmap, the default
// filter, no alpha forcing, one row per row, no clamps, not persistent.
void copy(const std::shared_ptr<TextureRef>& target, ClipRect& rect, bool clearColor, bool clearAlpha,
          bool clearDepth, const Vec4<float>* sourceRect = nullptr, const Vec4<float>& clear = kBlue) {
  // The rectangle goes in by reference and comes back clamped to the pass, so callers need a named
  // variable. The 0.25 is the depth a depth clear would write.
  resolve_pass(target, rect, clearColor, clearAlpha, clearDepth, clear, 0.25f, GX_TF_RGBA8, sourceRect, false,
               nullptr, false, 1.0f, false, false, false);
}

// Reads a block back from the CPU side of the uniform stream, so it is called while the frame is
// still being recorded, before abort_frame. The bytes are copied out, so the block stays valid if
// the stream later moves.
CopyUniforms uniforms_at(Range range) {
  CopyUniforms block;
  EXPECT_GE(range.size, sizeof(block));
  std::memcpy(&block, g_uniforms.data() + range.offset, sizeof(block));
  return block;
}

class Resolve : public easel_test::RendererSession {
 protected:
  // The clear colour is set after the renderer has started and before the test body calls
  // begin_frame, whose first pass picks it up.
  void SetUp() override {
    RendererSession::SetUp();
    easel::gx::g_gxState.clearColor = kRed;
  }
  // Looks the pass up again at each call, because a copy, begin_offscreen and end_offscreen each
  // move g_currentRenderPass. A reference kept across one of them would describe the earlier pass.
  static RenderPass& current() { return g_renderPasses[g_currentRenderPass]; }
};

// The fields down to clearDepth are the arguments of the copy; those from recorded on are what the
// copied pass and the pass after it must then hold.
struct ResolveCase {
  const char* name;
  ClipRect rect;
  std::optional<Vec4<float>> sourceRect;
  uint32_t targetWidth;
  uint32_t targetHeight;
  bool clearColor;
  bool clearAlpha;
  bool clearDepth;
  // The rectangle after clamping. It is expected both in the caller's variable and in the pass's
  // resolveRect.
  ClipRect recorded;
  bool blit;
  bool linear;
  bool loadClearsColor;
  bool loadClearsDepth;
  // True when the next pass must begin with a clear draw because its load operations can't express
  // the requested clear.
  bool clearDraw;
};

// Each case records one copy in a fresh frame, then inspects pass 0, which was copied, and pass 1,
// which continues on the same target.
TEST_F(Resolve, ACopyEndsThePassAndOpensTheNext) {
  // In the first case x runs from -4 to 46, so clamping leaves 46 columns, equal to the target's
  // width, and no scaling is needed. In the fourth, colour is cleared but alpha is kept; a load
  // operation clears all channels of an attachment, so a draw with a write mask has to do it. The
  // fifth clears everything over the full target, which load operations can do.
  const ResolveCase cases[] = {
      {"a rect left of the target is clamped", {-4, 10, 50, 20}, std::nullopt, 46, 20, false, false, false,
       {0, 10, 46, 20}, false, false, false, false, false},
      {"an x beyond the width keeps the last column", {700, 0, 10, 10}, std::nullopt, 1, 10, false, false, false,
       {639, 0, 1, 10}, true, true, false, false, false},
      {"a fractional source rect makes a linear blit", {0, 0, 100, 100}, Vec4<float>{0.5f, 0, 100, 100}, 100,
       100, false, false, false, {0, 0, 100, 100}, true, true, false, false, false},
      {"a colour-only clear over the target is a clear draw", {0, 0, 640, 528}, std::nullopt, 640, 528, true,
       false, false, {0, 0, 640, 528}, false, false, false, false, true},
      {"a full copy with all clears clears by load operation", {0, 0, 640, 528}, std::nullopt, 640, 528, true,
       true, true, {0, 0, 640, 528}, false, false, true, true, false},
  };
  for (const ResolveCase& c : cases) {
    ASSERT_TRUE(begin_frame()) << c.name;
    ASSERT_EQ(current().size.width, 640u);
    const auto target = sized_target(c.targetWidth, c.targetHeight);
    ClipRect rect = c.rect;
    // The target matches the clamped size in each case, so a blit is not caused by a size
    // mismatch.
    resolve_pass(target, rect, c.clearColor, c.clearAlpha, c.clearDepth, kBlue, 0.25f, GX_TF_RGBA8,
                 c.sourceRect ? &*c.sourceRect : nullptr, false, nullptr, false, 1.0f, false, false, false);
    EXPECT_EQ(rect, c.recorded) << c.name;
    ASSERT_EQ(g_renderPasses.size(), 2u) << c.name;
    ASSERT_EQ(g_currentRenderPass, 1u) << c.name;
    const RenderPass& copied = g_renderPasses[0];
    EXPECT_EQ(copied.resolveTarget, target) << c.name;
    EXPECT_EQ(copied.resolveRect, c.recorded) << c.name;
    EXPECT_FALSE(copied.needsConversion) << c.name;
    EXPECT_EQ(copied.needsBlit, c.blit) << c.name;
    EXPECT_EQ(copied.linearFilter, c.linear) << c.name;
    // A requested clear makes the copy read from a snapshot, so the source pixels are kept apart
    // from the target that the next pass clears.
    EXPECT_EQ(copied.useSnapshot, c.clearColor || c.clearAlpha || c.clearDepth) << c.name;

    const RenderPass& next = g_renderPasses[1];
    EXPECT_EQ(next.targetView.get(), copied.targetView.get()) << c.name;
    EXPECT_EQ(next.clearColor, c.loadClearsColor) << c.name;
    EXPECT_EQ(next.clearDepth, c.loadClearsDepth) << c.name;
    // The clear colour is stored even when the load operation doesn't use it, so this holds for
    // all five cases.
    EXPECT_EQ(next.clearColorValue, kBlue) << c.name;
    EXPECT_FALSE(next.resolveTarget) << c.name;
    // A new pass starts without viewport or scissor state, so both are recorded again: two
    // commands, or three with the clear draw in front of them.
    ASSERT_EQ(next.commands.size(), c.clearDraw ? 3u : 2u) << c.name;
    if (c.clearDraw) {
      const Command& draw = next.commands[0];
      ASSERT_EQ(draw.type, CommandType::Draw) << c.name;
      ASSERT_EQ(draw.draw.type, ShaderType::Clear) << c.name;
      // The pipeline is identified by a hash of its configuration. Building the same configuration
      // here and hashing it shows that the draw's write masks match the requested clears.
      clear::PipelineConfig config;
      config.clearColorWrite = c.clearColor;
      config.clearAlphaWrite = c.clearAlpha;
      config.clearDepthWrite = c.clearDepth;
      EXPECT_EQ(draw.draw.clearDraw.pipeline, pipeline_hash(ShaderType::Clear, &config, sizeof(config))) << c.name;
      EXPECT_EQ(draw.draw.clearDraw.color[2], 1.0) << c.name;
      EXPECT_FLOAT_EQ(draw.draw.clearDraw.clearDepth, 0.25f) << c.name;
      // The clear covers the whole 640x528 target, so it needs no scissor to confine it.
      EXPECT_FALSE(draw.draw.clearDraw.hasScissor) << c.name;
    }
    EXPECT_EQ(next.commands[next.commands.size() - 2].type, CommandType::SetViewport) << c.name;
    EXPECT_EQ(next.commands.back().type, CommandType::SetScissor) << c.name;
    EXPECT_EQ(next.commands.back().scissor, g_cachedScissor) << c.name;
    // The target has no texture behind it, so the frame is discarded instead of encoded, which
    // also leaves the next case an empty pass list.
    abort_frame();
  }
}

// Checks the uniform block of a scaled and filtered copy. No clear is requested, so there is no
// snapshot and the coordinates are fractions of the 640x528 target.
TEST_F(Resolve, TheCopyBlockDescribesTheSourceRectangle) {
  ASSERT_TRUE(begin_frame());
  // The weights are in 64ths: 10 + 44 + 10 = 64, so the filter keeps the overall brightness.
  const std::array<uint32_t, 3> filter{10, 44, 10};
  const Vec4<float> source{0.5f, 8.0f, 100.0f, 50.0f};
  ClipRect rect{0, 8, 100, 50};
  // The 100x50 source goes into a 50x25 target, so a blit is needed for the size alone. The
  // arguments after the filter turn on alpha forcing, two source rows per row and the clamp at the
  // top, but not the one at the bottom.
  resolve_pass(sized_target(50, 25), rect, false, false, false, kBlue, 0.0f, GX_TF_RGBA8, &source, false, &filter,
               true, 2.0f, true, false, false);
  const RenderPass& copied = g_renderPasses[0];
  EXPECT_TRUE(copied.filterActive);
  EXPECT_TRUE(copied.needsBlit);
  EXPECT_FALSE(copied.linearFilter) << "the vertical filter samples by itself";
  const CopyUniforms block = uniforms_at(copied.copyUniforms);
  EXPECT_FLOAT_EQ(block.offset.x, 0.5f / 640.0f);
  EXPECT_FLOAT_EQ(block.offset.y, 8.0f / 528.0f);
  EXPECT_FLOAT_EQ(block.scale.x, 100.0f / 640.0f);
  EXPECT_FLOAT_EQ(block.scale.y, 50.0f / 528.0f);
  // The first three components are the filter weights. The fourth is 1 here and 0 in the patch
  // block, which is recorded without a filter.
  EXPECT_EQ(block.copyFilter, (Vec4<float>{10, 44, 10, 1}));
  EXPECT_FLOAT_EQ(block.flags.x, 1.0f);
  EXPECT_FLOAT_EQ(block.flags.y, 2.0f);
  // The limit lies half a row inside the copy, at the centre of row 8, so filter taps above it
  // repeat that row instead of reading row 7. The lower limit is the centre of the target's last
  // row, 527.
  EXPECT_FLOAT_EQ(block.flags.z, 8.5f / 528.0f);             // clamped at the copy's top
  EXPECT_FLOAT_EQ(block.flags.w, (528.0f - 0.5f) / 528.0f);  // not at its bottom
  abort_frame();
}

// The region is computed from its arguments alone, so this test needs no renderer session.
TEST(SnapshotRegion, GrowsToWholePixelsAndTheFilterFootprint) {
  struct Case {
    const char* name;
    Vec2<float> origin;
    Vec2<float> size;
    bool whole;
    bool linear;
    bool filter;
    SnapshotRegion expected;
  };
  // In the second case the left edge 9.995 rounds down to 9 and the right edge 73.995 rounds up to
  // 74, giving a width of 65. Linear filtering reads one neighbour on each side, so 64x32 at 10,20
  // becomes 66x34 at 9,19. The vertical filter reads neighbouring rows alone, so x and width stay.
  // In the last case the extra pixels would lie outside the target and are cut off.
  const Case cases[] = {
      {"a conversion or blit keeps the whole target", {10, 20}, {64, 32}, true, false, false, {0, 0, 640, 528}},
      {"fractional edges grow outward", {9.995f, 20}, {64, 32}, false, false, false, {9, 20, 65, 32}},
      {"linear filtering adds a pixel each way", {10, 20}, {64, 32}, false, true, false, {9, 19, 66, 34}},
      {"the vertical filter adds a row each way", {10, 20}, {64, 32}, false, false, true, {10, 19, 64, 34}},
      {"the footprint stops at the target's edges", {0, 0}, {640, 528}, false, true, true, {0, 0, 640, 528}},
  };
  for (const Case& c : cases) {
    const SnapshotRegion r = snapshot_region(c.origin, c.size, 640, 528, c.whole, c.linear, c.filter);
    EXPECT_EQ(r.x, c.expected.x) << c.name;
    EXPECT_EQ(r.y, c.expected.y) << c.name;
    EXPECT_EQ(r.width, c.expected.width) << c.name;
    EXPECT_EQ(r.height, c.expected.height) << c.name;
  }
}

// Four copies in one frame follow the snapshot texture: it is created at the size of the first
// region, reused for a smaller one, replaced for a taller one, and not used for a depth copy.
TEST_F(Resolve, APlainCopyWithAClearSnapshotsOnlyItsRegionAndThePoolOnlyGrows) {
  ASSERT_TRUE(begin_frame());
  // The pools are indexed by the recording slot, so the slot is taken from the frame that has just
  // begun.
  const uint64_t slot = g_recordingSnapshotSlot;
  // Within a hundredth of the integer rectangle: still a plain copy.
  const Vec4<float> source{9.995f, 20.0f, 64.0f, 32.0f};
  ClipRect rect{10, 20, 64, 32};
  copy(sized_target(64, 32), rect, true, true, false, &source);
  const RenderPass& first = g_renderPasses[0];
  ASSERT_TRUE(first.useSnapshot);
  EXPECT_FALSE(first.needsBlit);
  // The source rectangle runs from 9.995 to 73.995. Whole pixels around it start at 9 and end at
  // 74, so the snapshot is 65 wide although the copy is 64.
  EXPECT_EQ(first.snapshotOrigin, (std::array<int32_t, 2>{9, 20}));
  EXPECT_EQ(first.snapshotSize, (std::array<uint32_t, 2>{65, 32}));
  // Holding a reference of its own keeps the first snapshot alive, so the later comparison with
  // its replacement can't be fooled by a reused address.
  const std::shared_ptr<TextureRef> snapshot = g_resolveSourceSnapshotPools[slot];
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(first.sourceSnapshot, snapshot);
  EXPECT_EQ(snapshot->size.width, 65u);
  EXPECT_EQ(snapshot->size.height, 32u);
  EXPECT_EQ(snapshot->format, efb_format());
  EXPECT_EQ(snapshot->gxFormat, static_cast<uint32_t>(GX_TF_RGBA8));
  const CopyUniforms block = uniforms_at(first.copyUniforms);
  // The snapshot begins at column 9 of the target, so the source's left edge lies 9.995 - 9 =
  // 0.995 pixels into its 65 columns. Vertically it covers exactly the 32 source rows, which makes
  // the scale 1.
  EXPECT_NEAR(block.offset.x, 0.995f / 65.0f, 1e-6) << "relative to the snapshot";
  EXPECT_FLOAT_EQ(block.scale.y, 1.0f);

  ClipRect smaller{0, 0, 16, 16};
  copy(sized_target(16, 16), smaller, true, true, true);
  EXPECT_EQ(g_renderPasses[1].sourceSnapshot, snapshot) << "a smaller region reuses the snapshot";

  // 100 rows don't fit in the 32 of the present snapshot. The replacement takes the larger of old
  // and new in each direction: width 65 from the first copy, height 100 from this one.
  ClipRect taller{0, 0, 8, 100};
  copy(sized_target(8, 100), taller, false, false, true);
  const std::shared_ptr<TextureRef>& grown = g_resolveSourceSnapshotPools[slot];
  EXPECT_NE(grown, snapshot);
  EXPECT_EQ(grown->size.width, 65u);
  EXPECT_EQ(grown->size.height, 100u);

  ClipRect depth{0, 0, 8, 8};
  resolve_pass(sized_target(8, 8), depth, true, true, true, kBlue, 0.0f, GX_TF_Z24X8, nullptr, false, nullptr,
               false, 1.0f, false, false, false);
  // All three clears are requested here, so it is the depth format that rules out the snapshot.
  EXPECT_FALSE(g_renderPasses[3].useSnapshot) << "depth copies read the depth target itself";
  EXPECT_TRUE(g_renderPasses[3].needsConversion);
  abort_frame();
}

// Clear red, copy the whole 64x32 target into a 64x32 texture (a plain copy
// from the snapshot that the clear asks for), clear blue: the texture holds
// the red, the target ends blue.
TEST_F(Resolve, APlainCopyTakesWhatWasDrawnBeforeTheClear) {
  const auto frame = make_texture(64, 32, efb_format(),
                                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                                      WGPUTextureUsage_TextureBinding);
  const auto target = make_texture(64, 32, efb_format(),
                                   WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc |
                                       WGPUTextureUsage_TextureBinding);
  ASSERT_TRUE(begin_frame());
  // The pass opened by begin_frame is replaced with a hand-made one on the small texture. Its load
  // operation clears to red, so the pass has content without a draw.
  release_render_passes(g_renderPasses);
  RenderPass pass;
  pass.targetView = frame->view;
  pass.copySourceTexture = frame->texture;
  pass.copySourceView = frame->view;
  pass.size = {64, 32, 1};
  pass.clearColor = true;
  pass.clearColorValue = kRed;
  push_render_pass(std::move(pass));
  g_currentRenderPass = 0;
  // The pass after the copy replays the cached viewport and scissor. They must be reduced to
  // 64x32, since WebGPU refuses a scissor that reaches beyond the attachment.
  g_cachedViewport = {0, 0, 64, 32, 0, 1};
  g_cachedScissor = {0, 0, 64, 32};

  ClipRect rect{0, 0, 64, 32};
  // Size and format match the source, which permits a plain copy. Clearing everything makes the
  // next pass start with blue.
  copy(target, rect, true, true, true);
  ASSERT_EQ(g_renderPasses.size(), 2u);
  EXPECT_FALSE(g_renderPasses[0].needsBlit);
  EXPECT_TRUE(g_renderPasses[0].useSnapshot);
  EXPECT_TRUE(g_renderPasses[1].clearColor);
  finish_frame();

  std::vector<uint8_t> pixels;
  ASSERT_TRUE(easel::webgpu::read_texture_rgba8(target->texture.get(), 64, 32, pixels));
  // The first and last pixels together show that the copy reached both ends of the texture. The
  // second readback reuses the same vector.
  EXPECT_EQ(easel_test::pixel(pixels, 64, 0, 0), kRedBytes);
  EXPECT_EQ(easel_test::pixel(pixels, 64, 63, 31), kRedBytes);
  ASSERT_TRUE(easel::webgpu::read_texture_rgba8(frame->texture.get(), 64, 32, pixels));
  EXPECT_EQ(easel_test::pixel(pixels, 64, 0, 0), kBlueBytes);
  EXPECT_EQ(easel_test::pixel(pixels, 64, 63, 31), kBlueBytes);
}

// knownTarget chooses between the texture that pass 0 resolves into and one that no pass has seen.
// destination set to false passes null.
struct PatchCase {
  const char* name;
  bool knownTarget;
  bool destination;
  WGPUTextureFormat format;
  uint32_t x, y, width, height;
  bool accepted;
};

// A patch is attached to the pass that resolves into its source, so a copy has to be recorded
// first. Refused requests must leave that pass as it was.
TEST_F(Resolve, APatchMustFitAnRgba8DestinationAndFollowACopyOfThisBatch) {
  ASSERT_TRUE(begin_frame());
  auto target = sized_target(32, 32);
  ClipRect rect{0, 0, 32, 32};
  copy(target, rect, false, false, false);
  auto stranger = sized_target(32, 32);
  // The bounds are inclusive of the edge: 32 + 32 = 64 still fits, while 40 + 32 = 72 and 33 + 32
  // = 65 pass the right and bottom edges of the 64x64 destination.
  const PatchCase cases[] = {
      {"{32, 32, 32x32} fits a 64x64 destination", true, true, WGPUTextureFormat_RGBA8Unorm, 32, 32, 32, 32, true},
      {"{40, 0, 32x32} does not", true, true, WGPUTextureFormat_RGBA8Unorm, 40, 0, 32, 32, false},
      {"nor past its bottom", true, true, WGPUTextureFormat_RGBA8Unorm, 0, 33, 32, 32, false},
      {"an empty size", true, true, WGPUTextureFormat_RGBA8Unorm, 0, 0, 0, 32, false},
      {"another format", true, true, WGPUTextureFormat_BGRA8Unorm, 0, 0, 32, 32, false},
      {"no destination", true, false, WGPUTextureFormat_RGBA8Unorm, 0, 0, 32, 32, false},
      {"a texture no pass resolves into", false, true, WGPUTextureFormat_RGBA8Unorm, 0, 0, 32, 32, false},
  };
  for (const PatchCase& c : cases) {
    std::shared_ptr<TextureRef>& source = c.knownTarget ? target : stranger;
    const bool accepted = add_resolve_patch(source, c.destination ? sized_target(64, 64, c.format) : nullptr, c.x,
                                            c.y, c.width, c.height);
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
  std::shared_ptr<TextureRef> none;
  EXPECT_FALSE(add_resolve_patch(none, sized_target(64, 64), 0, 0, 8, 8)) << "no resolve target";
  const RenderPass& copied = g_renderPasses[0];
  // One patch remains from eight requests, so the refused ones left nothing behind.
  ASSERT_EQ(copied.patches.size(), 1u);
  EXPECT_EQ(copied.patches[0].x, 32u);
  // The scratch texture has the size of the patch, 32, and not that of the 64x64 destination.
  EXPECT_EQ(copied.patches[0].scratch->size.width, 32u);
  EXPECT_EQ(copied.patches[0].scratch->gxFormat, static_cast<uint32_t>(GX_TF_RGBA8));
  const CopyUniforms block = uniforms_at(copied.patches[0].uniforms);
  // The patch reads its whole source. The weights 0, 64, 0 put everything on the centre row, so no
  // neighbouring rows are mixed in.
  EXPECT_EQ(block.scale, (Vec2<float>{1, 1}));
  EXPECT_EQ(block.copyFilter, (Vec4<float>{0, 64, 0, 0}));
  EXPECT_EQ(block.flags, (Vec4<float>{0, 1, 0, 1}));
  abort_frame();
}

// Runs a copy and its patch on the device in one frame. The patch depends on the copy having been
// encoded first, because it samples the texture the copy fills.
TEST_F(Resolve, APatchBlitsIntoItsScratchAndCopiesThatIntoTheDestination) {
  const auto target = make_texture(64, 32, efb_format(),
                                   WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc |
                                       WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  auto destination =
      make_texture(64, 64, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
  // The destination starts out white, so a patch that writes outside its rectangle shows up as a
  // changed pixel.
  const std::vector<uint8_t> white(64 * 64 * 4, 0xFF);
  WGPUTexelCopyTextureInfo where{};
  where.texture = destination->texture.get();
  where.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = 64 * 4;
  layout.rowsPerImage = 64;
  const WGPUExtent3D extent{64, 64, 1};
  wgpuQueueWriteTexture(easel::webgpu::g_queue.get(), &where, white.data(), white.size(), &layout, &extent);

  ASSERT_TRUE(begin_frame());
  std::shared_ptr<TextureRef> resolved = target;
  ClipRect rect{0, 0, 640, 528};
  copy(resolved, rect, false, false, false);  // a scaled copy: a blit
  ASSERT_TRUE(add_resolve_patch(resolved, destination, 16, 32, 32, 16));
  finish_frame();

  // The copy blits the red EFB into the target, the patch blits the target
  // into its 32x16 scratch and copies that into the destination.
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(easel::webgpu::read_texture_rgba8(destination->texture.get(), 64, 64, pixels));
  // The patch at 16,32 with size 32x16 covers columns 16 to 47 and rows 32 to 47. These are its
  // first and last pixels; column 15, column 48 and row 48 lie just outside and must still be
  // white.
  EXPECT_EQ(easel_test::pixel(pixels, 64, 16, 32), kRedBytes);
  EXPECT_EQ(easel_test::pixel(pixels, 64, 47, 47), kRedBytes);
  EXPECT_EQ(easel_test::pixel(pixels, 64, 15, 32), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(easel_test::pixel(pixels, 64, 48, 40), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(easel_test::pixel(pixels, 64, 20, 48), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// Starting offscreen moves the EFB pass, with its viewport and scissor, out of the pass list. A
// second start while offscreen must not replace that saved state, or the EFB's commands would be
// lost.
TEST_F(Resolve, BeginningOffscreenTwiceKeepsTheFirstSuspendedPass) {
  ASSERT_TRUE(begin_frame());
  set_viewport({1, 2, 300, 200, 0, 1});
  set_scissor({3, 4, 50, 60});
  // The viewport and scissor differ from the defaults and the pass holds a draw, so the restored
  // state can be told from that of a newly opened pass.
  push_draw_command(easel::gx::DrawData{});
  const size_t efbCommands = current().commands.size();

  begin_offscreen(64, 32);
  ASSERT_TRUE(g_suspendedEfbPass.has_value());
  EXPECT_EQ(g_suspendedEfbPass->commands.size(), efbCommands);
  EXPECT_TRUE(is_offscreen());
  // The EFB pass has left the list, so the offscreen pass takes index 0 and is encoded before it.
  ASSERT_EQ(g_renderPasses.size(), 1u);
  EXPECT_EQ(g_currentRenderPass, 0u);
  EXPECT_EQ(current().size.width, 64u);
  EXPECT_TRUE(current().clearColor && current().clearDepth);
  EXPECT_EQ(current().clearColorValue, (Vec4<float>{0, 0, 0, 0}));
  EXPECT_EQ(g_cachedScissor, (ClipRect{0, 0, 64, 32}));
  // A plain handle without ownership, kept to see whether the same texture comes back later.
  const WGPUTexture first = g_offscreenColor.texture.get();

  // A different size forces a second target and a second pass, while the suspended pass is the one
  // from the first call.
  begin_offscreen(32, 16);
  EXPECT_EQ(g_suspendedEfbPass->commands.size(), efbCommands);
  EXPECT_EQ(g_suspendedEfbViewport.width, 300.0f) << "the viewport saved by the first call";
  EXPECT_EQ(g_suspendedEfbScissor, (ClipRect{3, 4, 50, 60}));
  ASSERT_EQ(g_renderPasses.size(), 2u);
  EXPECT_EQ(g_currentRenderPass, 1u);
  EXPECT_EQ(current().size.width, 32u);

  end_offscreen();
  EXPECT_FALSE(is_offscreen());
  EXPECT_FALSE(g_suspendedEfbPass.has_value());
  EXPECT_FALSE(g_offscreenColor.texture);
  // The EFB pass returns behind both offscreen passes, so they are encoded first and their results
  // exist when it runs.
  ASSERT_EQ(g_renderPasses.size(), 3u);
  EXPECT_EQ(g_currentRenderPass, 2u);
  EXPECT_EQ(current().targetView.get(), easel::webgpu::g_frameBuffer.view.get());
  // The two additional commands set the viewport and scissor again, because the offscreen passes
  // changed the cached ones.
  EXPECT_EQ(current().commands.size(), efbCommands + 2);
  EXPECT_EQ(current().commands.back().scissor, (ClipRect{3, 4, 50, 60}));
  EXPECT_EQ(g_cachedViewport.width, 300.0f);

  // end_offscreen cleared g_offscreenColor, yet the texture itself is kept. Asking for 64x32 again
  // finds it, even with a 32x16 target used in between.
  begin_offscreen(64, 32);
  EXPECT_EQ(g_offscreenColor.texture.get(), first) << "offscreen targets are kept by size";
  end_offscreen();
  finish_frame();
}

TEST_F(Resolve, AnOffscreenDepthTargetCanBeSampledByADepthCopy) {
  // Before: the offscreen depth target was a render attachment only, so a
  // depth copy taken offscreen bound a view WebGPU refuses to sample.
  ASSERT_TRUE(begin_frame());
  begin_offscreen(64, 32);
  // The usage is asked of WebGPU itself, so it reflects how the texture was really created.
  const WGPUTextureUsage usage = wgpuTextureGetUsage(g_offscreenDepth.texture.get());
  EXPECT_NE(usage & WGPUTextureUsage_TextureBinding, 0u);
  EXPECT_NE(usage & WGPUTextureUsage_RenderAttachment, 0u);
  EXPECT_EQ(g_offscreenDepth.format, easel::webgpu::g_graphicsConfig.depthFormat);
  end_offscreen();
  finish_frame();
}

// Converts depth to colour and reads it back, for the EFB and for an offscreen pass, which has its
// own depth texture.
TEST_F(Resolve, DepthCopiesReadTheDepthOfTheirPassThroughItsTexture) {
  struct Case {
    const char* name;
    bool offscreen;
    float depth;  // host depth d is the GX depth 1 - d
    std::array<uint8_t, 4> texel;
  };
  // Host depth 1 becomes GX depth 0 and so all zero bytes; host depth 0 becomes the largest 24-bit
  // value, 255 in each of the three bytes. Alpha is 255 either way.
  const Case cases[] = {
      {"the EFB cleared to the far plane", false, 1.0f, {0, 0, 0, 255}},
      {"the EFB cleared to the near plane", false, 0.0f, {255, 255, 255, 255}},
      {"an offscreen pass, cleared to 0", true, 0.0f, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(begin_frame()) << c.name;
    if (c.offscreen) {
      begin_offscreen(64, 32);
    }
    // The load operation of the pass writes the depth to be copied, so no geometry is needed. This
    // must come before resolve_pass, after which current() is a different pass.
    current().clearDepth = true;
    current().clearDepthValue = c.depth;
    const auto target = easel::gfx::new_conv_texture(8, 8, GX_TF_Z24X8, "Copy Conv Texture");
    ClipRect rect{0, 0, 8, 8};
    resolve_pass(target, rect, false, false, false, kBlue, 0.0f, GX_TF_Z24X8, nullptr, false, nullptr, false,
                 1.0f, false, false, false);
    // The copy has already opened the next pass, so the pass being converted is the one before the
    // current one.
    ASSERT_TRUE(g_renderPasses[g_currentRenderPass - 1].needsConversion) << c.name;
    if (c.offscreen) {
      end_offscreen();
    }
    finish_frame();
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(easel::webgpu::read_texture_rgba8(target->texture.get(), 8, 8, pixels));
    EXPECT_EQ(easel_test::pixel(pixels, 8, 0, 0), c.texel) << c.name;
    EXPECT_EQ(easel_test::pixel(pixels, 8, 7, 7), c.texel) << c.name;
  }
  // A skipped conversion is logged. The log isn't cleared between the cases, so one check covers
  // all three.
  EXPECT_FALSE(LogCapture::contains("easel::gfx::tex_copy_conv", "Skipping")) << LogCapture::dump();
}

TEST_F(Resolve, APlainCopyWebGPUWouldRefuseIsLeftOutWithAWarning) {
  // A refused copy would invalidate the frame's whole command buffer.
  const auto otherFormat =
      make_texture(640, 528, WGPUTextureFormat_RGBA16Float, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
  ASSERT_TRUE(begin_frame());
  ClipRect rect{0, 0, 640, 528};
  copy(otherFormat, rect, false, false, false);
  ClipRect again{0, 0, 640, 528};
  copy(sized_target(640, 528), again, false, false, false);  // no texture at all
  EXPECT_FALSE(g_renderPasses[0].needsBlit);
  // The frame is really submitted. A refused copy that got through would raise the count of
  // validation errors that TearDown compares.
  finish_frame();  // TearDown: WebGPU refused nothing
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping EFB copy 640x528 at 0,0")) << LogCapture::dump();
}

// Runs the same copy and patch on two devices in turn. A scratch texture left over from the first
// would fit the second session's request exactly.
TEST_F(Resolve, PatchScratchTexturesGoWithTheirDevice) {
  // Before: scratch textures outlived a shutdown and were reused with the
  // next device, which WebGPU refuses.
  for (int session = 0; session < 2; ++session) {
    if (session == 1) {
      easel_shutdown();
      // Calls the base class, which starts a new device, clears the log and takes a new error
      // count. The red clear colour isn't set again, which doesn't matter as no pixels are read.
      RendererSession::SetUp();
    }
    // Created inside the loop, so these textures are released at the end of each round, before the
    // shutdown at the start of the next.
    const auto target = make_texture(64, 32, efb_format(),
                                     WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc |
                                         WGPUTextureUsage_TextureBinding);
    auto destination =
        make_texture(64, 64, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
    ASSERT_TRUE(begin_frame());
    std::shared_ptr<TextureRef> resolved = target;
    ClipRect rect{0, 0, 640, 528};
    copy(resolved, rect, false, false, false);
    ASSERT_TRUE(add_resolve_patch(resolved, destination, 0, 0, 16, 16));
    finish_frame();
    // Validation errors are reported asynchronously. Waiting for the queue and then processing
    // events lets them arrive before the count is compared.
    easel::webgpu::wait_for_queue(5'000'000'000ull);
    wgpuInstanceProcessEvents(easel::webgpu::g_instance.get());
    EXPECT_EQ(easel::webgpu::logged_validation_errors(), errorsBefore_) << "session " << session
                                                                         << LogCapture::dump();
  }
}

// While the EFB pass is suspended its staging bytes must survive a split, so they permanently
// reduce what an offscreen batch can hold.
TEST_F(Resolve, TheSuspendedPassesBytesCountAgainstCapacity) {
  StagingSizes limits = kStagingRegionSizes;
  // The limit is lowered for vertices alone and after the renderer has started. stop() puts the
  // normal limits back.
  limits[kVertexStream] = 1024;
  set_staging_capacity_limits_for_testing(limits);
  ASSERT_TRUE(begin_frame());
  const std::vector<uint8_t> bytes(600, 7);
  push_verts(bytes.data(), bytes.size());
  begin_offscreen(64, 32);
  EXPECT_EQ(g_suspendedEfbBytes[kVertexStream], 600u);
  // 600 retained bytes plus 500 new ones make 1100, over the limit of 1024. A split can't free the
  // retained ones, so the request throws instead of returning false.
  try {
    staging_has_space({500, 0, 0, 0});
    ADD_FAILURE() << "500 more bytes can never fit beside 600 retained ones";
  } catch (const StagingCapacityError& error) {
    EXPECT_STREQ(error.what(), "GPU operation exceeds staging capacity including retained EFB data");
  }
  end_offscreen();
  // The same 1100 bytes are still too many for this batch, but with nothing retained a split would
  // empty it and 500 fit into 1024. The answer is therefore false and not an error.
  EXPECT_FALSE(staging_has_space({500, 0, 0, 0})) << "without a suspended pass it only waits for a split";
  finish_frame();
}

// Draws in the suspended pass refer to their data by offset. A split empties the streams, so the
// suspended bytes must be put back at the same offsets for those draws to stay valid.
TEST_F(Resolve, ASplitWhileOffscreenKeepsTheSuspendedBytesAtTheirOffsets) {
  ASSERT_TRUE(begin_frame());
  std::vector<uint8_t> efbVertices(48);
  // Distinct values from 1 to 48 make shifted or partly copied data visible.
  for (size_t i = 0; i < efbVertices.size(); ++i) efbVertices[i] = static_cast<uint8_t>(i + 1);
  push_verts(efbVertices.data(), efbVertices.size());
  const uint8_t efbBlock[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const Range efbUniforms = push_uniform(efbBlock, sizeof(efbBlock));
  // Copies the whole stream and not just the block above, since anything recorded before it
  // belongs to the suspended pass too.
  const std::vector<uint8_t> suspendedUniforms(g_uniforms.data(), g_uniforms.data() + g_uniforms.size());

  begin_offscreen(64, 32);
  const std::vector<uint8_t> offscreenVertices(32, 0xEE);
  push_verts(offscreenVertices.data(), offscreenVertices.size());
  const uint64_t splits = staging_split_count();
  split_staging_batch();

  EXPECT_EQ(staging_split_count(), splits + 1);
  EXPECT_TRUE(is_offscreen());
  ASSERT_TRUE(g_suspendedEfbPass.has_value());
  // 48 bytes remain of 80: the 32 offscreen bytes went with the submitted batch, the EFB's stayed.
  ASSERT_EQ(g_verts.size(), efbVertices.size());
  EXPECT_EQ(std::memcmp(g_verts.data(), efbVertices.data(), efbVertices.size()), 0);
  ASSERT_EQ(g_uniforms.size(), suspendedUniforms.size());
  EXPECT_EQ(std::memcmp(g_uniforms.data(), suspendedUniforms.data(), suspendedUniforms.size()), 0);
  // The range returned before the split still finds its block.
  EXPECT_EQ(std::memcmp(g_uniforms.data() + efbUniforms.offset, efbBlock, sizeof(efbBlock)), 0);
  EXPECT_EQ(current().size.width, 64u) << "drawing continues offscreen";
  EXPECT_TRUE(current().persistent);

  end_offscreen();
  EXPECT_EQ(current().targetView.get(), easel::webgpu::g_frameBuffer.view.get());
  finish_frame();
}

// If a flush in mid-frame drops the suspended pass, end_offscreen has nothing to restore. It must
// open a pass that loads the EFB, since one that clears would erase the picture.
TEST_F(Resolve, EndingOffscreenWithoutASuspendedPassOpensALoadingEfbPass) {
  // Multiples of 1/255 convert to 8 bits exactly, so the readback can be compared without a
  // tolerance.
  const std::array<uint8_t, 4> clearBytes{51, 102, 204, 255};
  easel::gx::g_gxState.clearColor = {51 / 255.0f, 102 / 255.0f, 204 / 255.0f, 1.0f};
  ASSERT_TRUE(begin_frame());
  finish_frame();  // the EFB holds the clear colour
  // The colour changes between the frames: red at the end would mean that the EFB was cleared
  // again instead of loaded.
  easel::gx::g_gxState.clearColor = kRed;
  // This frame's clearing first pass is set aside and then dropped.
  ASSERT_TRUE(begin_frame());
  // This viewport is saved by begin_offscreen separately from the pass, and so is still there
  // after the pass is dropped.
  set_viewport({0, 0, 320, 240, 0, 1});
  begin_offscreen(64, 32);
  {
    // A mid-frame EFB flush: the frame continues without the set-aside pass.
    CommandEncoder commands = encoder();
    // The order matters: the batch is closed, encoded and submitted before resume_frame opens
    // recording again.
    end_batch(commands.get());
    render(commands.get(), -1, true);
    submit(commands);
  }
  ASSERT_TRUE(resume_frame());
  EXPECT_FALSE(g_suspendedEfbPass.has_value());

  end_offscreen();
  const RenderPass& pass = current();
  EXPECT_FALSE(pass.clearColor);
  EXPECT_FALSE(pass.clearDepth);
  EXPECT_EQ(pass.targetView.get(), easel::webgpu::g_frameBuffer.view.get());
  // Just the viewport and scissor, with no clear draw that could overwrite the loaded picture.
  ASSERT_EQ(pass.commands.size(), 2u);
  EXPECT_EQ(pass.commands[0].viewport.width, 320.0f) << "the viewport from before offscreen";
  finish_frame();

  std::vector<uint8_t> pixels;
  ASSERT_TRUE(easel::webgpu::read_texture_rgba8(easel::webgpu::g_frameBuffer.texture.get(), kWidth, kHeight,
                                                pixels));
  EXPECT_EQ(easel_test::pixel(pixels, kWidth, 0, 0), clearBytes) << "loaded, not cleared";
  EXPECT_EQ(easel_test::pixel(pixels, kWidth, kWidth - 1, kHeight - 1), clearBytes);
}

// What happens outside a frame, and to requests the recorder cannot honour.
class ResolveWithoutFrame : public ::testing::Test {
 protected:
  // No renderer is started, so the log callback is put directly into the global configuration and
  // the recorder's globals are set to their state between frames. The configuration is saved first
  // because other tests in the process share it.
  void SetUp() override {
    saved_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    LogCapture::clear();
    release_render_passes(g_renderPasses);
    g_currentRenderPass = kNoRenderPass;
    g_inOffscreen = false;
  }
  // The second test leaves a pass in the list and tests set the offscreen flag by hand, so
  // everything is put back for whichever test runs next.
  void TearDown() override {
    release_render_passes(g_renderPasses);
    g_currentRenderPass = kNoRenderPass;
    g_inOffscreen = false;
    g_uniforms.reset();
    easel::g_config = saved_;
  }
  EaselInitConfig saved_{};
};

TEST_F(ResolveWithoutFrame, EveryRequestWarnsAndChangesNothing) {
  ClipRect rect{0, 0, 8, 8};
  copy(sized_target(8, 8), rect, false, false, false);
  queue_palette_conv({});
  begin_offscreen(64, 32);
  EXPECT_TRUE(g_renderPasses.empty());
  EXPECT_FALSE(is_offscreen());
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping resolve pass without an active render pass"));
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping palette conversion without an active render pass"));
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping offscreen pass without an active render pass"));

  // The flag is forced on with no suspended pass and no frame. end_offscreen must clear it without
  // opening a pass, as there is no frame to hold one.
  g_inOffscreen = true;
  end_offscreen();
  EXPECT_FALSE(is_offscreen());
  EXPECT_TRUE(g_renderPasses.empty());
}

TEST_F(ResolveWithoutFrame, APassWithoutSizeOrAnOffscreenTargetWithoutSizeIsRefused) {
  // A default pass has width 0 and height 1, which is the 0x1 in the expected warning.
  push_render_pass(RenderPass{});
  g_currentRenderPass = 0;
  ClipRect rect{0, 0, 8, 8};
  copy(sized_target(8, 8), rect, false, false, false);
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping resolve pass with invalid target size 0x1"))
      << LogCapture::dump();
  // A refused copy neither marks the pass as resolved nor opens another one.
  EXPECT_FALSE(g_renderPasses[0].resolveTarget);
  EXPECT_EQ(g_renderPasses.size(), 1u);

  // Before: a zero-sized offscreen target was created and drawn into, which
  // WebGPU refuses inside the pass.
  g_renderPasses[0].size = {640, 528, 1};
  // The pass has a valid size by now, so the zero width of the offscreen target is the remaining
  // reason to refuse. The check has to come before the EFB pass is suspended, which the last
  // expectations confirm.
  begin_offscreen(0, 32);
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping offscreen pass of invalid size 0x32"));
  EXPECT_FALSE(is_offscreen());
  EXPECT_EQ(g_renderPasses.size(), 1u);
  EXPECT_FALSE(g_suspendedEfbPass.has_value());
}

}  // namespace
