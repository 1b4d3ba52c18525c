// Stand-in until the start-up screen lands (see overlay_page_stand_ins.h).
#include "runtime/ui/overlay_page_stand_ins.h"

#include <utility>

namespace settings_overlay {

namespace {
PageStandInCalls g_calls;
}  // namespace

void DrawStartupScreen() { ++g_calls.startupScreen; }

PageStandInCalls TakePageStandInCalls() { return std::exchange(g_calls, {}); }

}  // namespace settings_overlay
