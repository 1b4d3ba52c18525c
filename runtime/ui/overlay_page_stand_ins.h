// Pages and screens the overlay draws whose own code is not built yet.
//
// Stand-ins until the start-up screen and the in-game LAN menu land: each
// counts its calls (a count, not StandInLog: they run every frame the
// overlay is drawn). Game thread only.
#pragma once

#include <cstdint>

namespace settings_overlay {

// ---- Stand-in records: calls since the last take, by stand-in.
struct PageStandInCalls {
  uint64_t netplayUiDraw = 0;
};
PageStandInCalls TakePageStandInCalls();
// NetplayUi::Draw's stand-in counts here.
void CountNetplayUiDrawStandIn();

}  // namespace settings_overlay
