// Frame begin and end: the C functions, the frame begin proper with its
// surface maintenance, and sealing.
#include "easel/config.h"
#include "easel/frame/presentation.h"
#include "easel/frame/presenter.h"
#include "easel/frame/submission_worker.h"
#include "easel/frame_worker.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/stats.h"
#include "easel/gfx/texture_services.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/imgui/imgui.h"
#include "easel/settings.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/window.h"

#include <algorithm>

namespace easel {

// Opens and closes frames, either on the calling thread or together with the frame worker. A begin
// tests whether the surface needs work, does that work under locks if so, then starts the overlay
// and the renderer. An end without a worker drains the command queue, then seals, encodes and
// publishes in place; with one, it waits for the worker to be complete, drains, and hands the
// frame over through the flags in g_frameWorker. Sealing copies the settings that encoding needs
// into SealedFrameContext, so encode_sealed_frame reads them from there.
std::mutex g_surfaceMutex;
std::atomic<bool> g_surfaceReconfigurePending{false};
// Qualifies a refresh rather than asking for one: maintain_surface hands it to refresh_surface,
// which it calls only for a missing surface or a reconfigure request.
std::atomic<bool> g_surfaceRecreatePending{false};

namespace {

// The native window size equals the size the surface is configured for.
bool surface_size_matches() {
  const WGPUSurfaceConfiguration& config = webgpu::g_graphicsConfig.surfaceConfiguration;
  return window::native_window_size_matches(config.width, config.height);
}

// Nothing about the surface needs work before the next frame.
bool surface_settled() {
  return window::is_presentable() && webgpu::g_surface && !window::native_resize_pending() && surface_size_matches();
}

// Surface maintenance of a frame begin; false when no frame can begin.
bool maintain_surface() {
  // Done before the locks below are taken, so this function does not wait for the presenter while
  // holding one of them.
  if (g_presenterStarted.load()) {
    wait_for_presenter_idle();
  }
  window::SurfaceLock surfaceLock;
  std::lock_guard surface(g_surfaceMutex);
  std::lock_guard gpu(renderer_gpu_mutex());
  if (!window::is_presentable()) {
    webgpu::release_surface();
    return false;
  }
  // Checked before the flags are taken, so requests raised during a pause are kept for the first
  // frame after it.
  if (window::is_paused()) {
    return false;
  }
  // Cleared before the work starts: a request that arrives during the refresh sets the flag again
  // and is served by a later frame.
  const bool reconfigure = g_surfaceReconfigurePending.exchange(false);
  const bool recreate = g_surfaceRecreatePending.exchange(false);
  if (!webgpu::g_surface || reconfigure) {
    webgpu::refresh_surface(recreate);
    if (!webgpu::g_surface) {
      return false;
    }
  }
  if (window::native_resize_pending() || !surface_size_matches()) {
    window::sync_frame_buffer_size();
  }
  if (webgpu::take_vsync_change()) {
    const EaselWindowSize size = window::get_window_size();
    webgpu::resize_swapchain(size.fbWidth, size.fbHeight, size.pixelWidth, size.pixelHeight, true);
  }
  return true;
}

}  // namespace

bool begin_frame_impl(bool pumpEvents, ImGuiFramePolicy policy, bool* skippedImGui) {
  webgpu::fail_if_device_lost();
  if (pumpEvents) {
    window::pump_events();
  }
  // Read without the surface and GPU locks to keep the usual frame cheap; maintain_surface looks
  // again once it holds them.
  const bool maintenance = g_surfaceReconfigurePending.load() || webgpu::vsync_change_pending() || !surface_settled();
  if (!maintenance) {
    if (window::is_paused()) {
      return false;
    }
  } else if (!maintain_surface()) {
    return false;
  }
  std::lock_guard gpu(renderer_gpu_mutex());
  if (policy == ImGuiFramePolicy::StartInBegin) {
    imgui::new_frame(window::get_window_size());
  } else if (skippedImGui != nullptr) {
    *skippedImGui = true;
  }
  return gfx::begin_frame();
}

// The caller holds renderer_gpu_mutex, as easel_end_frame does; this function does not take it
// itself.
void seal_frame_locked(gfx::SealedFrame& frame, SealedFrameContext& context) {
  WGPUCommandEncoderDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Redraw encoder");
  context.encoder =
      webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(webgpu::g_device.get(), &descriptor));
  gfx::efb_ram::seal_async_downloads();
  gfx::end_frame(context.encoder.get());
  gfx::g_stats.lastPresentationCount = 0;
  gfx::g_stats.lastInterpolatedCount = 0;

