// Dear ImGui without a renderer, for tests: a context with a 1280×720
// display, no settings file, and its font atlas built, so frames can be
// begun and their draw data read back (never drawn).
#pragma once

#include <imgui.h>

namespace test_support {
inline void CreateHeadlessImGuiContext() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}
}  // namespace test_support
