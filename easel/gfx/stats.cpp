/*
 * Defines the renderer's one counter record and exports its address.
 */
#include "easel/gfx/stats.h"

namespace easel::gfx {

Stats g_stats;

}  // namespace easel::gfx

extern "C" const easel::gfx::Stats* easel_get_stats(void) { return &easel::gfx::g_stats; }
