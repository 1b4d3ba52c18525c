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
//
// The GPU mutex takes the turn without the context (lock_turn): most of its
// sections, the GX decoding of every draw, never call into the device, and
// moving the context costs a dozen EGL calls. Dawn's own device calls make
// the context current on the calling thread when they need it; the few that
// do not (waiting and event processing: they may create fences) go through
// process_events and wait_for (gpu.h), which make it current first. The
// release at the end of the turn gives the context up only when it was made
// current.
#pragma once

#include "platform/gl_context.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace easel::webgpu {

class DeviceThreadLock {
 public:
  // Recursive: a holder may take it again. lock and try_lock make the
  // context current (also when they nest in a turn taken without it).
  void lock();
  bool try_lock();
  // Takes the turn, leaving the context where it is until a device call
  // needs it; try_lock_turn does so only when the turn is free or already
  // the caller's.
  void lock_turn();
  bool try_lock_turn();
  void unlock();
  // Whether the calling thread holds it.
  bool held() const;
  // Makes the context current when the calling thread holds the turn.
  void ensure_context();

 private:
  friend class DeviceThreadYield;
  friend void begin_device_sharing();
  friend void end_device_sharing();
  // With mutex_ held: the calling thread's share of lock and lock_turn,
  // and of the try forms (false when another thread holds the turn).
  void acquire(std::unique_lock<std::mutex>& lock);
  bool try_acquire();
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

// Before a device call that may need the context but does not make it
// current itself (waits, event processing): makes it current when the
// calling thread holds the turn, else does nothing.
inline void ensure_device_context() { device_thread_lock().ensure_context(); }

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
