// Start-up, frames and shutdown on the CPU device, headless.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gx/gx_state.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/window.h"
#include "tests/easel/frame_helpers.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using easel_test::LogCapture;
using namespace easel::webgpu;

// The colour of the letterbox bars as read back, red first. Alpha is compared too, so a bar must
// come back opaque as well as black.
constexpr std::array<uint8_t, 4> kBlack{0, 0, 0, 255};
// Colours with exact 8-bit values, so the read-back can be compared exactly.
constexpr WGPUColor kClear{51.0 / 255.0, 102.0 / 255.0, 204.0 / 255.0, 1.0};
// kClear times 255, for example 102.0 / 255.0 gives 102, so the two constants must change
// together.
constexpr std::array<uint8_t, 4> kClearBytes{51, 102, 204, 255};

// There is no SetUp: each test calls start() with the size, backend and sample count it needs, and
// TearDown ends whatever is still running. The renderer lives in globals, so one left up would
// leak into the next test.
class Renderer : public ::testing::Test {
 protected:
  // Returns the result unchecked, so that each test can assert on it and print the captured log
  // with the failure.
  EaselInitResult start(uint32_t width, uint32_t height, EaselBackend backend = EASEL_BACKEND_AUTO,
                        uint32_t msaa = 0, const char* appName = "EaselTest") {
    // Some tests need a log line to be absent, so a second start within one test must not see the
    // lines of the first.
    LogCapture::clear();
    const std::string dir = (std::filesystem::temp_directory_path() / "easel_tests").string();
    EaselInitConfig config{};
    config.appName = appName;
    config.msaa = msaa;
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.desiredBackend = backend;
    config.windowWidth = width;
    config.windowHeight = height;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    return easel_initialize(0, nullptr, &config);
  }
  void TearDown() override {
    // Dawn validates everything by default: no test may leave an error behind.
    EXPECT_FALSE(LogCapture::contains("easel::gpu", "WebGPU error")) << LogCapture::dump();
    // A null window means nothing is running, as after a test's own easel_shutdown(), so shutdown
    // is not called a second time.
    if (easel::window::get_sdl_window() != nullptr) {
      easel_shutdown();
    }
  }
};

TEST_F(Renderer, AutomaticStartUpPicksLlvmpipeThroughOpenGLESAtTheCompatibilityLevel) {
  const EaselInitResult result = start(640, 528);
  ASSERT_EQ(result.failed, 0u) << (result.error != nullptr ? result.error : "") << LogCapture::dump();
  EXPECT_EQ(result.backend, EASEL_BACKEND_OPENGLES);
  EXPECT_EQ(easel_get_backend(), EASEL_BACKEND_OPENGLES);
  ASSERT_NE(result.adapterName, nullptr);
  EXPECT_NE(std::string(result.adapterName).find("llvmpipe"), std::string::npos) << result.adapterName;
  EXPECT_EQ(g_backendType, WGPUBackendType_OpenGLES);
  EXPECT_TRUE(headless());
  EXPECT_NE(result.window, nullptr);
  EXPECT_EQ(result.windowSize.fbWidth, 640u);
  EXPECT_EQ(result.windowSize.fbHeight, 528u);
  EXPECT_EQ(result.safeVertexFetch, 0);

  EXPECT_TRUE(LogCapture::contains("easel", "Easel initializing"));
  EXPECT_TRUE(LogCapture::contains("easel::system_info", "Architecture: x86_64"));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Attempting to initialize OpenGLES"));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "API: OpenGLES"));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Device: llvmpipe"));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Using limits:\n  maxTextureDimension1D: "));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Using surface format RGBA8Unorm, present mode Mailbox"));
  EXPECT_TRUE(LogCapture::contains("easel", "Using framebuffer size 640x528 scale 1"));
  // AUTO does not count as a request, so neither the request line nor a fallback may appear.
  EXPECT_FALSE(LogCapture::contains("easel", "Requested graphics backend"));
  EXPECT_FALSE(LogCapture::contains("easel", "fallback"));
}

