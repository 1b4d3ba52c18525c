// Stand-in until the GX bridge lands (see gx_guest_write.h).
#include "runtime/video/gx_guest_write.h"

#include "runtime/cpu/stand_in_log.h"

namespace GxGuestWrite {
void InstallEaselHooks() { StandInLog::Record("GxGuestWrite::InstallEaselHooks"); }
}  // namespace GxGuestWrite
