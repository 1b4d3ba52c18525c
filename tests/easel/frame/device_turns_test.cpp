// Threads taking turns at the device: Dawn's OpenGL context moves with the
// device-thread lock, so a second thread's submissions work.
#include "easel/frame_worker.h"
#include "easel/webgpu/device_thread.h"
#include "platform/gl_context.h"
#include "tests/easel/frame/frame_session.h"

#include <dlfcn.h>

#include <thread>

namespace {

using easel_test::FrameSession;

// What EGL itself says is current on the calling thread, beside the
// platform's answer, which skips EGL when glvnd's dispatch state says none.
void* egl_current_context() {
  using GetCurrentContext = void* (*)();
  // Dawn loaded it; the test shares that copy.
  static void* const library = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  static const auto query =
      library != nullptr ? reinterpret_cast<GetCurrentContext>(::dlsym(library, "eglGetCurrentContext")) : nullptr;
  EXPECT_NE(query, nullptr) << "no libEGL in the process";
  return query != nullptr ? query() : nullptr;
}

void expect_platform_agrees_with_egl(const char* where) {
  EXPECT_EQ(platform::CurrentGlContext().context, egl_current_context()) << where;
}

void clear_and_submit(const std::array<uint8_t, 4>& color) {
  using namespace easel::webgpu;
  expect_platform_agrees_with_egl("before the turn");
  std::lock_guard turn(device_thread_lock());
  expect_platform_agrees_with_egl("in the turn");
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  encode_clear(encoder.get(), g_frameBuffer.view.get(),
               WGPUColor{color[0] / 255.0, color[1] / 255.0, color[2] / 255.0, color[3] / 255.0});
  submit(encoder.get());
  EXPECT_TRUE(wait_for_queue(5'000'000'000ull));
  expect_platform_agrees_with_egl("after the device calls");
}

using DeviceTurns = FrameSession;

TEST_F(DeviceTurns, ASecondThreadDrawsAfterTheFirstAndBack) {
  start(/*worker=*/false);
  const std::array<uint8_t, 4> red{255, 0, 0, 255};
  const std::array<uint8_t, 4> green{0, 255, 0, 255};
  clear_and_submit(red);
  const uint64_t handbacks = easel::webgpu::device_context_handbacks();
  easel::webgpu::begin_device_sharing();
  std::thread other([&green] { clear_and_submit(green); });
  other.join();
  EXPECT_FALSE(easel::webgpu::device_lost());
  EXPECT_GT(easel::webgpu::device_context_handbacks(), handbacks) << "the context moved";
  EXPECT_EQ(pixels_not(pixels_of(easel::webgpu::g_frameBuffer.texture), green), 0u);
  easel::webgpu::end_device_sharing();
  // Alone again: the context stays on this thread, used outside the lock too.
  using namespace easel::webgpu;
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  encode_clear(encoder.get(), g_frameBuffer.view.get(), WGPUColor{1.0, 0.0, 0.0, 1.0});
  submit(encoder.get());
  EXPECT_TRUE(wait_for_queue(5'000'000'000ull));
  EXPECT_FALSE(device_lost());
  EXPECT_EQ(pixels_not(pixels_of(g_frameBuffer.texture), red), 0u);
}

// The GPU mutex takes the turn without the context: a section that makes
// no device call moves nothing, one that draws gets the context from Dawn
// (and before its wait), gives it up at the end, and the next thread draws.
TEST_F(DeviceTurns, TheGpuMutexMovesTheContextOnlyForDeviceCalls) {
  start(/*worker=*/false);
  const std::array<uint8_t, 4> red{255, 0, 0, 255};
  const std::array<uint8_t, 4> blue{0, 0, 255, 255};
  const std::array<uint8_t, 4> green{0, 255, 0, 255};
  clear_and_submit(red);
  easel::webgpu::begin_device_sharing();
  ASSERT_EQ(platform::CurrentGlContext().context, nullptr) << "sharing gave the context up";
  expect_platform_agrees_with_egl("sharing begun");
  const uint64_t handbacks = easel::webgpu::device_context_handbacks();
  {
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    EXPECT_EQ(platform::CurrentGlContext().context, nullptr) << "not taken for the turn";
  }
  EXPECT_EQ(easel::webgpu::device_context_handbacks(), handbacks) << "nothing to give up";
  {
    using namespace easel::webgpu;
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
    encode_clear(encoder.get(), g_frameBuffer.view.get(), WGPUColor{0.0, 0.0, 1.0, 1.0});
    const CommandBuffer commands = CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer buffer = commands.get();
    wgpuQueueSubmit(g_queue.get(), 1, &buffer);
    EXPECT_TRUE(wait_for_queue(5'000'000'000ull));
    ASSERT_NE(egl_current_context(), nullptr) << "Dawn made its context current";
    expect_platform_agrees_with_egl("after Dawn made its context current");
  }
  EXPECT_EQ(platform::CurrentGlContext().context, nullptr) << "given up at the end of the turn";
  expect_platform_agrees_with_egl("after the turn");
  EXPECT_GT(easel::webgpu::device_context_handbacks(), handbacks);
  EXPECT_FALSE(easel::webgpu::device_lost());
  EXPECT_EQ(pixels_not(pixels_of(easel::webgpu::g_frameBuffer.texture), blue), 0u);
  std::thread other([&green] { clear_and_submit(green); });
  other.join();
  EXPECT_FALSE(easel::webgpu::device_lost());
  EXPECT_EQ(pixels_not(pixels_of(easel::webgpu::g_frameBuffer.texture), green), 0u);
  easel::webgpu::end_device_sharing();
}

}  // namespace
