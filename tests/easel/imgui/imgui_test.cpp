// The renderer's Dear ImGui integration on the CPU device: the context's
// start-up, frames begun and finalised, draw data drawn with WebGPU into
// real targets and read back, textures, events and the log file.
#include "easel/imgui/imgui_sdl_renderer.h"
#include "easel/imgui/imgui_wgpu.h"
#include "easel/window/sdl.h"
#include "tests/easel/imgui/imgui_session.h"

#include <imgui_internal.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using easel_test::ImGuiSession;
using easel_test::kBlue;
using easel_test::kGreen;
using easel_test::kRed;
using easel_test::LogCapture;

namespace fs = std::filesystem;
namespace imgui = easel::imgui;

using ImGuiIntegration = ImGuiSession;

// A file that is missing or cannot be opened gives an empty string instead of an error, so a
// search in the result fails the calling test.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stale files must exist before start_in_folders(), because it is start-up that has to delete
// them. One lies in each folder, so cleaning just one of the two would fail.
TEST_F(ImGuiIntegration, StartUpDeletesStaleSettingsAndKeepsNoSettingsFile) {
  write_file(fs::path(configDir_) / "imgui.ini", "[Window][Debug##Default]\nPos=60,60\n");
  write_file(fs::path(cacheDir_) / "imgui.ini", "[Window][Old]\nPos=1,1\n");
  start_in_folders();

  EXPECT_FALSE(fs::exists(fs::path(configDir_) / "imgui.ini"));
  EXPECT_FALSE(fs::exists(fs::path(cacheDir_) / "imgui.ini"));
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
  const ImGuiIO& io = ImGui::GetIO();
  // A null IniFilename turns off ImGui's own loading and saving of settings. The default is a
  // relative "imgui.ini", which would land in the working directory.
  EXPECT_EQ(io.IniFilename, nullptr);
  EXPECT_EQ(std::string(io.LogFilename), cacheDir_ + "/imgui.log");
  // Masked, so other configuration flags may be set without failing the test.
  EXPECT_EQ(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad, ImGuiConfigFlags_NavEnableGamepad);
  EXPECT_FALSE(io.WantSaveIniSettings);
  EXPECT_STREQ(io.BackendRendererName, "easel_webgpu");
  EXPECT_NE(io.BackendPlatformName, nullptr) << "bound to the SDL window";

  // A window that ImGui would remember is never written anywhere.
  begin_imgui_frame();
  // An ordinary named window gets a settings entry in ImGui, which gives a save at shutdown
  // something to write. The checks after easel_shutdown() would then find the file in one of the
  // three places.
  ImGui::Begin("Remembered");
  ImGui::End();
  imgui::render_frame_data();
  easel_shutdown();
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(configDir_) / "imgui.ini"));
  EXPECT_FALSE(fs::exists(fs::path(cacheDir_) / "imgui.ini"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "imgui.ini"));
}

TEST_F(ImGuiIntegration, LogOutputGoesToImguiLogInTheCacheFolder) {
  start_in_folders();
  begin_imgui_frame();
  // Without arguments ImGui opens io.LogFilename, so this follows the path that start-up set.
  // LogFinish() closes the file, and before that the text could still sit in a buffer when
  // read_text() looks for it.
  ImGui::LogToFile();
  ImGui::LogText("overlay log line");
  ImGui::LogFinish();
  imgui::render_frame_data();
  EXPECT_NE(read_text(fs::path(cacheDir_) / "imgui.log").find("overlay log line"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(configDir_) / "imgui.log"));
}

// One window size and what ImGui must be told for it: the display size in points and the factor
// from points to target pixels, checked both in the io structure and in the finished draw data.
struct FrameSizeCase {
  const char* name;
  EaselWindowSize size;
  ImVec2 displaySize;
  ImVec2 frameBufferScale;
};