TEST_F(Renderer, ShutdownReleasesEverythingAndASecondStartUpWorks) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  easel_shutdown();
  EXPECT_EQ(easel::window::get_sdl_window(), nullptr);
  EXPECT_FALSE(g_device);
  EXPECT_FALSE(g_instance);
  EXPECT_FALSE(g_surface);
  EXPECT_FALSE(g_frameBuffer.texture);
  EXPECT_FALSE(g_CopyPipeline);

  // The new size would expose dimensions left over from the first run. Asking for the backend that
  // AUTO picks anyway must log the request but no fallback.
  const EaselInitResult again = start(800, 600, EASEL_BACKEND_OPENGLES);
  ASSERT_EQ(again.failed, 0u) << LogCapture::dump();
  EXPECT_EQ(again.backend, EASEL_BACKEND_OPENGLES);
  EXPECT_TRUE(LogCapture::contains("easel", "Requested graphics backend: OpenGLES"));
  EXPECT_FALSE(LogCapture::contains("easel", "fallback"));
  PresentImage image;
  // A drawn frame shows that the new device and copy pipeline work, beyond start-up reporting
  // success. The image takes the size of the surface.
  ASSERT_TRUE(easel_test::clear_and_present(present_source(), g_CopyBindGroup.get(), kClear, image));
  EXPECT_EQ(image.width, 800u);
  EXPECT_EQ(image.height, 600u);
}

TEST_F(Renderer, ClearedFrameReadsBackExactlyThroughThePresentPipeline) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  ASSERT_EQ(present_source().size.width, 640u);
  ASSERT_EQ(present_source().size.height, 528u);
  // With no override set, this describes the same picture as present_source() and carries the bind
  // group to draw it with.
  const PresentSource source = current_present_source();
  ASSERT_TRUE(source.bindGroup);
  PresentImage image;
  ASSERT_TRUE(easel_test::clear_and_present(present_source(), source.bindGroup.get(), kClear, image));
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 528u);

  // g_surface is held by its base type, and last_presented() belongs to the headless target. A
  // null cast means start-up made another kind of surface.
  auto* target = dynamic_cast<HeadlessTarget*>(g_surface.get());
  ASSERT_NE(target, nullptr);
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(read_texture_rgba8(target->last_presented().get(), 640, 528, pixels));
  // Mismatches are counted and checked once, because an expectation per pixel could print 640 *
  // 528 = 337920 failures.
  size_t wrong = 0;
  for (uint32_t y = 0; y < 528; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      wrong += easel_test::pixel(pixels, 640, x, y) != kClearBytes;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2]);
}

TEST_F(Renderer, LetterboxedPresentPutsBarsAndPictureWhereTheViewportSays) {
  ASSERT_EQ(start(1280, 720).failed, 0u) << LogCapture::dump();
  // The test makes its own picture, so the source stays 640x528 whatever size the renderer gave
  // its render targets for this window.
  const TextureWithSampler picture = create_render_texture(640, 528, false);
  const BindGroup bindGroup = create_copy_bind_group(picture);
  PresentImage image;
  ASSERT_TRUE(easel_test::clear_and_present(picture, bindGroup.get(), kClear, image));
  ASSERT_EQ(image.width, 1280u);
  ASSERT_EQ(image.height, 720u);
  // The height limits the fit: 720 / 528 is about 1.364, and 640 times that is 872.7, rounded to
  // 873. The remaining 407 columns put the left edge at 203.5, cut to 203, which leaves 203 black
  // columns on the left and 204 on the right.
  const Viewport viewport = calculate_present_viewport(1280, 720, 640, 528);
  ASSERT_EQ(viewport.left, 203.0f);
  ASSERT_EQ(viewport.width, 873.0f);

  auto* target = dynamic_cast<HeadlessTarget*>(g_surface.get());
  ASSERT_NE(target, nullptr);
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(read_texture_rgba8(target->last_presented().get(), 1280, 720, pixels));
  // The two outermost rows at the top and bottom show that the picture fills the whole height, and
  // row 360 stands for the middle.
  for (uint32_t y : {0u, 1u, 360u, 718u, 719u}) {
    for (uint32_t x = 0; x < 1280; ++x) {
      // The range is half open: columns 203 to 1075 are picture, and 1076 is the first of the
      // right bar.
      const bool inPicture = x >= 203 && x < 203 + 873;
      ASSERT_EQ(easel_test::pixel(pixels, 1280, x, y), inPicture ? kClearBytes : kBlack) << "x " << x << " y " << y;
    }
  }
}

