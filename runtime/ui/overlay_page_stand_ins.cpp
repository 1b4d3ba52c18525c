// Stand-ins until the controller settings page, the overlay's LAN page and
// the start-up screen land (see overlay_page_stand_ins.h).
#include "runtime/ui/overlay_page_stand_ins.h"

#include <imgui.h>

#include <utility>

namespace settings_overlay {

namespace {
PageStandInCalls g_calls;
}  // namespace

void DrawControllerSettings() {
  ++g_calls.controllerSettings;
  ImGui::TextDisabled("Controller settings are not available in this build.");
}

void DrawStartupScreen() { ++g_calls.startupScreen; }

void CountNetplayUiDrawStandIn() { ++g_calls.netplayUiDraw; }

PageStandInCalls TakePageStandInCalls() { return std::exchange(g_calls, {}); }

}  // namespace settings_overlay
