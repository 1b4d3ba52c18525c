// The display settings the game boots with: aspect mode and render scale.
//
// Stand-in until the video interface lands: the least it needs at start-up
// (storing the boot settings, whether the game booted widescreen, the line
// count of a scale, the first frame boundary), with each call recorded in
// StandInLog (runtime/cpu/stand_in_log.h). Main thread only.
#pragma once

#include <cstdint>

namespace DisplaySettings {

struct Settings {
  // 0 original 4:3, 1 16:9, 2 fill the window, 3 cinematic 2.39:1.
  int32_t aspectMode = 0;
  // Render lines = scale x 480; 0 means the size of the screen.
  float renderScale = 0.0f;
};

// Stores the boot settings and whether they are a widescreen mode.
void Initialize(const Settings& settings);
// The settings stored by Initialize (zero before).
Settings Current();
// True when the game booted in any aspect mode but 4:3.
bool GameWidescreen();
// scale x 480 rounded to whole lines when the scale is positive, else 0.
uint32_t LinesForScale(float scale);
// Applies pending settings for a drawable surface of that size; the start-up
// calls it once with the renderer's native size.
void OnFrameBoundary(uint32_t width, uint32_t height);

}  // namespace DisplaySettings
