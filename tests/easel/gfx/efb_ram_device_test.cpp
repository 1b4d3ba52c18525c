// EFB copies read back to guest memory on the CPU device (llvmpipe,
// headless), with the frame hooks called in the frame worker's order.
#include "easel/easel.h"
#include "easel/gfx/efb_ram_copy.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/guest_write.h"
#include "easel/gfx/texture.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/conv_device.h"
#include "tests/easel/gfx/renderer_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using namespace easel::gfx;
namespace wgpu = easel::webgpu;

// Checks the EFB readback end to end on a WebGPU device: a test makes a texture with known texels,
// schedules a copy of it to a guest buffer, then drives a frame or a flush and compares the guest
// bytes. The fixture puts a counting wrapper around the WebGPU readback and a recorder behind the
// guest-write hook, so blits, widths read and notifications can be checked too. A frame must be
// open before textures are made. Small copies then need run_frame() followed by settle(), while a
// large one is fetched by the flush call alone.
std::mutex g_notifyMutex;
std::vector<std::pair<const void*, uint64_t>> g_notifications;
void record_notification(const void* pointer, uint64_t length) {
  std::lock_guard lock(g_notifyMutex);
  g_notifications.emplace_back(pointer, length);
}

// The WebGPU readback with its blits counted.
class CountingReadback final : public efb_ram::ReadbackDevice {
 public:
  std::shared_ptr<efb_ram::ReadbackBuffer> create_buffer(const char* label, uint64_t size) override {
    return real().create_buffer(label, size);
  }
  void copy_texture_to_buffer(WGPUCommandEncoder encoder, const TextureRef& source, efb_ram::ReadbackBuffer& buffer,
                              uint32_t bytesPerRow) override {
    // Notes the width of the texture that is read, so after a blit this shows the reduced size and
    // not the render-scaled one.
    readbackWidths.push_back(source.size.width);
    real().copy_texture_to_buffer(encoder, source, buffer, bytesPerRow);
  }
  void blit(WGPUCommandEncoder encoder, const tex_copy_conv::ConvRequest& request) override {
    ++blits;
    real().blit(encoder, request);
  }
  void map_async(efb_ram::ReadbackBuffer& buffer, uint64_t size, efb_ram::MapCallback callback,
                 void* userdata) override {
    real().map_async(buffer, size, callback, userdata);
  }
  WGPUWaitStatus map_and_wait(efb_ram::ReadbackBuffer& buffer, uint64_t size, uint64_t timeout,
                              efb_ram::MapResult& result) override {
    return real().map_and_wait(buffer, size, timeout, result);
  }
  const uint8_t* mapped_range(efb_ram::ReadbackBuffer& buffer, uint64_t size) override {
    return real().mapped_range(buffer, size);
  }
  void unmap(efb_ram::ReadbackBuffer& buffer) override { real().unmap(buffer); }
  void process_events() override { real().process_events(); }
  bool has_instance() override { return real().has_instance(); }

  int blits = 0;
  std::vector<uint32_t> readbackWidths;

 private:
  // Names the WebGPU device directly, since the installed device is this wrapper and forwarding to
  // that would recurse.
  static efb_ram::ReadbackDevice& real() { return efb_ram::webgpu_readback_device(); }
};

class EfbRamOnDevice : public easel_test::RendererSession {
 protected:
  // The recorder's list is global and outlives a test, so it is emptied last, after the session's
  // own start-up. The counters need no reset because gtest builds a new fixture for each test.
  void SetUp() override {
    RendererSession::SetUp();
    easel_set_guest_write_hooks(nullptr, record_notification);
    efb_ram::testing::set_readback_device(&counting_);
    std::lock_guard lock(g_notifyMutex);
    g_notifications.clear();
  }
  // The session ends first, while the wrapper is still installed and alive. The pointer to it must
  // be gone before the fixture destroys counting_.
  void TearDown() override {
    RendererSession::TearDown();
    efb_ram::testing::set_readback_device(nullptr);
    easel_set_guest_write_hooks(nullptr, nullptr);
  }

