// The renderer's C interface: start-up, shutdown and window events.
//
// The host starts the renderer once with easel_initialize, pumps window events
// with easel_update once per host frame and stops it with easel_shutdown, all
// on its main thread.
#pragma once

#include <SDL.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum EaselLogLevel {
  EASEL_LOG_DEBUG = 0,
  EASEL_LOG_INFO = 1,
  EASEL_LOG_WARNING = 2,
  EASEL_LOG_ERROR = 3,
  EASEL_LOG_FATAL = 4,
} EaselLogLevel;

// Requested or running graphics backend; 0 asks for automatic selection.
typedef enum EaselBackend {
  EASEL_BACKEND_AUTO = 0,
  EASEL_BACKEND_D3D11 = 1,
  EASEL_BACKEND_D3D12 = 2,
  EASEL_BACKEND_METAL = 3,
  EASEL_BACKEND_VULKAN = 4,
  EASEL_BACKEND_OPENGL = 5,
  EASEL_BACKEND_OPENGLES = 6,
  EASEL_BACKEND_WEBGPU = 7,
  EASEL_BACKEND_NULL = 8,
} EaselBackend;

typedef enum EaselDisplayMode {
  EASEL_DISPLAY_WINDOWED = 0,
  EASEL_DISPLAY_BORDERLESS = 1,
  EASEL_DISPLAY_EXCLUSIVE = 2,
} EaselDisplayMode;

// Window size in screen coordinates, the size the renderer draws at, the
// window's drawable size in pixels and the display scale.
typedef struct EaselWindowSize {
  uint32_t width;
  uint32_t height;
  uint32_t fbWidth;
  uint32_t fbHeight;
  uint32_t pixelWidth;
  uint32_t pixelHeight;
  float scale;
} EaselWindowSize;

typedef enum EaselEventType {
  EASEL_EVENT_NONE = 0,             // ends the array of one poll
  EASEL_EVENT_QUIT = 1,
  EASEL_EVENT_SDL = 2,              // every SDL event, after its typed event
  EASEL_EVENT_WINDOW_MOVED = 3,
  EASEL_EVENT_WINDOW_RESIZED = 4,
  EASEL_EVENT_CONTROLLER_ADDED = 5,
  EASEL_EVENT_CONTROLLER_REMOVED = 6,
  EASEL_EVENT_PAUSED = 7,
  EASEL_EVENT_RESUMED = 8,
  EASEL_EVENT_DISPLAY_SCALE_CHANGED = 9,
} EaselEventType;

typedef struct EaselWindowPosition {
  int32_t x;
  int32_t y;
} EaselWindowPosition;

typedef struct EaselEvent {
  uint32_t type;  // EaselEventType
  union {
    uint8_t bytes[128];
    EaselWindowPosition windowMoved;
    EaselWindowSize windowSize;
    uint32_t controller;  // joystick instance id, or (uint32_t)-1
    SDL_Event sdl;        // SDL2's event record, byte for byte
  };
} EaselEvent;

typedef void (*EaselLogCallback)(EaselLogLevel level, const char* module, const char* message, uint32_t length);
typedef void (*EaselImGuiInitCallback)(const EaselWindowSize* size);

typedef struct EaselInitConfig {
  const char* appName;
  const char* configPath;
  const char* cachePath;
  const char* basePath;
  EaselBackend desiredBackend;
  uint32_t msaa;
  uint16_t maxTextureAnisotropy;
  uint8_t startFullscreen;
  uint8_t allowJoystickBackgroundEvents;
  uint8_t pauseOnFocusLost;
  uint8_t textureReplacements;
  uint8_t textureDumps;
  uint8_t disableCopyFilter;
  uint8_t windowPosValid;
  int32_t windowPosX;
  int32_t windowPosY;
  uint32_t windowWidth;
  uint32_t windowHeight;
  const void* iconRGBA8;
  uint32_t iconWidth;
  uint32_t iconHeight;
  EaselLogCallback logCallback;
  int32_t logLevel;
  EaselImGuiInitCallback imGuiInitCallback;
  void* reserved;  // never read; pass zero
  const char* pipelineCacheDir;
  uint32_t vertexFetchCompat;  // 0 automatic, 1 on, 2 off
} EaselInitConfig;

typedef struct EaselInitResult {
  EaselBackend backend;
  const char* configPath;
  const char* cachePath;
  SDL_Window* window;
  EaselWindowSize windowSize;
  uint32_t failed;
  const char* error;
  const char* adapterName;
  uint8_t safeVertexFetch;
} EaselInitResult;

// Requests HDR output with the given paper-white and peak luminances (nits).
// Called before easel_initialize; stored until the presenter reads it.
void easel_set_hdr(bool enabled, float paperWhiteNits, float peakNits);
EaselInitResult easel_initialize(int argc, const char* const* argv, const EaselInitConfig* config);
// The function the renderer calls on the game thread while that thread waits
// for the frame worker (null: none). Stored until the frame worker calls it.
typedef void (*EaselFrameWorkerWaitCallback)(void);
void easel_set_frame_worker_wait_callback(EaselFrameWorkerWaitCallback callback);
void easel_shutdown(void);
// For a process that ends without easel_shutdown: returns once the
// pipeline-cache rows handed to the database so far are committed. The
// renderer goes on running. Callable from any thread.
void easel_flush_pipeline_cache(void);
const EaselEvent* easel_update(void);

