// Stand-in until the settings overlay lands (see netplay_ui.h).
#include "runtime/ui/netplay_ui.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetplayUi {
void OnSessionStall() { StandInLog::Record("NetplayUi::OnSessionStall"); }

void FilterGameInput(uint32_t channel, WiiRemoteInput::KpadSample& /*sample*/) {
  StandInLog::Record("NetplayUi::FilterGameInput " + std::to_string(channel));
}
}  // namespace NetplayUi
