// The frame-submission worker: its thread, its start and stop, and the waits
// for it.
#include "easel/frame/submission_worker.h"

#include "easel/config.h"
#include "easel/frame/presentation.h"
#include "easel/frame/presenter.h"
#include "easel/frame/rate_limited_log.h"
#include "easel/frame/steady_clock.h"
#include "easel/frame_worker.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/stats.h"
#include "easel/imgui/imgui.h"
#include "easel/log.h"
#include "easel/webgpu/device_thread.h"
#include "easel/window/sdl.h"
#include "easel/window/window.h"
#include "platform/shared_library.h"
#include "platform/thread_name.h"

#include <chrono>
#include <vector>

namespace easel {

FrameWorkerRecord g_frameWorker;

namespace {

const Module Log{"easel"};

std::atomic<int> g_workerEnabledOverride{-1};
std::atomic<test_seams::BeforeEncodeHook> g_beforeEncodeHook{nullptr};

// At most 30 slow-frame lines a minute. Worker thread only.
RateLimitedLog g_slowFrameLog{60 * kNanosPerSecond, 30};

constexpr int64_t kWaitSliceMicros = 1000;

std::atomic<bool>& phase_flag(FrameWorkerPhase phase) {
  switch (phase) {
    case FrameWorkerPhase::Sealed:
      return g_frameWorker.sealed;
    case FrameWorkerPhase::Encoded:
      return g_frameWorker.encoded;
    case FrameWorkerPhase::Complete:
      break;
  }
  return g_frameWorker.complete;
}

void before_encode(bool deferred) {
  if (const test_seams::BeforeEncodeHook hook = g_beforeEncodeHook.load()) {
    hook(deferred);
  }
}

void frame_worker_main() {
  platform::SetCurrentThreadName("easel-frame");
  FrameWorkerRecord& w = g_frameWorker;
  // Kept for the thread's lifetime: its pass vector's storage is reused.
  gfx::SealedFrame frame;
  for (;;) {
    {
      std::unique_lock lock(w.mutex);
      w.cv.wait(lock, [&] { return w.stopRequested || w.framePending; });
      if (w.stopRequested) {
        break;
      }
      w.framePending = false;
    }
    webgpu::fail_if_device_lost();
    SealedFrameContext context;
    std::vector<PresentationJob> jobs;
    FrameStageTimes times;
    bool deferred = false;
    times.t0 = steady_now_ns();
    {
      std::lock_guard gpu(renderer_gpu_mutex());
      seal_frame_locked(frame, context);
      times.t1 = steady_now_ns();
      // An interpolating frame is encoded several times; that runs after
      // the next frame began, without the GPU mutex, so the game records on.
      deferred = context.interpolating;
      if (!deferred) {
        before_encode(false);
        jobs = encode_sealed_frame(frame, context);
      }
      times.t2 = steady_now_ns();
    }
    if (!deferred) {
      publish_presentations(std::move(jobs), false);
    }
    times.t3 = steady_now_ns();
    {
      std::unique_lock lock(w.mutex);
      w.cv.wait(lock, [&] { return w.stopRequested || w.beginRequested; });
      if (w.stopRequested) {
        lock.unlock();
        std::lock_guard turn(webgpu::device_thread_lock());
        jobs.clear();
        context = SealedFrameContext{};
        break;
      }
      w.beginRequested = false;
    }
    times.tb = steady_now_ns();
    bool skippedImGui = false;
    const bool begun =
        begin_frame_impl(false, deferred ? ImGuiFramePolicy::Defer : ImGuiFramePolicy::StartInBegin, &skippedImGui);
    times.te = steady_now_ns();
    report_frame_stage_times(times);

    std::unique_lock lock(w.mutex);
    w.frameBegun = begun;
    w.sealed = true;
    if (deferred) {
      lock.unlock();
      w.cv.notify_all();
      before_encode(true);
      {
        // Without the GPU mutex (the game records on), but still a device
        // user: takes its turn.
        std::lock_guard turn(webgpu::device_thread_lock());
        jobs = encode_sealed_frame(frame, context);
        publish_presentations(std::move(jobs), true);
        jobs.clear();
        context = SealedFrameContext{};
      }
      // Nothing is encoding from here on: a staging split that holds the GPU
      // mutex may go ahead before the overlay frame below takes it.
      lock.lock();
      w.encoded = true;
      lock.unlock();
      w.cv.notify_all();
      if (skippedImGui) {
        std::lock_guard gpu(renderer_gpu_mutex());
        imgui::new_frame(window::get_window_size());
      }
      lock.lock();
    } else {
      w.encoded = true;
    }
    w.complete = true;
    lock.unlock();
    w.cv.notify_all();
    // The encoder and the jobs' images are device objects.
    std::lock_guard turn(webgpu::device_thread_lock());
    jobs.clear();
    context = SealedFrameContext{};
  }
  {
    std::lock_guard turn(webgpu::device_thread_lock());
    frame = gfx::SealedFrame{};
  }
  // The ImGui frames begun here went through SDL, which keeps per-thread
  // state it frees only for threads of its own.
  sdl::ReleaseThreadState();
  {
    std::lock_guard lock(w.mutex);
    w.sealed = true;
    w.encoded = true;
    w.complete = true;
  }
  w.cv.notify_all();
}

}  // namespace

bool frame_worker_requested() {
  const int forced = g_workerEnabledOverride.load();
  if (forced >= 0) {
    return forced != 0;
  }
  static const bool wanted = [] {
    // RenderDoc captures need every submission on the thread it watches.
    if (platform::IsSharedLibraryLoaded("librenderdoc.so")) {
      Log.info("Disabled asynchronous frame submission worker for RenderDoc capture");
      return false;
    }
    return true;
  }();
  return wanted;
}

void ensure_frame_worker_started() {
  if (!frame_worker_requested()) {
    return;
  }
  FrameWorkerRecord& w = g_frameWorker;
  std::lock_guard lock(w.mutex);
  if (w.started) {
    return;
  }
  w.stopRequested = false;
  w.framePending = false;
  w.sealed = true;
  w.encoded = true;
  w.complete = true;
  w.beginRequested = false;
  w.started = true;
  g_slowFrameLog.reset();
  webgpu::begin_device_sharing();
  w.thread = std::thread(frame_worker_main);
  w.threadId = w.thread.get_id();
  Log.info("Enabled bounded asynchronous frame submission worker");
}

void stop_frame_worker() {
  FrameWorkerRecord& w = g_frameWorker;
  {
    std::lock_guard lock(w.mutex);
    if (!w.started) {
      return;
    }
    w.stopRequested = true;
    w.beginRequested = true;
  }
  w.cv.notify_all();
  w.thread.join();
  webgpu::end_device_sharing();
  std::lock_guard lock(w.mutex);
  w.started = false;
  w.threadId = std::thread::id{};
  w.frameBegun = false;
}

bool wait_for_frame_worker_private_for(FrameWorkerPhase phase, int64_t timeoutMicros) {
  std::atomic<bool>& flag = phase_flag(phase);
  if (flag.load()) {
    return true;
  }
  FrameWorkerRecord& w = g_frameWorker;
  std::unique_lock lock(w.mutex);
  if (!w.started || w.threadId == std::this_thread::get_id()) {
    return true;
  }
  if (timeoutMicros <= 0) {
    return flag.load();
  }
  {
    // The worker needs the device to get there; the caller may hold it (a
    // staging split under the GPU mutex does).
    lock.unlock();
    webgpu::DeviceThreadYield yield;
    lock.lock();
    if (w.cv.wait_for(lock, std::chrono::microseconds(timeoutMicros), [&flag] { return flag.load(); })) {
      return true;
    }
  }
  lock.unlock();
  if (const EaselFrameWorkerWaitCallback callback = frame_worker_wait_callback()) {
    callback();
  }
  return false;
}

void wait_for_frame_worker_phase(FrameWorkerPhase phase) {
  while (!wait_for_frame_worker_private_for(phase, kWaitSliceMicros)) {
  }
}

void report_frame_stage_times(const FrameStageTimes& t) {
  const int64_t total = (t.t3 - t.t0) + (t.te - t.tb);
  const bool slow = nanos_to_millis(total) >= 16.7;
  if (g_slowFrameLog.admit(t.te, slow)) {
    Log.info(
        "Slow render frame: {:.1f} ms (seal {:.1f}, encode {:.1f}, publish {:.1f}, prepare next {:.1f}; {} pipelines "
        "queued)",
        nanos_to_millis(total), nanos_to_millis(t.t1 - t.t0), nanos_to_millis(t.t2 - t.t1),
        nanos_to_millis(t.t3 - t.t2), nanos_to_millis(t.te - t.tb), gfx::queued_pipeline_count());
  }
}

bool wait_for_frame_worker() {
  wait_for_frame_worker_phase(FrameWorkerPhase::Complete);
  return true;
}

bool wait_for_frame_worker_for(uint32_t microseconds) {
  return wait_for_frame_worker_private_for(FrameWorkerPhase::Complete, microseconds);
}

int64_t wait_for_frame_worker_sealed() {
  if (g_frameWorker.sealed.load()) {
    return 0;
  }
  const int64_t start = steady_now_ns();
  wait_for_frame_worker_phase(FrameWorkerPhase::Sealed);
  return steady_now_ns() - start;
}

bool wait_for_frame_worker_encoded() {
  wait_for_frame_worker_phase(FrameWorkerPhase::Encoded);
  return true;
}

namespace test_seams {
void set_frame_worker_enabled_for_testing(int enabled) { g_workerEnabledOverride = enabled < 0 ? -1 : enabled; }
void set_before_encode_hook_for_testing(BeforeEncodeHook hook) { g_beforeEncodeHook = hook; }
}  // namespace test_seams

}  // namespace easel

using namespace easel;

extern "C" void easel_wait_for_frame_worker(void) { wait_for_frame_worker(); }

extern "C" bool easel_wait_for_frame_worker_for(uint32_t microseconds) {
  return wait_for_frame_worker_for(microseconds);
}
