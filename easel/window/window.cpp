/*
 * Owns the program's one SDL window and its optional SDL renderer, turns SDL events into the
 * program's own event list, and works out how large the frame buffer should be. The caller's loop
 * runs through poll_events, which hands each SDL event to process_event and returns the collected
 * list. Sizes start from policy values that setters may change at any time: get_window_size
 * combines them with the window's pixels and the video interface's sizes, and
 * sync_frame_buffer_size passes a changed result to the swapchain and a callback. Start-up needs
 * initialize first, then create_window, then create_renderer; shutdown undoes them in reverse.
 * Flags and policy values are atomic, while the event list, the window pointers and the last
 * synced size are plain and have no lock.
 */
#include "easel/window/window.h"

#include "easel/config.h"
#include "easel/imgui/imgui.h"
#include "easel/input/input.h"
#include "easel/log.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/sdl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace easel::window {
namespace {

const Module Log{"easel::window"};

// Backs the pointer poll_events returns, so that pointer dies when the list is next cleared or
// grown.
std::vector<EaselEvent> g_events;
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
std::atomic<float> g_frameBufferLines{0.0f};
std::atomic<float> g_frameBufferScale{0.0f};
std::atomic<float> g_fixedAspect{0.0f};
std::atomic<bool> g_frameBufferAspectFit{true};
std::atomic<bool> g_surfaceReady{true};
// The frame worker asks whether the window is paused too.
std::atomic<bool> g_gotFocus{false};
// The pause state last reported to the caller; PAUSED and RESUMED are queued only when paused_now
// differs from it.
bool g_lastPaused = false;
std::atomic<EaselDisplayMode> g_displayMode{EASEL_DISPLAY_WINDOWED};
std::atomic<bool> g_presentSurfaceFill{false};
std::atomic<int32_t> g_presentAspectWidth{0};
std::atomic<int32_t> g_presentAspectHeight{0};
// Set when the native size or a size policy may have changed; sync_frame_buffer_size clears it.
std::atomic<bool> g_nativeResizePending{false};
// The size last handed to the swapchain, not the live one; get_window_size measures afresh on each
// call.
EaselWindowSize g_windowSize{};
std::atomic<RenderTargetResizedCallback> g_onRenderTargetResized{nullptr};
bool g_eventWatchInstalled = false;

constexpr float kMinAspect = 8.0f / 27.0f;

// The policy values are single-precision and so is the arithmetic on them.
float clamp_aspect(float aspect) { return std::max(aspect, kMinAspect); }

// Rounds to a usable pixel count of at least 1. The negated test also sends NaN to 1, so 0.4, -3
// and NaN all give 1, while 719.5 gives 720. 4294967040 is the largest float below 2^32; casting
// anything above it to uint32_t would be undefined, so larger values stop there.
uint32_t dimension(float value) {
  const float rounded = std::round(value);
  if (!(rounded >= 1.0f)) {
    return 1;
  }
  return rounded >= 4294967040.0f ? 0xFFFFFF00u : static_cast<uint32_t>(rounded);
}

// SDL runs a watch as the event enters the queue, possibly on another thread, so this touches only
// an atomic flag. native_resize_pending can therefore turn true before poll_events has reached the
// event. SDL ignores a watch's return value.
int lifecycle_event_watch(void*, SDL_Event* event) {
  switch (sdl::EventType(*event)) {
    case sdl::kEventWindowResized:
    case sdl::kEventWindowPixelSizeChanged:
    case sdl::kEventWindowDisplayScaleChanged:
      g_nativeResizePending.store(true);
      break;
    default:
      break;
  }
  return 1;
}

// The memset leaves the fields that this event type does not use at zero instead of stack
// contents.
void append(uint32_t type) {
  EaselEvent event;
  std::memset(&event, 0, sizeof(event));
  event.type = type;
  g_events.push_back(event);
}

// Carries the size measured now, not the one in the SDL event, so several queued resizes handled
// in one poll can all report the same final size.
void append_size(uint32_t type) {
  EaselEvent event;
  std::memset(&event, 0, sizeof(event));
  event.type = type;
  event.windowSize = get_window_size();
  g_events.push_back(event);
}

void append_controller(uint32_t type, uint32_t id) {
  EaselEvent event;
  std::memset(&event, 0, sizeof(event));
  event.type = type;
  event.controller = id;
  g_events.push_back(event);
}

// The flag is set before the push, so the resize stays pending even when the queue refuses the
// event. The event itself wakes a poll_events that is waiting while paused, and comes out of
// process_event as WINDOW_RESIZED.
void raise_resize_request() {
  g_nativeResizePending.store(true);
  if (!push_custom_event(CustomEvent::FrameBufferResize)) {
    Log.warn("Failed to push SDL event for future resize: {}", sdl::GetError());
  }
}

// Storing an equal value does nothing, so a caller may set the same policy every frame without
// filling the event queue. Before a window exists the value is only kept, and the first size
// measurement picks it up.
template <typename T>
void store_policy(std::atomic<T>& slot, T value) {
  if (slot.load() == value) {
    return;
  }
  slot.store(value);
  if (g_window != nullptr) {
    raise_resize_request();
  }
}

// Without a window, with the surface not ready or with the window hidden, the answer is paused.
// Until the window has had focus once it counts as running, so a window that opens in the
// background is not paused from the start; g_gotFocus then stays set until shutdown.
bool paused_now() {
  if (g_window == nullptr || !g_surfaceReady.load()) {
    return true;
  }
  const uint64_t flags = sdl::GetWindowFlags(g_window);
  if (flags & sdl::kWindowHidden) {
    return true;
  }
  if (!g_gotFocus) {
    g_gotFocus = (flags & sdl::kWindowInputFocus) != 0;
    return false;
  }
  // Running needs focus set and minimized clear. Flags 0x200 pass; 0x240 (focused but minimized)
  // and 0 both count as paused, provided pauseOnFocusLost is on.
  return config_load(g_config.pauseOnFocusLost) != 0 &&
         (flags & (sdl::kWindowMinimized | sdl::kWindowInputFocus)) != sdl::kWindowInputFocus;
}

// One SDL event can add up to three entries, in this order: its translation, a pause change, and
// the raw SDL event. ImGui sees the event before any of them is queued.
void process_event(const SDL_Event& event) {
  easel::imgui::process_event(event);
  const uint32_t type = sdl::EventType(event);
  switch (type) {
    case sdl::kEventQuit:
      append(EASEL_EVENT_QUIT);
      break;
    case sdl::kEventWindowMoved: {
      EaselEvent moved;
      std::memset(&moved, 0, sizeof(moved));
      moved.type = EASEL_EVENT_WINDOW_MOVED;
      moved.windowMoved.x = sdl::EventData1(event);
      moved.windowMoved.y = sdl::EventData2(event);
      g_events.push_back(moved);
      break;
    }
    case sdl::kEventWindowResized:
    case sdl::kEventWindowPixelSizeChanged:
      append_size(EASEL_EVENT_WINDOW_RESIZED);
      break;
    case sdl::kEventWindowDisplayScaleChanged:
      append_size(EASEL_EVENT_DISPLAY_SCALE_CHANGED);
      break;
    case sdl::kEventKeyDown:
      // Alt+Enter: 13 is SDL's return key and 0x0300 covers its left and right Alt bits.
      // Auto-repeat is skipped, or holding the keys would flip the mode again and again.
      // get_fullscreen is also true in exclusive mode, so the shortcut leads from there to
      // windowed.
      if (event.key.repeat == 0 && event.key.keysym.sym == 13 && (event.key.keysym.mod & 0x0300) != 0) {
        set_display_mode(get_fullscreen() ? EASEL_DISPLAY_WINDOWED : EASEL_DISPLAY_BORDERLESS);
        g_nativeResizePending.store(true);
      }
      break;
    case sdl::kEventMouseWheel:
      easel::input::set_mouse_scroll(event.wheel.preciseX, event.wheel.preciseY);
      break;
    case sdl::kEventGamepadAdded:
      // For an added gamepad "which" is a device index, while for removal and remapping it is an
      // instance id. The event therefore carries the id add_controller returns, not the index.
      append_controller(EASEL_EVENT_CONTROLLER_ADDED,
                        static_cast<uint32_t>(easel::input::add_controller(static_cast<uint32_t>(event.cdevice.which))));
      break;
    case sdl::kEventGamepadRemoved: {
      const auto id = static_cast<uint32_t>(event.cdevice.which);
      easel::input::remove_controller(id);
      append_controller(EASEL_EVENT_CONTROLLER_REMOVED, id);
      break;
    }
    // A remap is reported as another ADDED for the same id, with no REMOVED before it, so
    // receivers must accept an id they already know.
    case sdl::kEventGamepadRemapped: {
      const auto id = static_cast<uint32_t>(event.cdevice.which);
      if (easel::input::refresh_controller(id)) {
        append_controller(EASEL_EVENT_CONTROLLER_ADDED, id);
      }
      break;
    }
    default:
      // User event numbers are assigned at run time and so cannot be case labels. A start of 0
      // means no range was reserved.
      if (g_sdlCustomEventsStart != 0 &&
          type == g_sdlCustomEventsStart + static_cast<uint32_t>(CustomEvent::FrameBufferResize)) {
        append_size(EASEL_EVENT_WINDOW_RESIZED);
      }
      break;
  }
  // Checked after every event, so a focus change is reported right behind the event that caused
  // it.
  const bool paused = paused_now();
  if (paused != g_lastPaused) {
    g_lastPaused = paused;
    append(paused ? EASEL_EVENT_PAUSED : EASEL_EVENT_RESUMED);
  }
  EaselEvent raw;
  std::memset(&raw, 0, sizeof(raw));
  raw.type = EASEL_EVENT_SDL;
  std::memcpy(&raw.sdl, &event, sizeof(SDL_Event));
  g_events.push_back(raw);
}

}  // namespace

