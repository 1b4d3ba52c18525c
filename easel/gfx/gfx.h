// The frame recorder, as far as device start-up, shutdown and render-target
// changes reach it.
#pragma once

namespace easel::gfx {

// Frame recorder start-up and shutdown, and the caches a render-target
// change invalidates.
void initialize();
void shutdown();
void clear_caches();

}  // namespace easel::gfx
