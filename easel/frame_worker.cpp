/*
 * Joins the recursive recording mutex and the device-thread turn into one lock, taken mutex first
 * and released in reverse. Command buffers go to the queue under the device turn and the queue
 * mutex, without the recording mutex.
 */
#include "easel/frame_worker.h"

#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"

namespace easel {

std::mutex g_queueSubmitMutex;

void RendererGpuMutex::lock() {
  mutex_.lock();
  webgpu::device_thread_lock().lock_turn();
}

bool RendererGpuMutex::try_lock() {
  if (!mutex_.try_lock()) {
    return false;
  }
  // Without the context, as lock() takes the turn.
  if (!webgpu::device_thread_lock().try_lock_turn()) {
    // Gives the mutex back so that a false result leaves the caller holding neither lock.
    mutex_.unlock();
    return false;
  }
  return true;
}

void RendererGpuMutex::unlock() {
  webgpu::device_thread_lock().unlock();
  mutex_.unlock();
}

void RendererGpuMutex::lock_without_device() { mutex_.lock(); }

bool RendererGpuMutex::try_lock_without_device() { return mutex_.try_lock(); }

void RendererGpuMutex::unlock_without_device() { mutex_.unlock(); }

RendererGpuMutex& renderer_gpu_mutex() {
  static RendererGpuMutex mutex;
  return mutex;
}

void submit_staging_commands(WGPUCommandBuffer commands) {
  std::lock_guard turn(webgpu::device_thread_lock());
  std::lock_guard lock(g_queueSubmitMutex);
  wgpuQueueSubmit(webgpu::g_queue.get(), 1, &commands);
}

}  // namespace easel