// pw and ph are the window's pixels, fw and fh the configured frame buffer, vh its visible height.
// A fixed aspect is tried first, then aspect fit, then line count, then plain scale; the window's
// own size is the fallback. Results other than that fallback pass through dimension and are never
// zero.
std::pair<uint32_t, uint32_t> derive_frame_buffer_size(uint32_t pw, uint32_t ph, uint32_t fw, uint32_t fh,
                                                       uint32_t vh, const FrameBufferPolicy& policy) {
  const float L = policy.lines;
  const float S = policy.scale;
  const float A = policy.fixedAspect;
  const float pwf = static_cast<float>(pw);
  const float phf = static_cast<float>(ph);
  const float fwf = static_cast<float>(fw);
  const float fhf = static_cast<float>(fh);
  // In line mode the scale is chosen so that the visible lines come to L, and it replaces S. With
  // L 720 and vh 480, s is 1.5, and a frame buffer 528 lines high becomes 792.
  const bool lineMode = fh != 0 && vh != 0 && L > 0;
  const float s = lineMode ? L / static_cast<float>(vh) : S;
  // The window's aspect; with no usable pixels it becomes 1, which keeps the divisions by W below
  // valid.
  float W = ph != 0 ? pwf / phf : 0.0f;
  W = W > 0 ? clamp_aspect(W) : 1.0f;
  const bool havePixels = pw > 0 && ph > 0;

  if (havePixels && A > 0) {
    if (lineMode) {
      // The width follows L, not the scaled full height, so the aspect holds for the visible
      // lines: A of 16/9 and L 720 give a width of 1280 beside a height of 792.
      return {dimension(clamp_aspect(A) * L), dimension(s * fhf)};
    }
    if (S <= 0 || fw == 0 || fh == 0) {
      // With no scale to apply, takes the largest rectangle of aspect A inside the window:
      // 1920x1200 at 16/9 gives 1920x1080.
      return {dimension(std::min(phf * A, pwf)), dimension(std::min(pwf / A, phf))};
    }
    // Keeps one side of the scaled frame buffer and widens the other to reach the aspect, so
    // neither side drops below S times the original. 640x480 at S 2 and 16/9 keeps height 960 and
    // gets width 1707.
    const float Ac = clamp_aspect(A);
    if (fwf / fhf <= Ac) {
      const float height = S * fhf;
      return {dimension(height * Ac), dimension(height)};
    }
    const float width = S * fwf;
    return {dimension(width), dimension(width / Ac)};
  }
  if (policy.aspectFit && fw != 0 && fh != 0) {
    // Without a set scale the frame buffer grows to fit the window but never shrinks below its own
    // size: 640x480 in 1920x1080 gives min(3, 2.25), so 1440x1080. A window of zero pixels gives
    // factor 1.
    const float k = s > 0 ? s : std::max(1.0f, std::min(pwf / fwf, phf / fhf));
    return {dimension(fwf * k), dimension(fhf * k)};
  }
  if (lineMode && havePixels) {
    return {dimension(L * W), dimension(s * fhf)};
  }
  // The same one-sided widening as for a fixed aspect, here towards the window's aspect.
  if (s > 0 && fw != 0 && fh != 0) {
    if (W >= fwf / fhf) {
      const float height = s * fhf;
      return {dimension(height * W), dimension(height)};
    }
    const float width = s * fwf;
    return {dimension(width), dimension(width / W)};
  }
  return {pw, ph};
}

