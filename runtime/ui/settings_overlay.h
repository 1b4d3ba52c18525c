// The settings overlay: the in-game settings layer (F10) drawn with Dear
// ImGui over the game picture. It holds one variable per user setting,
// seeded from "Config.toml" (RuntimeConfigFile::Get), applies them once at
// start (InitializeRuntimeSettings), and changes them afterwards only through
// its pages, its hotkeys and the setters below; every change is applied to
// its subsystem at once and written back to "Config.toml" one key at a time.
//
// Game thread only (start-up, the window-event pump, the frame's Draw), apart
// from VSync (read by the retrace pacing), StartupScreenVisible and
// NotifyStrapInputAccepted, which are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "easel/easel.h"

namespace settings_overlay {

// ---- Start-up and shutdown (settings_overlay.cpp).

// Applies the saved input, audio and video settings to their subsystems and
// unblocks game input; called once, after the renderer, the display
// settings and the audio backend exist.
void InitializeRuntimeSettings();
// Lights off and motors stopped hard on the four controller ports before the
// process exits; waits 120 ms when a gamepad was there, so the commands
// reach it. Never throws.
void ReleaseControllers() noexcept;

// ---- Settings the LAN menu and the pages share. Each setter stores the
// value, applies it and writes its key of section "video".
void SetSpinningCoins(bool enabled);
bool SpinningCoins();
void SetShowFps(bool enabled);
bool ShowFps();
// The retrace pacing reads VSync from its own lock: an atomic load.
void SetVSync(bool enabled);
bool VSync();
void SetFrameGraph(bool enabled);
bool FrameGraph();
// Render scale, 0 for the screen size: a display-settings request, then
// `resolution_multiplier`.
void SetRenderScale(float scale);
float RenderScale();
// Aspect mode 0 to 3: a display-settings request, then `aspect_mode`. The
// getter answers the latest requested aspect.
void SetAspect(int32_t aspect);
int32_t Aspect();

// ---- The start-up screen's counters.

// True while the start-up screen is up: a title waits for its confirming
// input, or fewer than 60 frames were presented since it came.
bool StartupScreenVisible();
// Counts one presented frame; called once per presented frame.
void AdvancePresentedFrame();
// A confirming input reached the start-up screen: only the first call while
// it waits starts its last 60 frames.
void NotifyStrapInputAccepted();

// ---- Events and drawing.

// Handles the overlay's own keys and events from one type-0-terminated event
// array (settings_overlay_events.cpp); null does nothing.
void HandleEvents(const EaselEvent* events);
// Builds the overlay's ImGui frame (settings_overlay_draw.cpp) into the ImGui
// frame the renderer began; does nothing outside one.
void Draw();
// Passes whether game input is blocked to the PAD layer and the input
// bindings: while the mapping wizard or a rebind runs, the quit dialog or
// the menu bar is open, or the start-up screen is up.
void ApplyInputBlocking();

// The port the controller page shows (0 to 3), whose bindings a rebind
// started from it changes.
extern int32_t g_controllerPort;
// The SDL scancode of the mute shortcut, -1 for none (`mute_key` of section
// `audio`; 49 when unset).
extern int32_t g_muteHotkey;
// Whether the renderer's texture patches (the spinning coins) are on.
extern bool g_spinningCoins;

// ---- Services the overlay calls, replaceable for tests (runtime/cpu/hooks.h
// convention); `exitForWindowClose` runs up the stack and is filled by
// InstallRuntimeHooks.
struct OverlayServices {
  // Null: std::chrono::steady_clock::now.
  std::chrono::steady_clock::time_point (*now)() = nullptr;
  // Null: SDL_Delay.
  void (*sleepMilliseconds)(uint32_t milliseconds) = nullptr;
  // Null: easel_set_display_mode and easel_get_display_mode.
  void (*setDisplayMode)(int32_t mode) = nullptr;
  int32_t (*displayMode)() = nullptr;
  // Shows or hides the mouse cursor. Null: SDL_ShowCursor.
  void (*showCursor)(bool shown) = nullptr;
  // Null: easel_wait_for_frame_worker.
  void (*waitForFrameWorker)() = nullptr;
  // Null: easel_get_present_timing.
  void (*presentTiming)(EaselPresentTiming* timing) = nullptr;
  // Null: easel_get_queued_pipeline_count.
  uint32_t (*queuedPipelineCount)() = nullptr;
  // The quit dialog's "Exit": releases the controllers, stores the window
  // placement and ends the process with 0; never returns. Null: releases the
  // controllers and leaves through ProcessExit::Exit with 0.
  void (*exitForWindowClose)() = nullptr;
};

extern constinit OverlayServices g_overlayServices;

}  // namespace settings_overlay
