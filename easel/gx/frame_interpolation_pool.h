// The worker pool that fills the interpolated uniform copies of large
// frames: up to six threads that sleep between jobs and take the items of a
// job in chunks of sixteen alongside the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace easel::gx {

class InterpolationWorkerPool {
 public:
  using Job = std::function<void(uint64_t item)>;

  // The process's pool, created on first use for the machine's hardware
  // thread count and never destroyed.
  static InterpolationWorkerPool& instance();

  // No workers below three hardware threads, else one fewer than the
  // threads, at most six.
  explicit InterpolationWorkerPool(unsigned hardwareThreads);
  // Stops and joins the workers (pools made by tests; instance() lives on).
  ~InterpolationWorkerPool();
  InterpolationWorkerPool(const InterpolationWorkerPool&) = delete;
  InterpolationWorkerPool& operator=(const InterpolationWorkerPool&) = delete;

  static unsigned workers_for(unsigned hardwareThreads);
  size_t worker_count() const { return threads_.size(); }

  // Runs job(0) .. job(count - 1), on the workers and the calling thread,
  // and returns once every item is done and no worker can still touch job.
  // One caller at a time.
  void run(uint64_t count, const Job& job);

 private:
  void worker_main();
  // Takes chunks of items until none is left.
  void take_chunks(const Job& job, uint64_t total);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t generation_ = 0;  // guarded by mutex_
  const Job* job_ = nullptr;  // guarded by mutex_; null between jobs
  uint64_t total_ = 0;        // guarded by mutex_
  bool stopping_ = false;     // guarded by mutex_
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> remaining_{0};
  std::atomic<uint64_t> active_{0};
};

}  // namespace easel::gx
