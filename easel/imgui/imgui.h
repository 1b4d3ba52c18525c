// The renderer's Dear ImGui integration, as far as start-up, shutdown, the
// window's events, the frame worker and presentation reach it.
#pragma once

#include "easel/easel.h"
#include "easel/webgpu/webgpu.h"

namespace easel::imgui {

void create_context();
void initialize();
bool process_event(const SDL_Event& event);
void shutdown();

// Starts an ImGui frame for the window's current size.
void new_frame(const EaselWindowSize& size);
// Finalises the frame into draw data, once per frame (a frame is being sealed).
void render_frame_data();
// Draws the prepared draw data into the pass (every presentation picture).
void render(WGPURenderPassEncoder pass);

}  // namespace easel::imgui