TEST_F(ImGuiIntegration, NewFrameTakesTheDisplaySizeAndScaleFromTheWindowSize) {
  start_in_folders();
  // An axis of zero points has no ratio to take, so it expects a factor of 1 while the other axis
  // keeps its own. For "zero width" that is 1 across and 1056 / 528 = 2 down.
  const FrameSizeCase cases[] = {
      {"same pixels as points", {640, 528, 640, 528, 640, 528, 1.0f}, {640, 528}, {1.0f, 1.0f}},
      {"twice the pixels", {640, 528, 640, 528, 1280, 1056, 2.0f}, {640, 528}, {2.0f, 2.0f}},
      {"zero width", {0, 528, 0, 528, 0, 1056, 2.0f}, {0, 528}, {1.0f, 2.0f}},
      {"zero height", {640, 0, 640, 0, 960, 0, 1.5f}, {640, 0}, {1.5f, 1.0f}},
  };
  for (const FrameSizeCase& c : cases) {
    begin_imgui_frame(c.size);
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.DisplaySize.x, c.displaySize.x) << c.name;
    EXPECT_EQ(io.DisplaySize.y, c.displaySize.y) << c.name;
    EXPECT_EQ(io.DisplayFramebufferScale.x, c.frameBufferScale.x) << c.name;
    EXPECT_EQ(io.DisplayFramebufferScale.y, c.frameBufferScale.y) << c.name;
    // ImGui::GetDrawData() gives null until the frame has been rendered, and this also closes the
    // frame before the next case begins one.
    imgui::render_frame_data();
    const ImDrawData* drawData = ImGui::GetDrawData();
    ASSERT_NE(drawData, nullptr) << c.name;
    EXPECT_EQ(drawData->FramebufferScale.x, c.frameBufferScale.x) << c.name;
    EXPECT_EQ(drawData->FramebufferScale.y, c.frameBufferScale.y) << c.name;
  }
}

TEST_F(ImGuiIntegration, EachFrameIsFinalisedOnceWhetherOrNotTheSealDidIt) {
  start_in_folders();
  // Sealed, then drawn twice: one finalisation.
  begin_imgui_frame();
  imgui::render_frame_data();
  imgui::render_frame_data();
  // ImGui::Render() copies the current frame number here, so the value could differ after the draw
  // below only if drawing had begun and rendered a frame of its own.
  const uint64_t renderedFrame = static_cast<uint64_t>(GImGui->FrameCountRendered);
  draw_into_texture(64, 64);
  // The counts here are absolute, not differences, so no frame may be begun between start-up and
  // the first one of this test.
  EXPECT_EQ(imgui::frame_counts_for_testing().begun, 1u);
  EXPECT_EQ(imgui::frame_counts_for_testing().finalised, 1u);
  EXPECT_EQ(static_cast<uint64_t>(GImGui->FrameCountRendered), renderedFrame);

  // Not sealed: drawing finalises it, and what was drawn shows.
  begin_imgui_frame();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(8, 8), ImVec2(24, 24), IM_COL32(255, 0, 0, 255));
  // Two passes over one unsealed frame: the first has to finalise it and the second has to reuse
  // its draw data. Each pass clears the target, so the red pixel read back was drawn by the
  // second.
  const std::vector<uint8_t> pixels = draw_into_texture(kWidth, kHeight, 2);
  EXPECT_EQ(imgui::frame_counts_for_testing().finalised, 2u);
  EXPECT_EQ(pixel_at(pixels, kWidth, 16, 16), kRed);
  EXPECT_EQ(pixel_at(pixels, kWidth, 40, 40), kBlue);
  imgui::render_frame_data();
  EXPECT_EQ(imgui::frame_counts_for_testing().finalised, 2u);

  // A frame begun over one never finalised closes that one first.
  begin_imgui_frame();
  begin_imgui_frame();
  EXPECT_EQ(imgui::frame_counts_for_testing().begun, 4u);
  imgui::render_frame_data();
  // Three and not four: the frame that the second begin closed is not counted as finalised. Four
  // were begun, and the finalised ones are the first, the second and the last.
  EXPECT_EQ(imgui::frame_counts_for_testing().finalised, 3u);
}

// With no frame begun, the draw must leave the blue clear colour alone and must not count a
// finalisation.
TEST_F(ImGuiIntegration, DrawingWithoutAnyFrameDrawsNothing) {
  start_in_folders();
  const std::vector<uint8_t> pixels = draw_into_texture(32, 32);
  EXPECT_EQ(pixel_at(pixels, 32, 5, 5), kBlue);
  EXPECT_EQ(imgui::frame_counts_for_testing().finalised, 0u);
}

// Clip rectangles in display points become scissors in target pixels,
// clamped to the target whatever the draw list asks for.
struct ClipCase {
  const char* name;
  EaselWindowSize size;
  uint32_t targetWidth;
  uint32_t targetHeight;
  ImVec4 clip;  // pushed without intersecting the display
  // The rectangle is in display points, as the clip is. Only the expected positions are target
  // pixels.
  ImVec2 rectMin;
  ImVec2 rectMax;
  std::vector<std::pair<ImVec2, std::array<uint8_t, 4>>> expected;  // target pixel, colour
};

