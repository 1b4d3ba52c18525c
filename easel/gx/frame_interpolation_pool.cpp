#include "easel/gx/frame_interpolation_pool.h"

#include <xmmintrin.h>

#include <algorithm>

namespace easel::gx {
namespace {

constexpr uint64_t kChunk = 16;
constexpr unsigned kMaxWorkers = 6;
// Busy-wait rounds before the wait gives up its time slice: on a loaded
// machine a yield can keep the caller off the processor for a whole slice
// after the last item is done.
constexpr unsigned kSpinsBeforeYield = 4096;

template <typename Done>
void wait_until(Done done) {
  unsigned spins = 0;
  while (!done()) {
    if (spins < kSpinsBeforeYield) {
      ++spins;
      _mm_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

InterpolationWorkerPool& InterpolationWorkerPool::instance() {
  // Never destroyed: sleeping workers must not be joined during exit.
  static InterpolationWorkerPool* pool = new InterpolationWorkerPool(std::thread::hardware_concurrency());
  return *pool;
}

unsigned InterpolationWorkerPool::workers_for(unsigned hardwareThreads) {
  return hardwareThreads < 3 ? 0 : std::min(hardwareThreads - 1, kMaxWorkers);
}

InterpolationWorkerPool::InterpolationWorkerPool(unsigned hardwareThreads) {
  const unsigned count = workers_for(hardwareThreads);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] { worker_main(); });
  }
}

InterpolationWorkerPool::~InterpolationWorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void InterpolationWorkerPool::take_chunks(const Job& job, uint64_t total) {
  for (;;) {
    const uint64_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= total) {
      return;
    }
    const uint64_t end = std::min(first + kChunk, total);
    for (uint64_t item = first; item < end; ++item) {
      job(item);
    }
    // Release: the caller that sees remaining reach 0 sees the items' writes.
    remaining_.fetch_sub(end - first, std::memory_order_acq_rel);
  }
}

void InterpolationWorkerPool::worker_main() {
  uint64_t served = 0;
  for (;;) {
    const Job* job = nullptr;
    uint64_t total = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != served; });
      if (stopping_) {
        return;
      }
      served = generation_;
      // A job that ended before this worker woke is not joined: its caller
      // may already have returned.
      if (job_ == nullptr) {
        continue;
      }
      active_.fetch_add(1, std::memory_order_relaxed);
      job = job_;
      total = total_;
    }
    take_chunks(*job, total);
    active_.fetch_sub(1, std::memory_order_release);
  }
}

void InterpolationWorkerPool::run(uint64_t count, const Job& job) {
  if (count == 0) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    total_ = count;
    next_.store(0, std::memory_order_relaxed);
    remaining_.store(count, std::memory_order_relaxed);
    ++generation_;
  }
  wake_.notify_all();
  take_chunks(job, count);
  wait_until([this] { return remaining_.load(std::memory_order_acquire) == 0; });
  // Uninstalled before the last wait: a worker joins a job only under the
  // mutex while it is installed, so once none is active none can come.
  {
    std::lock_guard lock(mutex_);
    job_ = nullptr;
  }
  wait_until([this] { return active_.load(std::memory_order_acquire) == 0; });
}

}  // namespace easel::gx
