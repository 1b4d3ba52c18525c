// What our two ImGui renderer backends (WebGPU and the SDL renderer) share:
// registering with the current context, and clip rectangles in target pixels.
#pragma once

#include <imgui.h>

#include <algorithm>

namespace easel::imgui {

// Hands `state` to the current context as its renderer backend.
inline void attach_renderer_backend(void* state, const char* name) {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererUserData = state;
  io.BackendRendererName = name;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

// Takes the backend back from the current context, if there still is one.
inline void detach_renderer_backend() {
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererUserData = nullptr;
  io.BackendRendererName = nullptr;
  io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
}

// A draw command's clip rectangle in target pixels, clamped to the target.
struct ClipBox {
  float x0, y0, x1, y1;
  // NaN coordinates fail every comparison and count as empty too.
  bool empty() const { return !(x1 > x0) || !(y1 > y0); }
};

inline ClipBox clip_in_target(const ImVec4& clip, ImVec2 origin, ImVec2 scale, float width, float height) {
  return ClipBox{std::clamp((clip.x - origin.x) * scale.x, 0.0f, width),
                 std::clamp((clip.y - origin.y) * scale.y, 0.0f, height),
                 std::clamp((clip.z - origin.x) * scale.x, 0.0f, width),
                 std::clamp((clip.w - origin.y) * scale.y, 0.0f, height)};
}

}  // namespace easel::imgui
