#include "easel/frame_worker.h"

#include "easel/stand_in.h"
#include "easel/webgpu/gpu.h"

namespace easel {

std::mutex g_queueSubmitMutex;

std::recursive_mutex& renderer_gpu_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void submit_staging_commands(WGPUCommandBuffer commands) {
  std::lock_guard lock(g_queueSubmitMutex);
  wgpuQueueSubmit(webgpu::g_queue.get(), 1, &commands);
}

// Stand-in until the frame-submission worker exists: with no worker there is
// nothing to wait for.
bool wait_for_frame_worker() {
  stand_in::record("wait_for_frame_worker");
  return true;
}

}  // namespace easel