TEST_F(Renderer, RenderModeChangesRaiseOneResizeEventEach) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  // easel_update() returns an array ended by an EASEL_EVENT_NONE entry, so the walk needs no
  // length. Counting also drains the events, and each call sees only what was raised since the
  // last one.
  const auto count_resizes = [] {
    int resizes = 0;
    for (const EaselEvent* e = easel_update(); e->type != EASEL_EVENT_NONE; ++e) {
      resizes += e->type == EASEL_EVENT_WINDOW_RESIZED;
    }
    return resizes;
  };
  count_resizes();  // whatever start-up queued

  GXRenderModeObj mode{};
  mode.fbWidth = 640;
  mode.efbHeight = 480;
  mode.viWidth = 640;
  mode.viHeight = 480;
  VIConfigure(&mode);
  EXPECT_EQ(count_resizes(), 1);
  // The same mode again changes no size, so it must stay silent.
  VIConfigure(&mode);
  EXPECT_EQ(count_resizes(), 0);
  VIConfigure(nullptr);  // the visible size goes back to 640x528
  EXPECT_EQ(count_resizes(), 1);

  const EaselEvent* events = easel_update();
  EXPECT_EQ(events[0].type, static_cast<uint32_t>(EASEL_EVENT_NONE));
}

TEST_F(Renderer, EveryPolledSdlEventIsHandedOnAfterItsTypedEvent) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  // Start-up events are drained until a batch comes back empty, so that the indices checked below
  // belong to the pushed event alone.
  while (easel_update()->type != EASEL_EVENT_NONE) {
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // SDL returns 1 only when the event was queued; 0 means that a filter dropped it, and the checks
  // below would then test nothing.
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  const EaselEvent* events = easel_update();
  ASSERT_EQ(events[0].type, static_cast<uint32_t>(EASEL_EVENT_QUIT));
  ASSERT_EQ(events[1].type, static_cast<uint32_t>(EASEL_EVENT_SDL));
  EXPECT_EQ(events[1].sdl.type, static_cast<uint32_t>(SDL_QUIT));
  EXPECT_EQ(events[2].type, static_cast<uint32_t>(EASEL_EVENT_NONE));
}

TEST_F(Renderer, ForcedDeviceLossIsRecordedWithItsMessage) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  EXPECT_FALSE(device_lost());
  wgpuDeviceForceLoss(g_device.get(), WGPUDeviceLostReason_Unknown, string_view("lost on purpose"));
  // Callbacks that wait for event processing are delivered here, so the loss has to be pumped
  // through before device_lost() is read.
  wgpuInstanceProcessEvents(g_instance.get());
  EXPECT_TRUE(device_lost());
  // Dawn appends where the loss was raised to the message.
  const std::string text = device_lost_text();
  // rfind with position 0 can match only at the start, which makes this a prefix test. The end is
  // compared separately because Dawn's addition sits between the two.
  EXPECT_EQ(text.rfind("WebGPU device was lost (Unknown: lost on purpose", 0), 0u) << text;
  const std::string tail = "). Rendering cannot continue safely; restart the application.";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The loss is a recorded state, so it is cleared before later tests ask for it.
  clear_device_lost();
}

TEST_F(Renderer, FailedRequestedBackendFallsBackToAutomaticOrder) {
  // Direct3D 12 exists only on Windows, so on this system the request cannot be met. Start-up must
  // still succeed, with the fallback visible in the log and in result.backend.
  const EaselInitResult result = start(640, 528, EASEL_BACKEND_D3D12);
  ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
  EXPECT_EQ(result.backend, EASEL_BACKEND_OPENGLES);
  EXPECT_TRUE(LogCapture::contains("easel", "Requested graphics backend: D3D12"));
  EXPECT_TRUE(LogCapture::contains(
      "easel", "Requested graphics backend D3D12 is unavailable on this system; falling back to automatic selection"));
  EXPECT_TRUE(LogCapture::contains(
      "easel", "Graphics backend fallback in effect: video.graphics_api requested D3D12, running on OpenGLES"));
}

}  // namespace

