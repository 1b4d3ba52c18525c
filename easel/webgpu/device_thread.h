// Taking turns at the WebGPU device between threads.
//
// Dawn's OpenGL backends make their context current on the thread that
// calls into the device and leave it there; a call from another thread then
// fails inside Dawn and loses the device. Dawn also remembers which thread
// it made the context current on, so the context must be current again,
// exactly as Dawn left it, when that thread comes back.
//
// So while the device is shared (the frame-submission worker or the
// presenter runs), the threads take turns: each calls into the device only
// while it holds the device-thread lock. The first take of a turn makes the
// context current on the taking thread as Dawn last left it; the last
// release takes it off the thread again. While the device is not shared,
// the lock only serialises and the context stays on the one thread that
// uses it. On a backend without such a context there is nothing to move.
//
// renderer_gpu_mutex() takes this lock after its own, so every section
// under the GPU mutex holds it too. Whoever holds this lock alone (the
// presenter, the worker's deferred encoding) never takes the GPU mutex
// while holding it.
#pragma once

#include "platform/gl_context.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace easel::webgpu {

class DeviceThreadLock {
 public:
  // Recursive: a holder may take it again.
  void lock();
  bool try_lock();
  void unlock();
  // Whether the calling thread holds it.
  bool held() const;

 private:
  friend class DeviceThreadYield;
  friend void begin_device_sharing();
  friend void end_device_sharing();
  // With mutex_ held: the turn is taken and given up.
  void take_context();
  void give_up_context();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
  // Threads other than the first that use the device; moves the context
  // while above 0.
  uint32_t sharers_ = 0;
  // The context as the last holder left it.
  platform::GlContextBinding binding_;
};

DeviceThreadLock& device_thread_lock();

// While alive, the calling thread gives up its turn entirely (however deeply
// it held the lock) and promises no device calls; it takes it back at the
// same depth afterwards. For waits on another device thread made while
// holding the lock. Does nothing on a thread that does not hold it.
class DeviceThreadYield {
 public:
  DeviceThreadYield();
  ~DeviceThreadYield();
  DeviceThreadYield(const DeviceThreadYield&) = delete;
  DeviceThreadYield& operator=(const DeviceThreadYield&) = delete;

 private:
  uint32_t savedDepth_ = 0;
};

// A thread that will call into the device is about to start: from here on
// the context moves with the turn. Called before that thread starts, by the
// thread that used the device so far; its context is taken off it now
// unless it holds the turn (then at its release).
void begin_device_sharing();
// That thread has ended (joined). When it was the last, the context stays
// on the calling thread from here on, made current on it now.
void end_device_sharing();

// How many times a turn moved the context off a thread (tests).
uint64_t device_context_handbacks();

}  // namespace easel::webgpu
