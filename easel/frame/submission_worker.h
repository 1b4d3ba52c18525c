// The frame lifecycle and the frame-submission worker.
//
// easel_end_frame drains the GX FIFO and hands the frame to the worker,
// which seals it, encodes it into presentation jobs, submits, publishes the
// jobs to the presenter and begins the next frame; easel_begin_frame usually
// returns at once. The worker holds at most one frame: the game thread waits
// whenever it would overtake it. Without the worker (the RenderDoc capture
// library is loaded, or a test switched it off) frames are sealed, encoded
// and published on the calling thread.
//
// Flags of the worker record change under its mutex; sealed, encoded and
// complete are atomics as well, because a wait first tests them without the
// lock (which only ever turns a wait into an early success). The record's
// mutex is never held while taking the surface lock, the surface mutex, the
// renderer GPU mutex or the queue-submit mutex.
#pragma once

#include "easel/gfx/gfx.h"
#include "easel/webgpu/gpu.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace easel {

// What a wait waits for. Encoded comes between the two: the frame's pictures
// are encoded and published, only the deferred overlay frame may be left.
enum class FrameWorkerPhase : uint32_t { Sealed = 0, Complete = 1, Encoded = 2 };

// Whether a frame begin starts the ImGui frame itself or leaves it to its
// caller (who then gets told so).
enum class ImGuiFramePolicy : uint32_t { StartInBegin = 0, Defer = 1 };

struct FrameWorkerRecord {
  std::mutex mutex;
  std::condition_variable cv;
  std::thread thread;
  std::thread::id threadId;
  bool started = false;
  bool stopRequested = false;
  bool framePending = false;
  // The handed-over frame is sealed and the next one begun.
  std::atomic<bool> sealed{true};
  // The handed-over frame's pictures are encoded and published.
  std::atomic<bool> encoded{true};
  // Everything of the last handed-over frame is done.
  std::atomic<bool> complete{true};
  bool frameBegun = false;
  bool beginRequested = false;
};
extern FrameWorkerRecord g_frameWorker;

// Serialises surface maintenance in the frame begin against presentation.
extern std::mutex g_surfaceMutex;
// Set by presentation when the surface must be reconfigured or recreated;
// taken by the next frame begin.
extern std::atomic<bool> g_surfaceReconfigurePending;
extern std::atomic<bool> g_surfaceRecreatePending;

// What sealing hands to encoding and presentation.
struct SealedFrameContext {
  webgpu::CommandEncoder encoder;  // "Redraw encoder", fresh for each seal
  webgpu::PresentSource presentSource;
  int64_t scheduleBaseNanos = 0;
  int64_t scheduleIntervalNanos = 0;
  uint32_t interpolatedFrames = 0;
  // The window's drawable size in pixels, at least 1 x 1.
  uint32_t outputWidth = 1;
  uint32_t outputHeight = 1;
  bool interpolating = false;
  bool replaySafe = false;
  bool metalfxRequested = false;
};

// Whether the worker is wanted: not while the RenderDoc capture library is
// loaded (decided once per process), unless a test decided.
bool frame_worker_requested();
void ensure_frame_worker_started();
// One wait for the phase, of at most timeoutMicros (0 or less only asks).
bool wait_for_frame_worker_private_for(FrameWorkerPhase phase, int64_t timeoutMicros);
// Loops over 1 ms slices until the phase is reached.
void wait_for_frame_worker_phase(FrameWorkerPhase phase);
// Shutdown: stops and joins the worker.
void stop_frame_worker();

// Begins a frame: surface maintenance when needed, the ImGui frame (or, with
// the Defer policy, *skippedImGui set), the recorder's frame. False when no
// frame could begin; pending surface work stays pending.
bool begin_frame_impl(bool pumpEvents, ImGuiFramePolicy policy, bool* skippedImGui);
// Seals the recorded frame into frame and fills context. Under the renderer
// GPU mutex.
void seal_frame_locked(gfx::SealedFrame& frame, SealedFrameContext& context);

// The slow-frame report of one worker iteration: total = (t3 - t0) +
// (te - tb).
struct FrameStageTimes {
  int64_t t0 = 0;  // before sealing
  int64_t t1 = 0;  // sealed
  int64_t t2 = 0;  // encoded (or encoding deferred)
  int64_t t3 = 0;  // published
  int64_t tb = 0;  // next frame begin started
  int64_t te = 0;  // next frame begin done
};
void report_frame_stage_times(const FrameStageTimes& times);

// Seams for tests.
namespace test_seams {
// 1 on, 0 off (as with RenderDoc loaded), -1 decided as usual. Takes effect
// at the next frame function while no worker runs.
void set_frame_worker_enabled_for_testing(int enabled);
// Called on the worker right before it encodes a frame, with whether the
// encoding was deferred past the next frame begin (null: none).
using BeforeEncodeHook = void (*)(bool deferred);
void set_before_encode_hook_for_testing(BeforeEncodeHook hook);
}  // namespace test_seams

}  // namespace easel
