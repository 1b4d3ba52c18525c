// Stand-in until the settings overlay lands (see netplay_ui.h).
#include "runtime/ui/netplay_ui.h"

#include "runtime/cpu/stand_in_log.h"

namespace NetplayUi {
void OnSessionStall() { StandInLog::Record("NetplayUi::OnSessionStall"); }
}  // namespace NetplayUi
