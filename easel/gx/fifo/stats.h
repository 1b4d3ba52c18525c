// The command processor's statistics for the runtime, its debugging
// switches, and a snapshot of the vertex state for diagnostics.
//
// The statistics counters (command_processor.h) are added to on the game
// thread and taken here with atomic exchanges, from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

extern "C" {

// Takes the decode nanoseconds, the GPU-mutex wait nanoseconds and the
// draws counted since the last take, resetting them. Null pointers are
// skipped (their counter is still reset).
void EaselTakeGxStats(uint64_t* processNanos, uint64_t* lockNanos, uint64_t* draws);
// Decode nanoseconds since start; never reset.
uint64_t EaselGxProcessNanosTotal(void);
// Takes the EFB copies and the copy textures created since the last take.
void EaselTakeCopyStats(uint64_t* copies, uint64_t* copyCreates);
// The aspect ratio 4:3 projections are widened to; 0 switches widening off
// from the next projection load.
void EaselSetWidePerspectiveAspect(float aspect);
// The low byte of each of the 26 vertex-descriptor entries (26 bytes), then
// per vertex format 0-7 the low bytes of the 26 attributes' component count,
// component type and fraction bits (624 bytes). Null pointers are skipped.
void easel_qln_vtx_state(uint8_t* descriptor, uint8_t* formats);

}  // extern "C"

namespace easel::gx {

// EFB copies and copy textures created, counted by the EFB copy API.
extern std::atomic<uint64_t> g_statCopies;
extern std::atomic<uint64_t> g_statCopyCreates;

}  // namespace easel::gx

namespace easel::gx::fifo {

// The draw decoder's and recorder's debugging switches, read from the
// environment once, at their first use.
struct Switches {
  int32_t vtxIdx = -1;        // GLOAM_VTX_IDX: vertex index traced by the draw dumps
  bool idxCheck = false;      // GLOAM_IDX_CHECK: array-index and outlier checks of each draw
  int32_t skipLines = 0;      // GLOAM_SKIP_LINES: 1 drops lines, 2 logs the first 50
  int32_t noMerge = 0;        // HALVQ_NO_MERGE: 1 never merges; 2 / 3 not below / above a screen line
  bool skipDraws = false;     // GLOAM_SKIP_DRAWS "first-last": drops those draws of each frame
  uint32_t skipFirst = 0;
  uint32_t skipLast = 0;
  int32_t shadowTest = 0;     // GLOAM_SHADOW_TEST: 1 / 2 drop suspected shadow draws
  int32_t flatTest = 0;       // QLN_FLAT_TEST: replaces the TEV set-up of chosen draws
};
namespace detail {
// Read at the first use; switches() reads them then.
extern std::optional<Switches> g_switches;
const Switches& read_switches_once();
}  // namespace detail
inline const Switches& switches() {
  return detail::g_switches ? *detail::g_switches : detail::read_switches_once();
}

namespace test_seams {
// Replaces the switches as if the environment had held them.
void set_switches(const Switches& values);
// Reads the environment again at the next use.
void reload_switches();
}  // namespace test_seams

}  // namespace easel::gx::fifo
