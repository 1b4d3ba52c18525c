// Test-only access to the output backend; the program never includes this.
#pragma once

#include <cstdint>

#include "runtime/audio/audio_backend.h"

struct AudioBackendTesting {
  // Devices opened from now on stay paused, so SDL consumes nothing and the
  // queued size is exactly what was queued.
  static void KeepDevicePaused(bool paused);
  // Lets the open device play (and consume its queue).
  static void ResumeDevice();
  // Bytes waiting in the open device's queue; 0 without a device.
  static uint32_t QueuedBytes();
  static bool IsOpen();
  // Closes the device and puts volume and mute back to their start values.
  static void Reset();
};
