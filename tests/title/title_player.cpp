/*
 * Plays a script of player actions against the running title, timed by its retrace count.
 * SetScript stores the script and clears the record of what has been done; kRendererWithPlayer
 * then starts the renderer and, if that succeeds, attaches a virtual gamepad. The pad's update
 * callback compares the retrace count with the script: the A button is worked out afresh at each
 * callback, while the other actions happen once each. If the pad cannot be attached, none of the
 * script runs.
 */
#include "tests/title/title_player.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "easel/easel.h"
#include "easel/gfx/gfx.h"
#include "easel/window/window.h"
#include "runtime/video/vi_retrace.h"
#include "tests/title/window_system_close.h"

namespace title_player {
namespace {

Script g_script;
// One flag for each script entry, at the same index. SetScript sizes them to the script, and
// Update relies on that when it indexes them.
std::vector<bool> g_keysPressed;
std::vector<bool> g_screenshotsTaken;
std::vector<bool> g_capturesRequested;
bool g_closeSent = false;
SDL_Joystick* g_pad = nullptr;

// Queues the press and the release together. SDL_PushEvent copies the event, so the same struct
// can be changed and pushed again.
void PressKey(int scancode) {
  SDL_Window* window = easel::window::get_sdl_window();
  SDL_Event event{};
  event.key.windowID = window != nullptr ? SDL_GetWindowID(window) : 0;
  event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  event.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  SDL_PushEvent(&event);
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  SDL_PushEvent(&event);
}

// Holds up the update callback until the import command has exited. A failure is only printed, so
// the run goes on without the picture.
void TakeScreenshot(const std::filesystem::path& file) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  SDL_Window* window = easel::window::get_sdl_window();
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &width, &height);
  std::ofstream(file.string() + ".window") << x << " " << y << " " << width << " " << height << "\n";
  const char* display = std::getenv("DISPLAY");
  const std::string command = "import -window root -display '" + std::string(display != nullptr ? display : "") +
                              "' '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "[title] import failed: %s\n", command.c_str());
}

bool HoldingA(uint32_t retraces) {
  // One matching range is enough, so ranges may overlap. A hold of {10, 12} presses at 10 and 11
  // and releases at 12.
  for (const Hold& hold : g_script.holdA) {
    if (retraces >= hold.from && retraces < hold.until) return true;
  }
  return false;
}

void Update(void* /*userdata*/) {
  // Read once, so that every decision in this pass uses the same count.
  const uint32_t retraces = Retraces();
  if (g_pad != nullptr) SDL_JoystickSetVirtualButton(g_pad, 0, HoldingA(retraces) ? 1 : 0);
  for (size_t i = 0; i < g_script.keys.size(); ++i) {
    // The callback may not see every retrace, hence >= and a flag: a key set for 30 and first
    // checked at 32 is pressed at 32, and not again at 33.
    if (!g_keysPressed[i] && retraces >= g_script.keys[i].retrace) {
      g_keysPressed[i] = true;
      PressKey(g_script.keys[i].scancode);
    }
  }
  for (size_t i = 0; i < g_script.captures.size(); ++i) {
    if (!g_capturesRequested[i] && retraces >= g_script.captures[i].retrace) {
      g_capturesRequested[i] = true;
      easel_request_frame_capture(easel::gfx::current_frame() + 1, g_script.captures[i].file.c_str());
    }
  }
  for (size_t i = 0; i < g_script.screenshots.size(); ++i) {
    if (!g_screenshotsTaken[i] && retraces >= g_script.screenshots[i].retrace) {
      g_screenshotsTaken[i] = true;
      TakeScreenshot(g_script.screenshots[i].file);
    }
  }
  if (g_script.close && !g_closeSent && retraces >= g_script.close->retrace) {
    g_closeSent = true;
    title_test::CloseFromTheWindowSystem(easel::window::get_sdl_window(), g_script.close->x, g_script.close->y);
  }
}

void AttachPad() {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  // Buttons b0 to b14 and axes a0 to a5 in the mapping below.
  desc.nbuttons = 15;
  desc.name = "Synthetic Title Pad";
  desc.Update = &Update;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return;
  char guid[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
  // The mapping is found by the device's GUID, which exists only after attaching. Its a:b0 makes
  // button 0, the one Update sets, the A button.
  SDL_GameControllerAddMapping((std::string(guid) +
                                ",Synthetic Title Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                                "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
                                "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5")
                                   .c_str());
  g_pad = SDL_JoystickOpen(index);
}

EaselInitResult InitializeAndAttachPad(int argc, const char* const* argv, const EaselInitConfig* config) {
  const EaselInitResult result = easel_initialize(argc, argv, config);
  if (result.failed == 0) AttachPad();
  return result;
}

}  // namespace

const RendererCalls kRendererWithPlayer{.initialize = &InitializeAndAttachPad};

void SetScript(Script script) {
  // The flags below take their sizes from g_script, since the parameter has been moved from.
  g_script = std::move(script);
  g_keysPressed.assign(g_script.keys.size(), false);
  g_screenshotsTaken.assign(g_script.screenshots.size(), false);
  g_capturesRequested.assign(g_script.captures.size(), false);
  g_closeSent = false;
}

uint32_t Retraces() {
  std::lock_guard lock(g_viMutex);
  return g_vi.retraceCount;
}

}  // namespace title_player
