// A thin layer over SDL2 shaped like the SDL3 calls the window and input
// layers make: SDL3 hint names, window flags, event type numbers, gamepad
// type and button numbers, and boolean results. Only this unit and its .cpp
// know they run on SDL2.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
// Frees SDL's state of the calling thread (its error text). SDL frees it by
// itself only for threads it started; others call this before they end.
void ReleaseThreadState();

// Thread priorities as SDL3 numbers them.
enum class ThreadPriority : int { Low = 0, Normal = 1, High = 2, TimeCritical = 3 };
// Sets the priority of the calling thread; false (with SDL's error text)
// when the system refuses, as it does for raised priorities without the
// privilege.
bool SetCurrentThreadPriority(ThreadPriority priority);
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

// ---- Drawing with the window's SDL renderer (the overlay when WebGPU draws
// nothing). Pixel format, access and scale-mode numbers are SDL3's.
inline constexpr uint32_t kPixelFormatABGR8888 = 0x16762004;  // R, G, B, A bytes in memory
inline constexpr int kTextureAccessStatic = 0;
inline constexpr int kScaleModeLinear = 1;

bool GetRenderScale(SDL_Renderer* renderer, float* scaleX, float* scaleY);
bool GetRenderOutputSize(SDL_Renderer* renderer, int* width, int* height);
SDL_Texture* CreateTexture(SDL_Renderer* renderer, uint32_t format, int access, int width, int height);
bool UpdateTexture(SDL_Texture* texture, const void* pixels, int pitch);
bool SetTextureScaleMode(SDL_Texture* texture, int mode);
// Alpha blending for the texture and for untextured geometry.
bool SetTextureBlendModeBlend(SDL_Texture* texture);
bool SetRenderDrawBlendModeBlend(SDL_Renderer* renderer);
void DestroyTexture(SDL_Texture* texture);
bool RenderClear(SDL_Renderer* renderer);
bool RenderPresent(SDL_Renderer* renderer);
// The whole output (null) or a rectangle in output pixels.
bool SetRenderViewport(SDL_Renderer* renderer, const SDL_Rect* rect);
bool SetRenderClipRect(SDL_Renderer* renderer, const SDL_Rect* rect);
// Indexed triangles; colours are four bytes R, G, B, A per vertex.
bool RenderGeometryRaw(SDL_Renderer* renderer, SDL_Texture* texture, const float* xy, int xyStride,
                       const void* colorsRGBA8, int colorStride, const float* uv, int uvStride, int vertexCount,
                       const void* indices, int indexCount, int indexSize);
bool RenderReadPixelsABGR8888(SDL_Renderer* renderer, const SDL_Rect* rect, void* pixels, int pitch);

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

// ---- Gamepads, keyboard, mouse ----

using Gamepad = SDL_GameController;

// SDL_Init flags of the joystick, haptic and gamepad subsystems (SDL2 uses
// the same bits).
inline constexpr uint32_t kInitJoystick = 0x200;
inline constexpr uint32_t kInitHaptic = 0x1000;
inline constexpr uint32_t kInitGamepad = 0x2000;

// SDL3 gamepad types.
enum GamepadType : int32_t {
  kGamepadTypeUnknown = 0,
  kGamepadTypeStandard = 1,
  kGamepadTypeXbox360 = 2,
  kGamepadTypeXboxOne = 3,
  kGamepadTypePS3 = 4,
  kGamepadTypePS4 = 5,
  kGamepadTypePS5 = 6,
  kGamepadTypeSwitchPro = 7,
  kGamepadTypeJoyConLeft = 8,
  kGamepadTypeJoyConRight = 9,
  kGamepadTypeJoyConPair = 10,
  kGamepadTypeGameCube = 11,
};

// SDL3 gamepad buttons run to 25 (misc 2 to misc 6 are 21 to 25, which
// SDL2 lacks and so never reports pressed, but for the GameCube adapter's
// trigger clicks, 22 and 23, read from its joystick); axes 0 to 5 match
// SDL2's.
inline constexpr int kGamepadButtonCount = 26;
inline constexpr int kGamepadAxisCount = 6;

// SDL3 power states.
enum PowerState : int32_t {
  kPowerStateError = -1,
  kPowerStateUnknown = 0,
  kPowerStateOnBattery = 1,
  kPowerStateNoBattery = 2,
  kPowerStateCharging = 3,
  kPowerStateCharged = 4,
};

bool InitSubSystem(uint32_t flags);
void QuitSubSystem(uint32_t flags);

