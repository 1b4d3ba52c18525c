#include "easel/gx/frame_interpolation_pool.h"

#include "platform/thread_name.h"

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
  keepAwake_.store(false, std::memory_order_relaxed);
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void InterpolationWorkerPool::take_chunks(const RangeJob& job, uint64_t total) {
  for (;;) {
    const uint64_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= total) {
      return;
    }
    const uint64_t end = std::min(first + kChunk, total);
    job.run(job.context, first, end);
    // Release: the caller that sees remaining reach 0 sees the items' writes.
    remaining_.fetch_sub(end - first, std::memory_order_acq_rel);
  }
}

void InterpolationWorkerPool::worker_main() {
  platform::SetCurrentThreadName("easel-interp");
  uint64_t served = 0;
  uint64_t wokenFor = 0;
  for (;;) {
    // Between the jobs of one frame end the next usually comes within
    // microseconds: waiting for it on the processor for a short while saves
    // a wake-up, and sleeping after that leaves a loaded machine's
    // processors to others.
    for (unsigned spins = 0; spins < kSpinsBeforeYield && keepAwake_.load(std::memory_order_relaxed) &&
                             generation_.load(std::memory_order_relaxed) == served;
         ++spins) {
      _mm_pause();
    }
    if (generation_.load(std::memory_order_relaxed) == served) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] {
        return stopping_ || generation_.load(std::memory_order_relaxed) != served ||
               (keepAwake_.load(std::memory_order_relaxed) && awakeRound_ != wokenFor);
      });
      if (stopping_) {
        return;
      }
      wokenFor = awakeRound_;
      continue;
    }
    served = generation_.load(std::memory_order_acquire);
    // Joined without the mutex, so that workers do not queue on it: counted
    // as active first, then the job is taken only while it is still open.
    // The caller closes the job before it waits for no one to be active, so
    // a worker either is counted or sees the job closed (both sides
    // sequentially consistent).
    active_.fetch_add(1, std::memory_order_seq_cst);
    if (open_.load(std::memory_order_seq_cst) == served) {
      take_chunks(*job_, total_);
    }
    active_.fetch_sub(1, std::memory_order_release);
  }
}

void InterpolationWorkerPool::run_ranges(uint64_t count, const RangeJob& job) {
  if (count == 0) {
    return;
  }
  // The last job is closed and no worker that joined it is left: no one
  // reads the job's fields until the new job opens.
  job_ = &job;
  total_ = count;
  next_.store(0, std::memory_order_relaxed);
  remaining_.store(count, std::memory_order_relaxed);
  const uint64_t generation = generation_.load(std::memory_order_relaxed) + 1;
  open_.store(generation, std::memory_order_seq_cst);
  {
    // Under the mutex: a worker about to sleep either sees the new
    // generation or is woken.
    std::lock_guard lock(mutex_);
    generation_.store(generation, std::memory_order_release);
  }
  wake_.notify_all();
  take_chunks(job, count);
  wait_until([this] { return remaining_.load(std::memory_order_acquire) == 0; });
  // Closed before the last wait: once none is active, none can come.
  open_.store(0, std::memory_order_seq_cst);
  wait_until([this] { return active_.load(std::memory_order_seq_cst) == 0; });
}

InterpolationWorkerPool::KeepAwake::KeepAwake(InterpolationWorkerPool* pool) : pool_(pool) {
  if (pool_ != nullptr) {
    {
      std::lock_guard lock(pool_->mutex_);
      pool_->keepAwake_.store(true, std::memory_order_relaxed);
      ++pool_->awakeRound_;
    }
    pool_->wake_.notify_all();
  }
}

InterpolationWorkerPool::KeepAwake::~KeepAwake() {
  if (pool_ != nullptr) {
    pool_->keepAwake_.store(false, std::memory_order_relaxed);
  }
}

}  // namespace easel::gx
