// Host replacements of the Wii SDK's remote libraries: KPAD (processed
// samples), WPAD and WUD (connection, data format, pairing). They answer a
// Wii title from the Wii-remote layer's samples, or from LAN play's latched
// frame input while it is active. This game reads GameCube pads only, so no
// registration names them; they take their guest arguments as plain 32-bit
// integers and return what a title would find in r3. Records are written
// big-endian through the guest-memory accessors (an unmapped address throws
// Memory::AccessViolation). Main thread only.
#pragma once

#include <cstdint>

namespace KpadHle {
inline constexpr uint32_t kStatusSize = 132;
inline constexpr uint32_t kUnifiedStatusSize = 56;
inline constexpr uint32_t kMaxUnifiedEntries = 16;
inline constexpr uint32_t kChannels = 4;

// WPAD results.
inline constexpr int32_t kWpadOk = 0;
inline constexpr int32_t kWpadNoController = -1;
inline constexpr int32_t kWpadNotReady = -2;
inline constexpr int32_t kWpadInvalid = -6;

// For tests: channels and WPAD state as at process start.
void ResetForTesting();
}  // namespace KpadHle

// One status record at `status` (room for `length` of them): 1, or 0 without
// a sample (held, pressed and released zeroed, error 0xFF) or without room.
uint32_t KPAD__Read_HLE(uint32_t channel, uint32_t status, uint32_t length);
// The same; a non-zero `error` address receives 0 after a sample, -2 without.
uint32_t KPAD__ReadEx_HLE(uint32_t channel, uint32_t status, uint32_t length, uint32_t error);
// min(count, 16) identical 56-byte entries from one sample: 1, or 0 without
// (entries with error 0xFF).
uint32_t KPAD__GetUnifiedWpadStatus_HLE(uint32_t channel, uint32_t buffer, uint32_t count);

int32_t WPADInit_HLE();
int32_t WPADInitSub_HLE();
int32_t WPADGetStatus_HLE();
int32_t WUDGetStatus_HLE();
int32_t WPADGetDpdSensitivity_HLE();
int32_t WPADGetDataFormat_HLE(uint32_t channel);
int32_t WPADSetDataFormat_HLE(uint32_t channel, uint32_t format);
// The attachment type (0 none, 1 Nunchuk, 2 Classic Controller) into a
// non-zero `type` address; 0 with a remote, -1 without, -6 past channel 3.
int32_t WPADProbe_HLE(uint32_t channel, uint32_t type);
void WPADControlMotor_HLE(uint32_t channel, uint32_t command);
// Calls a registered callback at once with (channel, result); the info
// record is not written.
int32_t WPADGetInfoAsync_HLE(uint32_t channel, uint32_t info, uint32_t callback);
int32_t WPADControlLed_HLE(uint32_t channel, uint32_t pattern, uint32_t callback);
int32_t WPADStartSimpleSync_HLE();
int32_t WPADStopSimpleSync_HLE();
uint32_t WPADSetSyncDeviceCallback_HLE(uint32_t callback);
