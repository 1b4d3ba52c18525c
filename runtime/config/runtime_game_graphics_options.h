// Options of the game's own scene renderer that the settings change at run
// time: the post-processing paths it must leave out (bit 4, value 16, is the
// bloom). The overlay sets the mask at start and when "Disable bloom"
// changes; the scene renderer reads it when it is created.
#pragma once

#include <cstdint>

namespace RuntimeGameGraphicsOptions {

inline constexpr uint32_t kBloomPath = 16;

// Safe from any thread.
void SetDisabledPostProcessingPaths(uint32_t mask);
uint32_t DisabledPostProcessingPaths();

}  // namespace RuntimeGameGraphicsOptions
