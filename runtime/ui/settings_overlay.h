// The settings overlay's entry points that the start-up and the window-event
// glue call.
//
// Stand-in until the settings overlay lands: the calls only record what they
// were given, in order, so their callers can be built and tested against
// them. Each call is also recorded in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

#include <cstdint>
#include <vector>

#include "easel/easel.h"

namespace settings_overlay {

// Applies the saved input, audio and video settings to their subsystems and
// unblocks controller input; called once, after the renderer started.
void InitializeRuntimeSettings();
// Handles the overlay's own keys and events from one type-0-terminated event
// array; null does nothing.
void HandleEvents(const EaselEvent* events);
// Lights off and rumble stopped on the four controller ports before the
// process exits. Never throws.
void ReleaseControllers() noexcept;

// True while the start-up screen shows (never in this game; the stand-in
// records its call in StandInLog only).
bool StartupScreenVisible();
// Tells the start-up screen a confirming button was pressed (recorded in
// StandInLog only).
void NotifyStrapInputAccepted();

// Stand-in until the controller settings page lands: the port it shows
// (0 to 3), whose bindings a rebind started from it changes.
extern int32_t g_controllerPort;
// Stand-in until the overlay's settings state lands (it seeds the key from
// `mute_key` of section `audio`): the SDL scancode of the mute shortcut, -1
// for none.
extern int32_t g_muteHotkey;

// ---- Stand-in records.
enum class StandInCall { kHandleEvents, kReleaseControllers, kInitializeRuntimeSettings };

struct StandInRecord {
  StandInCall call;
  const EaselEvent* events;  // the array HandleEvents was given; null for the others
};

// Every recorded call since the last take, oldest first; empties the record.
std::vector<StandInRecord> TakeStandInCalls();

// Called with each record as it is made (null: none). For tests whose calls
// end the process before the records can be taken.
using StandInObserver = void (*)(const StandInRecord& record);
void SetStandInObserver(StandInObserver observer);

}  // namespace settings_overlay
