// A sideways-held Wii remote for ports without a real one: player 1 from the
// keyboard actions (keybinds.h), every connected non-Wii gamepad and a touch
// layer; players 2 to 4 from their port's PAD record. Shake and tilt drive
// the accelerometer. One mutex guards the state; it is taken before the
// keyboard actions' own. The touch values are atomics.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "easel/input/pad.h"
#include "runtime/input/wii_remote_input.h"

namespace VirtualRemote {

// The touch layer's buttons (bits 0 to 8: left, right, up, down, run, jump,
// a, plus, minus), shake and tilt (-1 to 1). A touch that begins and ends
// between two samples still counts once.
void SetTouchState(uint32_t buttons, bool shake, float tilt);
// Port 0 always; ports 1 to 3 while their PAD record has a controller.
bool Present(uint32_t port);
// False for a port above 3 or a port 1 to 3 without controller.
bool Sample(uint32_t port, WiiRemoteInput::KpadSample& sample);

// ---- The steps of a sample, apart for their tests.

// What a source asks of the remote.
struct Intent {
  uint32_t buttons = 0;  // KpadSample::hold bits
  bool shake = false;
  float tilt = 0.0f;  // target, -1 to 1
};

// A PAD record read sideways (players 2 to 4).
Intent IntentFromPad(const PADStatus& pad);
// A stick's sideways directions; the caller has checked it is outside its
// dead zone. x grows to the right, y upwards.
uint32_t StickDirections(float x, float y);

// One input of a gamepad layout: an SDL gamepad axis past half travel in a
// direction, or a button.
struct PadInput {
  uint8_t kind;       // 1 axis, 0 button
  int32_t code;       // SDL gamepad axis or button
  int32_t direction;  // -1, 0 or +1 (0: the axis' positive half)
};
// A layout entry such as "leftx-,dpleft"; unknown names are reported on
// standard error and skipped.
std::vector<PadInput> ParsePadInputs(std::string_view list);

// For tests: layouts, PAD records, motion, touch and announcements as at
// process start.
void ResetForTesting();

}  // namespace VirtualRemote
