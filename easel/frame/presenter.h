// The presenter thread, present pacing and present statistics.
//
// Jobs go to a presenter thread with a bounded queue, so waiting for a job's
// scheduled time never blocks encoding; when nothing needs pacing and no
// frame worker runs, they are presented on the caller's thread. Presenting
// a job acquires the surface texture, copies the job's image onto it, waits
// until the scheduled time and presents. Surface problems are never repaired
// here: they are signalled through g_surfaceReconfigurePending and
// g_surfaceRecreatePending for the next frame begin.
//
// The presenter's mutex guards its queue and flags and is never held while
// presenting; presenting holds the window's surface lock and g_surfaceMutex
// for the whole job; submissions and presents go through g_queueSubmitMutex.
#pragma once

#include "easel/frame/presentation.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace easel {

// Hands a frame's jobs to presentation.
void publish_presentations(std::vector<PresentationJob> jobs, bool interpolating);
// Presents one job on the calling thread; whether it reached the surface.
bool present_presentation_job(const PresentationJob& job);
// Returns at the steady-clock deadline: sleeps to within 0.4 ms of it, then
// spins.
void wait_until_precise(int64_t deadlineNanos);
// Adds a statistics sample of a successful present at the current time.
void record_successful_present(bool repeated);
// Forgets every sample and the total.
void reset_present_timing();

// The presenter thread exists (read without the lock).
extern std::atomic<bool> g_presenterStarted;
// How long the most recent surface-texture acquisition took (ns).
extern std::atomic<int64_t> g_lastAcquireNanos;

// The frame begin waits for this before surface maintenance: the queue is
// empty and nothing is being presented.
void wait_for_presenter_idle();
// Shutdown: stops the presenter after it presented what is queued, joins
// it, clears the statistics.
void stop_presenter();

// Whether the V-Sync drop rule looks at the job (V-Sync on, a real frame with
// a due time).
bool presenter_drop_rule_applies(const PresentationJob& job, bool vsync);
// The rule: drop when the last acquisition took more than 8 ms, or when the
// job is more than 8 ms late and others wait behind it.
bool presenter_drops_job(const PresentationJob& job, bool othersQueued, int64_t now, int64_t lastAcquireNanos);
// Of the bound of the queue: how many queued jobs adding `incoming` drops
// (all of them, or none).
size_t presentation_queue_overflow(size_t queued, size_t incoming);

struct PresenterState {
  bool started = false;
  bool presenting = false;
  size_t queued = 0;
};
PresenterState presenter_state();

}  // namespace easel
