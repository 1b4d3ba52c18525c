// The overlay's corner windows, drawn by settings_overlay::Draw in this
// order: the shader notice, then (after the LAN menu) the frame-time sample
// and the FPS window. Game thread only, inside an ImGui frame.
#pragma once

#include <cstdint>

namespace settings_overlay {

// "N shaders compiling" in the top-left corner while pipelines compile and
// the start-up screen is not up.
void DrawShaderCompilationStatus();
// This frame's ImGui delta time into the frame-time ring (0 for 1 s or more).
void RecordFrameTimeSample();
// The FPS read-out and the frame-time graph in the top-right corner, each
// when its setting is on.
void DrawFpsWindow();

// What the frame-time graph shows of the ring, in milliseconds.
struct FrameTimeSummary {
  float newest = 0.0f;
  float average = 0.0f;  // of the samples above 0
  float max = 0.0f;
  float scale = 0.0f;  // the graph's full height
  bool thirtyHzLine = false;
};
FrameTimeSummary SummarizeFrameTimes();
// A bar's colour word (ImGui ABGR): red from 28 FPS down, yellow below 55.
uint32_t FrameTimeColour(float milliseconds);

}  // namespace settings_overlay
