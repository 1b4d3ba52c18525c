// The user's presentation choice, aspect mode and render scale, applied to
// the renderer at frame boundaries: a change from the settings overlay takes
// effect between two frames and a resize of the window re-fits the picture.
// It also decides the widescreen aspect that the game camera hook and the
// renderer's perspective widening use. A game booted in 4:3 stays 4:3 for
// the run, whatever is requested.
//
// The record is guarded by one mutex, never held across renderer calls; the
// callers (start-up, the overlay, frame beginnings) are all on the main
// thread.
#pragma once

#include <cstdint>

namespace DisplaySettings {

struct Settings {
  // 0 original 4:3, 1 16:9, 2 fill the window, 3 cinematic 2.39:1.
  int32_t aspect = 2;
  // Render lines = scale x 480; 0 or less means the size of the screen.
  float scale = 1.0f;
};

// Once at start, with the configured settings (deterministic timing forces
// 16:9, and counts as a widescreen boot).
void Initialize(const Settings& settings);
// Takes effect at the next frame boundary.
void Request(const Settings& settings);
// The applied settings.
Settings Current();
// The requested settings when a request waits, else the applied ones.
Settings Latest();
// Whether the game booted with a widescreen aspect.
bool GameWidescreen();
// Whether the last surface seen is wider than 16:9.
bool SurfaceWide();
// scale x 480 rounded to whole lines when the scale is positive, else 0
// (NaN too); never a wrapped count.
uint32_t LinesForScale(float scale);
// The settings with the aspect forced to 16:9 in deterministic mode.
Settings Lockstep(const Settings& settings);
// Applies a waiting request and re-fits the renderer to a surface of that
// size when needed; returns the effective aspect mode.
uint32_t OnFrameBoundary(uint32_t width, uint32_t height);

}  // namespace DisplaySettings

// The widescreen aspect of the game camera (0 none), set at every frame
// boundary, read by the camera hook. Main thread only.
extern float g_gameCameraAspect;

namespace DisplaySettingsTesting {
// Back to the state before Initialize.
void Reset();
}  // namespace DisplaySettingsTesting
