/*
 * Offers an SDL3-shaped interface on top of SDL2, mostly by forwarding each call and turning
 * SDL2's result codes into bool, null or default values. Where the two libraries differ, it
 * translates flags, window events, gamepad types and button numbers. File-level state fills gaps
 * that SDL2 leaves: the exclusive fullscreen mode of one window, player indices and serial
 * overrides by joystick instance id, and an input override that replaces live keyboard and mouse
 * state. That state has no lock, so callers must not change it from several threads at once. A
 * fullscreen mode has to be set before fullscreen is switched on for it to be used, and windows
 * and gamepads should be closed through this layer so that their entries are dropped.
 */
#include "easel/window/sdl.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace easel::sdl {
namespace {

// SDL2 keeps one display mode per window for exclusive fullscreen but no
// "null mode" state; remember which the window layer asked for.
SDL_Window* g_modeWindow = nullptr;
// A copy of the caller's mode, meaningful only while g_hasFullscreenMode is true and for
// g_modeWindow alone.
SDL_DisplayMode g_fullscreenMode{};
bool g_hasFullscreenMode = false;

// Player indices set through this layer, by joystick instance id.
std::map<SDL_JoystickID, int> g_playerIndices;
// Looked up before SDL's own serial. Closing a gamepad leaves its entry in place; only
// SetGamepadSerialOverride with a null serial removes it.
std::map<SDL_JoystickID, std::string> g_serialOverrides;
// While this is true, the keyboard, focus and mouse readers answer from g_inputOverride and do not
// ask SDL.
bool g_inputOverridden = false;
InputOverride g_inputOverride;

const char* sdl2_hint_name(const char* name) {
  // The hints whose names SDL3 changed; the rest are spelled alike.
  if (std::strcmp(name, "SDL_ORIENTATIONS") == 0) {
    return SDL_HINT_ORIENTATIONS;
  }
  return name;
}

}  // namespace

const char* GetError() { return SDL_GetError(); }

// The result is false in every case, so a failing function can set the text and return in one
// statement. The "%s" format keeps percent signs in text from being read as conversions.
bool SetError(const char* text) {
  SDL_SetError("%s", text);
  return false;
}

// False means SDL did not take the value, for instance because an environment variable of that
// name has priority.
bool SetHint(const char* name, const char* value) { return SDL_SetHint(sdl2_hint_name(name), value) == SDL_TRUE; }

bool InitVideoAndEvents() { return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }

void Quit() { SDL_Quit(); }

bool SetCurrentThreadPriority(ThreadPriority priority) {
  // SDL2's SDL_ThreadPriority has the same numbers.
  return SDL_SetThreadPriority(static_cast<SDL_ThreadPriority>(priority)) == 0;
}

// SDL gives null before video is initialised; callers get an empty string and can compare it
// without a null check.
const char* GetCurrentVideoDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr ? driver : "";
}

// SDL2's call returns nothing, so success is assumed. The same holds for the other wrappers here
// that end in a plain return true.
bool DisableScreenSaver() {
  SDL_DisableScreenSaver();
  return true;
}

bool EnableScreenSaver() {
  SDL_EnableScreenSaver();
  return true;
}