// One missing side discards both: 1920x0 gives 1280x960. Otherwise each side is raised to its
// minimum on its own, so 320x2000 gives 640x2000; the upper bound keeps the cast to int from going
// negative.
std::pair<int, int> initial_window_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return {1280, 960};
  }
  return {static_cast<int>(std::clamp<uint32_t>(width, 640, 0x7FFFFFFF)),
          static_cast<int>(std::clamp<uint32_t>(height, 480, 0x7FFFFFFF))};
}

// Stops at the first failing step and leaves the earlier ones in force. The orientation hint is
// set before SDL starts; the other hints follow it.
bool initialize() {
  if (!sdl::SetHint("SDL_ORIENTATIONS", "LandscapeLeft LandscapeRight")) {
    Log.error("Error setting {}: {}", "SDL_ORIENTATIONS", sdl::GetError());
    return false;
  }
  if (!sdl::InitVideoAndEvents()) {
    Log.error("Error initializing SDL: {}", sdl::GetError());
    return false;
  }
  const char* appName = g_config.appName != nullptr ? g_config.appName : "Easel";
  if (!sdl::SetHint("SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME", appName)) {
    Log.error("Error setting {}: {}", "SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME", sdl::GetError());
    return false;
  }
  if (!sdl::SetHint("SDL_JOYSTICK_HIDAPI_GAMECUBE_RUMBLE_BRAKE", "1")) {
    Log.error("Error setting {}: {}", "SDL_JOYSTICK_HIDAPI_GAMECUBE_RUMBLE_BRAKE", sdl::GetError());
    return false;
  }
  if (!sdl::DisableScreenSaver()) {
    Log.error("Error disabling screensaver: {}", sdl::GetError());
    return false;
  }
  // When the option is off the hint is left alone, not set to "0"; set_background_input can change
  // it later.
  if (g_config.allowJoystickBackgroundEvents != 0 && !sdl::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1")) {
    Log.error("Error setting {}: {}", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", sdl::GetError());
    return false;
  }
  return true;
}

bool create_window(EaselBackend backend) {
  sdl::WindowCreateProperties properties;
  properties.title = g_config.appName != nullptr ? g_config.appName : "Easel";
  if (g_config.windowPosValid != 0) {
    properties.x = g_config.windowPosX;
    properties.y = g_config.windowPosY;
  }
  const auto [width, height] = initial_window_size(g_config.windowWidth, g_config.windowHeight);
  properties.width = width;
  properties.height = height;
  // The window stays hidden until show_window, and paused_now reports paused for that long.
  properties.flags = sdl::kWindowHidden | sdl::kWindowResizable | sdl::kWindowHighPixelDensity;
  if (g_config.startFullscreen != 0) {
    properties.flags |= sdl::kWindowFullscreen;
  }
  if (backend == EASEL_BACKEND_VULKAN) {
    properties.flags |= sdl::kWindowVulkan;
  }
  g_window = sdl::CreateWindowWithProperties(properties);
  if (g_window == nullptr) {
    Log.error("Failed to create window: {}", sdl::GetError());
    return false;
  }
  sdl::SetWindowMinimumSize(g_window, 640, 480);
  // Stored directly, because the window was already created in this mode and set_display_mode
  // would queue a resize.
  g_displayMode.store(g_config.startFullscreen != 0 ? EASEL_DISPLAY_BORDERLESS : EASEL_DISPLAY_WINDOWED);
  if (g_config.iconRGBA8 != nullptr && g_config.iconWidth != 0 && g_config.iconHeight != 0) {
    // A window without its icon still counts as created; a failed icon surface is told apart only
    // to log it as fatal.
    bool surfaceFailed = false;
    if (!sdl::SetWindowIconRGBA8(g_window, g_config.iconRGBA8, static_cast<int>(g_config.iconWidth),
                                 static_cast<int>(g_config.iconHeight), &surfaceFailed)) {
      if (surfaceFailed) {
        Log.fatal("Failed to create icon surface: {}", sdl::GetError());
      }
      Log.warn("Failed to set window icon: {}", sdl::GetError());
    }
  }
  return true;
}

bool create_renderer() {
  if (g_window == nullptr) {
    return false;
  }
  g_renderer = sdl::CreateRenderer(g_window, 0);
  if (g_renderer == nullptr) {
    Log.error("Failed to create renderer: {}", sdl::GetError());
    return false;
  }
  return true;
}

bool initialize_event_watch() {
  if (!sdl::AddEventWatch(&lifecycle_event_watch, nullptr)) {
    Log.error("Error adding SDL event watch: {}", sdl::GetError());
    return false;
  }
  g_eventWatchInstalled = true;
  return true;
}

void show_window() {
  if (g_window != nullptr && !sdl::ShowWindow(g_window)) {
    Log.warn("Failed to show window: {}", sdl::GetError());
  }
}

// The renderer is bound to the window, so it goes first. Clearing both pointers makes a second
// call harmless and turns the window functions into no-ops.
void destroy_window() {
  if (g_renderer != nullptr) {
    sdl::DestroyRenderer(g_renderer);
    g_renderer = nullptr;
  }
  if (g_window != nullptr) {
    sdl::DestroyWindow(g_window);
    g_window = nullptr;
  }
}

// The watch goes before the window, so that no event from tearing it down reaches it, and SDL
// itself quits last because the other steps call into it. Size policies, the locked present
// aspect, the surface flag and the resize callback keep their values for a later start-up.
void shutdown() {
  if (g_eventWatchInstalled) {
    sdl::RemoveEventWatch(&lifecycle_event_watch, nullptr);
    g_eventWatchInstalled = false;
  }
  destroy_window();
  if (!sdl::EnableScreenSaver()) {
    Log.warn("Error enabling screensaver: {}", sdl::GetError());
  }
  sdl::Quit();
  // A later start-up in the same process begins from the documented state.
  g_events.clear();
  g_gotFocus = false;
  g_lastPaused = false;
  g_windowSize = EaselWindowSize{};
  g_nativeResizePending.store(false);
  g_displayMode.store(EASEL_DISPLAY_WINDOWED);
}

// Returns an array that ends with EASEL_EVENT_NONE and is valid until the next call or shutdown.
// While paused it blocks for one event, so an idle program uses no processor time, then drains the
// queue without blocking again, even if the program is still paused.
const EaselEvent* poll_events() {
  g_events.clear();
  easel::input::set_mouse_scroll(0.0f, 0.0f);
  SDL_Event event;
  if (paused_now()) {
    if (sdl::WaitEvent(&event)) {
      process_event(event);
    } else {
      Log.warn("SDL_WaitEvent failed: {}", sdl::GetError());
    }
  }
  while (sdl::PollEvent(&event)) {
    process_event(event);
  }
  append(EASEL_EVENT_NONE);
  return g_events.data();
}

bool is_paused() { return paused_now(); }

// Lets SDL gather events without translating them; they stay queued for poll_events, though the
// watch may already have marked a resize as pending.
void pump_events() {
  if (g_window != nullptr) {
    sdl::SyncWindow(g_window);
  }
  sdl::PumpEvents();
}

// process_event translates only FrameBufferResize; other custom events reach the caller just as
// raw SDL events.
bool push_custom_event(CustomEvent customEvent) {
  SDL_Event event;
  std::memset(&event, 0, sizeof(event));
  event.type = g_sdlCustomEventsStart + static_cast<uint32_t>(customEvent);
  return sdl::PushEvent(&event);
}

void set_title(const char* title) {
  if (g_window != nullptr && !sdl::SetWindowTitle(g_window, title != nullptr ? title : "")) {
    Log.warn("Failed to set window title: {}", sdl::GetError());
  }
}

void set_window_size(uint32_t width, uint32_t height) {
  if (g_window == nullptr) {
    return;
  }
  // Restoring comes first because the new size is meant for the normal window, not a maximized
  // one. If it fails, the size is still requested.
  if (!sdl::RestoreWindow(g_window)) {
    Log.warn("Failed to un-maximize window: {}", sdl::GetError());
  }
  if (!sdl::SetWindowSize(g_window, static_cast<int>(width), static_cast<int>(height))) {
    Log.warn("Failed to set window size: {}", sdl::GetError());
  }
}

// The casts turn wrapped values back into negative coordinates: 4294967286 becomes -10, a place
// left of or above the origin.
void set_window_position(uint32_t x, uint32_t y) {
  if (g_window != nullptr && !sdl::SetWindowPosition(g_window, static_cast<int>(x), static_cast<int>(y))) {
    Log.warn("Failed to set window position: {}", sdl::GetError());
  }
}

void center_window() {
  if (g_window != nullptr && !sdl::SetWindowPosition(g_window, sdl::kWindowPosCentered, sdl::kWindowPosCentered)) {
    Log.warn("Failed to center window: {}", sdl::GetError());
  }
}

void set_display_mode(EaselDisplayMode mode) {
  if (g_window == nullptr) {
    return;
  }
  // The unsigned cast lets one comparison reject negative values too.
  if (static_cast<uint32_t>(mode) > 2) {
    Log.warn("Ignoring invalid display mode {}", static_cast<int32_t>(mode));
    return;
  }
  const EaselDisplayMode previous = g_displayMode.load();
  // Exclusive goes on even when already active, since the wanted refresh rate may have changed
  // since the last call.
  if (mode == previous && mode != EASEL_DISPLAY_EXCLUSIVE) {
    return;
  }
  bool ok = true;
  if (mode == EASEL_DISPLAY_WINDOWED) {
    ok = sdl::SetWindowFullscreen(g_window, false) && sdl::SetWindowFullscreenMode(g_window, nullptr);
  } else if (mode == EASEL_DISPLAY_BORDERLESS) {
    // A window holding an exclusive mode leaves fullscreen before that mode is cleared, then
    // enters again as borderless.
    if (sdl::GetWindowFullscreenMode(g_window) != nullptr) {
      ok = sdl::SetWindowFullscreen(g_window, false);
    }
    ok = ok && sdl::SetWindowFullscreenMode(g_window, nullptr) && sdl::SetWindowFullscreen(g_window, true);
  } else {
    const uint32_t fps = easel_get_frame_interpolation_fps();
    // The rate never drops below 60: fps 0 or 30 asks for 60 Hz, 120 asks for 120 Hz.
    const float rate = fps > 60 ? static_cast<float>(fps) : 60.0f;
    const int display = sdl::GetDisplayForWindow(g_window);
    SDL_DisplayMode desktop{};
    SDL_DisplayMode found{};
    // The desktop's resolution is kept and only the rate is searched for. When no mode is found,
    // the function returns before it has touched the window.
    if (display < 0 || !sdl::GetDesktopDisplayMode(display, &desktop) ||
        !sdl::GetClosestFullscreenDisplayMode(display, desktop.w, desktop.h, rate, &found)) {
      Log.warn("No exclusive fullscreen mode near {:.0f} Hz is available: {}", rate, sdl::GetError());
      return;
    }
    const SDL_DisplayMode* current = sdl::GetWindowFullscreenMode(g_window);
    // Already in this very mode, so nothing is switched and no resize is queued.
    if (previous == EASEL_DISPLAY_EXCLUSIVE && current != nullptr && current->w == found.w && current->h == found.h &&
        current->refresh_rate == found.refresh_rate) {
      return;
    }
    // Borderless must be left before a mode is set; from one exclusive mode to another the mode is
    // replaced directly.
    if (previous != EASEL_DISPLAY_EXCLUSIVE && (sdl::GetWindowFlags(g_window) & sdl::kWindowFullscreen)) {
      ok = sdl::SetWindowFullscreen(g_window, false);
    }
    ok = ok && sdl::SetWindowFullscreenMode(g_window, &found) && sdl::SetWindowFullscreen(g_window, true);
    if (ok) {
      Log.info("Exclusive fullscreen requested at {}x{} {:.3f} Hz", found.w, found.h,
               static_cast<double>(found.refresh_rate));
    }
  }
  // On failure g_displayMode keeps the previous mode, so asking again for the new one is not taken
  // for a repeat.
  if (!ok) {
    Log.warn("Failed to change display mode: {}", sdl::GetError());
    return;
  }
  g_displayMode.store(mode);
  g_nativeResizePending.store(true);
  if (!push_custom_event(CustomEvent::FrameBufferResize)) {
    Log.warn("Failed to queue fullscreen resize event: {}", sdl::GetError());
  }
}

EaselDisplayMode get_display_mode() { return g_displayMode.load(); }

// In exclusive mode, passing true moves the window to borderless.
void set_fullscreen(bool fullscreen) {
  set_display_mode(fullscreen ? EASEL_DISPLAY_BORDERLESS : EASEL_DISPLAY_WINDOWED);
}

// Asks SDL for the live state, whereas get_display_mode returns the mode last applied
// successfully.
bool get_fullscreen() { return g_window != nullptr && (sdl::GetWindowFlags(g_window) & sdl::kWindowFullscreen) != 0; }

bool set_background_input(bool enabled) { return sdl::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", enabled ? "1" : "0"); }

SDL_Window* get_sdl_window() { return g_window; }
SDL_Renderer* get_sdl_renderer() { return g_renderer; }

// Negative scales and line counts become 0, which switches that policy off. A fixed aspect is
// stored as given, and derive_frame_buffer_size ignores it unless it is above 0.
void set_frame_buffer_scale(float scale) { store_policy(g_frameBufferScale, std::max(scale, 0.0f)); }
void set_frame_buffer_lines(float lines) { store_policy(g_frameBufferLines, std::max(lines, 0.0f)); }
void set_fixed_aspect(float aspect) { store_policy(g_fixedAspect, aspect); }
void set_frame_buffer_aspect_fit(bool fit) { store_policy(g_frameBufferAspectFit, fit); }

// Starts the resize path with no policy change; sync_frame_buffer_size still does nothing if the
// measured size comes out equal.
void request_frame_buffer_resize() {
  if (g_window != nullptr) {
    raise_resize_request();
  }
}

bool frame_buffer_line_target() { return g_frameBufferLines.load() > 0.0f; }

// The four loads are separate, so a setter on another thread can slip in between. It requests a
// resize after its store, which leads to a fresh measurement.
FrameBufferPolicy frame_buffer_policy() {
  return FrameBufferPolicy{g_frameBufferLines.load(), g_frameBufferScale.load(), g_fixedAspect.load(),
                           g_frameBufferAspectFit.load()};
}

void set_present_surface_fill(bool fill) { g_presentSurfaceFill.store(fill); }

void lock_present_aspect_ratio(int32_t width, int32_t height) {
  // One invalid side clears both, so a half-set ratio is never stored.
  if (width <= 0 || height <= 0) {
    width = 0;
    height = 0;
  }
  g_presentAspectWidth.store(width);
  g_presentAspectHeight.store(height);
}

void unlock_present_aspect_ratio() { lock_present_aspect_ratio(0, 0); }

// A fixed aspect wins over surface fill, and surface fill over the locked ratio. False, with out
// at 0, means that none applies.
bool get_present_aspect_ratio(float& out) {
  const float fixed = g_fixedAspect.load();
  if (fixed > 0.0f) {
    out = fixed;
    return true;
  }
  if (g_presentSurfaceFill.load() && g_window != nullptr) {
    const EaselWindowSize size = get_window_size();
    if (size.pixelWidth > 0 && size.pixelHeight > 0) {
      out = static_cast<float>(size.pixelWidth) / static_cast<float>(size.pixelHeight);
      return true;
    }
    // Fill mode still returns true for a window of zero pixels, so callers must be ready for a
    // ratio of 0.
    out = 0.0f;
    return true;
  }
  const int32_t width = g_presentAspectWidth.load();
  const int32_t height = g_presentAspectHeight.load();
  if (width > 0 && height > 0) {
    // The float correction comes first in the product, so 4 and 3 with a correction of 1 give
    // 1.333 and not an integer 1.
    out = easel::vi::present_aspect_correction() * static_cast<float>(width) / static_cast<float>(height);
  } else {
    out = 0.0f;
  }
  return out > 0.0f;
}

// Returns all zeros without a window. Width and height are in window units, which differ from
// pixels on high-density displays; the frame buffer size is derived from the pixels.
EaselWindowSize get_window_size() {
  EaselWindowSize size{};
  if (g_window == nullptr) {
    return size;
  }
  int w = 0, h = 0, pw = 0, ph = 0;
  if (!sdl::GetWindowSize(g_window, &w, &h)) {
    Log.fatal("Failed to get window size: {}", sdl::GetError());
  }
  if (!sdl::GetWindowSizeInPixels(g_window, &pw, &ph)) {
    Log.fatal("Failed to get window size in pixels: {}", sdl::GetError());
  }
  const auto [fw, fh] = easel::vi::configured_fb_size();
  const uint32_t vh = easel::vi::visible_fb_size().second;
  const auto [fbw, fbh] = derive_frame_buffer_size(static_cast<uint32_t>(std::max(pw, 0)),
                                                   static_cast<uint32_t>(std::max(ph, 0)), fw, fh, vh,
                                                   frame_buffer_policy());
  size.width = static_cast<uint32_t>(std::max(w, 0));
  size.height = static_cast<uint32_t>(std::max(h, 0));
  size.fbWidth = fbw;
  size.fbHeight = fbh;
  size.pixelWidth = static_cast<uint32_t>(std::max(pw, 0));
  size.pixelHeight = static_cast<uint32_t>(std::max(ph, 0));
  size.scale = sdl::GetWindowDisplayScale(g_window);
  return size;
}

void sync_frame_buffer_size() {
  if (g_window == nullptr) {
    return;
  }
  // Cleared before measuring, so a resize that arrives during the work marks the flag again and is
  // handled by the next call.
  g_nativeResizePending.exchange(false);
  const EaselWindowSize size = get_window_size();
  // A bytewise comparison, so a change in any field counts, including display scale alone.
  if (std::memcmp(&size, &g_windowSize, sizeof(size)) == 0) {
    return;
  }
  // The stored scale is 0 until the first sync, which is therefore not logged as a change.
  if (size.scale != g_windowSize.scale && g_windowSize.scale > 0.0f) {
    Log.info("Display scale changed to {}", size.scale);
  }
  g_windowSize = size;
  if (g_renderer != nullptr) {
    // The overlay the SDL renderer draws (Null backend) is laid out in
    // output pixels at the display's scale.
    sdl::DisableRenderLogicalPresentation(g_renderer);
    sdl::SetRenderScale(g_renderer, size.scale, size.scale);
  }
  // The swapchain is resized before the callback runs, so the callback can rely on the new size.
  easel::webgpu::resize_swapchain(size.fbWidth, size.fbHeight, size.pixelWidth, size.pixelHeight, false);
  notify_render_target_resized();
}

bool native_resize_pending() { return g_nativeResizePending.load(); }

// Compares pixels, not window units. A zero side or no window counts as a match, since there is
// nothing to compare.
bool native_window_size_matches(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || g_window == nullptr) {
    return true;
  }
  // X11 reports the client size through SDL; there is no native handle to ask.
  const EaselWindowSize size = get_window_size();
  return size.pixelWidth == width && size.pixelHeight == height;
}

// Looser than not being paused: a hidden, minimized or unfocused window still counts as
// presentable.
bool is_presentable() { return g_window != nullptr && g_surfaceReady.load(); }

void set_surface_ready(bool ready) { g_surfaceReady.store(ready); }

void set_render_target_resized_callback(RenderTargetResizedCallback callback) { g_onRenderTargetResized.store(callback); }

void notify_render_target_resized() {
  // Loaded once into a local, so another thread clearing the callback cannot turn it null between
  // the check and the call.
  if (RenderTargetResizedCallback callback = g_onRenderTargetResized.load()) {
    callback();
  }
}

}  // namespace easel::window
