// How the renderer learns of guest writes to MEM1 and MEM2.
//
// Stand-in until the GX bridge lands: InstallEaselHooks only records its call
// in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

namespace GxGuestWrite {
// Installs the renderer's write-generation and write-notification hooks;
// called once, after the renderer started.
void InstallEaselHooks();
}  // namespace GxGuestWrite