// Flags are translated one by one because SDL2 and this layer may number them differently. A flag
// without a line here is silently dropped, so a new one needs its own test.
SDL_Window* CreateWindowWithProperties(const WindowCreateProperties& p) {
  Uint32 flags = 0;
  if (p.flags & kWindowHidden) flags |= SDL_WINDOW_HIDDEN;
  if (p.flags & kWindowResizable) flags |= SDL_WINDOW_RESIZABLE;
  if (p.flags & kWindowHighPixelDensity) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (p.flags & kWindowVulkan) flags |= SDL_WINDOW_VULKAN;
  // SDL3's plain fullscreen flag without a mode is desktop fullscreen.
  if (p.flags & kWindowFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // The result is null on failure, with the reason in GetError.
  return SDL_CreateWindow(p.title, p.x, p.y, p.width, p.height, flags);
}

void DestroyWindow(SDL_Window* window) {
  // Forget the mode along with the window: a later window could be allocated at the same address
  // and would otherwise inherit it.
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
  // The surface borrows pixels without copying them. Rows must be tightly packed at four bytes a
  // pixel, so an icon 32 wide has a pitch of 128 bytes. RGBA32 means the byte order R, G, B, A on
  // any endianness.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pixels), width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
  // surfaceFailed lets the caller tell this failure from others.
  if (surface == nullptr) {
    *surfaceFailed = true;
    return false;
  }
  SDL_SetWindowIcon(window, surface);
  // SDL keeps its own converted copy of the icon, so the surface can go now and the caller's
  // pixels need to last only for this call.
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
  // SDL2's getter reports no failure, so null is caught here; width and height are then left
  // untouched.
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
  // A zero width, as when the queries fill in nothing, would make the ratio useless or divide by
  // zero, so it counts as unscaled.
  if (w <= 0 || pw <= 0) {
    return 1.0f;
  }
  // Only the widths are compared: 1600 pixels across 800 window units gives 2.0.
  return static_cast<float>(pw) / static_cast<float>(w);
}

// These are SDL2's own bits, not translated back to the kWindow flags that window creation takes.
uint64_t GetWindowFlags(SDL_Window* window) { return SDL_GetWindowFlags(window); }

// SDL2 has no matching call, so there is nothing to wait on here.
bool SyncWindow(SDL_Window*) { return true; }

bool SetWindowFullscreen(SDL_Window* window, bool fullscreen) {
  Uint32 flags = 0;
  if (fullscreen) {
    // Exclusive fullscreen is used only if a mode was recorded for this very window; otherwise the
    // window covers the desktop at its current mode. Flags of 0 return it to windowed.
    flags = (g_modeWindow == window && g_hasFullscreenMode) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  return SDL_SetWindowFullscreen(window, flags) == 0;
}

bool SetWindowFullscreenMode(SDL_Window* window, const SDL_DisplayMode* mode) {
  if (mode == nullptr) {
    // Clearing only drops the flag. SDL2 keeps its stored mode, which has no effect under desktop
    // fullscreen, and a window already in exclusive fullscreen stays there until
    // SetWindowFullscreen is called again.
    if (g_modeWindow == window) {
      g_hasFullscreenMode = false;
    }
    return true;
  }
  // Nothing is recorded until SDL accepts the mode, so a failure keeps the earlier choice.
  if (SDL_SetWindowDisplayMode(window, mode) != 0) {
    return false;
  }
  // One window is remembered at a time. Setting a mode for window B makes window A report no mode
  // and use desktop fullscreen the next time it is switched.
  g_modeWindow = window;
  g_fullscreenMode = *mode;
  g_hasFullscreenMode = true;
  return true;
}

const SDL_DisplayMode* GetWindowFullscreenMode(SDL_Window* window) {
  // The pointer refers to shared storage, so its contents change with the next
  // SetWindowFullscreenMode; copy the mode to keep it.
  return (g_modeWindow == window && g_hasFullscreenMode) ? &g_fullscreenMode : nullptr;
}

int GetDisplayForWindow(SDL_Window* window) {
  // SDL2 displays are indices counted from 0, so 0 is a valid display and failure has to be
  // negative.
  const int index = SDL_GetWindowDisplayIndex(window);
  return index < 0 ? -1 : index;
}

bool GetDesktopDisplayMode(int display, SDL_DisplayMode* mode) { return SDL_GetDesktopDisplayMode(display, mode) == 0; }

bool GetClosestFullscreenDisplayMode(int display, int width, int height, float refreshRate, SDL_DisplayMode* mode) {
  // The pixel format stays zero, which SDL2 takes as a request for the desktop's format.
  SDL_DisplayMode wanted{};
  wanted.w = width;
  wanted.h = height;
  // SDL2 keeps whole refresh rates, so 59.94 becomes 60. A rate of 0 lets SDL fall back to the
  // desktop's.
  wanted.refresh_rate = static_cast<int>(std::lround(refreshRate));
  return SDL_GetClosestDisplayMode(display, &wanted, mode) != nullptr;
}

// Frees SDL's thread-local data for the calling thread, so it must run on the thread that is about
// to end. Threads that SDL did not create get no such cleanup by themselves.
void ReleaseThreadState() { SDL_TLSCleanup(); }

SDL_Renderer* CreateRenderer(SDL_Window* window, int presentVsync) {
  // Index -1 lets SDL pick the first driver that supports the flags. Any nonzero presentVsync
  // means plain vsync; intervals are not passed on.
  return SDL_CreateRenderer(window, -1, presentVsync != 0 ? SDL_RENDERER_PRESENTVSYNC : 0);
}

void DestroyRenderer(SDL_Renderer* renderer) { SDL_DestroyRenderer(renderer); }

bool GetRenderScale(SDL_Renderer* renderer, float* scaleX, float* scaleY) {
  // SDL2's call returns nothing, so a null renderer is the one failure that can be reported, and
  // the scales then stay unset.
  if (renderer == nullptr) {
    return false;
  }
  SDL_RenderGetScale(renderer, scaleX, scaleY);
  return true;
}

bool GetRenderOutputSize(SDL_Renderer* renderer, int* width, int* height) {
  return SDL_GetRendererOutputSize(renderer, width, height) == 0;
}

SDL_Texture* CreateTexture(SDL_Renderer* renderer, uint32_t format, int access, int width, int height) {
  return SDL_CreateTexture(renderer, format, access, width, height);
}

bool UpdateTexture(SDL_Texture* texture, const void* pixels, int pitch) {
  // The null rectangle updates the whole texture, so pixels must hold pitch bytes for each of its
  // rows.
  return SDL_UpdateTexture(texture, nullptr, pixels, pitch) == 0;
}

bool SetTextureScaleMode(SDL_Texture* texture, int mode) {
  return SDL_SetTextureScaleMode(texture, static_cast<SDL_ScaleMode>(mode)) == 0;
}

bool SetTextureBlendModeBlend(SDL_Texture* texture) {
  return SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND) == 0;
}

// This covers draws without a texture; textured ones blend by the mode of their texture, set with
// SetTextureBlendModeBlend.
bool SetRenderDrawBlendModeBlend(SDL_Renderer* renderer) {
  return SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND) == 0;
}

