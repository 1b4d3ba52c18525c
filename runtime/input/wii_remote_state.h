// What the units of the Wii-remote layer share among themselves
// (wii_remote_input.cpp, wii_remote_sample.cpp, wii_remote_calibration.cpp,
// wii_remote_script.cpp). Not for use outside them.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "runtime/config/runtime_config_file.h"
#include "runtime/input/input_script.h"
#include "runtime/input/wii_remote_input.h"

namespace WiiRemoteInput::detail {

inline constexpr uint32_t kPorts = 4;
// SDL reports m/s^2.
inline constexpr float kGPerMs2 = 0.10197162f;
// What the driver reports before the remote's first real report, in g.
inline constexpr float kRemotePlaceholder = 5.12f;
inline constexpr float kNunchukPlaceholder = 2.56f;

// One line "[runtime-config] <text>" on standard error.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

const RuntimeUserConfig& Settings();
// The gamepad SDL has on the player slot, or null.
SDL_GameController* GamepadForPort(uint32_t port);

// Sensors (wii_remote_sample.cpp).
void EnsureSensors(SDL_GameController* gamepad, uint32_t port);
// The sensor's reading in g, SDL's signs: false when it is off or gives no
// three values.
bool ReadRawAccel(SDL_GameController* gamepad, SDL_SensorType type, float g[3]);
// Whether a reading is the driver's placeholder of the given size.
bool IsPlaceholder(const float g[3], float placeholder);
void SetAccelOffset(float x, float y, float z);
void ResetSampleState();

// Calibration (wii_remote_calibration.cpp).
void CalibrationStep();
void ResetCalibration();

// Script (wii_remote_script.cpp).
const InputScript& Script();
bool ScriptedSample(uint32_t port, KpadSample& sample);
void ResetScript();

}  // namespace WiiRemoteInput::detail