namespace {

TEST_F(Renderer, AltReturnTogglesBorderlessFullscreenWithoutATypedEvent) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  while (easel_update()->type != EASEL_EVENT_NONE) {
  }
  ASSERT_EQ(easel::window::get_display_mode(), EASEL_DISPLAY_WINDOWED);
  EXPECT_EQ(easel_get_display_mode(), 0);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_RETURN;
  key.key.keysym.mod = KMOD_LALT;
  key.key.repeat = 1;  // a held key does nothing
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  const EaselEvent* events = easel_update();
  // The ignored repeat is still handed on. Its SDL record at index 0 shows that no typed event
  // came before it.
  EXPECT_EQ(events[0].type, static_cast<uint32_t>(EASEL_EVENT_SDL));
  EXPECT_EQ(easel::window::get_display_mode(), EASEL_DISPLAY_WINDOWED);

  // The same key press, now not a repeat, is the one that toggles.
  key.key.repeat = 0;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  events = easel_update();
  ASSERT_EQ(events[0].type, static_cast<uint32_t>(EASEL_EVENT_SDL));
  EXPECT_EQ(events[0].sdl.type, static_cast<uint32_t>(SDL_KEYDOWN));
  EXPECT_EQ(easel::window::get_display_mode(), EASEL_DISPLAY_BORDERLESS);
  EXPECT_EQ(easel_get_display_mode(), 1);

  // A value outside the enum is logged and dropped, so the mode stays borderless from the toggle
  // above.
  easel::window::set_display_mode(static_cast<EaselDisplayMode>(3));
  EXPECT_TRUE(LogCapture::contains("easel::window", "Ignoring invalid display mode 3"));
  EXPECT_EQ(easel::window::get_display_mode(), EASEL_DISPLAY_BORDERLESS);
}

TEST_F(Renderer, WithoutAnyGlAdapterTheNullBackendIsTheLoggedLastResort) {
  // An EGL platform that does not exist makes both GL backends fail.
  setenv("EGL_PLATFORM", "no-such-platform", 1);
  const EaselInitResult result = start(640, 528);
  // The environment belongs to the whole process, so the platform is set back before the first
  // assertion: a failing ASSERT returns at once and would leave every later test without a GL
  // adapter.
  setenv("EGL_PLATFORM", "surfaceless", 1);
  ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
  EXPECT_EQ(result.backend, EASEL_BACKEND_NULL);
  EXPECT_EQ(g_backendType, WGPUBackendType_Null);
  EXPECT_TRUE(LogCapture::contains("easel", "trying the Null backend as the last resort"));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "No OpenGLES adapter is available on this system"));
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "No OpenGL adapter is available on this system"));
}

}  // namespace

namespace {

// Drains all pending events and counts those of one type; the others are discarded, so a test can
// ask about only one type per batch.
int count_events(uint32_t type) {
  int count = 0;
  for (const EaselEvent* e = easel_update(); e->type != EASEL_EVENT_NONE; ++e) {
    count += e->type == type;
  }
  return count;
}

TEST_F(Renderer, PolicySettersRaiseOneResizeRequestPerChange) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  count_events(EASEL_EVENT_WINDOW_RESIZED);
  easel::window::set_frame_buffer_scale(2.0f);
  // Repeating the stored value is no change, so the two calls together raise one event.
  easel::window::set_frame_buffer_scale(2.0f);
  EXPECT_EQ(count_events(EASEL_EVENT_WINDOW_RESIZED), 1);
  // The stored 0 differs from the earlier 2, so this counts as a change and raises an event of its
  // own.
  easel::window::set_frame_buffer_scale(-1.0f);  // stored as 0
  EXPECT_EQ(easel::window::frame_buffer_policy().scale, 0.0f);
  EXPECT_EQ(count_events(EASEL_EVENT_WINDOW_RESIZED), 1);
}