void DestroyTexture(SDL_Texture* texture) { SDL_DestroyTexture(texture); }

bool RenderClear(SDL_Renderer* renderer) { return SDL_RenderClear(renderer) == 0; }

bool RenderPresent(SDL_Renderer* renderer) {
  if (renderer == nullptr) {
    return false;
  }
  SDL_RenderPresent(renderer);
  return true;
}

// A null rect restores the whole render target as the viewport.
bool SetRenderViewport(SDL_Renderer* renderer, const SDL_Rect* rect) {
  return SDL_RenderSetViewport(renderer, rect) == 0;
}

// A null rect turns clipping off.
bool SetRenderClipRect(SDL_Renderer* renderer, const SDL_Rect* rect) {
  return SDL_RenderSetClipRect(renderer, rect) == 0;
}

bool RenderGeometryRaw(SDL_Renderer* renderer, SDL_Texture* texture, const float* xy, int xyStride,
                       const void* colorsRGBA8, int colorStride, const float* uv, int uvStride, int vertexCount,
                       const void* indices, int indexCount, int indexSize) {
  // Colours are read as four bytes in the order R, G, B, A. All strides are in bytes, so position,
  // colour and uv may be interleaved in one vertex buffer.
  return SDL_RenderGeometryRaw(renderer, texture, xy, xyStride, static_cast<const SDL_Color*>(colorsRGBA8),
                               colorStride, uv, uvStride, vertexCount, indices, indexCount, indexSize) == 0;
}

