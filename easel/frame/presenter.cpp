// The presenter thread: the bounded job queue, its drop rules, presenting
// one job onto the surface, precise pacing and the presentation reports.
#include "easel/frame/presenter.h"

#include "easel/frame/rate_limited_log.h"
#include "easel/frame/steady_clock.h"
#include "easel/frame/submission_worker.h"
#include "easel/frame_worker.h"
#include "easel/log.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/sdl.h"
#include "easel/window/window.h"
#include "platform/precise_wait.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

namespace easel {

// Written together with Presenter::started under the presenter's mutex, so publish_presentations
// can test for the thread without taking the lock.
std::atomic<bool> g_presenterStarted{false};
// Consumed by the V-Sync drop rule, which swaps in 0 when it reads the value, so one slow
// acquisition costs at most one job. It is also zeroed when the surface is missing and at
// shutdown.
std::atomic<int64_t> g_lastAcquireNanos{0};

namespace {

const Module Log{"easel"};

struct Presenter {
  std::mutex mutex;
  // Shared by the presenter waiting for work and by callers waiting for it to go idle, hence
  // notify_all throughout: notify_one could wake the wrong waiter.
  std::condition_variable cv;
  std::thread thread;
  std::deque<PresentationJob> queue;
  bool started = false;
  // Stays set after a stop until publish_presentations starts a new thread and clears it.
  bool stopRequested = false;
  // Covers a job that has left the queue but is still being presented or released; an empty queue
  // alone does not mean idle.
  bool presenting = false;
  // Dropped jobs not yet reported, and when the last warning went out.
  uint64_t unreportedDrops = 0;
  int64_t lastDropWarningNanos = 0;
};
Presenter g_presenter;

// Serves as the limit for a job's lateness and for the length of the last acquisition.
constexpr int64_t kLateNanos = 8 * kNanosPerMilli;
constexpr int64_t kCoarseMarginNanos = 400'000;
// Compared first with the whole job, then with its time less lock and schedule waits; only the
// second counts towards a surface rebuild.
constexpr int64_t kStallNanos = 250 * kNanosPerMilli;
constexpr int64_t kRebuildSpacingNanos = 5 * kNanosPerSecond;
constexpr int64_t kHitchNanos = 12 * kNanosPerMilli;

// State of the presentation reports; one job is presented at a time, but by
// the presenter or (before it exists) the caller's thread.
struct PresentReports {
  // Needed because a publisher starting the presenter resets these fields, while
  // report_presentation updates them from whichever thread presents.
  std::mutex mutex;
  int32_t consecutiveStalls = 0;
  int64_t lastRebuildNanos = 0;
  RateLimitedLog hitches{60 * kNanosPerSecond, 30};
};
PresentReports g_reports;

// What one presentation took, step by step (ns).
struct PresentTimes {
  // Negative when the job is picked up before its due time: 3 ms early gives -3 ms.
  int64_t late = 0;
  int64_t surfaceLock = 0;
  int64_t acquire = 0;
  int64_t encode = 0;
  int64_t finish = 0;
  int64_t submit = 0;
  int64_t scheduleWait = 0;
  int64_t present = 0;
};

std::string_view surface_status_name(WGPUSurfaceGetCurrentTextureStatus status) {
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
      return "SuccessOptimal";
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      return "SuccessSuboptimal";
    case WGPUSurfaceGetCurrentTextureStatus_Timeout:
      return "Timeout";
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
      return "Outdated";
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      return "Lost";
    case WGPUSurfaceGetCurrentTextureStatus_Error:
      return "Error";
    default:
      return "";
  }
}

// The surface is ready to take a present of its configured size.
bool surface_presentable() {
  const WGPUSurfaceConfiguration& config = webgpu::g_graphicsConfig.surfaceConfiguration;
  return !g_surfaceReconfigurePending.load() && !window::native_resize_pending() && window::is_presentable() &&
         window::native_window_size_matches(config.width, config.height);
}

// Whether acquisition goes ahead; decided under the surface locks.
bool may_acquire() {
  if (window::native_resize_pending() || !window::is_presentable()) {
    return false;
  }
  const WGPUSurfaceConfiguration& config = webgpu::g_graphicsConfig.surfaceConfiguration;
  // A missing surface passes on purpose, so that the caller gets to request a reconfiguration for
  // it. With a surface and no reconfiguration pending, a window size differing from the configured
  // one refuses the acquisition.
  return !(!g_surfaceReconfigurePending.load() && webgpu::g_surface &&
           !window::native_window_size_matches(config.width, config.height));
}

// Reacts to the acquisition's status; whether the texture is to be used.
bool accept_surface_texture(WGPUSurfaceGetCurrentTextureStatus status) {
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
      return true;
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      // The copy still goes out; the present below then sees the pending
      // reconfiguration and leaves the picture unshown.
      Log.info("Surface texture is suboptimal, deferring swapchain reconfiguration");
      g_surfaceReconfigurePending = true;
      return true;
    // No flag is raised, so the next job simply tries to acquire again. The cases that set
    // g_surfaceReconfigurePending make later jobs return early until it is cleared.
    case WGPUSurfaceGetCurrentTextureStatus_Timeout:
      Log.warn("Surface texture acquisition timed out");
      return false;
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
      Log.info("Surface texture is {}, reconfiguring swapchain", surface_status_name(status));
      g_surfaceReconfigurePending = true;
      return false;
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      Log.warn("Surface texture is {}, requesting surface recreation", surface_status_name(status));
      g_surfaceRecreatePending = true;
      g_surfaceReconfigurePending = true;
      return false;
    case WGPUSurfaceGetCurrentTextureStatus_Error:
      Log.warn("Surface texture is {}, deferring surface recovery", surface_status_name(status));
      g_surfaceReconfigurePending = true;
      return false;
    default:
      Log.error("Failed to get surface texture: {}", surface_status_name(status));
      return false;
  }
}