// ---- Frames. The host brackets every frame with easel_begin_frame and
// easel_end_frame on its game thread. A frame-submission worker seals,
// encodes and submits the ended frame and begins the next one, so the game
// thread usually goes on at once; it waits (in 1 ms slices, calling the wait
// callback) only when it would overtake the worker.

// False when no frame could begin (no surface, window paused or not
// presentable, no staging buffer mapped); the host retries.
bool easel_begin_frame(void);
void easel_end_frame(void);
// Waits until the frame worker is idle.
void easel_wait_for_frame_worker(void);
// One wait of at most that long; true when the worker is idle. 0 only asks.
bool easel_wait_for_frame_worker_for(uint32_t microseconds);

// Statistics of the presents of the last second.
typedef struct EaselPresentTiming {
  uint64_t totalPresents;  // successful presents since start-up
  uint32_t sampleCount;    // intervals of the last second that were measured
  uint32_t reserved;       // always 0
  double presentsPerSecond;
  double meanIntervalMs;
  double p95IntervalMs;
  double stdDevIntervalMs;
  double distinctPicturesPerSecond;  // presents that were not repeats
} EaselPresentTiming;
// Nothing for null.
void easel_get_present_timing(EaselPresentTiming* timing);

// ---- Settings and queries. Setters may be called from the game thread
// while the frame worker and the presenter run; they take effect at the
// value's next use.

// The steady-clock time of the next display refresh and the refresh period
// (ns); 0 and 0 when the host does not pace.
void easel_set_present_schedule(int64_t baseNanos, int64_t intervalNanos);
// Whether the game delivered the frame within its retrace budget.
void easel_report_producer_paced(bool paced);

typedef struct EaselFrameInterpolationDiagnostics {
  uint32_t targetFps;
  uint32_t slots;          // extra pictures per frame in force
  uint32_t activeSamples;  // of the frame being built
  uint32_t candidates;
  uint32_t matchable;
  uint32_t matches;
  uint32_t eligible;
  uint32_t replaySafe;
  uint64_t framesSealed;
  uint64_t lowMatchFrames;
  uint64_t replayUnsafeFrames;
  uint64_t slotReductions;
  uint64_t lateSealDrops;
} EaselFrameInterpolationDiagnostics;
// Nothing for null.
void easel_get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics* diagnostics);

// Applied at the next frame begin.
void easel_set_vsync(bool enabled);
bool easel_get_vsync(void);
// 120, 180 or 240 turn frame interpolation on; anything else turns it off.
void easel_set_frame_interpolation_fps(uint32_t fps);
// The configured frame-interpolation rate, 0 when off.
uint32_t easel_get_frame_interpolation_fps(void);
// The running backend; 0 before start-up.
EaselBackend easel_get_backend(void);
// The backends that can run here, in the order automatic selection tries
// them; the count (when asked for) is written.
const EaselBackend* easel_get_available_backends(size_t* count);
void easel_set_log_level(EaselLogLevel level);
void easel_set_pause_on_focus_lost(bool pause);
void easel_set_disable_copy_filter(bool disable);
bool easel_get_disable_copy_filter(void);
void easel_set_background_input(bool enabled);
void easel_set_display_mode(EaselDisplayMode mode);
// The window's current display mode as an EaselDisplayMode value: 0 windowed,
// 1 borderless fullscreen, 2 exclusive fullscreen. Only reads it.
int32_t easel_get_display_mode(void);
// Which controller's button icons replacement textures show: -1 none,
// 0 Xbox, 1 PlayStation, 2 Nintendo.
void easel_set_button_icon_style(int32_t style);
// MetalFX spatial upscaling exists only on Metal devices: here it is never
// supported, and its status is 0 (off) or 1 (requested but unsupported).
void easel_set_metalfx_spatial(bool enabled);
bool easel_get_metalfx_spatial(void);
bool easel_is_metalfx_spatial_supported(void);
uint32_t easel_get_metalfx_status(void);

// ---- Frame capture and EFB copies to guest memory.

// Writes the final picture of renderer frame `frame` as a 32-bit BMP file
// (path null: "frame_capture.bmp").
void easel_request_frame_capture(uint32_t frame, const char* path);
// Completes every pending EFB copy to guest memory now; true when nothing was
// pending or all completed and the frame resumed.
bool easel_flush_efb_copies_to_ram(void);
// The same for the copies to one guest destination; false for null or when
// nothing is pending for it.
bool easel_flush_efb_copy_to_ram(const void* destination);

// A PNG file (UTF-8 path) as width x height RGBA8 texels in a malloc buffer
// the caller frees; null on failure, and then the outputs are not written.
uint8_t* easel_load_png_rgba(const char* path, int* outWidth, int* outHeight);

#ifdef __cplusplus
}  // extern "C"
#endif
