// What the runtime gives the renderer at start-up and keeps from it: the
// frame-wait callback (a pump point of guest time), the log sink, and the
// adapter the renderer chose.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "easel/easel.h"

// Runs on the game thread while it waits for the renderer's frame worker: at
// most eight due retraces, at most eight due alarms and one audio tick.
void ServiceGuestTimingDuringEaselFrameWait();

// The renderer's log sink: "[easel] [<level>] [<module>] <message>" on
// standard error, the message cut to `length` bytes (none when null, an empty
// module name when null). A fatal message also raises the fatal message box;
// the renderer's own fatal path follows. Any thread; never throws.
void RuntimeEaselLogCallback(EaselLogLevel level, const char* module, const char* message, uint32_t length);

// The graphics adapter the renderer chose, recorded once at start-up.
namespace GraphicsInfo {
extern std::mutex g_mutex;
extern std::string g_name;     // guarded by g_mutex
extern bool g_compatActive;    // guarded by g_mutex: the renderer's compatibility fixes are on
}  // namespace GraphicsInfo