TEST_F(ImGuiIntegration, ClipRectanglesBecomeScissorsInsideTheTarget) {
  start_in_folders();
  // At twice the pixels the clip 10 to 20 becomes 20 to 40, so 30 is red while 19 and 41 stay
  // blue. Beyond the edges, the rectangle from 600 to 700 shows only up to the target's width of
  // 640. WebGPU rejects a scissor that reaches outside the attachment, hence the clamping. A clip
  // starting at 700 leaves nothing to draw, although its rectangle covers the whole target.
  const std::vector<ClipCase> cases = {
      {"clip inside", {640, 528, 640, 528, 640, 528, 1.0f}, 640, 528, {100, 100, 200, 200}, {50, 50}, {300, 300},
       {{{150, 150}, kRed}, {{90, 150}, kBlue}, {{250, 150}, kBlue}}},
      {"clip beyond every edge", {640, 528, 640, 528, 640, 528, 1.0f}, 640, 528, {-500, -500, 5000, 5000},
       {600, 500}, {700, 600}, {{{630, 520}, kRed}, {{590, 520}, kBlue}}},
      {"twice the pixels", {320, 264, 320, 264, 640, 528, 2.0f}, 640, 528, {10, 10, 20, 20}, {0, 0}, {100, 100},
       {{{30, 30}, kRed}, {{19, 30}, kBlue}, {{41, 30}, kBlue}}},
      {"clip wholly outside", {640, 528, 640, 528, 640, 528, 1.0f}, 640, 528, {700, 600, 800, 700}, {0, 0},
       {640, 528}, {{{320, 264}, kBlue}}},
  };
  for (const ClipCase& c : cases) {
    begin_imgui_frame(c.size);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    // The last argument keeps ImGui from intersecting the clip with the current one. With true,
    // -500 would already be cut to the display here, and the renderer's own clamping would go
    // untested.
    list->PushClipRect(ImVec2(c.clip.x, c.clip.y), ImVec2(c.clip.z, c.clip.w), false);
    list->AddRectFilled(c.rectMin, c.rectMax, IM_COL32(255, 0, 0, 255));
    list->PopClipRect();
    imgui::render_frame_data();
    const std::vector<uint8_t> pixels = draw_into_texture(c.targetWidth, c.targetHeight);
    for (const auto& [at, colour] : c.expected) {
      EXPECT_EQ(pixel_at(pixels, c.targetWidth, static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y)), colour)
          << c.name << " at " << at.x << "," << at.y;
    }
  }
}

TEST_F(ImGuiIntegration, UploadedTexturesAreDrawnAndCommandsWithoutTextureAreSkipped) {
  start_in_folders();
  std::vector<uint8_t> rgba(4 * 4 * 4, 0);
  // Sets the second and fourth byte of each pixel, which makes it opaque green. Red is kept for
  // rectangles and blue for the clear colour, so a pixel's colour tells what drew it.
  for (size_t at = 0; at < rgba.size(); at += 4) {
    rgba[at + 1] = 255;
    rgba[at + 3] = 255;
  }
  const uint64_t texture = easel_imgui_add_texture(4, 4, rgba.data());
  ASSERT_NE(texture, 0u);
  // Taken as a starting value, since the check at the end is on the difference.
  const uint64_t skippedBefore = imgui::wgpu::draw_counts_for_testing().skipped;

  begin_imgui_frame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(10, 10), ImVec2(50, 50));
  // A null identifier equals the 0 that easel_imgui_add_texture() returns for a refused texture.
  // It stands between two valid commands to show that skipping it does not end the list.
  list->AddImage(nullptr, ImVec2(60, 10), ImVec2(100, 50));
  list->AddRectFilled(ImVec2(110, 10), ImVec2(150, 50), IM_COL32(255, 0, 0, 255));
  imgui::render_frame_data();
  const std::vector<uint8_t> pixels = draw_into_texture(kWidth, kHeight);
  EXPECT_EQ(pixel_at(pixels, kWidth, 30, 30), kGreen);
  EXPECT_EQ(pixel_at(pixels, kWidth, 80, 30), kBlue) << "no texture, not drawn";
  EXPECT_EQ(pixel_at(pixels, kWidth, 130, 30), kRed) << "the commands after it still are";
  // One command without a texture, drawn in a single pass, adds exactly one.
  EXPECT_EQ(imgui::wgpu::draw_counts_for_testing().skipped, skippedBefore + 1);
}

