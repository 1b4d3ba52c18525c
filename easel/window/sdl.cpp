#include "easel/window/sdl.h"

#include <cmath>
#include <cstring>

namespace easel::sdl {
namespace {

// SDL2 keeps one display mode per window for exclusive fullscreen but no
// "null mode" state; remember which the window layer asked for.
SDL_Window* g_modeWindow = nullptr;
SDL_DisplayMode g_fullscreenMode{};
bool g_hasFullscreenMode = false;

const char* sdl2_hint_name(const char* name) {
  // The hints whose names SDL3 changed; the rest are spelled alike.
  if (std::strcmp(name, "SDL_ORIENTATIONS") == 0) {
    return SDL_HINT_ORIENTATIONS;
  }
  return name;
}

}  // namespace

const char* GetError() { return SDL_GetError(); }

bool SetError(const char* text) {
  SDL_SetError("%s", text);
  return false;
}

bool SetHint(const char* name, const char* value) { return SDL_SetHint(sdl2_hint_name(name), value) == SDL_TRUE; }

bool InitVideoAndEvents() { return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }

void Quit() { SDL_Quit(); }

const char* GetCurrentVideoDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr ? driver : "";
}

bool DisableScreenSaver() {
  SDL_DisableScreenSaver();
  return true;
}

bool EnableScreenSaver() {
  SDL_EnableScreenSaver();
  return true;
}

SDL_Window* CreateWindowWithProperties(const WindowCreateProperties& p) {
  Uint32 flags = 0;
  if (p.flags & kWindowHidden) flags |= SDL_WINDOW_HIDDEN;
  if (p.flags & kWindowResizable) flags |= SDL_WINDOW_RESIZABLE;
  if (p.flags & kWindowHighPixelDensity) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (p.flags & kWindowVulkan) flags |= SDL_WINDOW_VULKAN;
  // SDL3's plain fullscreen flag without a mode is desktop fullscreen.
  if (p.flags & kWindowFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  return SDL_CreateWindow(p.title, p.x, p.y, p.width, p.height, flags);
}

void DestroyWindow(SDL_Window* window) {
  if (window == g_modeWindow) {
    g_modeWindow = nullptr;
    g_hasFullscreenMode = false;
  }
  SDL_DestroyWindow(window);
}

bool SetWindowMinimumSize(SDL_Window* window, int width, int height) {
  SDL_SetWindowMinimumSize(window, width, height);
  return true;
}

bool SetWindowIconRGBA8(SDL_Window* window, const void* pixels, int width, int height, bool* surfaceFailed) {
  *surfaceFailed = false;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pixels), width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) {
    *surfaceFailed = true;
    return false;
  }
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
  return true;
}

bool ShowWindow(SDL_Window* window) {
  SDL_ShowWindow(window);
  return true;
}

bool SetWindowTitle(SDL_Window* window, const char* title) {
  SDL_SetWindowTitle(window, title);
  return true;
}

bool RestoreWindow(SDL_Window* window) {
  SDL_RestoreWindow(window);
  return true;
}

bool SetWindowSize(SDL_Window* window, int width, int height) {
  SDL_SetWindowSize(window, width, height);
  return true;
}

bool SetWindowPosition(SDL_Window* window, int x, int y) {
  SDL_SetWindowPosition(window, x, y);
  return true;
}

bool GetWindowSize(SDL_Window* window, int* width, int* height) {
  if (window == nullptr) {
    return SetError("Invalid window");
  }
  SDL_GetWindowSize(window, width, height);
  return true;
}

bool GetWindowSizeInPixels(SDL_Window* window, int* width, int* height) {
  if (window == nullptr) {
    return SetError("Invalid window");
  }
  SDL_GetWindowSizeInPixels(window, width, height);
  return true;
}

float GetWindowDisplayScale(SDL_Window* window) {
  // SDL2 has no display scale; the pixel-to-point ratio is what SDL3 reports
  // on the platforms where high pixel density shows.
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  if (w <= 0 || pw <= 0) {
    return 1.0f;
  }
  return static_cast<float>(pw) / static_cast<float>(w);
}

uint64_t GetWindowFlags(SDL_Window* window) { return SDL_GetWindowFlags(window); }

bool SyncWindow(SDL_Window*) { return true; }

