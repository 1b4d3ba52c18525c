// What a player does while the real program runs the synthetic title, set
// before RuntimeMain: an SDL virtual gamepad, attached once the renderer (and
// with it SDL) is up so that the window's event poll adds it like a plugged-in
// pad, holds A over chosen retraces; keys are pressed as SDL key events to
// the title's window; the X screen is photographed at chosen retraces. All of
// it happens in the pad's update callback, which SDL runs whenever it polls
// joysticks, so it follows the title's own retrace count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/video/renderer_calls.h"

namespace title_player {

// A held from `from` up to (not including) `until`.
struct Hold {
  uint32_t from;
  uint32_t until;
};

// A key pressed and released at a retrace (an SDL scancode).
struct KeyPress {
  uint32_t retrace;
  int scancode;
};

// The X screen (PNG, through ImageMagick's "import") at a retrace, and beside
// it, in `file` + ".window", the title window's place: "x y width height".
struct Screenshot {
  uint32_t retrace;
  std::filesystem::path file;
};

// The renderer's next frame after a retrace, as a BMP file.
struct FrameCapture {
  uint32_t retrace;
  std::filesystem::path file;
};

// The window system moves the title's window to (x, y), then closes it as a
// window manager does when its close button is clicked, at a retrace.
struct WindowClose {
  uint32_t retrace;
  int x;
  int y;
};

struct Script {
  std::vector<Hold> holdA;
  std::vector<KeyPress> keys;
  std::vector<Screenshot> screenshots;
  std::vector<FrameCapture> captures;
  std::optional<WindowClose> close;
};

// The script of this process's next run. Main thread, before RuntimeMain.
void SetScript(Script script);

// The renderer's start-up followed by the pad's attachment; runs the script.
// Install with runtime_hooks::ScopedHooks(g_rendererCalls, kRendererWithPlayer).
extern const RendererCalls kRendererWithPlayer;

// The retraces the title has waited for so far.
uint32_t Retraces();

}  // namespace title_player
