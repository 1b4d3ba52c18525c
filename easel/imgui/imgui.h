// The renderer's Dear ImGui integration: the one ImGui context for
// everything the host draws over the game, bound to the SDL window, drawn
// with WebGPU (or, when WebGPU draws nothing, with the window's SDL
// renderer), fed with the window's events and stepped by the frame loop.
//
// Threads: one at a time uses the context. new_frame and render_frame_data
// run under the renderer's GPU mutex (game thread or frame worker), render
// while the frame worker encodes the presented picture; the host draws on
// the game thread after the frame worker has gone idle.
#pragma once

#include "easel/easel.h"
#include "easel/webgpu/webgpu.h"

#include <cstdint>

namespace easel::imgui {

// Creates and configures the context; stale "imgui.ini" files of earlier
// versions are deleted and the log goes to "imgui.log" in the cache folder.
void create_context();
// Binds the context to the window and to the renderer's device.
void initialize();
// Forwards a window event to the context; whether ImGui used it.
bool process_event(const SDL_Event& event);
// Whether ImGui wants the event's keyboard or mouse input for itself.
bool wants_capture_event(const SDL_Event& event);
void shutdown();

// Starts an ImGui frame for the window's current size.
void new_frame(const EaselWindowSize& size);
// Finalises the frame into draw data, once per frame (a frame is being sealed).
void render_frame_data();
// Draws the prepared draw data into the pass (every presentation picture),
// finalising the frame first when that has not happened. The target size
// is the draw data's frame-buffer size.
void render(WGPURenderPassEncoder pass);
// The same into a pass whose colour target is width x height pixels.
void render(WGPURenderPassEncoder pass, uint32_t width, uint32_t height);

// Uploads width x height RGBA8 pixels as an ImGui texture; its identifier
// (0 when creation failed). Identifiers stay valid until shutdown.
uint64_t add_texture(uint32_t width, uint32_t height, const void* rgba);

// The path of ImGui's log file ("" before create_context).
const char* log_path();

// Test seams: frames begun and finalised since start-up.
struct FrameCounts {
  uint64_t begun = 0;
  uint64_t finalised = 0;
};
FrameCounts frame_counts_for_testing();

}  // namespace easel::imgui

extern "C" {
// C entry of add_texture: data holds width x height x 4 bytes of RGBA.
uint64_t easel_imgui_add_texture(uint32_t width, uint32_t height, const void* data);
}
