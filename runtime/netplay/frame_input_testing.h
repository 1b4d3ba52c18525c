// For tests only; the program never includes this header.
#pragma once

#include <cstdint>

#include "runtime/input/wii_remote_input.h"

namespace FrameInputTesting {
// What SampleLocal asks of the input layer. Null puts the real calls back.
struct LocalReads {
  WiiRemoteInput::Kind (*effectiveKind)(uint32_t port);
  bool (*readSample)(uint32_t port, WiiRemoteInput::KpadSample& sample);
  bool (*inputBlocked)();
};
void SetLocalReads(const LocalReads* reads);
// The latched frame and the source as at process start.
void Reset();
}  // namespace FrameInputTesting