// Draws the job's image over the whole texture (cleared first).
void encode_surface_draw(WGPUCommandEncoder encoder, const PresentationJob& job, WGPUTexture texture) {
  // The null descriptor gives the default view of the whole texture.
  webgpu::TextureView view = webgpu::TextureView::adopt(wgpuTextureCreateView(texture, nullptr));
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view.get();
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // Clearing matters when the viewport is smaller than the texture or nothing is drawn: without it
  // the uncovered pixels would be undefined.
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor passDescriptor{};
  passDescriptor.label = webgpu::string_view("Presentation copy pass");
  passDescriptor.colorAttachmentCount = 1;
  passDescriptor.colorAttachments = &attachment;
  webgpu::RenderPassEncoder pass =
      webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor));
  // The configured size, never past the texture (a refused viewport hangs
  // this Dawn build inside the pass).
  const WGPUSurfaceConfiguration& config = webgpu::g_graphicsConfig.surfaceConfiguration;
  // With a configured width of 1920 and a texture 1900 wide, the viewport becomes 1900; the other
  // way round it stays at the configured width.
  const uint32_t width = std::min(config.width, wgpuTextureGetWidth(texture));
  const uint32_t height = std::min(config.height, wgpuTextureGetHeight(texture));
  // A job without a usable image still runs the pass, which then just clears the texture.
  if (job.image && job.image->copyBindGroup && width > 0 && height > 0) {
    wgpuRenderPassEncoderSetPipeline(pass.get(), webgpu::g_PresentPipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, job.image->copyBindGroup.get(), 0, nullptr);
    wgpuRenderPassEncoderSetViewport(pass.get(), 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                     0.0f, 1.0f);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  }
  wgpuRenderPassEncoderEnd(pass.get());
}