TEST_F(Renderer, ALargerRenderModeResizesTheRenderTargetsAndKeepsTheSurface) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  GXRenderModeObj mode{};
  mode.fbWidth = 704;
  mode.efbHeight = 574;
  // VIConfigure only marks the resize as pending; the render targets change in
  // sync_frame_buffer_size(), which clears the mark.
  VIConfigure(&mode);
  EXPECT_TRUE(easel::window::native_resize_pending());
  easel::window::sync_frame_buffer_size();
  EXPECT_FALSE(easel::window::native_resize_pending());
  EXPECT_EQ(g_frameBuffer.size.width, 704u);
  EXPECT_EQ(g_frameBuffer.size.height, 574u);
  EXPECT_EQ(g_graphicsConfig.surfaceConfiguration.width, 640u);
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Render target 704x574 for a 640x528 surface"));

  // The bigger picture is letterboxed into the unchanged target.
  PresentImage image;
  ASSERT_TRUE(easel_test::clear_and_present(present_source(), g_CopyBindGroup.get(), kClear, image));
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 528u);
  auto* target = dynamic_cast<HeadlessTarget*>(g_surface.get());
  ASSERT_NE(target, nullptr);
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(read_texture_rgba8(target->last_presented().get(), 640, 528, pixels));
  // The width limits this fit: 640 / 704 is about 0.909 against 528 / 574, about 0.920. The
  // picture is therefore about 522 lines high, which leaves about three black lines above and
  // below.
  const Viewport viewport = calculate_present_viewport(640, 528, 704, 574);
  const auto top = static_cast<uint32_t>(viewport.top);
  // With top at 0, the unsigned top - 1 below would wrap round and index far outside the image.
  ASSERT_GT(top, 0u);
  EXPECT_EQ(easel_test::pixel(pixels, 640, 320, top - 1), kBlack);
  EXPECT_EQ(easel_test::pixel(pixels, 640, 320, top), kClearBytes);
  EXPECT_EQ(easel_test::pixel(pixels, 640, 320, 264), kClearBytes);
  // The render mode outlives the test's renderer settings, so the default is restored for the
  // tests that follow.
  VIConfigure(nullptr);
}

TEST_F(Renderer, HidingTheWindowReportsAPauseBetweenTypedAndSdlEvents) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  while (easel_update()->type != EASEL_EVENT_NONE) {
  }
  EXPECT_FALSE(easel::window::is_paused());
  SDL_HideWindow(easel::window::get_sdl_window());
  // Hiding sets the paused state at once, before any poll; the event that reports it comes with
  // the next easel_update().
  EXPECT_TRUE(easel::window::is_paused());
  // A paused poll waits for one event; make sure there is one.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  std::vector<uint32_t> types;
  for (const EaselEvent* e = easel_update(); e->type != EASEL_EVENT_NONE; ++e) {
    types.push_back(e->type);
  }
  // The first processed event carries the pause change just before its own
  // SDL record; the quit event follows with its typed record.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], static_cast<uint32_t>(EASEL_EVENT_PAUSED));
  EXPECT_EQ(types[1], static_cast<uint32_t>(EASEL_EVENT_SDL));
  // Hiding may queue several SDL events, so beyond the first two entries the types are counted
  // instead of being tied to an index.
  EXPECT_EQ(std::count(types.begin(), types.end(), static_cast<uint32_t>(EASEL_EVENT_PAUSED)), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), static_cast<uint32_t>(EASEL_EVENT_QUIT)), 1);

  SDL_ShowWindow(easel::window::get_sdl_window());
  EXPECT_EQ(count_events(EASEL_EVENT_RESUMED), 1);
}

}  // namespace

namespace {

TEST_F(Renderer, ZeroSettingsTakeTheirDefaults) {
  // start() leaves pipelineCacheDir and the anisotropy zeroed as well, so the checks below cover
  // those defaults along with the title and the sample count.
  ASSERT_EQ(start(640, 528, EASEL_BACKEND_AUTO, 0, nullptr).failed, 0u) << LogCapture::dump();
  EXPECT_STREQ(SDL_GetWindowTitle(easel::window::get_sdl_window()), "Easel");
  EXPECT_STREQ(easel::g_config.appName, "Easel");
  EXPECT_EQ(easel::g_config.pipelineCacheDir, easel::g_config.cachePath);
  EXPECT_EQ(g_graphicsConfig.msaa, 1u);
  EXPECT_EQ(g_graphicsConfig.textureAnisotropy, 16u);
  // With one sample per pixel there is nothing to resolve, and the frame buffer itself is
  // presented.
  EXPECT_EQ(present_source().texture.get(), g_frameBuffer.texture.get());
}

TEST_F(Renderer, MultisampledFrameBufferPresentsItsResolveTarget) {
  // WebGPU allows sample counts of 1 and 4 only, so 4 is the value that turns multisampling on.
  ASSERT_EQ(start(640, 528, EASEL_BACKEND_AUTO, 4).failed, 0u) << LogCapture::dump();
  EXPECT_EQ(g_graphicsConfig.msaa, 4u);
  EXPECT_EQ(present_source().texture.get(), g_frameBufferResolved.texture.get());
  EXPECT_EQ(current_present_source().texture.get(), g_frameBufferResolved.texture.get());
  EXPECT_EQ(wgpuTextureGetSampleCount(g_frameBuffer.texture.get()), 4u);
}

}  // namespace

