// Frames recorded, sealed, encoded and submitted on the CPU device
// (llvmpipe, headless), read back from the EFB colour target.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/frame_worker.h"
#include "easel/gfx/encode.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/stats.h"
#include "easel/gfx/texture.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx_state.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/frame_helpers.h"
#include "tests/easel/log_capture.h"
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using easel::webgpu::CommandEncoder;
using easel_test::LogCapture;

// A window whose render target is the frame buffer's own size.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 528;
// As floats these are 0.2, 0.4, 0.8 and 1, so each channel has its own value and a swapped channel
// would show in the read-back.
constexpr std::array<uint8_t, 4> kClearBytes{51, 102, 204, 255};
constexpr std::array<uint8_t, 4> kOtherBytes{255, 0, 0, 255};

easel::Vec4<float> color_of(const std::array<uint8_t, 4>& bytes) {
  return {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
}

// Each test calls start() itself instead of relying on SetUp, so that it can pick the sample count
// or start inside another process. TearDown ends whatever start() began and checks that WebGPU
// reported no error on the way.
class Frame : public ::testing::Test {
 protected:
  void start(uint32_t msaa = 1) {
    LogCapture::clear();
    // The staging counts are the process's: a test counts from its start.
    epochBefore_ = staging_epoch();
    splitsBefore_ = staging_split_count();
    // The config holds bare pointers into this string, so it has to stay alive through
    // easel_initialize.
    const std::string dir = (std::filesystem::temp_directory_path() / "easel_tests").string();
    EaselInitConfig config{};
    config.appName = "EaselFrameTest";
    config.msaa = msaa;
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.windowWidth = kWidth;
    config.windowHeight = kHeight;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    // The read-back loops and the expected rectangles assume this size. A failed ASSERT leaves
    // start() only; the test body still runs on.
    ASSERT_EQ(easel::webgpu::g_frameBuffer.size.width, kWidth);
    // Errors are counted, not fatal, so a test can look for them.
    easel::webgpu::g_logValidationErrors = true;
    errorsBefore_ = easel::webgpu::logged_validation_errors();
    // WebGPU's default alignment, so the documented sizes hold exactly.
    test_seams::set_staging_alignments_for_testing(256, 256);
    test_seams::reset_encode_logs_for_testing();
    easel::gx::g_gxState.clearColor = color_of(kClearBytes);
  }
  void TearDown() override {
    // No device is left when a test has shut down by itself, and then there is nothing to check or
    // close.
    if (easel::webgpu::g_device) {
      // The queue is drained and the events are processed before the counts are compared, so that
      // an error caused by the last submit is still counted.
      easel::webgpu::wait_for_queue(5'000'000'000ull);
      wgpuInstanceProcessEvents(easel::webgpu::g_instance.get());
      EXPECT_EQ(easel::webgpu::logged_validation_errors(), errorsBefore_) << LogCapture::dump();
      easel::webgpu::g_logValidationErrors = false;
      // Puts the full region sizes back after a test that shrank them, so that the next test does
      // not split early.
      set_staging_capacity_limits_for_testing(kStagingRegionSizes);
      easel_shutdown();
    }
  }

  static CommandEncoder encoder() {
    return CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(easel::webgpu::g_device.get(), nullptr));
  }
  // Finishing uses the encoder up: nothing more can be recorded in it, and a later submit needs a
  // new one. after_submit follows the submission, as it does for a real frame.
  static void submit(CommandEncoder& commands) {
    const easel::webgpu::CommandBuffer buffer =
        easel::webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(commands.get(), nullptr));
    easel::submit_staging_commands(buffer.get());
    after_submit();
  }
  // end_frame, seal_frame, render(-1, true) and a submit by hand, as the
  // frame worker does.
  static void finish_frame() {
    CommandEncoder commands = encoder();
    // The staging copies are recorded here, ahead of the passes that render() adds to the same
    // encoder, so the passes find their data in place.
    end_frame(commands.get());
    SealedFrame frame;
    seal_frame(frame);
    render(frame, commands.get(), -1, true);
    // With true as its last argument, render() releases the sealed passes once they are encoded.
    EXPECT_TRUE(frame.passes().empty());
    submit(commands);
  }
  // How many pixels of the EFB colour differ from the colour.
  static size_t pixels_not(const std::array<uint8_t, 4>& color, const easel::webgpu::Texture& texture) {
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(easel::webgpu::read_texture_rgba8(texture.get(), kWidth, kHeight, pixels));
    size_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Adds 1 for each pixel that differs. A result of 0 means that all 640 x 528 = 337,920
        // pixels hold the colour.
        wrong += easel_test::pixel(pixels, kWidth, x, y) != color;
      }
    }
    return wrong;
  }
  // Fits a single-sampled EFB only; the multisampled test hands the resolved texture to pixels_not
  // itself.
  static size_t efb_pixels_not(const std::array<uint8_t, 4>& color) {
    return pixels_not(color, easel::webgpu::g_frameBuffer.texture);
  }

  // Counts taken in start(). They do not begin at 0 for each test, so the tests compare
  // differences from these.
  uint32_t errorsBefore_ = 0;
  uint64_t epochBefore_ = 0;
  uint64_t splitsBefore_ = 0;
};

