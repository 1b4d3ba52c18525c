// For tests only; the program never includes this header.
#pragma once

#include "runtime/wii/wii_socket.h"

namespace NetworkHleTesting {

// The wait of a receive on a blocking stream socket before its one retry:
// whether data came within `milliseconds` (1000, or 0 for a non-blocking
// receive). Null puts NetworkHle::WaitForReadable back.
using ReadableWait = bool (*)(NetworkHle::NativeSocket native, int milliseconds);
void SetReceiveReadableWait(ReadableWait wait);

}  // namespace NetworkHleTesting
