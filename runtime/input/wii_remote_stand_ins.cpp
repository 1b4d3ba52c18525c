// Stand-ins until the Wii-remote issue builds the Wii-remote layer: no
// remote is ever found and no input script is read.
#include "runtime/input/wii_remote_input.h"

namespace WiiRemoteInput {

void Poll() {}

void HideRemotesFromPad(PADStatus* /*status*/, uint32_t /*count*/) {}

bool ScriptedPadButtons(uint16_t& /*buttons*/) { return false; }

}  // namespace WiiRemoteInput
