// The renderer's C interface: start-up with the choice of graphics backend,
// shutdown, and the per-frame event pump.
#include "easel/easel.h"

#include "easel/config.h"
#include "easel/frame/presentation.h"
#include "easel/frame/presenter.h"
#include "easel/frame/submission_worker.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/imgui/imgui.h"
#include "easel/input/input.h"
#include "easel/log.h"
#include "easel/settings.h"
#include "easel/system/system_info.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/sdl.h"
#include "easel/window/window.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace easel {

EaselInitConfig g_config{};
char g_gameName[kGameNameSize] = {};
uint32_t g_sdlCustomEventsStart = 0;

namespace {

const Module Log{"easel"};

// Set at the end of a successful start-up and consumed by the first easel_update, which then
// starts input.
bool g_initialFrame = false;

// Automatic order. Direct3D and Metal do not exist here and Dawn refuses
// Mesa's Vulkan driver, so the order is what Dawn runs on this platform:
// OpenGL ES, then desktop OpenGL (both at the compatibility feature level,
// where llvmpipe is found), then the Null backend as the last resort.
constexpr EaselBackend kPreferredBackendOrder[] = {EASEL_BACKEND_OPENGLES, EASEL_BACKEND_OPENGL, EASEL_BACKEND_NULL};

// Strings handed to the renderer live for the rest of the process.
std::vector<std::unique_ptr<char[]>>& owned_strings() {
  // Growing the vector moves the owning pointers but not the character arrays, so addresses
  // already handed out stay valid.
  static std::vector<std::unique_ptr<char[]>> strings;
  return strings;
}

const char* keep(const char* text) {
  const size_t length = std::strlen(text);
  auto copy = std::make_unique<char[]>(length + 1);
  std::memcpy(copy.get(), text, length + 1);
  owned_strings().push_back(std::move(copy));
  return owned_strings().back().get();
}

// Takes ownership of a string SDL allocated, copies it and frees the original with SDL_free. Null
// becomes an empty string, so the path fields are not null after start-up.
const char* keep_sdl(char* text) {
  if (text == nullptr) {
    return keep("");
  }
  const char* kept = keep(text);
  SDL_free(text);
  return kept;
}

// Holds the text behind EaselInitResult::error, which is a bare pointer and must outlive
// easel_initialize.
std::string g_errorText;

// Set on the main thread; the game thread calls it while it waits.
std::atomic<EaselFrameWorkerWaitCallback> g_frameWorkerWaitCallback{nullptr};

}  // namespace

HdrRequest hdr_request() {
  HdrRequest request{};
  webgpu::requested_hdr(request.enabled, request.paperWhiteNits, request.peakNits);
  return request;
}

EaselFrameWorkerWaitCallback frame_worker_wait_callback() { return g_frameWorkerWaitCallback.load(); }

const char* backend_name(EaselBackend backend) {
  switch (backend) {
    case EASEL_BACKEND_D3D11:
      return "D3D11";
    case EASEL_BACKEND_D3D12:
      return "D3D12";
    case EASEL_BACKEND_METAL:
      return "Metal";
    case EASEL_BACKEND_VULKAN:
      return "Vulkan";
    case EASEL_BACKEND_OPENGL:
      return "OpenGL";
    case EASEL_BACKEND_OPENGLES:
      return "OpenGLES";
    case EASEL_BACKEND_WEBGPU:
      return "WebGPU";
    case EASEL_BACKEND_NULL:
      return "Null";
    // EASEL_BACKEND_AUTO has no case of its own, so it is also named "Unknown".
    default:
      return "Unknown";
  }
}

}  // namespace easel

using namespace easel;

