// The renderer's copy of the host's initialisation record.
#pragma once

#include "easel/easel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace easel {

// Written by easel_initialize (and the few setters of the C interface); read
// by every layer for paths, window geometry, feature switches and logging.
// Zero before start-up: no log callback, minimum level 0.
extern EaselInitConfig g_config;

// The fields that setters change while other threads read them (log level,
// pause on focus loss, copy filter, background input) are read and written
// through these, as single atomic words of the same record.
template <typename T>
T config_load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void config_store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The game's six-character ID text ("GZLE01"). Zero until the host sets it;
// the card layer takes its region folder from the fourth character.
inline constexpr size_t kGameNameSize = 7;
extern char g_gameName[kGameNameSize];

// First of the two SDL user event numbers reserved at start-up.
extern uint32_t g_sdlCustomEventsStart;

// Name of a backend in messages ("Unknown" outside the table).
const char* backend_name(EaselBackend backend);

// What the host asked for with easel_set_hdr (the WebGPU layer keeps it):
// off, 200 and 1000 nits until then.
struct HdrRequest {
  bool enabled;
  float paperWhiteNits;
  float peakNits;
};
HdrRequest hdr_request();

// The callback set with easel_set_frame_worker_wait_callback; null until then.
EaselFrameWorkerWaitCallback frame_worker_wait_callback();

}  // namespace easel