bool RenderReadPixelsABGR8888(SDL_Renderer* renderer, const SDL_Rect* rect, void* pixels, int pitch) {
  // On little-endian machines ABGR8888 lies in memory as R, G, B, A. Read before RenderPresent,
  // since the back buffer's contents are undefined after it.
  return SDL_RenderReadPixels(renderer, rect, SDL_PIXELFORMAT_ABGR8888, pixels, pitch) == 0;
}

uint32_t RegisterEvents(int count) {
  const Uint32 first = SDL_RegisterEvents(count);
  // SDL2 signals that the event numbers ran out with the largest Uint32, while SDL3 uses 0;
  // callers test for 0.
  return first == static_cast<Uint32>(-1) ? 0 : first;
}

bool AddEventWatch(EventFilter filter, void* userdata) {
  SDL_AddEventWatch(filter, userdata);
  return true;
}

// Filter and userdata must both equal the pair given to AddEventWatch, or nothing is removed.
void RemoveEventWatch(EventFilter filter, void* userdata) { SDL_DelEventWatch(filter, userdata); }

// SDL2 returns 0 when an event filter drops the event and a negative value on error; both become
// false.
bool PushEvent(SDL_Event* event) { return SDL_PushEvent(event) == 1; }

bool PollEvent(SDL_Event* event) { return SDL_PollEvent(event) == 1; }

bool WaitEvent(SDL_Event* event) { return SDL_WaitEvent(event) == 1; }

void PumpEvents() { SDL_PumpEvents(); }

uint32_t EventType(const SDL_Event& event) {
  // SDL2 puts all window changes under one type with a subtype, while SDL3 gives each a type of
  // its own. Other events keep their number.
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
    // SDL2 sends this for every size change and adds RESIZED when the change came from outside the
    // program, so one user drag can produce both events. The size in pixels is available from
    // GetWindowSizeInPixels.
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
    // Subtypes without a counterpart keep the general SDL2 type, which matches none of the
    // translated cases.
    default:
      return SDL_WINDOWEVENT;
  }
}

// SDL_Event is a union, so data1 and data2 mean something only for window events; for a move they
// hold x and y.
int32_t EventData1(const SDL_Event& event) { return event.type == SDL_WINDOWEVENT ? event.window.data1 : 0; }
int32_t EventData2(const SDL_Event& event) { return event.type == SDL_WINDOWEVENT ? event.window.data2 : 0; }

bool InitSubSystem(uint32_t flags) { return SDL_InitSubSystem(flags) == 0; }

void QuitSubSystem(uint32_t flags) { SDL_QuitSubSystem(flags); }

// Takes a device index, which shifts as devices come and go, and not an instance id.
Gamepad* OpenGamepad(int deviceIndex) { return SDL_GameControllerOpen(deviceIndex); }

void CloseGamepad(Gamepad* gamepad) {
  if (gamepad == nullptr) {
    return;
  }
  // The id is read from the open gamepad, so the entry has to be erased before the close.
  g_playerIndices.erase(GetGamepadID(gamepad));
  SDL_GameControllerClose(gamepad);
}

SDL_JoystickID GetDeviceInstanceID(int deviceIndex) { return SDL_JoystickGetDeviceInstanceID(deviceIndex); }

SDL_JoystickID GetGamepadID(Gamepad* gamepad) {
  // SDL2 uses -1 as its invalid instance id.
  return gamepad != nullptr ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad)) : -1;
}

const char* GetGamepadName(Gamepad* gamepad) {
  return gamepad != nullptr ? SDL_GameControllerName(gamepad) : nullptr;
}

uint16_t GetGamepadVendor(Gamepad* gamepad) {
  return gamepad != nullptr ? SDL_GameControllerGetVendor(gamepad) : 0;
}

uint16_t GetGamepadProduct(Gamepad* gamepad) {
  return gamepad != nullptr ? SDL_GameControllerGetProduct(gamepad) : 0;
}

