// The renderer's own GX functions on the recording services: the viewport
// policy and its window settings, the size queries, the safe area, the
// render-pixel copy source, off-screen frame buffers, debug labels and the
// ring of recent copy destinations.
#include "easel/gx/copy_texture_pool.h"
#include "easel/gx/extensions.h"
#include "easel/gx/frame_buffer.h"
#include "tests/easel/gx/api/api_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace api_test;

using ExtensionsTest = ApiTest;

TEST_F(ExtensionsTest, APolicyChangeDrainsAndReappliesTheLogicalStateARepeatOnlyTheWindowSettings) {
  // The buffer size of 0 and the leading wait in the call list are two signs of the same drain:
  // the cull mode's bytes must be gone before the policy they were issued under changes.
  GXSetCullMode(1);  // pending, so the drain shows in the GX state
  EaselSetViewportPolicy(1);
  EXPECT_EQ(g_gxState.viewportPolicy, 1u);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"wait_for_frame_worker_sealed", "set_frame_buffer_aspect_fit 0",
                                                      "set_fixed_aspect 0", "set_present_surface_fill 1",
                                                      "set_logical_viewport 0 0 640 480 0 1",
                                                      "set_logical_scissor 0 0 640 480"}));
  services.clear();
  // With the policy already 1 there is no wait and no logical viewport or scissor, but the three
  // window settings are sent again.
  EaselSetViewportPolicy(1);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"set_frame_buffer_aspect_fit 0", "set_fixed_aspect 0",
                                                      "set_present_surface_fill 1"}));
}

TEST_F(ExtensionsTest, EachPolicyDrivesItsWindowSettings) {
  struct Case {
    uint32_t policy;
    std::vector<std::string> window;
  };
  // Policy 3 starts from 16:9, printed as 1.7777778. Policy 9 has no settings of its own and ends
  // up like policy 2, with everything off.
  const std::vector<Case> cases{
      {0, {"set_frame_buffer_aspect_fit 1", "set_fixed_aspect 0", "set_present_surface_fill 0"}},
      {1, {"set_frame_buffer_aspect_fit 0", "set_fixed_aspect 0", "set_present_surface_fill 1"}},
      {2, {"set_frame_buffer_aspect_fit 0", "set_fixed_aspect 0", "set_present_surface_fill 0"}},
      {3, {"set_frame_buffer_aspect_fit 0", "set_fixed_aspect 1.7777778", "set_present_surface_fill 0"}},
      {9, {"set_frame_buffer_aspect_fit 0", "set_fixed_aspect 0", "set_present_surface_fill 0"}},
  };
  for (const Case& c : cases) {
    // Storing the policy beforehand makes the call a repeat, so the list holds the three window
    // settings and no drain or logical state, which lets it be compared exactly.
    g_gxState.viewportPolicy = c.policy;
    services.clear();
    EaselSetViewportPolicy(c.policy);
    EXPECT_EQ(services.calls, c.window) << c.policy;
  }
}

TEST_F(ExtensionsTest, AFixedAspectKeepsItsRatio) {
  EaselSetViewportFixedAspect(2.39f);
  EXPECT_EQ(g_gxState.viewportPolicy, 3u);
  // The policy change also records its drain and other settings, so just the aspect lines are
  // kept, in their order.
  std::vector<std::string> aspects;
  for (const std::string& line : services.calls) {
    if (line.starts_with("set_fixed_aspect")) {
      aspects.push_back(line);
    }
  }
  // Entering policy 3 first sends the default 16:9, then the requested ratio follows. The order
  // matters, since the later call is the one that stands.
  EXPECT_EQ(aspects, (std::vector<std::string>{"set_fixed_aspect 1.7777778", "set_fixed_aspect 2.39"}));
}

