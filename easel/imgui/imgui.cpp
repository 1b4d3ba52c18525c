/*
 * Runs the Dear ImGui context and draws it through either the SDL renderer or WebGPU, chosen in
 * initialize by whether the window has an SDL renderer. The calls go create_context, initialize,
 * then for each frame new_frame and render, and at the end shutdown. render_frame_data may close a
 * frame before render does; two flags record whether a frame is open and whether its draw data is
 * ready, so closing happens once. Images added through add_texture are owned here until shutdown.
 * Where both locks are held, the device-thread lock comes before g_contextMutex.
 */
#include "easel/imgui/imgui.h"

#include "easel/config.h"
#include "easel/imgui/imgui_sdl_renderer.h"
#include "easel/imgui/imgui_wgpu.h"
#include "easel/log.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/sdl.h"
#include "easel/window/window.h"

#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace easel::imgui {
namespace {

const Module Log{"easel::imgui"};

// An uploaded image: the texture and the view handed out as its identifier.
struct WgpuImage {
  webgpu::Texture texture;
  // Declared after the texture so that it is destroyed before it.
  webgpu::TextureView view;
};

std::string g_imguiLog;
// This list and the next own the images given out by add_texture. Entries are released only in
// shutdown, so an identifier stays valid until then.
std::vector<SDL_Texture*> g_sdlTextures;
std::vector<WgpuImage> g_wgpuTextures;
bool g_useSdlRenderer = false;
// Zero means that no frame has recorded a scale yet, which is how new_frame tells the first frame
// from a change of scale.
float g_scale = 0.0f;
// The current frame's draw data is ready. The flag stays set after drawing, so the same frame can
// be drawn again until new_frame clears it.
bool g_frameDataBuilt = false;
// A frame has been begun and not yet finalised.
bool g_frameBegun = false;
bool g_platformInitialized = false;
// Window events reach the context on the thread that polls them while the
// frame worker may be starting or drawing an ImGui frame. Taken after the
// device-thread lock where both are held.
std::recursive_mutex g_contextMutex;
FrameCounts g_frameCounts;

// Earlier versions kept window positions there; nothing reads them now.
void remove_stale_ini(const char* folder) {
  // An empty folder joined with the file name would point into the working directory and delete a
  // file there.
  if (folder == nullptr || folder[0] == '\0') {
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(folder) / "imgui.ini", ignored);
}

// SDL3 event type numbers (sdl::EventType) of the input ImGui may claim.
bool is_keyboard_event(uint32_t type) { return type == 0x300 || type == 0x301 || type == 0x303; }
bool is_mouse_event(uint32_t type) { return (type >= 0x400 && type <= 0x403) || (type >= 0x700 && type <= 0x703); }

// Ends a frame at most once: if render_frame_data has already done it, the call from render
// changes nothing. Callers hold g_contextMutex.
void finalise_frame() {
  if (g_frameBegun && !g_frameDataBuilt) {
    ImGui::Render();
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData != nullptr) {
      drawData->FramebufferScale = ImGui::GetIO().DisplayFramebufferScale;
    }
    g_frameDataBuilt = true;
    g_frameBegun = false;
    ++g_frameCounts.finalised;
  }
}

uint64_t add_sdl_texture(uint32_t width, uint32_t height, const void* rgba) {
  SDL_Texture* texture = sdl::CreateTexture(window::get_sdl_renderer(), sdl::kPixelFormatABGR8888,
                                            sdl::kTextureAccessStatic, static_cast<int>(width),
                                            static_cast<int>(height));
  if (texture == nullptr) {
    return 0;
  }
  sdl::UpdateTexture(texture, rgba, static_cast<int>(width * 4));
  sdl::SetTextureBlendModeBlend(texture);
  sdl::SetTextureScaleMode(texture, sdl::kScaleModeLinear);
  g_sdlTextures.push_back(texture);
  return reinterpret_cast<uintptr_t>(texture);
}

