// The map-sweep harness of a sibling port: an unattended run that loads a
// list of maps through that game's guest functions. Every address it uses
// belongs to the other game's executable, so here it is carried inert: a
// tick does nothing and the dump switch it would set stays off.
#pragma once

#include <cstdint>

struct CpuContext;

// Asks the command processor's per-draw dump for the current frame. Never
// set in this game.
extern bool g_qlnSweepDump;

namespace QlnMapSweep {
// Called after each retrace with the guest context and the presented-frame
// count; does nothing.
void Tick(CpuContext* ctx, uint32_t presentedFrames);
}  // namespace QlnMapSweep