TEST_F(Frame, AFrameClearsTheEfbToTheGxClearColour) {
  start();
  EXPECT_EQ(current_frame(), 0u);
  ASSERT_TRUE(begin_frame()) << LogCapture::dump();
  ASSERT_EQ(g_renderPasses.size(), 1u);
  const RenderPass& first = g_renderPasses[0];
  EXPECT_TRUE(first.clearColor && first.clearDepth);
  // This is about 6e-8 and not exactly 0, because the far value is the largest float below 1.
  EXPECT_FLOAT_EQ(first.clearDepthValue, 1.0f - 0.99999994f);  // the far plane, reversed
  ASSERT_EQ(first.commands.size(), 2u);  // the mapped viewport and scissor
  EXPECT_EQ(first.commands[0].type, CommandType::SetViewport);
  EXPECT_EQ(first.commands[1].type, CommandType::SetScissor);
  EXPECT_EQ(staging_epoch() - epochBefore_, 1u);

  const uint8_t vertices[64] = {};
  push_verts(vertices, sizeof(vertices));
  for (int i = 0; i < 7; ++i) push_draw_command(easel::gx::DrawData{});
  g_mergedDrawCallCount = 3;  // as the command processor counts merges
  // Clears what an earlier test may have left, then asks once, so that the flag checked below can
  // only have been taken down by this frame's encoding.
  depth_peek::testing::reset();
  depth_peek::request_snapshot();
  // The draws' pipeline never comes: they are left out.
  set_skip_unready_pipelines(true);
  finish_frame();
  set_skip_unready_pipelines(false);

  // With the draws left out, the clear is the one thing that reaches the target, so no pixel may
  // differ from it.
  EXPECT_EQ(efb_pixels_not(kClearBytes), 0u);
  EXPECT_EQ(current_frame(), 1u);
  EXPECT_EQ(g_currentRenderPass, kNoRenderPass);
  // The record is read as 32-bit words: word 2 is byte offset 8 and word 3 is byte offset 12.
  const auto* stats = reinterpret_cast<const uint32_t*>(&g_stats);
  EXPECT_EQ(stats[2], 7u);   // draws of the flushed batch
  EXPECT_EQ(stats[3], 3u);   // merged draws
  EXPECT_EQ(stats[4], 64u);  // vertex bytes
  EXPECT_EQ(stats[5], 3840u);  // uniform bytes: the guard alone
  EXPECT_FALSE(depth_peek::testing::snapshot_requested()) << "the frame's encoding took the snapshot";
  // The viewport is 480 high on a target 528 high, so it comes from the GX state and not from the
  // size of the target.
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "[gpuvp] pass 0 target 640x528 viewport 0,0 640x480"))
      << LogCapture::dump();
}

