// Frame interpolation's rate: the target rate, the slot count it allows,
// the adaptation of that count to how well the game keeps its retrace
// budget (one step per window of 60 frames), the drop of interpolation for
// one late frame, and the diagnostics.
//
// The setter and the pacing report run on the game thread, frame begin and
// finalize on the threads that build and seal frames, the diagnostics
// wherever the host asks: every value here is a relaxed atomic.
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_state.h"
#include "easel/gx/gx.h"
#include "easel/log.h"

#include <algorithm>
#include <atomic>

namespace easel::gx {
namespace {

const Module Log{"easel::gx::interp"};

constexpr uint32_t kPacingWindow = 60;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The adapted slot count. The setter starts it at the cap for the rate, and report_producer_paced
// moves it by one step at a time between 0 and that cap.
std::atomic<uint32_t> s_interpolationSampleTarget{0};
// Raised by the pacing report for a late frame and cleared by whoever takes it, so one late frame
// costs at most one drop.
std::atomic<bool> s_dropInterpolationAtSeal{false};
std::atomic<uint32_t> s_pacingWindowFrames{0};
std::atomic<uint32_t> s_pacingWindowMisses{0};
std::atomic<uint64_t> s_diagFramesSealed{0};
std::atomic<uint64_t> s_diagFramesLowMatch{0};
std::atomic<uint64_t> s_diagFramesReplayUnsafe{0};
std::atomic<uint64_t> s_diagSlotReductions{0};
std::atomic<uint64_t> s_diagLateSealDrops{0};
// These five describe the last finalized frame and are overwritten by the next one, unlike the
// running totals above.
std::atomic<uint32_t> s_diagCandidates{0};
std::atomic<uint32_t> s_diagMatchable{0};
std::atomic<uint32_t> s_diagMatches{0};
std::atomic<uint8_t> s_diagEligible{0};
std::atomic<uint8_t> s_diagReplaySafe{1};

uint32_t target_fps() { return detail::g_frameInterpolationFps.load(kRelaxed); }

// 120 gives 1, 180 gives 2, 240 gives 3; 0 when off.
uint32_t slot_cap(uint32_t fps) { return fps == 0 ? 0 : std::min<uint32_t>(fps / 60 - 1, 3); }

void clear_pacing_window() {
  s_pacingWindowFrames.store(0, kRelaxed);
  s_pacingWindowMisses.store(0, kRelaxed);
}

void clear_cumulative_counters() {
  s_diagFramesSealed.store(0, kRelaxed);
  s_diagFramesLowMatch.store(0, kRelaxed);
  s_diagFramesReplayUnsafe.store(0, kRelaxed);
  s_diagSlotReductions.store(0, kRelaxed);
  s_diagLateSealDrops.store(0, kRelaxed);
}

}  // namespace

uint32_t interpolation_slots_in_force() {
  const uint32_t fps = target_fps();
  // Limited by the cap again, because rate and target are separate atomics and a reader on another
  // thread may see a new rate with an old target.
  return fps == 0 ? 0 : std::min(slot_cap(fps), s_interpolationSampleTarget.load(kRelaxed));
}

// Reads and clears in one atomic step, so two callers cannot both take the same drop.
bool take_late_interpolation_drop() { return s_dropInterpolationAtSeal.exchange(false, kRelaxed); }

void count_late_interpolation_drop() { s_diagLateSealDrops.fetch_add(1, kRelaxed); }

void record_finalized_frame(const FinalizedFrameCounts& counts) {
  s_diagCandidates.store(counts.candidates, kRelaxed);
  s_diagMatchable.store(counts.matchable, kRelaxed);
  s_diagMatches.store(counts.matches, kRelaxed);
  s_diagEligible.store(counts.eligible ? 1 : 0, kRelaxed);
  s_diagReplaySafe.store(counts.replaySafe ? 1 : 0, kRelaxed);
  // An ineligible frame still replaces the last-frame values above but is left out of the totals,
  // so the low-match and replay-unsafe counts are parts of the sealed count.
  if (!counts.eligible) {
    return;
  }
  s_diagFramesSealed.fetch_add(1, kRelaxed);
  // Low means under 55 percent: with 100 matchable, 54 matches count and 55 do not. The products
  // are 64-bit so that they cannot overflow, and a frame with nothing matchable is not held
  // against the total.
  if (counts.matchable > 0 && uint64_t{counts.matches} * 100 < uint64_t{counts.matchable} * 55) {
    s_diagFramesLowMatch.fetch_add(1, kRelaxed);
  }
  if (!counts.replaySafe) {
    s_diagFramesReplayUnsafe.fetch_add(1, kRelaxed);
  }
}

// Leaves the rate and the adapted slot count alone; only the pending drop, the current window and
// the figures start again.
void reset_interpolation_diagnostics() {
  s_dropInterpolationAtSeal.store(false, kRelaxed);
  clear_pacing_window();
  clear_cumulative_counters();
  s_diagCandidates.store(0, kRelaxed);
  s_diagMatchable.store(0, kRelaxed);
  s_diagMatches.store(0, kRelaxed);
  s_diagEligible.store(0, kRelaxed);
  s_diagReplaySafe.store(1, kRelaxed);
}

uint32_t set_frame_interpolation_fps(uint32_t fps) {
  // A rate other than these three turns interpolation off, which also keeps slot_cap away from
  // rates below 60, where its unsigned subtraction would wrap.
  const uint32_t kept = fps == 120 || fps == 180 || fps == 240 ? fps : 0;
  detail::g_frameInterpolationFps.store(kept, kRelaxed);
  // A new rate starts at its full slot count, whatever the adaptation had reached before, and with
  // an empty window, so misses under the old rate do not count against it.
  s_interpolationSampleTarget.store(slot_cap(kept), kRelaxed);
  s_dropInterpolationAtSeal.store(false, kRelaxed);
  clear_pacing_window();
  clear_cumulative_counters();
  return s_interpolationSampleTarget.load(kRelaxed);
}

uint32_t report_producer_paced(bool paced) {
  const uint32_t cap = slot_cap(target_fps());
  if (cap == 0) {
    s_dropInterpolationAtSeal.store(false, kRelaxed);
    clear_pacing_window();
    s_interpolationSampleTarget.store(0, kRelaxed);
    return 0;
  }
  const bool missed = !paced;
  // A late frame is presented without interpolated pictures.
  s_dropInterpolationAtSeal.store(missed, kRelaxed);
  // A separate load and store rather than an atomic increment: this relies on reports and rate
  // changes coming from one thread.
  const uint32_t frames = s_pacingWindowFrames.load(kRelaxed) + 1;
  const uint32_t misses = s_pacingWindowMisses.load(kRelaxed) + (missed ? 1 : 0);
  if (frames < kPacingWindow) {
    s_pacingWindowFrames.store(frames, kRelaxed);
    s_pacingWindowMisses.store(misses, kRelaxed);
    return cap;
  }
  const uint32_t target = s_interpolationSampleTarget.load(kRelaxed);
  uint32_t m = std::min(cap, target);
  // With 60 frames, 45 or more misses take a slot away, 15 or fewer give one back, and 16 to 44
  // leave the count as it is. The wide gap keeps the count from swinging between two values.
  if (misses * 100 < frames * 75) {
    if (misses * 100 <= frames * 25 && target < cap) {
      ++m;
      Log.info("interpolation slots restored to {}: {}/{} frames overran their retrace budget", m, misses, frames);
    }
  } else if (target != 0) {
    // Cannot wrap: cap and target are both at least 1 here, so m is too. At a target of 0 the
    // count stays there until a good window raises it to 1.
    --m;
    s_diagSlotReductions.fetch_add(1, kRelaxed);
    Log.info("interpolation slots reduced to {}: {}/{} frames overran their retrace budget", m, misses, frames);
  }
  s_interpolationSampleTarget.store(m, kRelaxed);
  clear_pacing_window();
  return m;
}

void get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics& out) {
  // Each value is loaded on its own, so a frame finalized meanwhile can leave figures from two
  // frames side by side; they are fit for display, not for exact sums.
  const FrameInterpolationState& s = frame_interpolation_state();
  out = EaselFrameInterpolationDiagnostics{};
  out.targetFps = target_fps();
  out.slots = interpolation_slots_in_force();
  out.activeSamples = s.activeInterpolationSamples.load(kRelaxed);
  out.candidates = s_diagCandidates.load(kRelaxed);
  out.matchable = s_diagMatchable.load(kRelaxed);
  out.matches = s_diagMatches.load(kRelaxed);
  out.eligible = s_diagEligible.load(kRelaxed);
  out.replaySafe = s_diagReplaySafe.load(kRelaxed);
  out.framesSealed = s_diagFramesSealed.load(kRelaxed);
  out.lowMatchFrames = s_diagFramesLowMatch.load(kRelaxed);
  out.replayUnsafeFrames = s_diagFramesReplayUnsafe.load(kRelaxed);
  out.slotReductions = s_diagSlotReductions.load(kRelaxed);
  out.lateSealDrops = s_diagLateSealDrops.load(kRelaxed);
}

}  // namespace easel::gx