extern "C" EaselInitResult easel_initialize(int, const char* const*, const EaselInitConfig* config) {
  // This copies only the pointers; the strings still belong to the host until the keep calls below
  // replace them.
  g_config = config != nullptr ? *config : EaselInitConfig{};
  Log.info("Easel initializing");
  log_system_information();

  // Settled first because the default config and cache paths are derived from the application
  // name.
  g_config.appName = keep(g_config.appName != nullptr ? g_config.appName : "Easel");
  g_config.configPath = g_config.configPath != nullptr ? keep(g_config.configPath)
                                                       : keep_sdl(SDL_GetPrefPath(nullptr, g_config.appName));
  g_config.cachePath = g_config.cachePath != nullptr ? keep(g_config.cachePath)
                                                     : keep_sdl(SDL_GetPrefPath(nullptr, g_config.appName));
  g_config.basePath = g_config.basePath != nullptr ? keep(g_config.basePath) : keep_sdl(SDL_GetBasePath());
  // The fallback shares the cachePath pointer, which has to be resolved by this point.
  g_config.pipelineCacheDir = g_config.pipelineCacheDir != nullptr ? keep(g_config.pipelineCacheDir)
                                                                   : g_config.cachePath;
  // Zero means the host left the field unset; here and for anisotropy it is replaced by a usable
  // default.
  if (g_config.msaa == 0) {
    g_config.msaa = 1;
  }
  if (g_config.maxTextureAnisotropy == 0) {
    g_config.maxTextureAnisotropy = 16;
  }

  if (!window::initialize()) {
    Log.fatal("Error initializing window");
  }
  g_sdlCustomEventsStart = sdl::RegisterEvents(2);
  if (g_sdlCustomEventsStart == 0) {
    Log.fatal("Failed to allocate user events: {}", sdl::GetError());
  }
  if (!window::initialize_event_watch()) {
    Log.fatal("Error initializing SDL event watch");
  }

  std::string error;
  // Keeps the first non-empty SDL error. Later attempts may fail for other reasons, but the
  // message given to the host is then that of the earliest recorded failure.
  const auto record_error = [&error] {
    const char* text = sdl::GetError();
    if (error.empty() && text != nullptr && text[0] != '\0') {
      error = text;
    }
  };
  // Clears leftover text so that record_error cannot pick up an error from before backend
  // selection.
  SDL_ClearError();

  // Saved separately because desiredBackend is overwritten with the running backend at the end.
  const EaselBackend requested = g_config.desiredBackend;
  EaselBackend chosen = EASEL_BACKEND_AUTO;
  bool found = false;
  if (requested != EASEL_BACKEND_AUTO) {
    Log.info("Requested graphics backend: {}", backend_name(requested));
    bool ok = window::create_window(requested);
    if (!ok) {
      record_error();
      Log.error("Failed to create a window for backend {}: {}", backend_name(requested), sdl::GetError());
    } else if (!webgpu::initialize(requested)) {
      record_error();
      // The surface refers to the native window: it goes first.
      webgpu::release_surface();
      window::destroy_window();
      ok = false;
    }
    if (ok) {
      chosen = requested;
      found = true;
    } else {
      Log.error("Requested graphics backend {} is unavailable on this system; falling back to automatic selection",
                backend_name(requested));
    }
  }
  // Skipped when the requested backend started. Otherwise the whole order is tried, including a
  // requested backend that just failed: a failed OpenGL request leads to OpenGL ES, OpenGL again,
  // then Null.
  for (size_t i = 0; !found && i < std::size(kPreferredBackendOrder); ++i) {
    const EaselBackend candidate = kPreferredBackendOrder[i];
    if (candidate == EASEL_BACKEND_NULL) {
      Log.warn("No OpenGL ES or OpenGL adapter could be started; trying the Null backend as the last resort "
               "(it draws nothing)");
    }
    if (!window::create_window(candidate)) {
      record_error();
      continue;
    }
    if (!webgpu::initialize(candidate)) {
      // Recorded before the teardown calls, which could replace SDL's current error. The window is
      // then destroyed so that the next candidate begins with a new one.
      record_error();
      webgpu::release_surface();
      window::destroy_window();
      continue;
    }
    chosen = candidate;
    found = true;
  }
  if (!found) {
    const std::string message = error.empty() ? "No supported graphics backend is available" : error;
    // The message is also left as SDL's current error, and g_errorText takes its own copy because
    // later SDL calls can change that.
    sdl::SetError(message.c_str());
    Log.error("Graphics initialization failed: {}", message);
    g_errorText = sdl::GetError();
    EaselInitResult failed{};
    failed.failed = 1;
    failed.error = g_errorText.c_str();
    return failed;
  }
  // Reached only with a working backend, for instance when Vulkan was requested and OpenGL ES is
  // running.
  if (requested != EASEL_BACKEND_AUTO && chosen != requested) {
    Log.error("Graphics backend fallback in effect: video.graphics_api requested {}, running on {}",
              backend_name(requested), backend_name(chosen));
  }
  // Only the Null backend needs an SDL renderer, and failing to create one here is fatal because
  // no candidates remain to try.
  if (webgpu::g_backendType == WGPUBackendType_Null && !window::create_renderer()) {
    Log.fatal("Failed to initialize SDL renderer: {}", sdl::GetError());
  }

  window::show_window();
  gfx::initialize();
  // Needs the device, so it must follow a successful webgpu::initialize.
  g_metalfxSupported = webgpu::metalfx::supported(webgpu::g_device.get(), webgpu::g_backendType);
  g_metalfxStatus = 0;

  imgui::create_context();
  const EaselWindowSize size = window::get_window_size();
  Log.info("Using framebuffer size {}x{} scale {}", size.fbWidth, size.fbHeight, size.scale);
  // Called between creating the ImGui context and initialising it, so the host already has a
  // context to configure and its changes are in place before imgui::initialize runs.
  if (g_config.imGuiInitCallback != nullptr) {
    g_config.imGuiInitCallback(&size);
  }
  imgui::initialize();

  g_initialFrame = true;
  // From here on g_config names the backend that is running, not the one asked for.
  g_config.desiredBackend = chosen;
  EaselInitResult result{};
  result.backend = chosen;
  // These paths point at kept copies, so the host may go on using them after this function
  // returns.
  result.configPath = g_config.configPath;
  result.cachePath = g_config.cachePath;
  result.window = window::get_sdl_window();
  result.windowSize = size;
  result.failed = 0;
  result.error = nullptr;
  result.adapterName = webgpu::adapter_name();
  result.safeVertexFetch = webgpu::g_safeVertexFetch ? 1 : 0;
  return result;
}