  // One frame as the frame worker runs it, with the readback's hooks.
  static void run_frame() {
    wgpu::CommandEncoder commands = encoder();
    // Sealing comes before cancel(): it sets this frame's small copies aside for
    // encode_async_downloads(), while copies still waiting for a flush are dropped.
    efb_ram::seal_async_downloads();
    end_frame(commands.get());
    efb_ram::cancel();
    SealedFrame frame;
    seal_frame(frame);
    render(frame, commands.get(), -1, true);
    // Goes into the same encoder after the frame's rendering and before the submit, so the
    // readback is part of this submission and sees the finished textures.
    efb_ram::encode_async_downloads(commands.get());
    submit(commands);
    // Leaves a frame open for the caller. A failed assertion here returns from this function only,
    // and the test body carries on.
    ASSERT_TRUE(begin_frame());
  }
  // Lets the GPU finish and the map answer.
  static void settle(const void* dest) {
    // State 0 is an idle slot. Running out of the 50 rounds is not reported here; the caller's
    // byte comparison then fails instead.
    for (int i = 0; i < 50 && efb_ram::testing::slot_state(dest) != 0; ++i) {
      wgpu::wait_for_queue(5'000'000'000ull);
      // A finished queue does not mean the map callback has run, so events are processed to give
      // it the chance.
      wgpuInstanceProcessEvents(wgpu::g_instance.get());
    }
  }
  static std::vector<std::pair<const void*, uint64_t>> notifications() {
    std::lock_guard lock(g_notifyMutex);
    return g_notifications;
  }
  // A copy texture with the given texels (4 bytes each, rows packed).
  static std::shared_ptr<TextureRef> copy_texture(uint32_t width, uint32_t height, const std::vector<uint8_t>& texels) {
    std::shared_ptr<TextureRef> texture = new_render_texture(width, height, GX_TF_RGBA8, "Test copy");
    conv_test::write_texels(*texture, texels.data(), 4);
    return texture;
  }
  // The texels are written in the texture's own channel order, so the reference encode must be
  // told which one that is.
  static efb_ram::HostPixelOrder order_of(const TextureRef& texture) {
    return texture.format == WGPUTextureFormat_BGRA8Unorm ? efb_ram::HostPixelOrder::BGRA
                                                          : efb_ram::HostPixelOrder::RGBA;
  }

  CountingReadback counting_;
};

TEST_F(EfbRamOnDevice, ANewAddressHoldsTheFillUntilItsFramesReadbackArrives) {
  ASSERT_TRUE(begin_frame());
  std::vector<uint8_t> texels(4 * 4 * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    // 13 is odd, so all 64 bytes differ modulo 256 and a swapped texel or channel shows up.
    texels[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  const std::shared_ptr<TextureRef> texture = copy_texture(4, 4, texels);
  std::vector<uint8_t> guest(64, 0);
  efb_ram::schedule(guest.data(), 4, 4, GX_TF_RGBA8, texture, 0);
  EXPECT_EQ(guest, std::vector<uint8_t>(64, 0xFF));

  run_frame();
  settle(guest.data());
  std::vector<uint8_t> expected(64);
  ASSERT_TRUE(efb_ram::encode(expected.data(), 64, GX_TF_RGBA8, 4, 4, texels.data(), 4, 4, 16, order_of(*texture)));
  EXPECT_EQ(guest, expected);
  // The first notification is for the 0xFF fill, the second for the bytes read back.
  const std::vector<std::pair<const void*, uint64_t>> both{{guest.data(), 64}, {guest.data(), 64}};
  EXPECT_EQ(notifications(), both);
  EXPECT_EQ(counting_.blits, 0);
}

TEST_F(EfbRamOnDevice, ACopyDrawnAtRenderScaleTwoIsBlittedToItsGxSizeBeforeTheReadback) {
  struct Case {
    const char* name;
    uint32_t scale;
    int blits;
    uint8_t expected;  // every I8 byte
  };
  // Columns alternate 0 and 200: resampled to half width they average.
  const Case cases[] = {{"render scale 1", 1, 0, 200}, {"render scale 2", 2, 1, 100}};
  ASSERT_TRUE(begin_frame());
  for (const Case& c : cases) {
    counting_.blits = 0;
    counting_.readbackWidths.clear();
    const uint32_t side = 8 * c.scale;
    std::vector<uint8_t> texels(size_t{side} * side * 4);
    for (size_t texel = 0; texel < size_t{side} * side; ++texel) {
      const bool odd = (texel % side) % 2 == 1;
      // At scale 2 each pair of columns is 0 and 200, so the blit must give (0 + 200) / 2 = 100;
      // picking one texel of the pair would give 0 or 200 and fail.
      std::fill_n(texels.begin() + static_cast<ptrdiff_t>(texel * 4), 4,
                  static_cast<uint8_t>(c.scale == 1 || odd ? 200 : 0));
    }
    std::vector<uint8_t> guest(64, 0);
    efb_ram::schedule(guest.data(), 8, 8, GX_TF_I8, copy_texture(side, side, texels), 0);
    run_frame();
    settle(guest.data());
    EXPECT_EQ(counting_.blits, c.blits) << c.name;
    EXPECT_EQ(counting_.readbackWidths, std::vector<uint32_t>{8}) << c.name << ": always read at the GX size";
    for (uint8_t byte : guest) {
      EXPECT_NEAR(byte, c.expected, 1) << c.name;
    }
    // Forgets the slot before this guest buffer is freed, as the next case's buffer may be given
    // the same address.
    efb_ram::shutdown();
  }
}

TEST_F(EfbRamOnDevice, AFlushWritesALargeCopyIntoGuestMemory) {
  ASSERT_TRUE(begin_frame());
  std::vector<uint8_t> texels(16 * 16 * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    texels[i] = static_cast<uint8_t>(i * 5 + 3);
  }
  const std::shared_ptr<TextureRef> texture = copy_texture(16, 16, texels);
  std::vector<uint8_t> guest(1024, 0);
  // 16 x 16 x 4 = 1,024 bytes is too large for the asynchronous road, so nothing is filled and the
  // copy waits. That is why a single notification is expected below.
  efb_ram::schedule(guest.data(), 16, 16, GX_TF_RGBA8, texture, 0);
  ASSERT_TRUE(efb_ram::has_pending(guest.data()));
  EXPECT_TRUE(easel_flush_efb_copy_to_ram(guest.data())) << easel_test::LogCapture::dump();
  std::vector<uint8_t> expected(1024);
  ASSERT_TRUE(
      efb_ram::encode(expected.data(), 1024, GX_TF_RGBA8, 16, 16, texels.data(), 16, 16, 64, order_of(*texture)));
  EXPECT_EQ(guest, expected);
  EXPECT_FALSE(efb_ram::has_pending(nullptr));
  const std::vector<std::pair<const void*, uint64_t>> once{{guest.data(), 1024}};
  EXPECT_EQ(notifications(), once);
}

}  // namespace