bool SetWindowFullscreen(SDL_Window* window, bool fullscreen) {
  Uint32 flags = 0;
  if (fullscreen) {
    flags = (g_modeWindow == window && g_hasFullscreenMode) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  return SDL_SetWindowFullscreen(window, flags) == 0;
}

bool SetWindowFullscreenMode(SDL_Window* window, const SDL_DisplayMode* mode) {
  if (mode == nullptr) {
    if (g_modeWindow == window) {
      g_hasFullscreenMode = false;
    }
    return true;
  }
  if (SDL_SetWindowDisplayMode(window, mode) != 0) {
    return false;
  }
  g_modeWindow = window;
  g_fullscreenMode = *mode;
  g_hasFullscreenMode = true;
  return true;
}

const SDL_DisplayMode* GetWindowFullscreenMode(SDL_Window* window) {
  return (g_modeWindow == window && g_hasFullscreenMode) ? &g_fullscreenMode : nullptr;
}

int GetDisplayForWindow(SDL_Window* window) {
  const int index = SDL_GetWindowDisplayIndex(window);
  return index < 0 ? -1 : index;
}

bool GetDesktopDisplayMode(int display, SDL_DisplayMode* mode) { return SDL_GetDesktopDisplayMode(display, mode) == 0; }

bool GetClosestFullscreenDisplayMode(int display, int width, int height, float refreshRate, SDL_DisplayMode* mode) {
  SDL_DisplayMode wanted{};
  wanted.w = width;
  wanted.h = height;
  wanted.refresh_rate = static_cast<int>(std::lround(refreshRate));
  return SDL_GetClosestDisplayMode(display, &wanted, mode) != nullptr;
}

SDL_Renderer* CreateRenderer(SDL_Window* window, int presentVsync) {
  return SDL_CreateRenderer(window, -1, presentVsync != 0 ? SDL_RENDERER_PRESENTVSYNC : 0);
}

void DestroyRenderer(SDL_Renderer* renderer) { SDL_DestroyRenderer(renderer); }

uint32_t RegisterEvents(int count) {
  const Uint32 first = SDL_RegisterEvents(count);
  return first == static_cast<Uint32>(-1) ? 0 : first;
}

bool AddEventWatch(EventFilter filter, void* userdata) {
  SDL_AddEventWatch(filter, userdata);
  return true;
}

void RemoveEventWatch(EventFilter filter, void* userdata) { SDL_DelEventWatch(filter, userdata); }

bool PushEvent(SDL_Event* event) { return SDL_PushEvent(event) == 1; }

bool PollEvent(SDL_Event* event) { return SDL_PollEvent(event) == 1; }

bool WaitEvent(SDL_Event* event) { return SDL_WaitEvent(event) == 1; }

void PumpEvents() { SDL_PumpEvents(); }

uint32_t EventType(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) {
    return event.type;
  }
  switch (event.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
      return kEventWindowShown;
    case SDL_WINDOWEVENT_HIDDEN:
      return kEventWindowHidden;
    case SDL_WINDOWEVENT_EXPOSED:
      return kEventWindowExposed;
    case SDL_WINDOWEVENT_MOVED:
      return kEventWindowMoved;
    case SDL_WINDOWEVENT_RESIZED:
      return kEventWindowResized;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      return kEventWindowPixelSizeChanged;
    case SDL_WINDOWEVENT_MINIMIZED:
      return kEventWindowMinimized;
    case SDL_WINDOWEVENT_MAXIMIZED:
      return kEventWindowMaximized;
    case SDL_WINDOWEVENT_RESTORED:
      return kEventWindowRestored;
    case SDL_WINDOWEVENT_ENTER:
      return kEventWindowMouseEnter;
    case SDL_WINDOWEVENT_LEAVE:
      return kEventWindowMouseLeave;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      return kEventWindowFocusGained;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      return kEventWindowFocusLost;
    case SDL_WINDOWEVENT_CLOSE:
      return kEventWindowCloseRequested;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      // A move to another display is where SDL2 can change the scale.
      return kEventWindowDisplayScaleChanged;
    default:
      return SDL_WINDOWEVENT;
  }
}

int32_t EventData1(const SDL_Event& event) { return event.type == SDL_WINDOWEVENT ? event.window.data1 : 0; }
int32_t EventData2(const SDL_Event& event) { return event.type == SDL_WINDOWEVENT ? event.window.data2 : 0; }

}  // namespace easel::sdl