TEST_F(ExtensionsTest, SizeQueries) {
  struct Case {
    const char* name;
    easel::vi::Size configured;
    easel::vi::Size visible;
    uint32_t width;
    uint32_t height;
  };
  // The visible part is scaled by the frame buffer over the configured size: 480 * 1584 / 528 =
  // 1440. A visible size beyond the configured one is limited to the full 1920x1584, and a
  // configured size of 0 also gives the full size.
  const std::vector<Case> cases{
      {"configured 640x528, visible 640x480", {640, 528}, {640, 480}, 1920, 1440},
      {"visible larger than configured", {640, 528}, {700, 600}, 1920, 1584},
      {"no configured size", {0, 0}, {640, 480}, 1920, 1584},
  };
  for (const Case& c : cases) {
    services.frameBufferSize = {1920, 1584};
    services.configuredFbSize = c.configured;
    services.visibleFbSize = c.visible;
    uint32_t width = 0;
    uint32_t height = 0;
    EaselGetPictureSize(&width, &height);
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
  // Both outputs are optional, so a call with two null pointers must simply return.
  EaselGetPictureSize(nullptr, nullptr);

  uint32_t width = 0;
  uint32_t height = 0;
  EaselGetRenderSize(&width, &height);
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1584u);
  services.windowSize = EaselWindowSize{800, 600, 1600, 1200, 1600, 1200, 2.0f};
  EaselGetSurfaceSize(&width, nullptr);
  EXPECT_EQ(width, 1600u);
}

TEST_F(ExtensionsTest, TheSafeAreaSqueezesTheLogicalStateIntoACentredAspect) {
  struct Case {
    const char* name;
    float aspect;
    easel::gfx::Size target;
    std::vector<std::string> packets;
  };
  // At 4:3 the height limits: 1080 * 4 / 3 = 1440 wide, leaving (1920 - 1440) / 2 = 240 on each
  // side. At 2.0 the width limits: 1920 / 2 = 960 high, with 60 above and below. A zero target
  // width or a zero aspect must emit nothing.
  const std::vector<Case> cases{
      {"4:3 in 16:9", 4.0f / 3.0f, {1920, 1080}, {"VIEWPORT 240 0 1440 1080 0 1", "SCISSOR 240 0 1440 1080"}},
      {"wider than the target", 2.0f, {1920, 1080}, {"VIEWPORT 0 60 1920 960 0 1", "SCISSOR 0 60 1920 960"}},
      {"no target", 4.0f / 3.0f, {0, 1080}, {}},
      {"aspect 0", 0.0f, {1920, 1080}, {}},
  };
  for (const Case& c : cases) {
    // The fixture is set up again for each case, because the call and the assignments below change
    // shared state.
    SetUp();
    g_gxState.viewportPolicy = 2;  // logical coordinates are render coordinates
    g_gxState.logicalViewport = {0.0f, 0.0f, 1920.0f, 1080.0f, 0.0f, 1.0f};
    g_gxState.logicalScissor = {0, 0, 1920, 1080};
    services.renderTargetSize = c.target;
    GXSetViewportScissorRenderSafeArea(c.aspect);
    std::vector<std::string> packets;
    const std::vector<uint8_t> bytes = take_bytes();
    size_t p = 0;
    // A packet is 0x50, a big-endian 16-bit subcommand and 4-byte values: 3 + 6 * 4 = 27 bytes for
    // a viewport, 3 + 4 * 4 = 19 for a scissor. The length tests keep a cut-off packet from being
    // read past the end.
    while (p + 3 <= bytes.size()) {
      const uint16_t sub = static_cast<uint16_t>(bytes[p + 1] << 8 | bytes[p + 2]);
      if (bytes[p] == 0x50 && sub == kEaselSetRenderViewport && p + 27 <= bytes.size()) {
        std::array<float, 6> v{};
        for (size_t i = 0; i < 6; ++i) {
          v[i] = std::bit_cast<float>(be32(bytes, p + 3 + 4 * i));
        }
        packets.push_back(fmt::format("VIEWPORT {} {} {} {} {} {}", v[0], v[1], v[2], v[3], v[4], v[5]));
        p += 27;
      } else if (bytes[p] == 0x50 && sub == kEaselSetRenderScissor && p + 19 <= bytes.size()) {
        packets.push_back(fmt::format("SCISSOR {} {} {} {}", static_cast<int32_t>(be32(bytes, p + 3)),
                                      static_cast<int32_t>(be32(bytes, p + 7)),
                                      static_cast<int32_t>(be32(bytes, p + 11)),
                                      static_cast<int32_t>(be32(bytes, p + 15))));
        p += 19;
      } else {
        // Unrecognised bytes are listed one by one, so stray output fails the comparison instead
        // of being skipped.
        packets.push_back(fmt::format("BYTE {:02X}", bytes[p]));
        ++p;
      }
    }
    EXPECT_EQ(packets, c.packets) << c.name;
  }
}

