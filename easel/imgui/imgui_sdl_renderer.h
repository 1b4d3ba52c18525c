// Draws Dear ImGui's draw data with the window's SDL renderer, for the runs
// where WebGPU draws nothing (the Null backend): indexed geometry per draw
// command, clipped, with the font atlas as an SDL texture.
#pragma once

struct ImDrawData;
struct SDL_Renderer;

namespace easel::imgui::sdl_renderer {

// Takes over the renderer role of the current ImGui context. False when a
// renderer is already attached or there is no SDL renderer.
bool init(SDL_Renderer* renderer);
void shutdown();
bool initialized();
// Builds the font texture when it is missing.
void new_frame();
// Draws into the renderer's current target; the renderer's own scale is
// used when set, the draw data's frame-buffer scale otherwise.
void render_draw_data(ImDrawData* drawData);

}  // namespace easel::imgui::sdl_renderer