TEST_F(Frame, AResumedFrameLoadsWhatWasDrawn) {
  start();
  ASSERT_TRUE(begin_frame());
  {
    CommandEncoder commands = encoder();
    end_batch(commands.get());
    // This overload takes no SealedFrame: it encodes the recorded passes directly, which leaves
    // the list free for resume_frame to start again at index 0.
    render(commands.get(), -1, true);
    submit(commands);
  }
  EXPECT_EQ(current_frame(), 0u);  // a batch end is no frame end
  // A different clear colour makes a mistake visible: if the resumed pass cleared instead of
  // loading, the read-back would find these bytes.
  easel::gx::g_gxState.clearColor = color_of(kOtherBytes);
  ASSERT_TRUE(resume_frame());
  EXPECT_FALSE(g_renderPasses[0].clearColor);
  EXPECT_FALSE(g_renderPasses[0].clearDepth);
  finish_frame();
  EXPECT_EQ(efb_pixels_not(kClearBytes), 0u);
  EXPECT_EQ(current_frame(), 1u);
}

TEST_F(Frame, AFullBatchSplitsAndTheContinuationLoadsWithItsViewportAndScissor) {
  start();
  // The order is vertex, uniform, index, storage. The vertex region of 1024 bytes takes the 16 +
  // 900 = 916 pushed below, but not 200 more (1116), so the request for space has to split the
  // batch.
  set_staging_capacity_limits_for_testing({1024, 12032 + 4096, 1024, 1024});
  ASSERT_TRUE(begin_frame());
  const easel::webgpu::Viewport viewport{10, 20, 100, 50, 0, 1};
  set_viewport(viewport);
  set_scissor({5, 6, 70, 80});
  easel::gx::g_gxState.renderViewport = viewport;  // as the viewport mapping keeps it
  // An EFB pass set aside for offscreen rendering keeps its bytes in place.
  const uint8_t efbBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Pushed before anything else, so these bytes lie at offset 0 of the vertex stream.
  // g_suspendedEfbBytes then names the first 16 bytes as the part to carry across the split.
  push_verts(efbBytes, sizeof(efbBytes));
  g_suspendedEfbPass.emplace();
  g_suspendedEfbBytes = {16, 0, 0, 0};

  const std::vector<uint8_t> vertices(900, 0x42);
  push_verts(vertices.data(), vertices.size());
  ensure_staging_space({200, 0, 0, 0});

  EXPECT_EQ(staging_split_count() - splitsBefore_, 1u);
  // One epoch for begin_frame and one for the staging buffer that the split moves to.
  EXPECT_EQ(staging_epoch() - epochBefore_, 2u);
  // The pass recorded before the split has gone from the list, so the continuation is pass 0 and
  // not pass 1.
  ASSERT_EQ(g_renderPasses.size(), 1u);
  ASSERT_EQ(g_currentRenderPass, 0u);
  const RenderPass& continuation = g_renderPasses[0];
  EXPECT_FALSE(continuation.clearColor);
  EXPECT_FALSE(continuation.clearDepth);
  // A WebGPU render pass begins with the viewport and scissor of the whole target, so the
  // continuation has to record the last ones set before any draw.
  ASSERT_EQ(continuation.commands.size(), 2u);
  EXPECT_EQ(continuation.commands[0].type, CommandType::SetViewport);
  EXPECT_EQ(continuation.commands[0].viewport.left, 10.0f);
  EXPECT_EQ(continuation.commands[0].viewport.height, 50.0f);
  EXPECT_EQ(continuation.commands[1].type, CommandType::SetScissor);
  EXPECT_EQ(continuation.commands[1].scissor, (ClipRect{5, 6, 70, 80}));
  EXPECT_EQ(easel::gx::g_gxState.renderViewport.left, 10.0f);
  EXPECT_TRUE(easel::gx::g_gxState.stateDirty);
  // Of the 916 vertex bytes only the 16 of the suspended pass remain, still at offset 0, so
  // offsets recorded in that pass keep their meaning. The 900 others belong to the batch already
  // flushed.
  EXPECT_EQ(g_verts.size(), 16u);
  EXPECT_EQ(std::memcmp(g_verts.data(), efbBytes, sizeof(efbBytes)), 0);
  EXPECT_TRUE(g_suspendedEfbPass.has_value());
  EXPECT_FALSE(easel::gx::frame_interpolation_replay_safe()) << "a split frame cannot be replayed";
  // The space asked for is there after the split: 16 + 200 = 216 of 1024 bytes.
  EXPECT_TRUE(staging_has_space({200, 0, 0, 0}));

  // The pass set aside was put there by hand, so it is dropped by hand before the frame is ended.
  g_suspendedEfbPass.reset();
  finish_frame();
  EXPECT_EQ(efb_pixels_not(kClearBytes), 0u);  // cleared once, loaded after the split
}

