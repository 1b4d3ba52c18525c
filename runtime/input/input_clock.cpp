/*
 * Picks the time source on each call, so SetSource takes effect at the next NowMs.
 */
#include "runtime/input/input_clock.h"

#include <SDL.h>

namespace InputClock {
namespace {
Source g_source = nullptr;
}  // namespace

uint64_t NowMs() { return g_source != nullptr ? g_source() : SDL_GetTicks64(); }

void SetSource(Source source) { g_source = source; }

}  // namespace InputClock
