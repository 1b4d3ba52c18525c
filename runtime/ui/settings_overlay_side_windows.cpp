// The overlay's corner windows: the shader-compilation notice (top left), and
// the FPS read-out with the frame-time graph (top right). Both move below the
// menu bar while it shows. No allocation per frame: the frame times live in
// a fixed ring and the statistics are recomputed over it.
#include "runtime/ui/settings_overlay_side_windows.h"

#include <imgui.h>

#include <algorithm>

#include "easel/gfx/pipeline_cache.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/ui/settings_overlay_state.h"

namespace settings_overlay {

namespace {

// The windows take neither mouse nor focus, so they never get in the way of the menus or the game
// picture under them.
constexpr ImGuiWindowFlags kCornerWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoNav;
constexpr float kMargin = 10.0f;
constexpr float kBackgroundAlpha = 0.55f;
constexpr float kSixtyHzMs = 16.666666f;
// The graph's full height stands for at least this time, so short frames are not blown up to fill
// it.
constexpr float kMinimumScaleMs = 33.333332f;
constexpr float kThirtyHzMs = 30.303028f;  // over max, equals 33.333333 over the scale
constexpr float kRedFromMs = 35.714287f;     // 28 frames per second
constexpr float kYellowFromMs = 18.181818f;  // 55 frames per second
constexpr ImU32 kGraphBackground = 0x5A000000;
constexpr ImU32 kReferenceLine = 0x3CFFFFFF;

// Windows at the top edge move down by one frame height, the height of the menu bar, while it is
// open.
float TopMargin() { return kMargin + (g_topBarVisible ? ImGui::GetFrameHeight() : 0.0f); }

}  // namespace

// Entries of zero are slots not yet filled or samples that were rejected; they are left out of the
// average and the maximum, but the newest value may itself be zero.
FrameTimeSummary SummarizeFrameTimes() {
  FrameTimeSummary summary;
  // g_frameTimeNext is the slot to be written next, so the newest sample lies one before it.
  // Adding the ring size first keeps the index from going below zero: from slot 0 it wraps to the
  // last slot.
  summary.newest = g_frameTimes[(g_frameTimeNext + kFrameTimeSamples - 1) % kFrameTimeSamples];
  float sum = 0.0f;
  uint32_t count = 0;
  for (const float sample : g_frameTimes) {
    if (sample <= 0.0f) continue;
    sum += sample;
    ++count;
    summary.max = std::max(summary.max, sample);
  }
  summary.average = count != 0 ? sum / static_cast<float>(count) : 0.0f;
  // Leaves 10 percent of headroom above the longest frame: a maximum of 50 ms gives a scale of 55,
  // while 20 ms gives 22 and is raised to 33.3. At that lowest scale the 30 Hz line would fall on
  // the top edge, so it is switched on only above it.
  summary.scale = std::max(summary.max * 1.1f, kMinimumScaleMs);
  summary.thirtyHzLine = summary.max * 1.1f > kMinimumScaleMs;
  return summary;
}

// The colours are packed with alpha first, then blue, green and red: 40 ms is red, 20 ms yellow
// and 16.7 ms green.
uint32_t FrameTimeColour(float milliseconds) {
  if (milliseconds >= kRedFromMs) return 0xF04650F0;
  if (milliseconds >= kYellowFromMs) return 0xE63CC8F0;
  return 0xE65ADC5A;
}

void DrawShaderCompilationStatus() {
  if (StartupScreenVisible()) return;
  const uint32_t queued = g_overlayServices.queuedPipelineCount != nullptr ? g_overlayServices.queuedPipelineCount()
                                                                           : easel_get_queued_pipeline_count();
  if (queued == 0) return;
  ImGui::SetNextWindowPos(ImVec2(kMargin, TopMargin()), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowBgAlpha(kBackgroundAlpha);
  // Begin reads the window padding, so it is pushed before and popped only after End, which ImGui
  // requires whether or not Begin returned true.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(7.0f, 4.0f));
  if (ImGui::Begin("Shader Compilation Status", nullptr, kCornerWindowFlags)) {
    ImGui::SetWindowFontScale(0.85f);
    ImGui::Text("%u shader%s compiling", queued, queued != 1 ? "s" : "");
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

// Seconds become milliseconds, 0.025 giving 25. A rejected sample still takes a slot as zero,
// which leaves a gap in the graph and keeps the others in their places.
void RecordFrameTimeSample() {
  const float dt = ImGui::GetIO().DeltaTime;
  // A stall of a second or more (or a broken clock) is no frame time.
  g_frameTimes[g_frameTimeNext] = dt > 0.0f && dt < 1.0f ? dt * 1000.0f : 0.0f;
  g_frameTimeNext = (g_frameTimeNext + 1) % kFrameTimeSamples;
}

namespace {

void DrawFrameGraph() {
  const FrameTimeSummary summary = SummarizeFrameTimes();
  ImGui::Text("Frame: %.1f ms", static_cast<double>(summary.newest));
  ImGui::TextDisabled("avg %.1f  max %.1f", static_cast<double>(summary.average), static_cast<double>(summary.max));

  const float fontSize = ImGui::GetFontSize();
  // Sized from the font, so the graph grows with the text: 180 by 50 pixels at a font size of 13.
  const ImVec2 size(fontSize * (180.0f / 13.0f), fontSize * (50.0f / 13.0f));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Reserves the area in the layout; shapes added to the draw list do not count towards the size
  // of the auto-sized window.
  ImGui::Dummy(size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float left = origin.x;
  const float right = origin.x + size.x;
  const float bottom = origin.y + size.y;
  const float height = size.y;
  draw->AddRectFilled(origin, ImVec2(right, bottom), kGraphBackground);

  // Screen coordinates grow downwards, so heights are taken off the bottom edge. At the lowest
  // scale, 16.67 over 33.33 puts the line at half height.
  const float sixtyY = bottom - height * std::min(kSixtyHzMs / summary.scale, 1.0f);
  draw->AddLine(ImVec2(left, sixtyY), ImVec2(right, sixtyY), kReferenceLine, 1.0f);
  if (summary.thirtyHzLine) {
    // For a maximum of 50 ms this is 30.3 / 50 = 0.606, the same as 33.33 over the scale of 55.
    const float thirtyY = bottom - height * std::min(kThirtyHzMs / summary.max, 1.0f);
    draw->AddLine(ImVec2(left, thirtyY), ImVec2(right, thirtyY), kReferenceLine, 1.0f);
  }

  const float barWidth = size.x / static_cast<float>(kFrameTimeSamples);
  for (size_t j = 0; j < kFrameTimeSamples; ++j) {
    // Starts at the slot to be overwritten next, which holds the oldest sample, so time runs from
    // left to right and the newest bar is at the right edge.
    const float sample = g_frameTimes[(g_frameTimeNext + j) % kFrameTimeSamples];
    if (sample <= 0.0f) continue;
    const float x = left + static_cast<float>(j) * barWidth;
    const float barHeight = height * std::min(sample / summary.scale, 1.0f);
    draw->AddRectFilled(ImVec2(x, bottom - barHeight), ImVec2(x + std::max(1.0f, barWidth), bottom),
                        FrameTimeColour(sample));
  }
}

}  // namespace

void DrawFpsWindow() {
  if (!g_showFps && !g_frameGraph) return;
  // Anchored by its top right corner, so a change in the text's width moves the left edge only.
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x - kMargin, TopMargin()), ImGuiCond_Always,
                          ImVec2(1.0f, 0.0f));
  ImGui::SetNextWindowBgAlpha(kBackgroundAlpha);
  if (ImGui::Begin("FPS Overlay", nullptr, kCornerWindowFlags)) {
    if (g_showFps) {
      EaselPresentTiming timing{};
      if (g_overlayServices.presentTiming != nullptr) {
        g_overlayServices.presentTiming(&timing);
      } else {
        easel_get_present_timing(&timing);
      }
      if (timing.sampleCount != 0) {
        ImGui::Text("FPS: %.1f", timing.presentsPerSecond);
        // The second figure appears only when clearly fewer new pictures than presents were
        // counted: at 60 presents the limit is 57, so 30 distinct pictures show it and 59 do not.
        if (timing.distinctPicturesPerSecond < 0.95 * timing.presentsPerSecond) {
          ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.25f, 1.0f), "Motion: %.1f", timing.distinctPicturesPerSecond);
        }
      } else {
        ImGui::TextUnformatted("FPS: --");
      }
    }
    if (g_frameGraph) DrawFrameGraph();
  }
  ImGui::End();
}

}  // namespace settings_overlay
