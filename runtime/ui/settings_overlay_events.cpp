// The overlay's hotkeys and the window events it watches: F10 opens and
// closes the menu bar, F11 switches between windowed and borderless
// full-screen, Escape closes the quit dialog or the menu bar, the mute key
// mutes, and Backspace or Delete clear a binding during a rebind. Every SDL
// event also reaches the controller-mapping wizard; mouse events keep the
// cursor awake; a controller that comes or goes re-applies the mappings.
#include <SDL.h>
#include <imgui.h>

#include "easel/input/pad.h"
#include "runtime/audio/audio_backend.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/controller_mapping_wizard.h"
#include "runtime/input/input_bindings.h"
#include "runtime/ui/controller_mappings.h"
#include "runtime/ui/rebinding.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/ui/settings_overlay_state.h"

namespace settings_overlay {

namespace {

constexpr int32_t kScancodeF11 = 68;

bool IsMouseActivity(uint32_t type) {
  return type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP ||
         type == SDL_MOUSEWHEEL;
}

// F11: windowed goes to borderless, every other mode (exclusive included) to
// windowed. What the renderer reports afterwards is stored, so the file
// never names a mode that is not in force.
void ToggleFullscreen() {
  const int32_t next = DisplayModeNow() == EASEL_DISPLAY_WINDOWED ? EASEL_DISPLAY_BORDERLESS : EASEL_DISPLAY_WINDOWED;
  SetDisplayModeNow(next);
  g_displayMode = DisplayModeNow();
  const std::string_view name = DisplayModeConfigName(g_displayMode);
  if (!name.empty()) RuntimeConfigFile::SetDisplayMode(name);
}

void ToggleMute() {
  g_audioMuted = !g_audioMuted;
  AudioBackend::Instance().SetMuted(g_audioMuted);
  WriteBooleanSetting(&RuntimeUserConfig::muted, "audio", "muted", g_audioMuted);
}

// While one of the overlay's text fields takes typing (an expression, a LAN
// address), its keys are text: the mute key is an ordinary character key
// (backslash by default), and typing it must neither mute nor rewrite the
// settings file.
bool TypingIntoTheOverlay() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput; }

void HandleSdlEvent(const SDL_Event& event) {
  controller_mapping_wizard::HandleSdlEvent(event);
  const bool keyDown = event.type == SDL_KEYDOWN && event.key.repeat == 0;
  const int32_t code = keyDown ? static_cast<int32_t>(event.key.keysym.scancode) : -1;

  if (g_rebind.active) {
    if (code == kScancodeBackspace || code == kScancodeDelete) CompleteRebind(RebindClearingValue(g_rebind.kind));
    // The keys belong to the rebind prompt while it runs.
    if (g_rebind.active) {
      if (IsMouseActivity(event.type)) g_lastMouseActivity = Now();
      return;
    }
  }

  if (keyDown) {
    // Each test stands on its own: a mute key set to F10 does both.
    if (code == kScancodeF11) ToggleFullscreen();
    if (code == kScancodeF10) {
      g_topBarVisible = !g_topBarVisible;
      ApplyInputBlocking();
    }
    if (g_muteHotkey != -1 && code == g_muteHotkey && !TypingIntoTheOverlay()) ToggleMute();
    if (code == kScancodeEscape) {
      if (g_exitPromptOpen) {
        g_exitPromptOpen = false;
      } else if (g_topBarVisible) {
        g_topBarVisible = false;
      }
      ApplyInputBlocking();
    }
    return;
  }
  if (IsMouseActivity(event.type)) g_lastMouseActivity = Now();
}

}  // namespace

void ApplyInputBlocking() {
  const bool blocked = controller_mapping_wizard::IsActive() || g_rebind.active || g_exitPromptOpen ||
                       g_topBarVisible || StartupScreenVisible();
  PADBlockInput(blocked);
  InputBindings::SetInputBlocked(blocked);
}

void HandleEvents(const EaselEvent* events) {
  if (events == nullptr) return;
  EnsureSeeded();
  for (const EaselEvent* event = events; event->type != EASEL_EVENT_NONE; ++event) {
    switch (event->type) {
      case EASEL_EVENT_CONTROLLER_ADDED:
      case EASEL_EVENT_CONTROLLER_REMOVED:
        // Every port, not just the one affected: indices shift when one goes.
        ForgetConfiguredControllers();
        break;
      case EASEL_EVENT_SDL:
        HandleSdlEvent(event->sdl);
        break;
      default:
        break;
    }
  }
}

}  // namespace settings_overlay
