// Wii Remotes connected over Bluetooth, read through SDL's HIDAPI Wii driver
// as SDL gamepads: the driver's hints and chatty log, which player slot holds
// which kind of Wii controller, rescans for newly paired remotes, one sample
// per remote in the conventions of the console's KPAD library, accelerometer
// calibration and trace, and a scripted input for automated runs.
//
// This game reads GameCube pads only: its PAD read polls this layer, hides
// every port a remote holds and adds the scripted buttons of channel 1 to
// port 0. Samples feed the settings page, deterministic and LAN input and the
// KPAD replacements (kpad_hle.h), which are not registered for this game.
//
// Log lines go to standard error with the tag "[runtime-config] ", except
// SDL's ("[sdl] ") and the script's ("[runtime] "). Times are InputClock
// milliseconds. Main thread only; the per-port kind cache is atomic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "easel/input/pad.h"

namespace WiiRemoteInput {

enum Kind : uint8_t {
  kNone = 0,
  kRemote = 1,
  kRemoteNunchuk = 2,
  kRemoteClassic = 3,
  kWiiUPro = 4,  // recognised, but used as an ordinary gamepad
};

inline constexpr bool IsRemote(uint8_t kind) { return kind >= kRemote && kind <= kRemoteClassic; }

// Core buttons of KpadSample::hold (KPAD's bits).
inline constexpr uint32_t kButtonLeft = 0x0001;
inline constexpr uint32_t kButtonRight = 0x0002;
inline constexpr uint32_t kButtonDown = 0x0004;
inline constexpr uint32_t kButtonUp = 0x0008;
inline constexpr uint32_t kButtonPlus = 0x0010;
inline constexpr uint32_t kButtonTwo = 0x0100;
inline constexpr uint32_t kButtonOne = 0x0200;
inline constexpr uint32_t kButtonB = 0x0400;
inline constexpr uint32_t kButtonA = 0x0800;
inline constexpr uint32_t kButtonMinus = 0x1000;
inline constexpr uint32_t kButtonZ = 0x2000;  // Nunchuk
inline constexpr uint32_t kButtonC = 0x4000;  // Nunchuk
inline constexpr uint32_t kButtonHome = 0x8000;

// Classic Controller buttons of KpadSample::classicHold.
inline constexpr uint32_t kClassicUp = 0x0001;
inline constexpr uint32_t kClassicLeft = 0x0002;
inline constexpr uint32_t kClassicZR = 0x0004;
inline constexpr uint32_t kClassicX = 0x0008;
inline constexpr uint32_t kClassicA = 0x0010;
inline constexpr uint32_t kClassicY = 0x0020;
inline constexpr uint32_t kClassicB = 0x0040;
inline constexpr uint32_t kClassicZL = 0x0080;
inline constexpr uint32_t kClassicR = 0x0200;
inline constexpr uint32_t kClassicPlus = 0x0400;
inline constexpr uint32_t kClassicHome = 0x0800;
inline constexpr uint32_t kClassicMinus = 0x1000;
inline constexpr uint32_t kClassicL = 0x2000;
inline constexpr uint32_t kClassicDown = 0x4000;
inline constexpr uint32_t kClassicRight = 0x8000;

// One remote sample. Accelerations are in g with y of the opposite sign of
// SDL's; sticks run -1 to 1 with y positive up. LAN play and the KPAD
// replacements keep it inside their own records.
struct KpadSample {
  uint32_t hold;
  float acc[3];
  uint8_t hasNunchuk;
  float nunchukStick[2];
  float nunchukAcc[3];
  uint8_t hasClassic;
  uint32_t classicHold;
  float classicSticks[4];       // left x, left y, right x, right y
  int16_t classicSticksRaw[4];  // the same, -512 to 511
  uint8_t classicTriggerL;      // 255 while L is held
  uint8_t classicTriggerR;
};

// Sets SDL's hints for the HIDAPI Wii driver from the setting and, when on,
// installs the SDL log filter; called once, before the renderer (and with it
// SDL's gamepads) starts.
void ConfigureSdlHints(bool wiiRemotesEnabled);

// Per-read work: a calibration step, the kind of every port, rescans.
void Poll();
// Every port (below count, at most 4) held by a Wii Remote, or by one that
// dropped out less than 3 s ago, reads as no controller, so that a remote
// never acts as a GameCube pad.
void HideRemotesFromPad(PADStatus* status, uint32_t count);
// The scripted buttons of channel 1 as PAD bits; false (buttons untouched)
// when the input script does not drive port 0.
bool ScriptedPadButtons(uint16_t& buttons);

// The port's sample: from the script, a remote, a remote's grace period or
// else the virtual remote (virtual_remote.h). False for a port above 3 or
// when nothing can be read.
bool ReadKpadSample(uint32_t port, KpadSample& sample);
// The cached kind, a dropped remote counting for 3 s (kRemote... only).
Kind RealKind(uint32_t port);
// What a Wii title sees on the port: 1 for a scripted or virtual remote.
Kind EffectiveKind(uint32_t port);
bool IsRemoteChannel(uint32_t port);
// The kind of the gamepad on the port now, uncached.
Kind KindForPort(uint32_t port);
// By SDL gamepad name; none for null.
Kind KindForName(const char* name);
const char* KindLabel(uint8_t kind);

void RescanNow();
bool IsScanning();
uint32_t ScanCount();
bool PeriodicRescanEnabled();

// The remote's accelerometer, calibrated (SDL's signs) and as a sample's
// acc; false when the port has no remote or no reading.
bool ReadAccelDebug(uint32_t port, float calibrated[3], float kpad[3]);
// Calibration with the remote lying flat, buttons up: 90 steady readings.
bool StartAccelCalibration(uint32_t port);
void ClearAccelCalibration();
bool IsAccelCalibrating();
float AccelCalibrationProgress();
std::optional<std::string> AccelCalibrationMessage();

// A sample with no buttons and the last acceleration, for a remote within
// its grace period.
void FillGraceSample(uint32_t port, Kind kind, KpadSample& sample);
// An SDL axis value as a Classic Controller stick, -512 to 511.
int32_t ClassicStickRaw(int16_t axis, bool invert);

}  // namespace WiiRemoteInput