const char* GetGamepadSerial(Gamepad* gamepad) {
  if (gamepad == nullptr) {
    return nullptr;
  }
  const auto it = g_serialOverrides.find(GetGamepadID(gamepad));
  if (it != g_serialOverrides.end()) {
    // The pointer refers to the stored string and goes stale once this id's override is changed or
    // removed.
    return it->second.c_str();
  }
  return SDL_GameControllerGetSerial(gamepad);
}

namespace {

// Both ids must match, because a product id is unique only within its vendor.
bool is_gamecube_adapter(uint16_t vendor, uint16_t product) { return vendor == 0x057E && product == 0x0337; }

// SDL2's type of a gamepad in SDL3 numbering, from its ids and SDL2's type.
int32_t sdl3_gamepad_type(uint16_t vendor, uint16_t product, SDL_GameControllerType type) {
  // SDL2 has no type of its own for the GameCube adapter's ports.
  if (is_gamecube_adapter(vendor, product)) {
    return kGamepadTypeGameCube;
  }
  // Mapped by name because SDL2 and SDL3 number their types differently; a cast would yield wrong
  // models.
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
      return kGamepadTypeXbox360;
    case SDL_CONTROLLER_TYPE_XBOXONE:
      return kGamepadTypeXboxOne;
    case SDL_CONTROLLER_TYPE_PS3:
      return kGamepadTypePS3;
    case SDL_CONTROLLER_TYPE_PS4:
      return kGamepadTypePS4;
    case SDL_CONTROLLER_TYPE_PS5:
      return kGamepadTypePS5;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
      return kGamepadTypeSwitchPro;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
      return kGamepadTypeJoyConLeft;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
      return kGamepadTypeJoyConRight;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
      return kGamepadTypeJoyConPair;
    default:
      // SDL3 calls every other gamepad standard (SDL2: unknown, virtual,
      // and the models SDL3 no longer names).
      return kGamepadTypeStandard;
  }
}

}  // namespace

int32_t GetGamepadType(Gamepad* gamepad) {
  if (gamepad == nullptr) {
    return kGamepadTypeUnknown;
  }
  return sdl3_gamepad_type(SDL_GameControllerGetVendor(gamepad), SDL_GameControllerGetProduct(gamepad),
                           SDL_GameControllerGetType(gamepad));
}

// Collects instance ids, which stay with a device while it is connected, instead of indices.
// Joysticks without a gamepad mapping are skipped, so the list can be shorter than SDL's count.
std::vector<SDL_JoystickID> GetGamepads() {
  std::vector<SDL_JoystickID> ids;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (SDL_IsGameController(index) == SDL_TRUE) {
      ids.push_back(SDL_JoystickGetDeviceInstanceID(index));
    }
  }
  return ids;
}

int32_t GetGamepadTypeForID(SDL_JoystickID instanceId) {
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    // SDL2 answers these queries by device index, so the id is searched for first. This way the
    // gamepad need not be open.
    if (SDL_JoystickGetDeviceInstanceID(index) == instanceId && SDL_IsGameController(index) == SDL_TRUE) {
      return sdl3_gamepad_type(SDL_JoystickGetDeviceVendor(index), SDL_JoystickGetDeviceProduct(index),
                               SDL_GameControllerTypeForIndex(index));
    }
  }
  return kGamepadTypeUnknown;
}

bool GamepadHasRumble(Gamepad* gamepad) { return gamepad != nullptr && SDL_GameControllerHasRumble(gamepad); }

bool GamepadHasRGBLED(Gamepad* gamepad) { return gamepad != nullptr && SDL_GameControllerHasLED(gamepad); }

int GetGamepadPlayerIndex(Gamepad* gamepad) {
  if (gamepad == nullptr) {
    return -1;
  }
  // Only indices set through this layer count; one that SDL assigned by itself is reported as -1.
  const auto it = g_playerIndices.find(GetGamepadID(gamepad));
  return it != g_playerIndices.end() ? it->second : -1;
}