TEST_F(Frame, ACommandlessPassStillEncodesItsClear) {
  start();
  // Pushed without begin_frame, so the pass holds no viewport or scissor command and is the only
  // one in the sealed frame.
  RenderPass& pass = push_render_pass(RenderPass{});
  set_efb_targets(pass);
  pass.clearColor = true;
  // Not the GX clear colour that start() sets, so the read-back shows that the pass's own value is
  // used.
  pass.clearColorValue = color_of(kOtherBytes);
  SealedFrame frame;
  seal_frame(frame);
  ASSERT_EQ(frame.passes().size(), 1u);
  CommandEncoder commands = encoder();
  render(frame, commands.get(), -1, true);
  submit(commands);
  EXPECT_EQ(efb_pixels_not(kOtherBytes), 0u);
}

struct SlotCase {
  // The value handed to render(): -1 is the real picture, 0 and above are the other encodings of
  // the same frame.
  int slot;
  bool resolved;   // the middle pass's copy is encoded
  bool converted;  // its palette conversion is
};

// A one-texel palette conversion: index 0 of a one-entry palette.
tex_palette_conv::ConvRequest one_texel_conversion(const std::array<uint8_t, 4>& entry) {
  const std::array<uint8_t, 4> zero{};
  tex_palette_conv::ConvRequest request;
  request.variant = 1;
  request.source = new_static_texture_2d(1, 1, 1, 0xFFFFFFFFu, zero, false, "Index");
  request.palette = new_static_texture_2d(1, 1, 1, 0xFFFFFFFFu, entry, false, "Loaded TLUT");
  request.destination = new_conv_texture(1, 1, GX_TF_RGBA8, "GX Dynamic Palette Texture");
  return request;
}

TEST_F(Frame, AResolveOnlyPassIsEncodedForTheRealPictureAndTheFirstSlotOnly) {
  start();
  const SlotCase cases[] = {{-1, true, true}, {0, true, true}, {1, false, false}, {2, false, false}};
  for (const SlotCase& c : cases) {
    SealedFrame frame;
    // Three passes put the copying one in the middle, where it is neither the first nor the last
    // to be encoded. It has no draws and no clear, only the resolve and the conversion.
    for (int i = 0; i < 3; ++i) {
      RenderPass& pass = push_render_pass(RenderPass{});
      set_efb_targets(pass);
    }
    // The first pass clears the EFB; the middle one copies a texel of it.
    g_renderPasses[0].clearColor = true;
    g_renderPasses[0].clearColorValue = color_of(kClearBytes);
    // The test holds its own reference to this texture and to the converted one, so both can still
    // be read after the final encoding has released the passes.
    const std::shared_ptr<TextureRef> resolved = new_render_texture(1, 1, GX_TF_RGBA8, "Resolved Texture");
    g_renderPasses[1].resolveTarget = resolved;
    g_renderPasses[1].resolveRect = {0, 0, 1, 1};
    g_renderPasses[1].paletteConversions.push_back(one_texel_conversion(kOtherBytes));
    // Taken before seal_frame, which moves the passes out of g_renderPasses.
    const std::shared_ptr<TextureRef> converted = g_renderPasses[1].paletteConversions.back().destination;
    seal_frame(frame);
    depth_peek::testing::reset();
    depth_peek::request_snapshot();
    CommandEncoder commands = encoder();
    // The last argument is true for the real picture only, so in the other cases the sealed passes
    // outlive the call.
    render(frame, commands.get(), c.slot, c.slot == -1);
    submit(commands);
    std::vector<uint8_t> texel;
    ASSERT_TRUE(easel::webgpu::read_texture_rgba8(resolved->texture.get(), 1, 1, texel));
    // WebGPU textures start out as zeros, so alpha tells the two outcomes apart: 0 if the copy was
    // left out, 255 if the cleared texel was copied.
    EXPECT_EQ(texel[3] == 255, c.resolved) << "slot " << c.slot << ": the copy holds the clear's alpha";
    ASSERT_TRUE(easel::webgpu::read_texture_rgba8(converted->texture.get(), 1, 1, texel));
    const std::vector<uint8_t> drawn(kOtherBytes.begin(), kOtherBytes.end());
    EXPECT_EQ(texel == drawn, c.converted) << "slot " << c.slot;
    EXPECT_EQ(depth_peek::testing::snapshot_requested(), c.slot != -1) << "only the real picture takes the snapshot";
    EXPECT_EQ(frame.passes().empty(), c.slot == -1) << "only the final encoding releases the passes";
  }
}