// Puts the job's image onto the surface texture and submits it.
void encode_surface_copy(const PresentationJob& job, WGPUTexture texture, PresentTimes& times) {
  int64_t mark = steady_now_ns();
  WGPUCommandEncoderDescriptor encoderDescriptor{};
  encoderDescriptor.label = webgpu::string_view("Presentation encoder");
  webgpu::CommandEncoder encoder =
      webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(webgpu::g_device.get(), &encoderDescriptor));
  // A picture of the texture's size and format is copied, texel for texel,
  // which costs far less than the sampled draw.
  const bool whole = job.image && job.image->target.texture &&
                     (wgpuTextureGetUsage(texture) & WGPUTextureUsage_CopyDst) != 0 &&
                     wgpuTextureGetFormat(texture) == job.image->target.format &&
                     wgpuTextureGetWidth(texture) == job.image->target.size.width &&
                     wgpuTextureGetHeight(texture) == job.image->target.size.height;
  // A texture copy can neither scale nor convert, so a difference in size or format, or a texture
  // without CopyDst usage, falls back to the sampled draw.
  if (whole) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = job.image->target.texture.get();
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = texture;
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{job.image->target.size.width, job.image->target.size.height, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &extent);
  } else {
    encode_surface_draw(encoder.get(), job, texture);
  }
  int64_t next = steady_now_ns();
  // Each step ends where the next begins: mark moves on to the reading just taken, so encode,
  // finish and submit neither overlap nor leave gaps.
  times.encode = next - mark;
  mark = next;
  WGPUCommandBufferDescriptor bufferDescriptor{};
  bufferDescriptor.label = webgpu::string_view("Presentation command buffer");
  const webgpu::CommandBuffer commands =
      webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), &bufferDescriptor));
  next = steady_now_ns();
  times.finish = next - mark;
  mark = next;
  submit_staging_commands(commands.get());
  times.submit = steady_now_ns() - mark;
}

// Sorts a finished job into stall, hitch or quiet. A stall returns early, so the same job is never
// logged as a hitch too. Three busy stalls in a row request a surface reconfiguration, at most
// once per kRebuildSpacingNanos; any job below the stall limit breaks the row.
void report_presentation(int64_t total, const PresentTimes& t, bool presented) {
  const int64_t now = steady_now_ns();
  std::lock_guard lock(g_reports.mutex);
  if (total >= kStallNanos) {
    // Lock and schedule waits are left out because they say nothing about the surface: a job that
    // slept 300 ms for its due time and worked for 5 ms is logged, but resets the stall count.
    const int64_t busy = t.acquire + t.encode + t.finish + t.submit + t.present;
    bool rebuild = false;
    if (busy >= kStallNanos) {
      // The increment comes first, so it happens even when the spacing refuses the rebuild. The
      // count then stays at 3 or more, and the first busy stall after the spacing has passed
      // triggers the rebuild at once.
      if (++g_reports.consecutiveStalls >= 3 &&
          (g_reports.lastRebuildNanos == 0 || now - g_reports.lastRebuildNanos >= kRebuildSpacingNanos)) {
        rebuild = true;
        g_reports.lastRebuildNanos = now;
        g_reports.consecutiveStalls = 0;
      }
    } else {
      g_reports.consecutiveStalls = 0;
    }
    Log.warn(
        "Presentation job took {:.1f} ms (surface lock {:.1f}, acquire {:.1f}, encode {:.1f}, finish {:.1f}, submit "
        "{:.1f}, schedule wait {:.1f}, present {:.1f}){}",
        nanos_to_millis(total), nanos_to_millis(t.surfaceLock), nanos_to_millis(t.acquire), nanos_to_millis(t.encode),
        nanos_to_millis(t.finish), nanos_to_millis(t.submit), nanos_to_millis(t.scheduleWait),
        nanos_to_millis(t.present), rebuild ? "; rebuilding the surface" : "");
    if (rebuild) {
      g_surfaceReconfigurePending = true;
    }
    return;
  }
  g_reports.consecutiveStalls = 0;
  // The intended wait is subtracted: 20 ms with 15 ms of schedule wait counts as 5 ms and is
  // quiet, while 20 ms with 2 ms of waiting counts as 18 ms and is a hitch. A job that was not
  // presented or was dequeued late is reported however short it was.
  const bool quiet = total - t.scheduleWait < kHitchNanos && presented && t.late < kLateNanos;
  if (g_reports.hitches.admit(now, !quiet)) {
    Log.info(
        "Presentation hitch: {:.1f} ms{} (late at dequeue {:.1f}, acquire {:.1f}, encode {:.1f}, submit {:.1f}, "
        "schedule wait {:.1f}, present {:.1f})",
        nanos_to_millis(total), presented ? "" : ", not presented", nanos_to_millis(t.late),
        nanos_to_millis(t.acquire), nanos_to_millis(t.encode), nanos_to_millis(t.submit),
        nanos_to_millis(t.scheduleWait), nanos_to_millis(t.present));
  }
}

