// A thin layer over SDL2 shaped like the SDL3 calls the window layer makes:
// SDL3 hint names, window flags and event type numbers, and boolean results.
// Only this unit and its .cpp know they run on SDL2.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace easel::sdl {

// SDL3 window flags (the SDL2 values of these bits are the same).
inline constexpr uint64_t kWindowFullscreen = 0x1;
inline constexpr uint64_t kWindowHidden = 0x8;
inline constexpr uint64_t kWindowResizable = 0x20;
inline constexpr uint64_t kWindowMinimized = 0x40;
inline constexpr uint64_t kWindowInputFocus = 0x200;
inline constexpr uint64_t kWindowHighPixelDensity = 0x2000;
inline constexpr uint64_t kWindowVulkan = 0x10000000;
inline constexpr int kWindowPosCentered = 0x2FFF0000;

// SDL3 event type numbers; SDL2's window events are split out by sub-event.
enum EventType : uint32_t {
  kEventQuit = 0x100,
  kEventWindowShown = 0x202,
  kEventWindowHidden = 0x203,
  kEventWindowExposed = 0x204,
  kEventWindowMoved = 0x205,
  kEventWindowResized = 0x206,
  kEventWindowPixelSizeChanged = 0x207,
  kEventWindowMinimized = 0x209,
  kEventWindowMaximized = 0x20A,
  kEventWindowRestored = 0x20B,
  kEventWindowMouseEnter = 0x20C,
  kEventWindowMouseLeave = 0x20D,
  kEventWindowFocusGained = 0x20E,
  kEventWindowFocusLost = 0x20F,
  kEventWindowCloseRequested = 0x210,
  kEventWindowDisplayScaleChanged = 0x214,
  kEventKeyDown = 0x300,
  kEventMouseWheel = 0x403,
  kEventGamepadAdded = 0x653,
  kEventGamepadRemoved = 0x654,
  kEventGamepadRemapped = 0x655,
};

struct WindowCreateProperties {
  const char* title = "";
  int x = kWindowPosCentered;
  int y = kWindowPosCentered;
  int width = 0;
  int height = 0;
  uint64_t flags = 0;  // SDL3 flag bits above
};

// Native X11 handles of a window, for the WebGPU surface source.
struct X11Handles {
  void* display;
  uint64_t window;
};

const char* GetError();
bool SetError(const char* text);
bool SetHint(const char* name, const char* value);
bool InitVideoAndEvents();
void Quit();
const char* GetCurrentVideoDriver();
bool DisableScreenSaver();
bool EnableScreenSaver();

SDL_Window* CreateWindowWithProperties(const WindowCreateProperties& properties);
void DestroyWindow(SDL_Window* window);
bool SetWindowMinimumSize(SDL_Window* window, int width, int height);
bool SetWindowIconRGBA8(SDL_Window* window, const void* pixels, int width, int height, bool* surfaceFailed);
bool ShowWindow(SDL_Window* window);
bool SetWindowTitle(SDL_Window* window, const char* title);
bool RestoreWindow(SDL_Window* window);
bool SetWindowSize(SDL_Window* window, int width, int height);
bool SetWindowPosition(SDL_Window* window, int x, int y);
bool GetWindowSize(SDL_Window* window, int* width, int* height);
bool GetWindowSizeInPixels(SDL_Window* window, int* width, int* height);
float GetWindowDisplayScale(SDL_Window* window);
uint64_t GetWindowFlags(SDL_Window* window);
bool SyncWindow(SDL_Window* window);
std::optional<X11Handles> GetX11Handles(SDL_Window* window);

// Fullscreen in SDL3's two steps: the window's fullscreen mode (null means
// borderless desktop fullscreen) and whether it is fullscreen at all.
bool SetWindowFullscreen(SDL_Window* window, bool fullscreen);
bool SetWindowFullscreenMode(SDL_Window* window, const SDL_DisplayMode* mode);
const SDL_DisplayMode* GetWindowFullscreenMode(SDL_Window* window);
int GetDisplayForWindow(SDL_Window* window);  // -1 when there is none
bool GetDesktopDisplayMode(int display, SDL_DisplayMode* mode);
bool GetClosestFullscreenDisplayMode(int display, int width, int height, float refreshRate, SDL_DisplayMode* mode);

SDL_Renderer* CreateRenderer(SDL_Window* window, int presentVsync);
void DestroyRenderer(SDL_Renderer* renderer);

// Reserves count user event numbers; 0 on failure.
uint32_t RegisterEvents(int count);
using EventFilter = int (*)(void* userdata, SDL_Event* event);
bool AddEventWatch(EventFilter filter, void* userdata);
void RemoveEventWatch(EventFilter filter, void* userdata);
bool PushEvent(SDL_Event* event);
bool PollEvent(SDL_Event* event);
bool WaitEvent(SDL_Event* event);
void PumpEvents();
// The event's type in SDL3 numbering (user event numbers unchanged).
uint32_t EventType(const SDL_Event& event);
// The SDL3 window event's two data words.
int32_t EventData1(const SDL_Event& event);
int32_t EventData2(const SDL_Event& event);

}  // namespace easel::sdl