TEST_F(Frame, GuestViewportsAndScissorsReachWebGPUInItsRange) {
  start();
  ASSERT_TRUE(begin_frame());
  const int32_t w = static_cast<int32_t>(kWidth);
  // The right edge is -5 + 740 = 735, past the target, so the rectangle has to be cut at both
  // sides to 0 and 640.
  set_scissor({-5, 0, w + 100, 10});
  set_viewport({0, 0, 640, 528, 1, 0});         // near beyond far
  set_viewport({0, 0, 640, 528, -0.5f, 2.0f});  // depths outside [0, 1]
  set_viewport({0, 0, -640, 528, 0, 1});        // negative width: not set
  set_viewport({0, 0, NAN, 528, 0, 1});         // not set
  set_viewport({-1e9f, 0, 640, 528, 0, 1});     // beyond the viewport bounds: not set
  // Origin plus width does not fit in 32 bits. The rectangle starts past the target, so what is
  // left of it is empty.
  set_scissor({std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::max(), 10});
  finish_frame();  // TearDown checks that WebGPU refused nothing

  // The scissor in force on a pass cannot be read back from WebGPU, so the first rectangle
  // recorded above is put through the clamping function by itself.
  const ScissorArgs scissor = scissor_args({-5, 0, w + 100, 10}, kWidth, kHeight);
  EXPECT_EQ(scissor.x, 0u);
  EXPECT_EQ(scissor.width, kWidth);
  EXPECT_EQ(scissor.height, 10u);
  size_t warnings = 0;
  for (const easel_test::LogLine& line : LogCapture::lines()) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    warnings += line.message.rfind("Not setting viewport", 0) == 0;
  }
  // Three viewports are refused above, yet one line is expected: the warning does not repeat for
  // each refusal.
  EXPECT_EQ(warnings, 1u) << LogCapture::dump();
}

TEST_F(Frame, SixVertexBytesAreCopiedAsEight) {
  start();
  ASSERT_TRUE(begin_frame());
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // WebGPU copies between buffers in multiples of 4 bytes, so 6 vertex bytes go over as 8 and 2
  // index bytes as 4.
  push_verts(six, sizeof(six));
  const uint8_t two[2] = {7, 8};
  push_indices(two, sizeof(two));
  CommandEncoder commands = encoder();
  end_frame(commands.get());
  EXPECT_EQ(test_seams::last_flush_copy_sizes(), (StagingSizes{8, 3840, 4, 0}));
  SealedFrame frame;
  seal_frame(frame);
  render(frame, commands.get(), -1, true);
  submit(commands);  // TearDown: no copy was refused
  // The high-water mark counts the bytes that were pushed, not the 8 they are rounded up to for
  // the copy.
  EXPECT_EQ(staging_high_water()[0], 6u);
}