// A job's image holds device objects: it goes with the device turn held.
void release_job(PresentationJob& job) {
  std::lock_guard turn(webgpu::device_thread_lock());
  // Assigning an empty job drops this reference to the image while the lock is held; leaving it to
  // the job's destructor would release it outside the device turn.
  job = PresentationJob{};
}

// Takes one job at a time in queue order, then drops or presents it with the mutex released, so
// publishers can keep queueing. A stop request does not end the loop while jobs remain: the wait
// returns at once and the queue drains first.
void presenter_main() {
  platform::SetCurrentThreadName("easel-present");
  if (!sdl::SetCurrentThreadPriority(sdl::ThreadPriority::High)) {
    Log.warn("Could not raise the asynchronous presenter thread priority: {}", sdl::GetError());
  }
  Presenter& p = g_presenter;
  for (;;) {
    std::unique_lock lock(p.mutex);
    p.cv.wait(lock, [&] { return p.stopRequested || !p.queue.empty(); });
    if (p.queue.empty()) {
      break;  // stop requested with nothing left to present
    }
    PresentationJob job = std::move(p.queue.front());
    p.queue.pop_front();
    // The applicability test must come first: its short circuit keeps the exchange from consuming
    // the acquisition time on behalf of jobs the rule does not cover.
    if (presenter_drop_rule_applies(job, webgpu::vsync_enabled()) &&
        presenter_drops_job(job, !p.queue.empty(), steady_now_ns(), g_lastAcquireNanos.exchange(0))) {
      lock.unlock();
      p.cv.notify_all();
      release_job(job);
      continue;
    }
    // Set under the same lock that popped the job; otherwise an idle waiter could see an empty
    // queue and no presentation while this job is still on its way.
    p.presenting = true;
    lock.unlock();
    p.cv.notify_all();
    present_presentation_job(job);
    // Released before presenting is cleared, so whoever waits for idle finds this job's image
    // reference already gone.
    release_job(job);
    lock.lock();
    p.presenting = false;
    lock.unlock();
    p.cv.notify_all();
  }
}

}  // namespace

bool presenter_drop_rule_applies(const PresentationJob& job, bool vsync) {
  // Extra pictures, unpaced jobs and every job with V-Sync off are therefore exempt from dropping
  // at dequeue, though a queue overflow can still discard them.
  return vsync && !job.interpolated && job.presentAtNanos != 0;
}

bool presenter_drops_job(const PresentationJob& job, bool othersQueued, int64_t now, int64_t lastAcquireNanos) {
  // A job due at 100 ms and looked at at 109 ms is late if another is queued; as the last one it
  // is still shown, since nothing newer would replace it. Exactly 8 ms is not yet late.
  const bool late = othersQueued && now - job.presentAtNanos > kLateNanos;
  return lastAcquireNanos > kLateNanos || late;
}

