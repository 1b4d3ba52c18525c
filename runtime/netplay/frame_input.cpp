// Stand-in until LAN play lands (see frame_input.h).
#include "runtime/netplay/frame_input.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace FrameInput {
void Latch(uint32_t frame) { StandInLog::Record("FrameInput::Latch " + std::to_string(frame)); }

bool Active() {
  StandInLog::Record("FrameInput::Active");
  return false;
}

Remote Get(uint32_t channel) {
  StandInLog::Record("FrameInput::Get " + std::to_string(channel));
  return Remote{};
}
}  // namespace FrameInput
