// What the write-gather pipe calls outside its own library, in two tables
// that follow the hook-table convention (runtime/cpu/hooks.h): plain function
// pointers in constant-initialised globals, each member null by default,
// which says what happens then. Tests replace them for a scope with
// runtime_hooks::ScopedHooks (a fake clock and sleep, a renderer that never
// begins a frame). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "easel/easel.h"
#include "runtime/cpu/hooks.h"

// The renderer's frame calls and the clock the frame retry runs on.
struct GxBridgeCalls {
  // Null: easel_update.
  const EaselEvent* (*update)() = nullptr;
  // Null: easel_begin_frame.
  bool (*beginFrame)() = nullptr;
  // The drawable surface's size in pixels. Null: EaselGetSurfaceSize.
  void (*getSurfaceSize)(uint32_t& width, uint32_t& height) = nullptr;
  // Null: std::chrono::steady_clock::now.
  std::chrono::steady_clock::time_point (*now)() = nullptr;
  // Null: sleeps 1 ms on the host clock.
  void (*sleepOneMillisecond)() = nullptr;
};

extern constinit GxBridgeCalls g_gxBridgeCalls;

// What the video library asks of the layers above it; RuntimeMain fills it.
struct VideoHooks {
  // Handles the window events a frame retry polled. Null: they are dropped.
  void (*ProcessEaselEvents)(const EaselEvent* events) = nullptr;
  // Draws the settings overlay into the frame about to be presented. Null:
  // no overlay.
  void (*DrawSettingsOverlay)() = nullptr;
};

extern constinit VideoHooks g_videoHooks;

// Stand-in until the renderer's render-size extensions land: the frame
// buffer's size. Records nothing; the frame boundary records the size.
void EaselGetSurfaceSize(uint32_t* width, uint32_t* height);

namespace GxBridge {
// The calls through the tables, each doing what its member says for null.
const EaselEvent* Update();
bool BeginFrame();
void GetSurfaceSize(uint32_t& width, uint32_t& height);
std::chrono::steady_clock::time_point Now();
void SleepOneMillisecond();
void ProcessEvents(const EaselEvent* events);
void DrawSettingsOverlay();
}  // namespace GxBridge
