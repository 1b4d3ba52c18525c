#include "runtime/video/gx_guest_write.h"

#include "runtime/cpu/stand_in_log.h"

static_assert(CanonicalizeGxMainRamAddress(0x80400000u) == 0x00400000u);
static_assert(CanonicalizeGxMainRamAddress(0xC0400000u) == 0x00400000u);
static_assert(CanonicalizeGxMainRamAddress(0x90000010u) == 0x10000010u);
static_assert(CanonicalizeGxMainRamAddress(0xD7FFFFFFu) == 0x17FFFFFFu);
static_assert(CanonicalizeGxMainRamAddress(0x81800000u) == 0x81800000u);
static_assert(CanonicalizeGxMainRamAddress(0x20000000u) == 0x20000000u);

namespace GxGuestWrite {

std::atomic<uint32_t> g_generations[kPageCount] = {};

// Stand-in until guest-write tracking lands.
void InstallEaselHooks() { StandInLog::Record("GxGuestWrite::InstallEaselHooks"); }

}  // namespace GxGuestWrite