TEST_F(Frame, ABatchEndAfterAFailedBeginCopiesNothing) {
  start();
  // Data pushed with no batch begun live in heap streams that can outgrow the
  // staging regions; copying that many bytes would run past the buffers.
  const std::vector<uint8_t> vertices(kStagingRegionSizes[kVertexStream] + 4, 1);
  push_verts(vertices.data(), vertices.size());
  CommandEncoder commands = encoder();
  end_frame(commands.get());
  EXPECT_EQ(test_seams::last_flush_copy_sizes(), (StagingSizes{0, 0, 0, 0}));
  // The pushed bytes are dropped although they were not copied, so they cannot turn up in the next
  // batch.
  EXPECT_EQ(g_verts.size(), 0u);
  submit(commands);
  // The frame number goes up even though this frame had no successful begin.
  EXPECT_EQ(current_frame(), 1u);
  ASSERT_TRUE(begin_frame());  // the mapping was left alone and still serves
  finish_frame();
  EXPECT_EQ(efb_pixels_not(kClearBytes), 0u);
}

TEST_F(Frame, AbortingAFrameDropsItsDataAndTheNextBeginWorks) {
  start();
  ASSERT_TRUE(begin_frame());
  const uint8_t bytes[32] = {};
  push_storage(bytes, sizeof(bytes));
  // Noted now, because abort_frame moves on to another staging buffer.
  const uint64_t slot = g_currentStagingBuffer;
  // One copy on each road: 1,024 bytes wait for a flush, 64 are sealed.
  std::array<uint8_t, 1024> large{};
  std::array<uint8_t, 64> small{};
  // At 4 bytes a texel, 16 x 16 makes the 1,024 bytes and 4 x 4 the 64.
  efb_ram::schedule(large.data(), 16, 16, GX_TF_RGBA8, new_render_texture(16, 16, GX_TF_RGBA8, "Copy"), 0);
  efb_ram::schedule(small.data(), 4, 4, GX_TF_RGBA8, new_render_texture(4, 4, GX_TF_RGBA8, "Copy"), 0);
  efb_ram::seal_async_downloads();
  ASSERT_TRUE(efb_ram::has_pending(nullptr));
  ASSERT_EQ(efb_ram::testing::sealed_count(), 1u);
  abort_frame();
  EXPECT_EQ(g_storage.size(), 0u);
  // The stream is no longer a view of the mapped buffer, so a later push cannot write into memory
  // the aborted frame gave up.
  EXPECT_TRUE(g_storage.owned());
  EXPECT_TRUE(g_renderPasses.empty());
  EXPECT_EQ(g_currentRenderPass, kNoRenderPass);
  // The abort goes on to the next buffer in the ring, and from the last one back to 0.
  EXPECT_EQ(g_currentStagingBuffer, (slot + 1) % kStagingBufferCount);
  EXPECT_FALSE(efb_ram::has_pending(nullptr));
  EXPECT_EQ(efb_ram::testing::sealed_count(), 0u);
  ASSERT_TRUE(begin_frame());
  finish_frame();
  EXPECT_EQ(efb_pixels_not(kClearBytes), 0u);
}

TEST_F(Frame, ShutdownWhileRecordingFreesTheStreams) {
  start();
  ASSERT_TRUE(begin_frame());
  ASSERT_FALSE(g_verts.owned());  // a view of the mapped staging buffer
  // No end_frame or abort_frame comes first: the shutdown itself has to let go of the mapped
  // views. TearDown then finds no device and skips its checks.
  easel_shutdown();
  EXPECT_TRUE(g_verts.owned());
  // The stream owns its memory again but has none allocated, so nothing still points into the
  // unmapped buffer.
  EXPECT_EQ(g_verts.data(), nullptr);
  EXPECT_TRUE(g_renderPasses.empty());
  EXPECT_EQ(current_frame(), 0xFFFFFFFFu);
  EXPECT_FALSE(g_stagingBuffers[0]);
  EXPECT_EQ(test_seams::command_list_pool_size(), 0u);
}

