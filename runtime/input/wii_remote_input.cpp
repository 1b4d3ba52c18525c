// Stand-in until the controller layer lands (see wii_remote_input.h).
#include "runtime/input/wii_remote_input.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace WiiRemoteInput {
void ConfigureSdlHints(bool wiiRemotesEnabled) {
  StandInLog::Record(std::string("WiiRemoteInput::ConfigureSdlHints ") + (wiiRemotesEnabled ? "true" : "false"));
}
}  // namespace WiiRemoteInput
