// The content-addressed cache of texture bind groups and samplers.
#pragma once

namespace easel::gfx {

// Drops bind groups unused for 33 frames or more (run every 16th frame).
void expire_bind_group_cache();
// Releases the bind groups that a render-target change retired; run when a
// frame is sealed, once no sealed frame can use them any more.
void release_retired_bind_groups();
// Moves every cached bind group to the retired list (render-target change).
void retire_bind_groups();
// Clears the bind-group cache, the retired list and the sampler cache.
void clear_bind_group_caches();

}  // namespace easel::gfx