TEST_F(Frame, AMultisampledEfbResolvesIntoItsSingleSampledTarget) {
  start(4);
  ASSERT_TRUE(begin_frame());
  EXPECT_EQ(g_renderPasses[0].sampleCount, 4u);
  EXPECT_TRUE(g_renderPasses[0].resolveView);
  EXPECT_EQ(get_sample_count(), 4u);
  finish_frame();
  // WebGPU does not copy a multisampled texture to a buffer, so the picture is read from the
  // single-sampled texture it resolves into.
  EXPECT_EQ(pixels_not(kClearBytes, easel::webgpu::g_frameBufferResolved.texture), 0u);
}

TEST_F(Frame, BindPipelineSetsAStoredPipelineOnce) {
  start();
  // A colour-only target of the present pipeline's format.
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = WGPUTextureUsage_RenderAttachment;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {16, 16, 1};
  descriptor.format = easel::webgpu::g_graphicsConfig.surfaceConfiguration.format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  const easel::webgpu::Texture target =
      easel::webgpu::Texture::adopt(wgpuDeviceCreateTexture(easel::webgpu::g_device.get(), &descriptor));
  const easel::webgpu::TextureView view =
      easel::webgpu::TextureView::adopt(wgpuTextureCreateView(target.get(), nullptr));
  // Stored under the key directly, so the test does not have to wait for a pipeline to be built.
  test_seams::store_pipeline_for_testing(0xABC, easel::webgpu::g_CopyPipeline);

  CommandEncoder commands = encoder();
  WGPURenderPassColorAttachment color{};
  color.view = view.get();
  // Has to be set for a 2-D view: the 0 left by the empty initialiser would name a slice of a 3-D
  // texture, which WebGPU refuses here.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor passDescriptor{};
  passDescriptor.colorAttachmentCount = 1;
  passDescriptor.colorAttachments = &color;
  const easel::webgpu::RenderPassEncoder pass =
      easel::webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(commands.get(), &passDescriptor));
  // The largest value means that nothing is bound yet, so it cannot be taken for the key 0xABC.
  // bind_pipeline writes the key here.
  uint64_t bound = std::numeric_limits<uint64_t>::max();
  EXPECT_TRUE(bind_pipeline(0xABC, pass.get(), bound, false));
  EXPECT_EQ(bound, 0xABCu);
  // Now bound already equals the key. The call must still answer true, since the pipeline is in
  // force.
  EXPECT_TRUE(bind_pipeline(0xABC, pass.get(), bound, false));
  // A command encoder cannot be finished while a pass is open in it, so the pass ends before
  // submit().
  wgpuRenderPassEncoderEnd(pass.get());
  submit(commands);
}

// The switch is read once per process, so the log is looked at in a fresh one.
TEST_F(Frame, ThePassLogPrintsEvery300thEncoding) {
  // Set before the fresh process starts, so that it is in the environment when the switch is read
  // there.
  setenv("QLN_PASS_LOG", "1", 1);
  test_support::ExpectInAFreshProcess([this] {
    start();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) {
      RenderPass& pass = push_render_pass(RenderPass{});
      set_efb_targets(pass);
      // Only the last pass clears, so "clearColor 1" in the expected text can come from the 300th
      // encoding alone.
      pass.clearColor = i == 299;
      // The encoders are dropped without a submit: the log counts encodings, and no pixel is
      // looked at.
      CommandEncoder commands = encoder();
      render(commands.get(), -1, true);
    }
    const std::string text = ::testing::internal::GetCapturedStderr();
    // start() ran inside this function, so the matching close is made here too, after the capture
    // has ended and its output can no longer mix with the text.
    TearDown();
    const bool printed =
        text.find("[qlnpass] frame call 300: 1 passes\n") != std::string::npos &&
        text.find("[qlnpass]   #0 clearColor 1 clearDepth 0 cmds 0 size 640x528 resolve 0 copySrc 1 rgba "
                  "0.00,0.00,0.00,0.00\n") != std::string::npos &&
        text.find("frame call 299") == std::string::npos;
    // An empty string reports success; anything else is the failure message, with the captured
    // text added.
    return printed ? std::string() : "not the 300th encoding's lines alone:\n" + text;
  });
  // Removed again so that processes started by later tests do not inherit the switch.
  unsetenv("QLN_PASS_LOG");
}

}  // namespace
