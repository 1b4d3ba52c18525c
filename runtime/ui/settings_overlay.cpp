// Stand-in until the settings overlay lands: records the calls of the
// start-up and the window-event glue and does nothing else.
#include "runtime/ui/settings_overlay.h"

#include <utility>

#include "runtime/cpu/stand_in_log.h"

namespace settings_overlay {

int32_t g_controllerPort = 0;
int32_t g_muteHotkey = 49;

namespace {
// Main thread only, like every caller of the overlay.
std::vector<StandInRecord>& Records() {
  static std::vector<StandInRecord> records;
  return records;
}

StandInObserver g_observer = nullptr;

const char* CallName(StandInCall call) {
  switch (call) {
    case StandInCall::kHandleEvents:
      return "settings_overlay::HandleEvents";
    case StandInCall::kReleaseControllers:
      return "settings_overlay::ReleaseControllers";
    case StandInCall::kInitializeRuntimeSettings:
      return "settings_overlay::InitializeRuntimeSettings";
  }
  return "settings_overlay::?";
}

void Record(StandInRecord record) noexcept {
  StandInLog::Record(CallName(record.call));
  try {
    Records().push_back(record);
  } catch (...) {
    // Only the test record is lost; the caller must not see a throw.
  }
  if (g_observer != nullptr) g_observer(record);
}
}  // namespace

void InitializeRuntimeSettings() { Record({StandInCall::kInitializeRuntimeSettings, nullptr}); }

// A null array is recorded too, so tests see a caller that passes one.
void HandleEvents(const EaselEvent* events) { Record({StandInCall::kHandleEvents, events}); }

void ReleaseControllers() noexcept { Record({StandInCall::kReleaseControllers, nullptr}); }

bool StartupScreenVisible() {
  StandInLog::Record("settings_overlay::StartupScreenVisible");
  return false;
}

void NotifyStrapInputAccepted() { StandInLog::Record("settings_overlay::NotifyStrapInputAccepted"); }

std::vector<StandInRecord> TakeStandInCalls() { return std::exchange(Records(), {}); }

void SetStandInObserver(StandInObserver observer) { g_observer = observer; }

}  // namespace settings_overlay
