// What the frame recorder and the GX layer share with the frame-submission
// worker: the lock that serialises recording with sealing and encoding, the
// lock around every queue submission, and the worker waits.
//
// Lock order, outermost first: the window's surface lock, the surface mutex,
// renderer_gpu_mutex(), g_queueSubmitMutex. The worker's own mutex is never
// held while taking any of these.
#pragma once

#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <mutex>

namespace easel {

// Guards all recording state of the renderer: GX decoding and the GX state,
// the staging streams and their split, the pass list, sealing and encoding,
// and the frame begin. Recursive, because a staging split runs inside a GX
// decode that already holds it. Holding it also holds the device-thread lock
// (easel/webgpu/device_thread.h), taken after the mutex proper: sections
// under it may call into the WebGPU device.
class RendererGpuMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  // The mutex proper without the device turn, for sections that touch
  // recording state but can never call into the device (the decoding of
  // CP and XF register loads). Cheaper at the end: a turn's release asks
  // the OpenGL library whether the device's context is current. A section
  // under it may still take the whole mutex (the turn then follows).
  void lock_without_device();
  bool try_lock_without_device();
  void unlock_without_device();

 private:
  std::recursive_mutex mutex_;
};
RendererGpuMutex& renderer_gpu_mutex();

// Serialises every queue submission and surface present of the renderer.
extern std::mutex g_queueSubmitMutex;

// Submits one command buffer under g_queueSubmitMutex.
void submit_staging_commands(WGPUCommandBuffer commands);

// The waits below return true at once while no worker runs (before the
// first frame, with the worker disabled, after shutdown) and when called on
// the worker thread itself. Looping waits go in 1 ms slices and call the
// host's wait callback after each slice that timed out.

// Waits until the worker is idle: everything of the last handed-over frame
// is done. Returns true.
bool wait_for_frame_worker();
// One wait of at most that many microseconds for the worker to be idle;
// 0 only asks. True when it is idle.
bool wait_for_frame_worker_for(uint32_t microseconds);
// Waits until the handed-over frame is sealed and the next one begun, so
// recording may resume; 0 at once when it is, else the nanoseconds waited.
// The GX FIFO drain calls it before it decodes.
int64_t wait_for_frame_worker_sealed();
// Waits until the worker has encoded and handed on the last frame's
// pictures: nothing is being encoded after that. The staging split waits for
// this, not for idleness, because it runs under renderer_gpu_mutex(), which
// the worker may still need before it is idle (it starts the overlay frame
// of a frame whose encoding it deferred). Returns true.
bool wait_for_frame_worker_encoded();

}  // namespace easel