size_t presentation_queue_overflow(size_t queued, size_t incoming) {
  // One incoming job allows 8 in total: 7 queued fit, 8 queued are all dropped. Four incoming
  // allow 12: 8 queued fit, 9 are dropped. The incoming jobs are not part of the result and get
  // queued either way.
  return queued + incoming > std::max<size_t>(8, 3 * incoming) ? queued : 0;
}

void publish_presentations(std::vector<PresentationJob> jobs, bool interpolating) {
  // Once the presenter exists, every frame goes through it, even if pacing is no longer needed;
  // presenting here as well could overtake jobs still in its queue.
  if (!interpolating && !frame_worker_requested() && !g_presenterStarted.load()) {
    for (const PresentationJob& job : jobs) {
      present_presentation_job(job);
    }
    return;
  }
  Presenter& p = g_presenter;
  std::deque<PresentationJob> dropped;
  {
    std::lock_guard lock(p.mutex);
    // Checked and started under the mutex, so two publishers cannot both create a thread. State
    // left by an earlier run is cleared before the new thread can read it.
    if (!p.started) {
      p.stopRequested = false;
      p.presenting = false;
      p.unreportedDrops = 0;
      p.lastDropWarningNanos = 0;
      {
        // Nested inside the presenter's mutex. report_presentation takes the report mutex without
        // wanting the presenter's, so the order cannot reverse; keep it that way.
        std::lock_guard reports(g_reports.mutex);
        g_reports.consecutiveStalls = 0;
        g_reports.lastRebuildNanos = 0;
        g_reports.hitches.reset();
      }
      // Paired with end_device_sharing in stop_presenter, and called before the thread exists so
      // that it never runs unshared.
      webgpu::begin_device_sharing();
      p.thread = std::thread(presenter_main);
      p.started = true;
      g_presenterStarted = true;
      Log.info("Enabled bounded asynchronous presentation worker");
    }
    if (p.stopRequested) {
      return;
    }
    const size_t queued = p.queue.size();
    if (presentation_queue_overflow(queued, jobs.size()) != 0) {
      // Stale pictures go in one go rather than showing ever older ones.
      dropped.swap(p.queue);
      p.unreportedDrops += queued;
      const int64_t now = steady_now_ns();
      if (p.lastDropWarningNanos == 0 || now - p.lastDropWarningNanos >= kNanosPerSecond) {
        Log.warn("Presenter fell behind; dropped {} stale presentation jobs", p.unreportedDrops);
        p.unreportedDrops = 0;
        p.lastDropWarningNanos = now;
      }
    }
    for (PresentationJob& job : jobs) {
      p.queue.push_back(std::move(job));
    }
  }
  p.cv.notify_all();
  if (!dropped.empty()) {
    // Dropped images are destroyed here, after the presenter's mutex is released, so that waiting
    // for the device turn does not block the queue.
    std::lock_guard turn(webgpu::device_thread_lock());
    dropped.clear();
  }
}

