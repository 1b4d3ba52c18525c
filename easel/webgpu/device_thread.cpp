/*
 * Serialises device use with a recursive turn: owner_ and depth_ say who holds it, and cv_ wakes
 * waiters once depth_ is back at 0. mutex_ guards only this bookkeeping and is not kept for the
 * length of a turn. While sharers_ is above 0, give_up_context saves the thread's context in
 * binding_ and take_context makes it current on a later holder. DeviceThreadYield drops the whole
 * depth at once and puts it back when destroyed.
 */
#include "easel/webgpu/device_thread.h"

#include <atomic>

namespace easel::webgpu {

namespace {

std::atomic<uint64_t> g_handbacks{0};

}  // namespace

void DeviceThreadLock::take_context() {
  if (sharers_ != 0 && binding_.context != nullptr && platform::CurrentGlContext().context == nullptr) {
    platform::MakeGlContextCurrent(binding_);
  }
}

void DeviceThreadLock::give_up_context() {
  if (sharers_ == 0) {
    return;
  }
  const platform::GlContextBinding current = platform::CurrentGlContext();
  if (current.context != nullptr) {
    binding_ = current;
    platform::ReleaseCurrentGlContext();
    g_handbacks.fetch_add(1, std::memory_order_relaxed);
  }
}

void DeviceThreadLock::acquire(std::unique_lock<std::mutex>& lock) {
  const std::thread::id self = std::this_thread::get_id();
  if (depth_ != 0 && owner_ == self) {
    ++depth_;
    return;
  }
  cv_.wait(lock, [this] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

void DeviceThreadLock::lock() {
  std::unique_lock lock(mutex_);
  acquire(lock);
  take_context();
}

void DeviceThreadLock::lock_turn() {
  std::unique_lock lock(mutex_);
  acquire(lock);
}

void DeviceThreadLock::ensure_context() {
  std::lock_guard lock(mutex_);
  if (depth_ != 0 && owner_ == std::this_thread::get_id()) {
    take_context();
  }
}

bool DeviceThreadLock::try_acquire() {
  const std::thread::id self = std::this_thread::get_id();
  if (depth_ != 0 && owner_ != self) {
    return false;
  }
  owner_ = self;
  // Covers both cases that get here: a free turn goes from 0 to 1, a nested take from, say, 2 to
  // 3. Each needs its own unlock.
  ++depth_;
  return true;
}

bool DeviceThreadLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (!try_acquire()) {
    return false;
  }
  take_context();
  return true;
}

bool DeviceThreadLock::try_lock_turn() {
  std::lock_guard lock(mutex_);
  return try_acquire();
}

void DeviceThreadLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    if (--depth_ != 0) {
      return;
    }
    // Runs before the owner is cleared and still under mutex_, so the next holder finds binding_
    // already saved and the context off this thread.
    give_up_context();
    owner_ = std::thread::id{};
  }
  cv_.notify_all();
}

bool DeviceThreadLock::held() const {
  std::lock_guard lock(mutex_);
  return depth_ != 0 && owner_ == std::this_thread::get_id();
}

DeviceThreadLock& device_thread_lock() {
  static DeviceThreadLock instance;
  return instance;
}

DeviceThreadYield::DeviceThreadYield() {
  DeviceThreadLock& turn = device_thread_lock();
  {
    std::lock_guard lock(turn.mutex_);
    if (turn.depth_ == 0 || turn.owner_ != std::this_thread::get_id()) {
      return;
    }
    savedDepth_ = turn.depth_;
    turn.give_up_context();
    turn.depth_ = 0;
    turn.owner_ = std::thread::id{};
  }
  turn.cv_.notify_all();
}

DeviceThreadYield::~DeviceThreadYield() {
  if (savedDepth_ == 0) {
    return;
  }
  DeviceThreadLock& turn = device_thread_lock();
  turn.lock();
  std::lock_guard lock(turn.mutex_);
  turn.depth_ = savedDepth_;
}

void begin_device_sharing() {
  DeviceThreadLock& turn = device_thread_lock();
  std::unique_lock lock(turn.mutex_);
  // Counted first, because give_up_context does nothing while sharers_ is 0.
  ++turn.sharers_;
  if (turn.depth_ == 0) {
    // Nobody holds the turn: the context is on this thread, if anywhere.
    turn.give_up_context();
  }
}

void end_device_sharing() {
  DeviceThreadLock& turn = device_thread_lock();
  std::unique_lock lock(turn.mutex_);
  if (turn.sharers_ == 0) {
    return;
  }
  if (turn.sharers_ == 1) {
    // The last sharer is gone: the context settles on this thread.
    turn.cv_.wait(lock, [&turn] { return turn.depth_ == 0 || turn.owner_ == std::this_thread::get_id(); });
    // Must come before the count drops: take_context does nothing at 0 sharers, and the context
    // would stay current on no thread.
    turn.take_context();
  }
  --turn.sharers_;
}

uint64_t device_context_handbacks() { return g_handbacks.load(std::memory_order_relaxed); }

}  // namespace easel::webgpu
