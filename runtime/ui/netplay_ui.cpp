// Stand-in until the in-game LAN menu lands (see netplay_ui.h).
#include "runtime/ui/netplay_ui.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"
#include "runtime/ui/overlay_page_stand_ins.h"

namespace NetplayUi {
void OnSessionStall() { StandInLog::Record("NetplayUi::OnSessionStall"); }

void FilterGameInput(uint32_t channel, WiiRemoteInput::KpadSample& /*sample*/) {
  StandInLog::Record("NetplayUi::FilterGameInput " + std::to_string(channel));
}

void Draw() { settings_overlay::CountNetplayUiDrawStandIn(); }
}  // namespace NetplayUi
