// The millisecond clock of the Wii-remote layer, the virtual remote and the
// mapping wizard: SDL's tick count, or a clock a test sets. Main thread only.
#pragma once

#include <cstdint>

namespace InputClock {

// Milliseconds since SDL started (SDL_GetTicks64), or the test clock's value.
uint64_t NowMs();

using Source = uint64_t (*)();
// Replaces SDL's ticks; null puts them back.
void SetSource(Source source);

}  // namespace InputClock
