// The scripted Wii Remote input of automated runs: a one-line text of timed
// button presses, read from the environment or from "input_script.txt"
// beside the executable, played back from the first scripted read on.
//
//   text   := event { "," event }
//   event  := start ":" buttons [ ":" duration [ ":" channel ] ]
//   buttons:= name { "+" name }   (A B 1 2 ONE TWO UP DOWN LEFT RIGHT PLUS MINUS HOME)
//
// start and duration are decimal milliseconds (duration 150 when absent); the
// channel is 1 to 4, anything else counts as 1. A piece without ':', with a
// start or duration that is not a number, or without a known button is
// ignored: a bad piece never stops the rest from playing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace WiiRemoteInput {

struct ScriptEvent {
  uint64_t start = 0;    // ms after the first scripted read
  uint64_t end = 0;      // excluded
  uint32_t buttons = 0;  // KpadSample::hold bits, never 0
  uint32_t channel = 0;  // 0 to 3
  std::string text;      // the event as written
};

struct InputScript {
  bool armed = false;
  uint32_t remoteCount = 1;  // 1 to 4: channels below it are scripted
  std::vector<ScriptEvent> events;
};

inline constexpr uint64_t kScriptDefaultDurationMs = 150;

// A non-empty text arms the script; `remotes` is HALVQ_SCRIPT_REMOTES
// (null when unset): 0 counts as 1, above 4 as 4, a channel raises it.
InputScript ParseInputScript(std::string_view text, const char* remotes);

// A button name's hold bit; 0 for a name that is none.
uint32_t ScriptButtonBit(std::string_view name);

}  // namespace WiiRemoteInput
