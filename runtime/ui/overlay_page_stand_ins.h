// Pages and screens the overlay draws whose own code is not built yet.
//
// Stand-in until the start-up screen lands: it
// counts its calls (a count, not StandInLog: they run every frame the
// overlay is drawn). Game thread only.
#pragma once

#include <cstdint>

namespace settings_overlay {

// The start-up screen, drawn while StartupScreenVisible.
void DrawStartupScreen();

// ---- Stand-in records: calls since the last take, by stand-in.
struct PageStandInCalls {
  uint64_t startupScreen = 0;
};
PageStandInCalls TakePageStandInCalls();

}  // namespace settings_overlay
