#include "easel/frame_worker.h"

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

}  // namespace easel