// The presentation format can change when the surface is made again; the
// pipeline follows it, and identifiers already in draw data stay valid.
TEST_F(ImGuiIntegration, APresentationFormatChangeIsFollowed) {
  start_in_folders();
  std::vector<uint8_t> rgba(4 * 4 * 4, 0);
  for (size_t at = 0; at < rgba.size(); at += 4) {
    rgba[at + 1] = 255;
    rgba[at + 3] = 255;
  }
  const uint64_t texture = easel_imgui_add_texture(4, 4, rgba.data());
  ASSERT_NE(texture, 0u);
  begin_imgui_frame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32(255, 0, 0, 255));
  list->AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(60, 10), ImVec2(100, 50));
  imgui::render_frame_data();
  // Draws once in the original format first, so that the later draw meets a renderer already set
  // up for another format.
  ASSERT_EQ(pixel_at(draw_into_texture(kWidth, kHeight), kWidth, 30, 30), kRed);

  // A reference into the renderer's live configuration: assigning to it changes the format that
  // later draws and targets use.
  WGPUTextureFormat& format = easel::webgpu::g_graphicsConfig.surfaceConfiguration.format;
  const WGPUTextureFormat before = format;
  format = before == WGPUTextureFormat_BGRA8Unorm ? WGPUTextureFormat_RGBA8Unorm : WGPUTextureFormat_BGRA8Unorm;
  // In BGRA order opaque red is stored as 0, 0, 255, 255, which reads back as kBlue, and the blue
  // clear colour reads back as kRed. Green has the same bytes in either order.
  const bool swapped = format == WGPUTextureFormat_BGRA8Unorm;
  // Draws the same draw data again without a new frame, so the texture identifier in it dates from
  // before the change.
  const std::vector<uint8_t> pixels = draw_into_texture(kWidth, kHeight);
  // Restored before the checks, so a failing one cannot leave the changed format behind.
  format = before;
  const std::array<uint8_t, 4> red = swapped ? kBlue : kRed;  // bytes as stored
  const std::array<uint8_t, 4> clear = swapped ? kRed : kBlue;
  EXPECT_EQ(pixel_at(pixels, kWidth, 30, 30), red);
  EXPECT_EQ(pixel_at(pixels, kWidth, 80, 30), kGreen);
  EXPECT_EQ(pixel_at(pixels, kWidth, 200, 200), clear);
}

struct RefusedTextureCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  // False passes a null pointer in place of the pixels.
  bool data;
};

TEST_F(ImGuiIntegration, TexturesTheDeviceCannotHoldAreRefusedWithoutReadingThePixels) {
  start_in_folders();
  const uint32_t limit = easel::webgpu::g_graphicsConfig.maxTextureDimension;
  // With a limit of zero, the rows built from limit + 1 would ask for a 1 x 1 texture and not for
  // one that is too large.
  ASSERT_GT(limit, 0u);
  // Just four bytes, far fewer than the oversized rows claim. Copying by the claimed size would
  // read past the array, so a refusal has to come before the pixels are touched.
  const uint8_t pixel[4] = {1, 2, 3, 4};
  // The overflow row has 0x40000001 pixels of four bytes, 0x100000004 bytes in all. Cut to 32 bits
  // that is 4, which would pass for a one-pixel row.
  const RefusedTextureCase cases[] = {
      {"too wide", limit + 1, 1, true},
      {"too tall", 1, limit + 1, true},
      {"four-byte rows overflow", 0x40000001u, 1, true},
      {"zero width", 0, 1, true},
      {"no pixels", 1, 1, false},
  };
  for (const RefusedTextureCase& c : cases) {
    EXPECT_EQ(easel_imgui_add_texture(c.width, c.height, c.data ? pixel : nullptr), 0u) << c.name;
  }
  EXPECT_TRUE(LogCapture::contains("easel::imgui", "Refusing a"));
  // The same four bytes are accepted at their true size, so the refusals above came from the
  // arguments and left uploading usable.
  EXPECT_NE(easel_imgui_add_texture(1, 1, pixel), 0u);
}