bool SetGamepadPlayerIndex(Gamepad* gamepad, int playerIndex) {
  if (gamepad == nullptr) {
    return SetError("Parameter 'gamepad' is invalid");
  }
  // All negative values collapse to -1, so -5 is stored as -1 and reads back as unassigned.
  const int index = playerIndex < 0 ? -1 : playerIndex;
  g_playerIndices[GetGamepadID(gamepad)] = index;
  // Passed on so that drivers with player lights show the port.
  SDL_GameControllerSetPlayerIndex(gamepad, index);
  return true;
}

Gamepad* GetGamepadFromPlayerIndex(int playerIndex) {
  // Entries stored as -1 are unassigned and must not be found by a search for -1.
  if (playerIndex < 0) {
    return nullptr;
  }
  // Nothing stops two gamepads from sharing an index. The map is ordered by id, so with ids 3 and
  // 5 both at player 0, id 3 is returned.
  for (const auto& [id, index] : g_playerIndices) {
    if (index == playerIndex) {
      return SDL_GameControllerFromInstanceID(id);
    }
  }
  return nullptr;
}

Gamepad* GetGamepadFromID(SDL_JoystickID instanceId) { return SDL_GameControllerFromInstanceID(instanceId); }

namespace {
// The GameCube adapter's trigger clicks, L and R, are misc 3 and misc 4 (22
// and 23) in SDL3 numbering. SDL2's adapter driver reports them only as
// joystick buttons 11 and 10, which its gamepad mapping leaves out.
constexpr int kAdapterLeftClick = 22;
constexpr int kAdapterRightClick = 23;
constexpr int kAdapterJoystickLeftClick = 11;
constexpr int kAdapterJoystickRightClick = 10;

bool adapter_trigger_click(Gamepad* gamepad, int button) {
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(gamepad);
  // Button 22 reads joystick button 11 and button 23 reads 10. The count check below means the
  // left click needs a joystick with at least 12 buttons.
  const int raw = button == kAdapterLeftClick ? kAdapterJoystickLeftClick : kAdapterJoystickRightClick;
  return joystick != nullptr && raw < SDL_JoystickNumButtons(joystick) && SDL_JoystickGetButton(joystick, raw) != 0;
}
}  // namespace

bool GetGamepadButton(Gamepad* gamepad, int button) {
  if (gamepad == nullptr || button < 0) {
    return false;
  }
  // This must come before the range check, since 22 and 23 lie beyond SDL2's last button. On any
  // other gamepad they fall through to it and read as not pressed.
  if ((button == kAdapterLeftClick || button == kAdapterRightClick) &&
      is_gamecube_adapter(SDL_GameControllerGetVendor(gamepad), SDL_GameControllerGetProduct(gamepad))) {
    return adapter_trigger_click(gamepad, button);
  }
  if (button >= SDL_CONTROLLER_BUTTON_MAX) {
    return false;
  }
  return SDL_GameControllerGetButton(gamepad, static_cast<SDL_GameControllerButton>(button)) != 0;
}

int16_t GetGamepadAxis(Gamepad* gamepad, int axis) {
  // A missing gamepad or unknown axis reads as 0, the same as a stick at rest.
  if (gamepad == nullptr || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) {
    return 0;
  }
  return SDL_GameControllerGetAxis(gamepad, static_cast<SDL_GameControllerAxis>(axis));
}

bool RumbleGamepad(Gamepad* gamepad, uint16_t low, uint16_t high, uint32_t durationMs) {
  return gamepad != nullptr && SDL_GameControllerRumble(gamepad, low, high, durationMs) == 0;
}

bool SetGamepadLED(Gamepad* gamepad, uint8_t red, uint8_t green, uint8_t blue) {
  return gamepad != nullptr && SDL_GameControllerSetLED(gamepad, red, green, blue) == 0;
}