uint64_t add_wgpu_texture(uint32_t width, uint32_t height, const void* rgba) {
  std::lock_guard turn(webgpu::device_thread_lock());
  WGPUTextureDescriptor descriptor{};
  descriptor.label = webgpu::string_view("imgui texture");
  descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  WgpuImage image;
  image.texture = webgpu::Texture::adopt(wgpuDeviceCreateTexture(webgpu::g_device.get(), &descriptor));
  // An early return releases what the local image already holds and leaves the list untouched.
  if (!image.texture) {
    return 0;
  }
  WGPUTextureViewDescriptor viewDescriptor{};
  viewDescriptor.label = webgpu::string_view("imgui texture view");
  viewDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
  viewDescriptor.dimension = WGPUTextureViewDimension_2D;
  viewDescriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  viewDescriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  viewDescriptor.aspect = WGPUTextureAspect_All;
  image.view = webgpu::TextureView::adopt(wgpuTextureCreateView(image.texture.get(), &viewDescriptor));
  if (!image.view) {
    return 0;
  }
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = image.texture.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = width * 4;
  layout.rowsPerImage = height;
  const WGPUExtent3D size{width, height, 1};
  // The width is widened before multiplying because 32768 * 4 * 32768 is 2 to the power of 32,
  // which would wrap to 0 in 32 bits. The queue copies the pixels during the call, so the caller
  // may free them afterwards.
  wgpuQueueWriteTexture(webgpu::g_queue.get(), &destination, rgba, static_cast<size_t>(width) * 4 * height, &layout,
                        &size);
  // Taken before the move, which hands the view over to the list. It is the view's handle and not
  // an address inside the vector, so it stays valid when the vector grows.
  const uint64_t id = reinterpret_cast<uintptr_t>(image.view.get());
  g_wgpuTextures.push_back(std::move(image));
  return id;
}

}  // namespace