extern "C" void easel_set_hdr(bool enabled, float paperWhiteNits, float peakNits) {
  webgpu::request_hdr(enabled, paperWhiteNits, peakNits);
}

extern "C" void easel_set_frame_worker_wait_callback(EaselFrameWorkerWaitCallback callback) {
  // The game thread may load the pointer while the main thread replaces it, hence the atomic; null
  // turns the callback off.
  g_frameWorkerWaitCallback.store(callback);
}

extern "C" void easel_shutdown(void) {
  // No renderer thread may outlive the device: the worker first (it may
  // still publish to the presenter), then the presenter, which presents what
  // is queued before it ends.
  stop_frame_worker();
  stop_presenter();
  // Waits until the worker and presenter have stopped, since either could still be using the
  // images.
  release_presentation_images();
  g_metalfxRequested = false;
  g_metalfxSupported = false;
  g_metalfxStatus = 0;
  // ImGui and gfx are shut down while the WebGPU device still exists, and the window goes last
  // because the surface refers to it.
  imgui::shutdown();
  gfx::shutdown();
  webgpu::shutdown();
  input::shutdown();
  window::shutdown();
  // Cleared so that an easel_update after shutdown does not start input again if none ran since
  // start-up.
  g_initialFrame = false;
  g_sdlCustomEventsStart = 0;
}

extern "C" void easel_flush_pipeline_cache(void) { gfx::flush_pipeline_cache_db(); }

extern "C" const EaselEvent* easel_update(void) {
  // Input starts on the first pump after each start-up, before events are polled, so that this
  // first poll already runs with input initialised.
  if (g_initialFrame) {
    g_initialFrame = false;
    input::initialize();
  }
  return window::poll_events();
}