// On SDL2 a gamepad is opened by its device index (the added event's
// "which"); everything after that goes by handle or instance id.
Gamepad* OpenGamepad(int deviceIndex);
void CloseGamepad(Gamepad* gamepad);
// The instance id a device index will have once opened; -1 when none.
SDL_JoystickID GetDeviceInstanceID(int deviceIndex);
// The instance id of the gamepad's joystick.
SDL_JoystickID GetGamepadID(Gamepad* gamepad);
// SDL_GetGamepads: the instance ids of the connected joysticks SDL can use
// as gamepads, opened or not, in device index order.
std::vector<SDL_JoystickID> GetGamepads();
// SDL_GetGamepadTypeForID: a connected gamepad's GamepadType, opened or not;
// unknown for an id that is not a connected gamepad.
int32_t GetGamepadTypeForID(SDL_JoystickID instanceId);
const char* GetGamepadName(Gamepad* gamepad);  // null when none
uint16_t GetGamepadVendor(Gamepad* gamepad);
uint16_t GetGamepadProduct(Gamepad* gamepad);
const char* GetGamepadSerial(Gamepad* gamepad);  // null when none
int32_t GetGamepadType(Gamepad* gamepad);         // GamepadType
bool GamepadHasRumble(Gamepad* gamepad);
bool GamepadHasRGBLED(Gamepad* gamepad);
// Player indices are those set through SetGamepadPlayerIndex: SDL2 hands
// every new gamepad the first free index by itself, which no device
// reported, so a fresh gamepad reports -1 here as on SDL3.
int GetGamepadPlayerIndex(Gamepad* gamepad);
bool SetGamepadPlayerIndex(Gamepad* gamepad, int playerIndex);
// SDL_GetGamepadFromPlayerIndex: the open gamepad set to that player index
// through SetGamepadPlayerIndex; null when none.
Gamepad* GetGamepadFromPlayerIndex(int playerIndex);
// SDL_GetGamepadFromID: the open gamepad of a joystick instance; null when
// it is not open as a gamepad.
Gamepad* GetGamepadFromID(SDL_JoystickID instanceId);
bool GetGamepadButton(Gamepad* gamepad, int button);  // SDL3 numbering (see kGamepadButtonCount)
int16_t GetGamepadAxis(Gamepad* gamepad, int axis);
bool RumbleGamepad(Gamepad* gamepad, uint16_t low, uint16_t high, uint32_t durationMs);
bool SetGamepadLED(Gamepad* gamepad, uint8_t red, uint8_t green, uint8_t blue);
const char* GetGamepadStringForButton(int button);
const char* GetGamepadStringForAxis(int axis);
bool SetGamepadSensorEnabled(Gamepad* gamepad, int sensorType, bool enabled);
bool GamepadHasSensor(Gamepad* gamepad, int sensorType);
bool GetGamepadSensorData(Gamepad* gamepad, int sensorType, float* data, int count);
// The power state; *percent is the charge, -1 when unknown (always on SDL2).
int32_t GetGamepadPowerInfo(Gamepad* gamepad, int* percent);
SDL_Joystick* GetGamepadJoystick(Gamepad* gamepad);
int GetNumJoystickButtons(SDL_Joystick* joystick);
bool GetJoystickButton(SDL_Joystick* joystick, int button);

SDL_JoystickGUID GetGamepadGUID(Gamepad* gamepad);
void GUIDToString(SDL_JoystickGUID guid, char* text, int size);
SDL_JoystickGUID StringToGUID(const char* text);
void GetJoystickGUIDInfo(SDL_JoystickGUID guid, uint16_t* vendor, uint16_t* product, uint16_t* version,
                         uint16_t* crc16);

// Key state by scancode (1 down), its length in *numkeys.
const uint8_t* GetKeyboardState(int* numkeys);
// Whether one of our windows has keyboard focus (SDL_GetKeyboardFocus).
bool HasKeyboardFocus();
// Mouse button mask: bit 0 left, 1 middle, 2 right, 3 and 4 the extras.
uint32_t GetMouseButtons();

// Test seams. SDL2 cannot be made to hold a key, give focus to a dummy
// window or press a mouse button, and virtual joysticks have no serial.
struct InputOverride {
  const uint8_t* keys = nullptr;  // scancode-indexed, numKeys long
  int numKeys = 0;
  bool keyboardFocus = false;
  uint32_t mouseButtons = 0;
};
// Replaces SDL's key state, focus and mouse buttons; null restores them.
void SetInputOverride(const InputOverride* override);
// The serial reported for a joystick instance; null removes the override.
void SetGamepadSerialOverride(SDL_JoystickID instanceId, const char* serial);

// ---- Files ----

using IOStream = SDL_RWops;
// SDL3 seek origins (SDL2's are the same numbers).
inline constexpr int kIOSeekSet = 0;
inline constexpr int kIOSeekCur = 1;
inline constexpr int kIOSeekEnd = 2;

IOStream* IOFromFile(const char* path, const char* mode);
IOStream* IOFromConstMem(const void* data, size_t size);
// Bytes moved; 0 at the end or on error.
size_t ReadIO(IOStream* stream, void* data, size_t size);
size_t WriteIO(IOStream* stream, const void* data, size_t size);
// The new position, -1 on error.
int64_t SeekIO(IOStream* stream, int64_t offset, int whence);
int64_t TellIO(IOStream* stream);
bool FlushIO(IOStream* stream);
bool CloseIO(IOStream* stream);
// Creates the directory and its parents; true when it exists afterwards.
bool CreateDirectory(const char* path);
// SDL_GetPathInfo(path, nullptr): whether anything exists at the path.
bool PathExists(const char* path);

}  // namespace easel::sdl
