// Stand-ins until frame interpolation exists. The rate and the number of
// extra pictures it gives are kept, as is whether the frame may be replayed,
// so that frames produce their extra pictures (repeats of the real picture,
// or replays of its passes with the same transforms); nothing is matched
// between frames and the extra-picture count does not adapt.
#include "easel/gx/frame_interpolation.h"

#include "easel/gx/gx.h"
#include "easel/stand_in.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace easel::gx {
namespace {

// Written on the game thread, read by whichever thread begins or seals a
// frame.
std::atomic<uint32_t> s_interpolationSampleTarget{0};
std::atomic<uint32_t> s_activeInterpolationSamples{0};
std::atomic<bool> s_replaySafe{true};

uint32_t slot_cap(uint32_t fps) { return fps == 0 ? 0 : std::min<uint32_t>(fps / 60 - 1, 3); }

uint32_t slots_in_force() {
  const uint32_t fps = detail::g_frameInterpolationFps.load();
  return fps == 0 ? 0 : std::min(slot_cap(fps), s_interpolationSampleTarget.load());
}

}  // namespace

void begin_frame_interpolation() {
  stand_in::record("gx::begin_frame_interpolation");
  s_activeInterpolationSamples = slots_in_force();
  s_replaySafe = true;
}

void finalize_frame_interpolation() { stand_in::record("gx::finalize_frame_interpolation"); }

void drop_pending_frame_interpolation_uniforms() {
  stand_in::record("gx::drop_pending_frame_interpolation_uniforms");
}

void mark_frame_interpolation_replay_unsafe() {
  stand_in::record("gx::mark_frame_interpolation_replay_unsafe");
  s_replaySafe = false;
}

uint32_t set_frame_interpolation_fps(uint32_t fps) {
  stand_in::record("gx::set_frame_interpolation_fps", fmt::format("{}", fps));
  const uint32_t kept = fps == 120 || fps == 180 || fps == 240 ? fps : 0;
  detail::g_frameInterpolationFps = kept;
  s_interpolationSampleTarget = slot_cap(kept);
  return s_interpolationSampleTarget.load();
}

uint32_t report_producer_paced(bool paced) {
  stand_in::record("gx::report_producer_paced", paced ? "paced" : "late");
  return slots_in_force();
}

void get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics& out) {
  out = EaselFrameInterpolationDiagnostics{};
  out.targetFps = detail::g_frameInterpolationFps.load();
  out.slots = slots_in_force();
  out.activeSamples = s_activeInterpolationSamples.load();
  out.eligible = out.targetFps != 0 ? 1 : 0;
  out.replaySafe = s_replaySafe.load() ? 1 : 0;
}

uint32_t interpolated_frame_count() { return s_activeInterpolationSamples.load(); }

bool frame_interpolation_replay_safe() { return s_replaySafe.load(); }

// Stand-in until frame interpolation exists: records what the uniform
// builder hands over and reserves no slot uniforms.
InterpolationSlotRanges record_interpolation_draw(const FrameInterpolationDrawIdentity& identity,
                                                  const Mat4x4<float>&, uint16_t pnMtxMask,
                                                  const InterpolatedUniformLayout& layout) {
  stand_in::record("gx::record_interpolation_draw",
                   fmt::format("identity {:#x} mask {:#x} size {} proj {} pos {} nrm {} matrix {} indexed {}",
                               identity.words[0], pnMtxMask, layout.size, layout.projectionOffset,
                               layout.positionOffset, layout.normalOffset, layout.matrixIndex, layout.indexed));
  return {};
}

// Stand-in until frame interpolation exists: no interpolation records exist
// to extend.
void extend_interpolation_draw(uint16_t mask) {
  stand_in::record("gx::extend_interpolation_draw", fmt::format("{:#x}", mask));
}

}  // namespace easel::gx
