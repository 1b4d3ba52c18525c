// The renderer's Dear ImGui integration, as far as start-up, shutdown and
// the window's events reach it.
#pragma once

#include "easel/easel.h"

namespace easel::imgui {

void create_context();
void initialize();
bool process_event(const SDL_Event& event);
void shutdown();

}  // namespace easel::imgui
