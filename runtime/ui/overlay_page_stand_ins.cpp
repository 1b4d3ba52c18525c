// Stand-ins until the start-up screen and the in-game LAN menu land (see
// overlay_page_stand_ins.h).
#include "runtime/ui/overlay_page_stand_ins.h"

#include <utility>

namespace settings_overlay {

namespace {
PageStandInCalls g_calls;
}  // namespace

void CountNetplayUiDrawStandIn() { ++g_calls.netplayUiDraw; }

PageStandInCalls TakePageStandInCalls() { return std::exchange(g_calls, {}); }

}  // namespace settings_overlay
