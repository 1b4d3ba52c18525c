// Seams of the Wii-remote layer for its tests: where accelerometer readings,
// the script's text and the settings come from, and a reset of every piece
// of state to how the process starts.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <optional>

#include "runtime/config/runtime_config_file.h"

namespace WiiRemoteInput::testing {

// SDL's gamepad sensor calls (SDL2's virtual joysticks have no sensors).
// Readings are in m/s^2, SDL's axes.
struct AccelerometerSource {
  bool (*has)(SDL_GameController* gamepad, SDL_SensorType type);
  bool (*enable)(SDL_GameController* gamepad, SDL_SensorType type);  // true when switched on
  bool (*enabled)(SDL_GameController* gamepad, SDL_SensorType type);
  bool (*read)(SDL_GameController* gamepad, SDL_SensorType type, float* data, int count);
};
// Null puts SDL's back.
void SetAccelerometerSource(const AccelerometerSource* source);

// Where the script's text is looked up: the environment and the
// executable's folder ("input_script.txt").
struct ScriptSource {
  const char* (*environment)(const char* name);
  std::optional<std::filesystem::path> (*executableDirectory)();
};
// Null puts the process's back; the script is read again on next use.
void SetScriptSource(const ScriptSource* source);

// The settings the layer reads in place of RuntimeConfigFile::Get(); null
// puts those back. The pointer must stay valid while it is set.
void SetSettings(const RuntimeUserConfig* settings);

// Ports, scanning, driver state, sensors, last accelerations, calibration,
// offset, trace, log filter and script as at process start.
void Reset();

// SDL's log output function the layer installs.
void SdlLogFilter(void* userdata, int category, SDL_LogPriority priority, const char* message);

}  // namespace WiiRemoteInput::testing
