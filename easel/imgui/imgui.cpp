#include "easel/imgui/imgui.h"

#include "easel/stand_in.h"

namespace easel::imgui {

// The overlay itself (context, SDL platform side and WebGPU drawing) comes
// with the settings overlay; until it lands, start-up and events pass
// through here without effect.
void create_context() {}
void initialize() {}
bool process_event(const SDL_Event&) { return false; }
void shutdown() {}

// Stand-ins until the settings overlay exists: no frame, no draw data,
// nothing drawn. They record their calls.
void new_frame(const EaselWindowSize&) { stand_in::record("imgui::new_frame"); }
void render_frame_data() { stand_in::record("imgui::render_frame_data"); }
void render(WGPURenderPassEncoder) { stand_in::record("imgui::render"); }

}  // namespace easel::imgui