  context.interpolatedFrames = gx::interpolated_frame_count();
  context.interpolating = context.interpolatedFrames != 0;
  context.replaySafe = context.interpolating && gx::frame_interpolation_replay_safe();
  const PresentSchedule schedule = present_schedule();
  // present_time spreads the pictures over the interval: with two extra pictures and an interval
  // of 15 ms, the three are due 0, 5 and 10 ms after the base.
  context.scheduleBaseNanos = schedule.baseNanos;
  context.scheduleIntervalNanos = schedule.intervalNanos;
  const EaselWindowSize size = window::get_window_size();
  // A window without area would give 0, and a texture needs at least one texel each way.
  context.outputWidth = std::max(size.pixelWidth, 1u);
  context.outputHeight = std::max(size.pixelHeight, 1u);
  context.metalfxRequested = g_metalfxRequested.load();
  context.presentSource = webgpu::current_present_source();

  imgui::render_frame_data();
  gfx::efb_ram::cancel();
  gfx::seal_frame(frame);
  gfx::expire_bind_group_cache();
}

}  // namespace easel

using namespace easel;

extern "C" bool easel_begin_frame(void) {
  webgpu::fail_if_device_lost();
  if (!frame_worker_requested()) {
    return begin_frame_impl(true, ImGuiFramePolicy::StartInBegin, nullptr);
  }
  ensure_frame_worker_started();
  window::pump_events();
  // The game thread may run ahead of a busy worker only while the surface
  // needs no maintenance.
  const bool mustWait = !surface_settled() || window::is_paused();

  FrameWorkerRecord& w = g_frameWorker;
  std::unique_lock lock(w.mutex);
  if (w.complete.load()) {
    if (w.frameBegun) {
      return true;
    }
    lock.unlock();
    lock.lock();
    if (w.frameBegun) {
      return true;
    }
    lock.unlock();
    // The mutex is released meanwhile because a begin can wait for the presenter and for the GPU
    // lock.
    const bool begun = begin_frame_impl(false, ImGuiFramePolicy::StartInBegin, nullptr);
    lock.lock();
    w.frameBegun = begun;
    return begun;
  }
  w.beginRequested = true;
  lock.unlock();
  w.cv.notify_all();
  // True here means that the begin has been requested from the worker, not that it has already
  // happened.
  if (!mustWait) {
    return true;
  }
  wait_for_frame_worker_phase(FrameWorkerPhase::Complete);
  lock.lock();
  return w.frameBegun;
}

extern "C" void easel_end_frame(void) {
  webgpu::fail_if_device_lost();
  if (!frame_worker_requested()) {
    window::pump_events();
    gx::fifo::drain();
    gfx::SealedFrame frame;
    SealedFrameContext context;
    std::vector<PresentationJob> jobs;
    {
      std::lock_guard gpu(renderer_gpu_mutex());
      seal_frame_locked(frame, context);
      jobs = encode_sealed_frame(frame, context);
    }
    publish_presentations(std::move(jobs), context.interpolating);
    // Device objects: they go with the device turn held (a presenter
    // thread may run for the extra pictures).
    std::lock_guard turn(webgpu::device_thread_lock());
    frame = gfx::SealedFrame{};
    context = SealedFrameContext{};
    return;
  }
  ensure_frame_worker_started();
  wait_for_frame_worker_phase(FrameWorkerPhase::Complete);
  gx::fifo::drain();
  FrameWorkerRecord& w = g_frameWorker;
  {
    // The flags change together under the mutex, so the worker does not see a pending frame with
    // the previous frame's progress. Clearing complete makes the next wait for that phase last
    // until this frame is through.
    std::lock_guard lock(w.mutex);
    w.frameBegun = false;
    w.sealed = false;
    w.encoded = false;
    w.complete = false;
    w.beginRequested = false;
    w.framePending = true;
  }
  w.cv.notify_all();
}
