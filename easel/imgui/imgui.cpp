#include "easel/imgui/imgui.h"

namespace easel::imgui {

// The overlay itself (context, SDL platform side and WebGPU drawing) belongs
// to the settings overlay's issue; until then start-up and events pass
// through here without effect.
void create_context() {}
void initialize() {}
bool process_event(const SDL_Event&) { return false; }
void shutdown() {}

}  // namespace easel::imgui
