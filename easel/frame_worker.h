// What the frame recorder shares with the frame-submission worker: the lock
// that serialises recording with sealing and encoding, the lock around every
// queue submission, and the worker waits.
//
// Lock order, outermost first: the window's surface lock, the surface mutex,
// renderer_gpu_mutex(), g_queueSubmitMutex.
#pragma once

#include "easel/webgpu/webgpu.h"

#include <mutex>

namespace easel {

// Guards all recording state of the renderer: GX decoding and the GX state,
// the staging streams and their split, the pass list, sealing and encoding,
// and the frame begin. Recursive, because a staging split runs inside a GX
// decode that already holds it.
std::recursive_mutex& renderer_gpu_mutex();

// Serialises every queue submission and surface present of the renderer.
extern std::mutex g_queueSubmitMutex;

// Submits one command buffer under g_queueSubmitMutex.
void submit_staging_commands(WGPUCommandBuffer commands);

// Waits until the frame-submission worker is idle, in 1 ms slices, calling
// the host's wait callback after each slice that timed out. Returns true.
bool wait_for_frame_worker();

}  // namespace easel
