// Twelve named keyboard actions of the virtual Wii remote with their keys,
// kept in the `keyboard` table of "Config.toml" as SDL key names joined by
// ",". A capture rebinds one action to the next key pressed; afterwards the
// keyboard reads as released until every key is up, so the key that ended
// the capture does not also act. One mutex guards the state.
#pragma once

#include <cstdint>
#include <string>

namespace Keybinds {

inline constexpr uint32_t kActionCount = 12;

enum Action : uint32_t {
  kUp = 0,
  kDown = 1,
  kLeft = 2,
  kRight = 3,
  kJump = 4,
  kRun = 5,
  kA = 6,
  kShake = 7,
  kTiltLeft = 8,
  kTiltRight = 9,
  kPlus = 10,
  kMinus = 11,
};

// The configuration key of an action ("up" ... "minus"); empty above 11.
std::string ActionKey(uint32_t action);
// The action's label; empty above 11.
std::string ActionName(uint32_t action);
// Its keys' names joined by " / ", "None" without keys, empty above 11.
std::string KeyLabel(uint32_t action);
// Whether a key of the action is down; false while a capture runs or the
// keyboard is suppressed.
bool Held(uint32_t action);
// Starts rebinding the action; indexes above 11 are ignored.
void BeginCapture(uint32_t action);
// The action being captured, -1 when none.
int32_t Capturing();
// True when no capture is pending after the call: none ran, or a new key
// (not one held when the capture began) just ended it. Escape ends it
// without change.
bool PollCapture();
// Whether the keyboard still reads as released after a capture.
bool Suppressed();
// Every action back to its default keys, each saved.
void ResetDefaults();

// For tests: the keys are read from the configuration again on next use,
// and no capture or suppression is pending.
void ResetForTesting();

}  // namespace Keybinds