TEST_F(ExtensionsTest, ARenderPixelCopySourceIsNotMappedUntilTheSourceIsSetAgain) {
  services.renderTargetSize = {1280, 1056};
  GXSetTexCopyDst(64, 64, GX_TF_RGBA8, false);
  GXSetTexCopySrcRender(10, 20, 30, 40);
  EXPECT_TRUE(g_gxState.texCopySrcRender);
  static std::array<uint8_t, 64> destination{};
  GXCopyTex(destination.data(), false);
  GXSetTexCopySrc(10, 20, 30, 40);
  EXPECT_FALSE(g_gxState.texCopySrcRender);
  GXCopyTex(destination.data(), false);
  ASSERT_EQ(services.resolves.size(), 2u);
  // The render source keeps x = 10 as given, while the ordinary source doubles it to 20 for this
  // 1280-wide target.
  EXPECT_EQ(services.resolves[0].rect.x, 10);
  EXPECT_EQ(services.resolves[1].rect.x, 20);
  // These containers are shared state, so the copies made here are dropped before the pool is
  // pruned and the next test runs.
  g_gxState.copyTextures.clear();
  g_gxState.copyTexturesByAddress.clear();
  services.resolves.clear();
  prune_copy_texture_pool(nullptr);
}

TEST_F(ExtensionsTest, OffscreenFrameBuffersDrainFirst) {
  GXCreateFrameBuffer(256, 128);
  GXRestoreFrameBuffer();
  EXPECT_EQ(services.calls, (std::vector<std::string>{"wait_for_frame_worker_sealed", "begin_offscreen 256x128",
                                                      "wait_for_frame_worker_sealed", "end_offscreen"}));
}

TEST_F(ExtensionsTest, DebugLabelsTravelAsLengthAndBytes) {
  GXPushDebugGroup("abc");
  // After 0x50 and subcommand 0x0020 comes the length 0x0003, big-endian, then the characters
  // without a terminator.
  EXPECT_EQ(take_bytes(), (std::vector<uint8_t>{0x50, 0x00, 0x20, 0x00, 0x03, 0x61, 0x62, 0x63}));
  GXInsertDebugMarker("z");
  GXPopDebugGroup();
  GXPushDebugGroup(nullptr);
  // A pop is a bare subcommand with no length field. A null label is sent as an empty one, with
  // length 0.
  EXPECT_EQ(take_bytes(),
            (std::vector<uint8_t>{0x50, 0x00, 0x22, 0x00, 0x01, 0x7A, 0x50, 0x00, 0x21, 0x50, 0x00, 0x20, 0x00, 0x00}));

  // 70000 characters do not fit the 16-bit length, so the label is cut to 65535 and the length
  // field agrees with the bytes that follow the 5-byte header.
  const std::string longLabel(70000, 'x');
  GXInsertDebugMarker(longLabel.c_str());
  const std::vector<uint8_t> bytes = take_bytes();
  ASSERT_EQ(bytes.size(), 5u + 65535u);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(bytes[4], 0xFF);
  EXPECT_EQ(log_count("Debug marker size over u16 max, truncating"), 1u);
}

TEST_F(ExtensionsTest, EachTextureCopyNotesItsDestinationInTheRecentRing) {
  // The ring position is global, so it is reset to make the slots below predictable.
  g_recentCopyNext = 0;
  for (uint32_t i = 0; i < 9; ++i) {
    GXSetTexCopyDst(static_cast<uint16_t>(16 + i), 32, GX_TF_RGB565, false);
    note_tex_copy_dest(nullptr);
  }
  // An entry packs width, height and format as width << 20 | height << 8 | format. The ninth width
  // is 16 + 8 = 24 and lands in slot 0 of eight, while slot 1 still holds the second, 17.
  EXPECT_EQ(g_recentCopies[0], uint32_t{24} << 20 | 32u << 8 | 4u) << "the ninth overwrote the first";
  EXPECT_EQ(g_recentCopies[1], uint32_t{17} << 20 | 32u << 8 | 4u);
}

}  // namespace