TEST_F(ImGuiIntegration, OverlayIsDrawnOverThePresentedPicture) {
  start_in_folders(true);
  easel::gx::g_gxState.clearColor = color_of({0, 0, 255, 255});
  ASSERT_TRUE(easel_begin_frame());
  // ImGui's context is not thread-safe, so the worker has to be done before this thread adds to
  // the draw list.
  easel_wait_for_frame_worker();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(100, 100), ImVec2(200, 150), IM_COL32(255, 0, 0, 255));
  easel_end_frame();
  // Beginning a second frame and then waiting for the worker and the presenter brings the first
  // one to the screen. The second is not ended by the time of the check, so one present is
  // expected.
  ASSERT_TRUE(easel_begin_frame());
  easel_wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  ASSERT_EQ(total_presents(), 1u);
  const std::vector<uint8_t> pixels = pixels_of(headless().last_presented());
  EXPECT_EQ(pixel_at(pixels, kWidth, 150, 125), kRed);
  EXPECT_EQ(pixel_at(pixels, kWidth, 250, 125), kBlue);
  // The rectangle covers 100 x 50 = 5000 pixels and all others must differ from red, so a single
  // pixel too many or too few fails.
  EXPECT_EQ(pixels_not(pixels, kRed), static_cast<size_t>(kWidth) * kHeight - 100 * 50);
}

// The window's events reach the context through the renderer's event pump.
TEST_F(ImGuiIntegration, WindowEventsReachTheContext) {
  start_in_folders();
  // ImGui zeroes io.MouseWheel when a frame ends, so this frame is closed before the event is sent
  // and not after it.
  begin_imgui_frame();
  imgui::render_frame_data();
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = SDL_GetWindowID(easel::window::get_sdl_window());
  wheel.wheel.y = 1;
  wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  // SDL_PushEvent() returns 1 when the event was queued, 0 when a filter dropped it and a negative
  // value on an error.
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);
  easel_update();
  EXPECT_EQ(ImGui::GetIO().MouseWheel, 1.0f);
}

struct CaptureCase {
  const char* name;
  uint32_t sdlType;
  bool wantKeyboard;
  bool wantText;
  bool wantMouse;
  bool expected;
};

// Keyboard and text events follow either the keyboard or the text flag, pointer events follow the
// mouse flag alone, and window and quit events are not captured even with all three set. Several
// rows set the flags of the other kind, so a check that merely combined all flags would fail.
TEST_F(ImGuiIntegration, CaptureFollowsWhatImguiWantsPerKindOfEvent) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  // Asked before start-up on purpose: without a context there is no io structure to read, and the
  // answer has to be false.
  EXPECT_FALSE(imgui::wants_capture_event(key)) << "no context";
  start_in_folders();
  const CaptureCase cases[] = {
      {"key down, keyboard wanted", SDL_KEYDOWN, true, false, false, true},
      {"key up, text wanted", SDL_KEYUP, false, true, false, true},
      {"text input, nothing wanted", SDL_TEXTINPUT, false, false, true, false},
      {"mouse motion, mouse wanted", SDL_MOUSEMOTION, false, false, true, true},
      {"mouse button, keyboard wanted", SDL_MOUSEBUTTONDOWN, true, true, false, false},
      {"wheel, mouse wanted", SDL_MOUSEWHEEL, false, false, true, true},
      {"finger down, mouse wanted", SDL_FINGERDOWN, false, false, true, true},
      {"finger motion, mouse wanted", SDL_FINGERMOTION, false, false, true, true},
      {"window event, all wanted", SDL_WINDOWEVENT, true, true, true, false},
      {"quit, all wanted", SDL_QUIT, true, true, true, false},
  };
  for (const CaptureCase& c : cases) {
    ImGuiIO& io = ImGui::GetIO();
    // The flags are written by hand and no frame is begun in the loop, because ImGui::NewFrame()
    // works them out again.
    io.WantCaptureKeyboard = c.wantKeyboard;
    io.WantTextInput = c.wantText;
    io.WantCaptureMouse = c.wantMouse;
    SDL_Event event{};
    event.type = c.sdlType;
    EXPECT_EQ(imgui::wants_capture_event(event), c.expected) << c.name;
  }
}

// With the Null backend WebGPU draws nothing and the window's SDL renderer
// carries the overlay.
using ImGuiOnSdlRenderer = ImGuiSession;

struct RenderScaleCase {
  const char* name;
  float scale;
  ImVec2 displaySize;
  ImVec2 frameBufferScale;
};

