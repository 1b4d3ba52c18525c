// The renderer's copy of the host's initialisation record.
#pragma once

#include "easel/easel.h"

#include <cstddef>
#include <cstdint>

namespace easel {

// Written by easel_initialize (and the few setters of the C interface); read
// by every layer for paths, window geometry, feature switches and logging.
// Zero before start-up: no log callback, minimum level 0.
extern EaselInitConfig g_config;

// The game's six-character ID text ("GZLE01"). Zero until the host sets it;
// the card layer takes its region folder from the fourth character.
inline constexpr size_t kGameNameSize = 7;
extern char g_gameName[kGameNameSize];

// First of the two SDL user event numbers reserved at start-up.
extern uint32_t g_sdlCustomEventsStart;

// Name of a backend in messages ("Unknown" outside the table).
const char* backend_name(EaselBackend backend);

// What the host asked for with easel_set_hdr; off with 0 nits until then.
struct HdrRequest {
  bool enabled;
  float paperWhiteNits;
  float peakNits;
};
HdrRequest hdr_request();

// The callback set with easel_set_frame_worker_wait_callback; null until then.
EaselFrameWorkerWaitCallback frame_worker_wait_callback();

}  // namespace easel