void create_context() {
  if (ImGui::GetCurrentContext() != nullptr) {
    return;
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  remove_stale_ini(g_config.configPath);
  remove_stale_ini(g_config.cachePath);
  g_imguiLog = std::string(g_config.cachePath != nullptr ? g_config.cachePath : "") + "/imgui.log";
  // No settings file is ever read or written: windows start where the
  // overlay puts them.
  io.IniFilename = nullptr;
  // ImGui keeps this pointer and not a copy, so g_imguiLog must not change while the context
  // lives.
  io.LogFilename = g_imguiLog.c_str();
  ImGui::LoadIniSettingsFromMemory("");
  io.WantSaveIniSettings = false;
}

// Needs the context from create_context and does nothing without it. The SDL platform back end is
// started for any window, whichever renderer goes on to draw.
void initialize() {
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  SDL_Window* window = window::get_sdl_window();
  SDL_Renderer* renderer = window::get_sdl_renderer();
  if (window != nullptr) {
    g_platformInitialized = ImGui_ImplSDL2_InitForSDLRenderer(window);
  }
  g_useSdlRenderer = renderer != nullptr;
  if (g_useSdlRenderer) {
    if (!sdl_renderer::init(renderer)) {
      Log.error("Failed to start drawing Dear ImGui with the SDL renderer");
    }
    return;
  }
  std::lock_guard turn(webgpu::device_thread_lock());
  wgpu::InitInfo info;
  info.device = webgpu::g_device.get();
  info.framesInFlight = 12;
  info.renderTargetFormat = webgpu::g_graphicsConfig.surfaceConfiguration.format;
  info.depthStencilFormat = WGPUTextureFormat_Undefined;
  info.multisample = WGPUMultisampleState{nullptr, 1, 0xFFFFFFFFu, 0};
  if (!wgpu::init(info)) {
    Log.error("Failed to start drawing Dear ImGui with WebGPU");
  }
}

// Stops the drawing back end, then the platform back end, and only then destroys the context,
// because the back ends keep their state in it. The images go last, and the state is reset so that
// create_context and initialize can run again.
void shutdown() {
  if (ImGui::GetCurrentContext() != nullptr) {
    if (g_useSdlRenderer) {
      sdl_renderer::shutdown();
    } else if (wgpu::initialized()) {
      std::lock_guard turn(webgpu::device_thread_lock());
      wgpu::shutdown();
    }
    if (g_platformInitialized) {
      ImGui_ImplSDL2_Shutdown();
      g_platformInitialized = false;
    }
    ImGui::DestroyContext();
  }
  for (SDL_Texture* texture : g_sdlTextures) {
    sdl::DestroyTexture(texture);
  }
  g_sdlTextures.clear();
  if (!g_wgpuTextures.empty()) {
    std::lock_guard turn(webgpu::device_thread_lock());
    while (!g_wgpuTextures.empty()) {
      g_wgpuTextures.pop_back();
    }
  }
  g_useSdlRenderer = false;
  g_scale = 0.0f;
  g_frameDataBuilt = false;
  g_frameBegun = false;
  g_frameCounts = FrameCounts{};
}

bool process_event(const SDL_Event& event) {
  if (ImGui::GetCurrentContext() == nullptr || !g_platformInitialized) {
    return false;
  }
  std::lock_guard context(g_contextMutex);
  // SDL2's renderer already maps mouse coordinates to its own scale.
  return ImGui_ImplSDL2_ProcessEvent(&event);
}

bool wants_capture_event(const SDL_Event& event) {
  if (ImGui::GetCurrentContext() == nullptr) {
    return false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const uint32_t type = sdl::EventType(event);
  if (is_keyboard_event(type)) {
    // ImGui updates these flags when a frame begins, so the answer reflects the latest new_frame.
    return io.WantCaptureKeyboard || io.WantTextInput;
  }
  if (is_mouse_event(type)) {
    return io.WantCaptureMouse;
  }
  return false;
}

void new_frame(const EaselWindowSize& size) {
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  std::lock_guard turn(webgpu::device_thread_lock());
  std::lock_guard context(g_contextMutex);
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 displaySize(static_cast<float>(size.width), static_cast<float>(size.height));
  // A window 640 units wide with 1280 pixels gives a scale of 2. A side of zero length gives 1
  // instead of a division by zero.
  ImVec2 frameBufferScale(size.width != 0 ? static_cast<float>(size.pixelWidth) / static_cast<float>(size.width) : 1.0f,
                          size.height != 0 ? static_cast<float>(size.pixelHeight) / static_cast<float>(size.height)
                                           : 1.0f);
  if (g_useSdlRenderer) {
    SDL_Renderer* renderer = window::get_sdl_renderer();
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    sdl::GetRenderScale(renderer, &scaleX, &scaleY);
    // With a render scale set, the renderer's coordinates differ from window units, so both values
    // are taken from the renderer: an output 1280 wide at scale 2 gives a display 640 wide.
    if (scaleX > 0.0f && scaleY > 0.0f &&
        (std::fabs(scaleX - 1.0f) > 0.0001f || std::fabs(scaleY - 1.0f) > 0.0001f)) {
      int outputWidth = 0;
      int outputHeight = 0;
      sdl::GetRenderOutputSize(renderer, &outputWidth, &outputHeight);
      displaySize = ImVec2(static_cast<float>(outputWidth) / scaleX, static_cast<float>(outputHeight) / scaleY);
      frameBufferScale = ImVec2(scaleX, scaleY);
    }
    sdl_renderer::new_frame();
    g_scale = size.scale;
  } else if (wgpu::initialized()) {
    if (size.scale != g_scale) {
      // On the first frame g_scale is still 0, and the font check below creates the objects if
      // they are missing, so creating them here as well would repeat the work.
      if (g_scale > 0.0f) {
        wgpu::create_device_objects();
      }
      g_scale = size.scale;
    }
    if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) {
      wgpu::create_device_objects();
    }
    wgpu::new_frame();
  }
  if (g_platformInitialized) {
    // The SDL back end writes the display size and framebuffer scale itself, so the values worked
    // out above have to be stored after this call.
    ImGui_ImplSDL2_NewFrame();
  } else {
    // No platform back end measures time here, and ImGui rejects a frame time of zero after its
    // first frame.
    io.DeltaTime = 1.0f / 60.0f;
  }
  io.DisplayFramebufferScale = frameBufferScale;
  io.DisplaySize = displaySize;
  // A frame begun and never finalised (the renderer skipped a seal) is
  // closed first: ImGui refuses to begin a frame inside another.
  if (GImGui->WithinFrameScope) {
    ImGui::EndFrame();
  }
  ImGui::NewFrame();
  // A frame closed by EndFrame above counts as begun but not as finalised, so the two counts can
  // differ.
  ++g_frameCounts.begun;
  g_frameBegun = true;
  g_frameDataBuilt = false;
}

// Takes only the context lock, since no device call is made; a later render draws the finished
// data.
void render_frame_data() {
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  std::lock_guard context(g_contextMutex);
  finalise_frame();
}

// Works out the target size from the draw data: a display 640 wide at scale 1.5 gives 960, and
// missing draw data gives 0. The overload called at the end takes both locks again on the same
// thread, which g_contextMutex allows by being recursive.
void render(WGPURenderPassEncoder pass) {
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  std::lock_guard turn(webgpu::device_thread_lock());
  std::lock_guard context(g_contextMutex);
  finalise_frame();
  const ImDrawData* drawData = g_frameDataBuilt ? ImGui::GetDrawData() : nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  if (drawData != nullptr) {
    width = static_cast<uint32_t>(std::lround(std::max(drawData->DisplaySize.x * drawData->FramebufferScale.x, 0.0f)));
    height = static_cast<uint32_t>(std::lround(std::max(drawData->DisplaySize.y * drawData->FramebufferScale.y, 0.0f)));
  }
  render(pass, width, height);
}

void render(WGPURenderPassEncoder pass, uint32_t width, uint32_t height) {
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  std::lock_guard turn(webgpu::device_thread_lock());
  std::lock_guard context(g_contextMutex);
  finalise_frame();
  ImDrawData* drawData = g_frameDataBuilt ? ImGui::GetDrawData() : nullptr;
  // With the SDL renderer the pass and the size are ignored, and the window is cleared, drawn and
  // presented here.
  if (g_useSdlRenderer) {
    SDL_Renderer* renderer = window::get_sdl_renderer();
    sdl::RenderClear(renderer);
    sdl_renderer::render_draw_data(drawData);
    sdl::RenderPresent(renderer);
    return;
  }
  // The frame has been finalised by now, so a null pass skips the drawing without leaving the
  // frame open.
  if (pass == nullptr || !wgpu::initialized()) {
    return;
  }
  // Set on each draw, so that a surface configured with another format since initialize is still
  // matched.
  wgpu::set_render_target_format(webgpu::g_graphicsConfig.surfaceConfiguration.format);
  wgpuRenderPassEncoderPushDebugGroup(pass, webgpu::string_view("Easel: Dear Imgui"));
  wgpu::render_draw_data(drawData, pass, width, height);
  wgpuRenderPassEncoderPopDebugGroup(pass);
}

// Returns 0 on failure. The window is asked for its renderer instead of reading g_useSdlRenderer,
// so the choice does not depend on initialize having run.
uint64_t add_texture(uint32_t width, uint32_t height, const void* rgba) {
  if (width == 0 || height == 0 || rgba == nullptr) {
    return 0;
  }
  if (window::get_sdl_renderer() != nullptr) {
    return add_sdl_texture(width, height, rgba);
  }
  if (!webgpu::g_device) {
    return 0;
  }
  // Dawn hands back an error texture, not null, for a size it refuses, and
  // drawing with it inside a pass would hang this Dawn build.
  const uint32_t limit = webgpu::g_graphicsConfig.maxTextureDimension;
  // A limit of 0 turns the check off; with a limit of 8192, an image of 10000x16 is refused.
  if (limit != 0 && (width > limit || height > limit)) {
    Log.error("Refusing a {}x{} ImGui texture: the device allows at most {} pixels a side", width, height, limit);
    return 0;
  }
  return add_wgpu_texture(width, height, rgba);
}

// Points into g_imguiLog, so it is empty before create_context and valid until that string is
// assigned again.
const char* log_path() { return g_imguiLog.c_str(); }

// Copied under the lock so that the counts belong to the same moment.
FrameCounts frame_counts_for_testing() {
  std::lock_guard context(g_contextMutex);
  return g_frameCounts;
}

}  // namespace easel::imgui

extern "C" uint64_t easel_imgui_add_texture(uint32_t width, uint32_t height, const void* data) {
  return easel::imgui::add_texture(width, height, data);
}