TEST_F(ImGuiOnSdlRenderer, TheRendererScaleDecidesTheDisplaySize) {
  start_in_folders(false, EASEL_BACKEND_NULL);
  SDL_Renderer* renderer = easel::window::get_sdl_renderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_STREQ(ImGui::GetIO().BackendRendererName, "easel_sdl_renderer");
  int outputWidth = 0;
  int outputHeight = 0;
  ASSERT_EQ(SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight), 0);
  const float w = static_cast<float>(outputWidth);
  const float h = static_cast<float>(outputHeight);
  // A scale close enough to 1 counts as none, and the display size then comes from the window
  // size. 1.00005 is off by 0.00005, inside the tolerance. Otherwise it is the output size divided
  // by the scale: an output of 640 x 528 at scale 2 gives 320 x 264 points.
  const RenderScaleCase cases[] = {
      {"no scale", 1.0f, {640, 528}, {1.0f, 1.0f}},
      {"scale within a ten-thousandth of one", 1.00005f, {640, 528}, {1.0f, 1.0f}},
      {"scale two", 2.0f, {w / 2.0f, h / 2.0f}, {2.0f, 2.0f}},
  };
  for (const RenderScaleCase& c : cases) {
    ASSERT_EQ(SDL_RenderSetScale(renderer, c.scale, c.scale), 0) << c.name;
    begin_imgui_frame({640, 528, 640, 528, 640, 528, 1.0f});
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, c.displaySize.x) << c.name;
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, c.displaySize.y) << c.name;
    EXPECT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, c.frameBufferScale.x) << c.name;
    EXPECT_EQ(ImGui::GetIO().DisplayFramebufferScale.y, c.frameBufferScale.y) << c.name;
    imgui::render_frame_data();
  }
  // The scale is state of the SDL renderer that outlasts the loop, so it is set back.
  SDL_RenderSetScale(renderer, 1.0f, 1.0f);
}

TEST_F(ImGuiOnSdlRenderer, DrawDataAndTexturesAreDrawnWithTheSdlRenderer) {
  start_in_folders(false, EASEL_BACKEND_NULL);
  SDL_Renderer* renderer = easel::window::get_sdl_renderer();
  ASSERT_NE(renderer, nullptr);
  std::vector<uint8_t> rgba(2 * 2 * 4, 0);
  for (size_t at = 0; at < rgba.size(); at += 4) {
    rgba[at + 1] = 255;
    rgba[at + 3] = 255;
  }
  const uint64_t texture = easel_imgui_add_texture(2, 2, rgba.data());
  ASSERT_NE(texture, 0u);

  begin_imgui_frame({640, 528, 640, 528, 640, 528, 1.0f});
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddRectFilled(ImVec2(10, 10), ImVec2(40, 40), IM_COL32(255, 0, 0, 255));
  list->AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(50, 10), ImVec2(80, 40));
  // The clip from 100 to 110 is narrower than the rectangle from 90 to 130. The points 95 and 120
  // lie in the rectangle but outside the clip, so they show whether it was applied.
  list->PushClipRect(ImVec2(100, 10), ImVec2(110, 40), false);
  list->AddRectFilled(ImVec2(90, 10), ImVec2(130, 40), IM_COL32(255, 0, 0, 255));
  list->PopClipRect();
  imgui::render_frame_data();
  // The clear comes before the draw data is rendered, as it would otherwise wipe it. Its blue is
  // what the unclipped checks expect.
  SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
  SDL_RenderClear(renderer);
  easel::imgui::sdl_renderer::render_draw_data(ImGui::GetDrawData());
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  // Read before any present, after which SDL leaves the back buffer undefined. The null rectangle
  // asks for the whole output, so the buffer has to hold all of it, with rows of kWidth * 4 bytes.
  // ABGR8888 lies in memory as R, G, B, A on a little-endian machine, the order pixel_at() reads.
  ASSERT_TRUE(easel::sdl::RenderReadPixelsABGR8888(renderer, nullptr, pixels.data(), static_cast<int>(kWidth * 4)));
  EXPECT_EQ(pixel_at(pixels, kWidth, 25, 25), kRed);
  EXPECT_EQ(pixel_at(pixels, kWidth, 65, 25), kGreen);
  EXPECT_EQ(pixel_at(pixels, kWidth, 105, 25), kRed) << "inside the clip";
  EXPECT_EQ(pixel_at(pixels, kWidth, 95, 25), kBlue) << "left of the clip";
  EXPECT_EQ(pixel_at(pixels, kWidth, 120, 25), kBlue) << "right of the clip";
  EXPECT_EQ(pixel_at(pixels, kWidth, 200, 200), kBlue);
}

}  // namespace