const char* GetGamepadStringForButton(int button) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) {
    // SDL3's names of the buttons SDL2 lacks.
    static const char* const kMisc[] = {"misc2", "misc3", "misc4", "misc5", "misc6"};
    // The first number past SDL2's range takes the first name: with SDL_CONTROLLER_BUTTON_MAX at
    // 21, button 22 is entry 1, "misc3". The table has five names, so kGamepadButtonCount may
    // exceed that limit by five at most.
    return button >= SDL_CONTROLLER_BUTTON_MAX && button < kGamepadButtonCount ? kMisc[button - SDL_CONTROLLER_BUTTON_MAX]
                                                                               : nullptr;
  }
  return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
}

const char* GetGamepadStringForAxis(int axis) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) {
    return nullptr;
  }
  return SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
}

// sensorType is cast straight to SDL2's enum, so callers must pass SDL2's numbers. The sensor has
// to be enabled before GetGamepadSensorData can deliver readings.
bool SetGamepadSensorEnabled(Gamepad* gamepad, int sensorType, bool enabled) {
  return gamepad != nullptr &&
         SDL_GameControllerSetSensorEnabled(gamepad, static_cast<SDL_SensorType>(sensorType),
                                            enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

bool GamepadHasSensor(Gamepad* gamepad, int sensorType) {
  return gamepad != nullptr && SDL_GameControllerHasSensor(gamepad, static_cast<SDL_SensorType>(sensorType));
}

bool GetGamepadSensorData(Gamepad* gamepad, int sensorType, float* data, int count) {
  // count is the number of floats that data can hold, not a number of bytes.
  return gamepad != nullptr &&
         SDL_GameControllerGetSensorData(gamepad, static_cast<SDL_SensorType>(sensorType), data, count) == 0;
}

int32_t GetGamepadPowerInfo(Gamepad* gamepad, int* percent) {
  // Set before the gamepad check, so percent holds -1 on the error path too.
  if (percent != nullptr) {
    *percent = -1;
  }
  if (gamepad == nullptr) {
    return kPowerStateError;
  }
  // SDL2 reports a coarse level and never a percentage.
  switch (SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(gamepad))) {
    // The four battery levels fold into one state, so a low battery cannot be told from a full one
    // here.
    case SDL_JOYSTICK_POWER_EMPTY:
    case SDL_JOYSTICK_POWER_LOW:
    case SDL_JOYSTICK_POWER_MEDIUM:
    case SDL_JOYSTICK_POWER_FULL:
      return kPowerStateOnBattery;
    // Wired power is reported as charging; SDL2 does not tell whether the battery is full.
    case SDL_JOYSTICK_POWER_WIRED:
      return kPowerStateCharging;
    default:
      return kPowerStateUnknown;
  }
}

SDL_Joystick* GetGamepadJoystick(Gamepad* gamepad) {
  return gamepad != nullptr ? SDL_GameControllerGetJoystick(gamepad) : nullptr;
}

int GetNumJoystickButtons(SDL_Joystick* joystick) {
  const int count = joystick != nullptr ? SDL_JoystickNumButtons(joystick) : 0;
  // SDL2 returns a negative count on error; 0 lets callers loop over the result without a check.
  return count < 0 ? 0 : count;
}

bool GetJoystickButton(SDL_Joystick* joystick, int button) {
  return joystick != nullptr && SDL_JoystickGetButton(joystick, button) != 0;
}

SDL_JoystickGUID GetGamepadGUID(Gamepad* gamepad) {
  SDL_JoystickGUID guid{};
  // A null gamepad yields the zeroed GUID.
  if (gamepad != nullptr) {
    guid = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(gamepad));
  }
  return guid;
}

// The text takes 32 hex digits and a terminator, so size should be at least 33.
void GUIDToString(SDL_JoystickGUID guid, char* text, int size) { SDL_JoystickGetGUIDString(guid, text, size); }

SDL_JoystickGUID StringToGUID(const char* text) { return SDL_JoystickGetGUIDFromString(text != nullptr ? text : ""); }

