// Draws Dear ImGui's draw data with WebGPU into a render pass the renderer
// has begun: one pipeline (alpha blending, no depth), the font atlas as a
// texture, and a ring of vertex, index and uniform buffers, one set per
// frame in flight, so that several pictures of one frame and the frames
// still queued keep their own copies.
//
// Every function makes device calls: the caller holds the device-thread lock.
#pragma once

#include "easel/webgpu/webgpu.h"

#include <cstdint>

struct ImDrawData;

namespace easel::imgui::wgpu {

struct InitInfo {
  WGPUDevice device = nullptr;
  uint32_t framesInFlight = 3;
  WGPUTextureFormat renderTargetFormat = WGPUTextureFormat_Undefined;
  WGPUTextureFormat depthStencilFormat = WGPUTextureFormat_Undefined;
  WGPUMultisampleState multisample{nullptr, 1, 0xFFFFFFFFu, 0};
};

// Takes over the renderer role of the current ImGui context. False when a
// renderer is already attached or the device or format is missing.
bool init(const InitInfo& info);
void shutdown();
// Whether init succeeded and shutdown has not run.
bool initialized();

// Builds the pipeline, the sampler and the font texture (again).
bool create_device_objects();
void invalidate_device_objects();
// Builds the device objects when they are missing.
void new_frame();
// Follows a change of the target format: only the pipeline is rebuilt, so
// the texture identifiers in draw data already made stay valid.
bool set_render_target_format(WGPUTextureFormat format);

// Records the draw data into the pass, whose colour target is width x
// height pixels. Clip rectangles are clamped to the target and commands
// without a texture or with an empty clip are skipped: WebGPU refuses them
// inside the pass, and this Dawn build hangs on such a refusal.
void render_draw_data(ImDrawData* drawData, WGPURenderPassEncoder pass, uint32_t width, uint32_t height);

// Test seams: draw commands recorded and skipped since init.
struct DrawCounts {
  uint64_t drawn = 0;
  uint64_t skipped = 0;
};
DrawCounts draw_counts_for_testing();

}  // namespace easel::imgui::wgpu
