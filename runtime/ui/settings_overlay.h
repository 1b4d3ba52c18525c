// The settings overlay's entry points that the window-event glue calls.
//
// Stand-in until the settings overlay lands: both calls only record what they
// were given, in order, so the glue can be built and tested against them.
#pragma once

#include <vector>

#include "easel/easel.h"

namespace settings_overlay {

// Handles the overlay's own keys and events from one type-0-terminated event
// array; null does nothing.
void HandleEvents(const EaselEvent* events);
// Lights off and rumble stopped on the four controller ports before the
// process exits. Never throws.
void ReleaseControllers() noexcept;

// ---- Stand-in records.
enum class StandInCall { kHandleEvents, kReleaseControllers };

struct StandInRecord {
  StandInCall call;
  const EaselEvent* events;  // the array HandleEvents was given; null for ReleaseControllers
};

// Every recorded call since the last take, oldest first; empties the record.
std::vector<StandInRecord> TakeStandInCalls();

// Called with each record as it is made (null: none). For tests whose calls
// end the process before the records can be taken.
using StandInObserver = void (*)(const StandInRecord& record);
void SetStandInObserver(StandInObserver observer);

}  // namespace settings_overlay