void GetJoystickGUIDInfo(SDL_JoystickGUID guid, uint16_t* vendor, uint16_t* product, uint16_t* version,
                         uint16_t* crc16) {
  SDL_GetJoystickGUIDInfo(guid, vendor, product, version, crc16);
}

const uint8_t* GetKeyboardState(int* numkeys) {
  if (g_inputOverridden) {
    if (numkeys != nullptr) {
      *numkeys = g_inputOverride.keys != nullptr ? g_inputOverride.numKeys : 0;
    }
    // Can be null when the override supplies no keys; numkeys is then 0, so callers must check one
    // of the two before indexing.
    return g_inputOverride.keys;
  }
  return SDL_GetKeyboardState(numkeys);
}

bool HasKeyboardFocus() {
  // Under an override, focus is what the override says, whether or not a window of this program
  // has it.
  return g_inputOverridden ? g_inputOverride.keyboardFocus : SDL_GetKeyboardFocus() != nullptr;
}

uint32_t GetMouseButtons() {
  return g_inputOverridden ? g_inputOverride.mouseButtons : SDL_GetMouseState(nullptr, nullptr);
}

void SetInputOverride(const InputOverride* override) {
  g_inputOverridden = override != nullptr;
  // The struct is copied but its keys pointer is not followed, so the key array must stay alive
  // until the override is replaced or cleared. Passing null returns to live input and drops that
  // pointer.
  g_inputOverride = override != nullptr ? *override : InputOverride{};
}

void SetGamepadSerialOverride(SDL_JoystickID instanceId, const char* serial) {
  if (serial == nullptr) {
    g_serialOverrides.erase(instanceId);
  } else {
    // The text is copied, so the caller's buffer may go afterwards. Entries go by id, so an
    // override can be set before the gamepad is opened.
    g_serialOverrides[instanceId] = serial;
  }
}

IOStream* IOFromFile(const char* path, const char* mode) { return SDL_RWFromFile(path, mode); }

IOStream* IOFromConstMem(const void* data, size_t size) {
  // SDL2 takes the size as an int, so larger blocks are cut: of 3 GiB, only the first 2147483647
  // bytes are readable. The data is not copied and must outlive the stream.
  return SDL_RWFromConstMem(data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
}

size_t ReadIO(IOStream* stream, void* data, size_t size) {
  // An element size of 1 makes SDL2's result a byte count. 0 can mean end of data, an error, a
  // null stream or an empty request.
  return stream != nullptr && size != 0 ? SDL_RWread(stream, data, 1, size) : 0;
}

size_t WriteIO(IOStream* stream, const void* data, size_t size) {
  return stream != nullptr && size != 0 ? SDL_RWwrite(stream, data, 1, size) : 0;
}

int64_t SeekIO(IOStream* stream, int64_t offset, int whence) {
  // The result is the new position from the start of the stream, or a negative value on failure.
  return stream != nullptr ? SDL_RWseek(stream, offset, whence) : -1;
}

int64_t TellIO(IOStream* stream) { return stream != nullptr ? SDL_RWtell(stream) : -1; }

bool FlushIO(IOStream* stream) {
  // SDL2's file streams buffer in stdio and flush when closed; the close
  // reports a failed flush.
  return stream != nullptr;
}

// False can mean that the last buffered writes were lost, so check it after writing. The stream
// must not be used again.
bool CloseIO(IOStream* stream) { return stream != nullptr && SDL_RWclose(stream) == 0; }

bool CreateDirectory(const char* path) {
  std::error_code ec;
  // Missing parent directories are created as well. A directory that already exists sets no error
  // and counts as success.
  std::filesystem::create_directories(path, ec);
  if (ec) {
    return SetError(ec.message().c_str());
  }
  return true;
}

bool PathExists(const char* path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as missing.
  // Files and directories both count as existing.
  return std::filesystem::exists(path, ec);
}

}  // namespace easel::sdl