// Locks are taken in the order window surface lock, g_surfaceMutex, device turn,
// g_queueSubmitMutex. The surface locks stay held through the schedule wait, which keeps the
// acquired texture valid, while the device turn is given up for it.
bool present_presentation_job(const PresentationJob& job) {
  const int64_t start = steady_now_ns();
  // A first look before any lock is taken; a job refused here leaves no report and does not touch
  // the last acquisition time. may_acquire checks the window again once the locks are held.
  if (g_surfaceReconfigurePending.load() || window::native_resize_pending() || !window::is_presentable()) {
    return false;
  }
  PresentTimes times;
  times.late = job.presentAtNanos != 0 ? start - job.presentAtNanos : 0;
  bool presented = false;
  {
    window::SurfaceLock surfaceLock;
    const int64_t lockStart = steady_now_ns();
    std::lock_guard surface(g_surfaceMutex);
    times.surfaceLock = steady_now_ns() - lockStart;
    if (may_acquire()) {
      if (!webgpu::g_surface) {
        g_surfaceReconfigurePending = true;
        g_lastAcquireNanos = 0;
      } else {
        // Device calls take the device turn, given up for the schedule wait
        // so the game and the worker go on meanwhile.
        std::unique_lock turn(webgpu::device_thread_lock());
        const int64_t acquireStart = steady_now_ns();
        const WGPUSurfaceTexture current = webgpu::g_surface->get_current_texture();
        times.acquire = steady_now_ns() - acquireStart;
        g_lastAcquireNanos = times.acquire;
        // Adopted before the status is examined, so the reference is released on the refusing
        // paths too. Declared after turn, it is also destroyed before the turn is given up.
        webgpu::Texture texture = webgpu::Texture::adopt(current.texture);
        if (accept_surface_texture(current.status) && texture) {
          encode_surface_copy(job, texture.get(), times);
          if (job.presentAtNanos != 0) {
            turn.unlock();
            const int64_t waitStart = steady_now_ns();
            wait_until_precise(job.presentAtNanos);
            times.scheduleWait = steady_now_ns() - waitStart;
            turn.lock();
          }
          // Checked anew because the window may have changed during the wait, or the acquisition
          // itself may have asked for a reconfiguration. The commands are already submitted by
          // then, but the picture is not presented.
          if (surface_presentable()) {
            const int64_t presentStart = steady_now_ns();
            {
              std::lock_guard submit(g_queueSubmitMutex);
              // wgpuSurfacePresent reports nothing in this Dawn build: a
              // present that returns counts as done.
              webgpu::g_surface->present();
            }
            times.present = steady_now_ns() - presentStart;
            presented = true;
            record_successful_present(job.repeated);
          }
        }
      }
    }
  }
  // Runs after all surface and device locks are released, so logging does not hold up other
  // threads.
  report_presentation(steady_now_ns() - start, times, presented);
  return presented;
}

void wait_until_precise(int64_t deadlineNanos) {
  const int64_t now = steady_now_ns();
  if (deadlineNanos <= now) {
    return;
  }
  // For a deadline 5 ms away the sleep ends after 4.6 ms and the loop below spins through the
  // rest, absorbing a late wake-up of up to 0.4 ms.
  const int64_t coarse = deadlineNanos - now > kCoarseMarginNanos ? deadlineNanos - kCoarseMarginNanos : deadlineNanos;
  // The steady clock is the monotonic clock the platform sleeps on.
  platform::SleepUntilMonotonic(coarse);
  while (steady_now_ns() < deadlineNanos) {
    platform::SpinPause();
  }
}

void wait_for_presenter_idle() {
  Presenter& p = g_presenter;
  // The presenter needs the device to finish.
  webgpu::DeviceThreadYield yield;
  // Declared after the yield, so it is released first: the thread does not hold the presenter's
  // mutex while it takes the device back.
  std::unique_lock lock(p.mutex);
  p.cv.wait(lock, [&] { return !p.started || (p.queue.empty() && !p.presenting); });
}

// The mutex must be free during the join, since the presenter needs it to drain the queue. Without
// a running thread the call just resets the state, so repeating it does no harm.
void stop_presenter() {
  Presenter& p = g_presenter;
  {
    std::lock_guard lock(p.mutex);
    if (p.started) {
      p.stopRequested = true;
    }
  }
  p.cv.notify_all();
  if (p.thread.joinable()) {
    p.thread.join();
    webgpu::end_device_sharing();
  }
  {
    std::lock_guard lock(p.mutex);
    p.queue.clear();
    p.started = false;
    p.presenting = false;
    g_presenterStarted = false;
  }
  p.cv.notify_all();
  g_lastAcquireNanos = 0;
  reset_present_timing();
}

PresenterState presenter_state() {
  Presenter& p = g_presenter;
  std::lock_guard lock(p.mutex);
  // A snapshot that may be outdated as soon as the lock is released.
  return {p.started, p.presenting, p.queue.size()};
}

}  // namespace easel