namespace {

// A new surface size with the render size unchanged keeps the render
// targets but, as any swapchain change, drops what was drawn for the old
// one: the display-copy cache and the present-source override.
TEST_F(Renderer, ASurfaceOnlyResizeKeepsTheTargetsAndClearsTheCachesAndTheOverride) {
  ASSERT_EQ(start(640, 528).failed, 0u) << LogCapture::dump();
  // The bare handle is kept only to compare identity after the resize; a recreated target would
  // have another one.
  const WGPUTexture frameBuffer = g_frameBuffer.texture.get();
  // The override reuses the renderer's own bind group and texture. Its 64x32 size is what tells it
  // apart from the normal 640x528 source.
  set_present_source_override(g_CopyBindGroup, g_frameBuffer.texture, {64, 32, 1}, g_frameBuffer.format);
  ASSERT_EQ(current_present_source().size.width, 64u);
  easel::gx::g_gxState.displayCopySize = {320, 240};
  // Start-up lines are dropped so that the render target line found below can only come from the
  // resize.
  LogCapture::clear();

  resize_swapchain(640, 528, 800, 600, false);
  EXPECT_EQ(g_graphicsConfig.surfaceConfiguration.width, 800u);
  EXPECT_EQ(g_graphicsConfig.surfaceConfiguration.height, 600u);
  EXPECT_EQ(g_frameBuffer.texture.get(), frameBuffer) << "the render targets stay";
  EXPECT_EQ(current_present_source().size.width, 640u) << "the override is gone";
  EXPECT_EQ(easel::gx::g_gxState.displayCopySize.width, 0u) << "the display-copy cache is empty";
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Render target 640x528 for a 800x600 surface")) << LogCapture::dump();

  LogCapture::clear();
  // The same sizes a second time must return without rebuilding, which shows as no new log line.
  resize_swapchain(640, 528, 800, 600, false);
  EXPECT_FALSE(LogCapture::contains("easel::gpu", "Render target")) << "nothing changed";
}

// The Null backend draws the overlay with an SDL renderer: every frame-buffer
// re-sync turns its logical presentation off and sets its scale to the
// display scale, whatever was set on it before.
TEST_F(Renderer, ANullBackendResyncResetsTheSdlRenderersPresentationAndScale) {
  ASSERT_EQ(start(640, 528, EASEL_BACKEND_NULL).failed, 0u) << LogCapture::dump();
  SDL_Renderer* renderer = easel::window::get_sdl_renderer();
  ASSERT_NE(renderer, nullptr);
  // SDL adjusts the scale itself when the logical size is set, so the scale is set afterwards.
  // Unequal factors 2 and 3 cannot both match the single display scale expected later.
  ASSERT_EQ(SDL_RenderSetLogicalSize(renderer, 320, 264), 0) << SDL_GetError();
  ASSERT_EQ(SDL_RenderSetScale(renderer, 2.0f, 3.0f), 0) << SDL_GetError();
  SDL_SetWindowSize(easel::window::get_sdl_window(), 800, 600);
  easel::window::sync_frame_buffer_size();
  const EaselWindowSize size = easel::window::get_window_size();
  ASSERT_EQ(size.pixelWidth, 800u);
  // SDL reports 0x0 when no logical size is in force; starting from -1 shows that the zeros were
  // really written.
  int logicalWidth = -1;
  int logicalHeight = -1;
  SDL_RenderGetLogicalSize(renderer, &logicalWidth, &logicalHeight);
  EXPECT_EQ(logicalWidth, 0);
  EXPECT_EQ(logicalHeight, 0);
  float scaleX = 0.0f;
  float scaleY = 0.0f;
  SDL_RenderGetScale(renderer, &scaleX, &scaleY);
  EXPECT_EQ(scaleX, size.scale);
  EXPECT_EQ(scaleY, size.scale);
}

}  // namespace
