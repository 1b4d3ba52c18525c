// The worker pool that shares out the frame-end work of large frames: up to
// six threads that sleep between frames and take the items of a job in
// chunks of sixteen alongside the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace easel::gx {

class InterpolationWorkerPool {
 public:
  // A job as its items [first, end): one indirect call per chunk, not per
  // item.
  struct RangeJob {
    void (*run)(const void* context, uint64_t first, uint64_t end) = nullptr;
    const void* context = nullptr;
  };

  // Making one wakes the workers; while it is alive, a worker that finds no
  // job spins a little before it sleeps, so the jobs of one frame end do
  // not each pay for waking them. A null pool keeps nothing awake.
  class KeepAwake {
   public:
    explicit KeepAwake(InterpolationWorkerPool* pool);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

   private:
    InterpolationWorkerPool* pool_;
  };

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
  template <typename Job>
  void run(uint64_t count, const Job& job) {
    run_ranges(count, RangeJob{[](const void* context, uint64_t first, uint64_t end) {
                                 const Job& items = *static_cast<const Job*>(context);
                                 for (uint64_t item = first; item < end; ++item) {
                                   items(item);
                                 }
                               },
                               &job});
  }
  void run_ranges(uint64_t count, const RangeJob& job);

 private:
  void worker_main();
  // Takes chunks of items until none is left.
  void take_chunks(const RangeJob& job, uint64_t total);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Incremented for every job, under mutex_ for the sleepers' sake.
  std::atomic<uint64_t> generation_{0};
  // The generation of the job that workers may join, 0 once it is closed.
  std::atomic<uint64_t> open_{0};
  // Written by the caller while no worker is active, read by the workers
  // that joined the open job.
  const RangeJob* job_ = nullptr;
  uint64_t total_ = 0;
  bool stopping_ = false;  // guarded by mutex_
  std::atomic<bool> keepAwake_{false};
  uint64_t awakeRound_ = 0;  // guarded by mutex_; counts the KeepAwakes
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> remaining_{0};
  std::atomic<uint64_t> active_{0};
};

}  // namespace easel::gx
