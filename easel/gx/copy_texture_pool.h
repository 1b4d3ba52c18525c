// The pool of EFB copy textures that the texture copy keeps for reuse.
//
// A copy draws into a pooled texture of its key and render size that nobody
// else holds any more, and only makes a new one when none is free. Entries
// stay in the order they were made. Every acquisition also sweeps the pool:
// entries of the copy's key with another size go once free, entries of other
// keys once free and unused for 301 frames. At most 64 busy textures of one
// key are kept; more live only as long as their holders.
//
// Game thread only, like the copy-texture cache.
#pragma once

#include "easel/gfx/texture_ref.h"
#include "easel/gx/gx_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace easel::gx {

// Frames an entry of another key may stay unused and free before a sweep
// drops it, and the busy textures of one key the pool keeps.
inline constexpr uint32_t kCopyPoolIdleFrames = 301;
inline constexpr uint32_t kCopyPoolBusyLimit = 64;

// A texture of width x height render pixels for a copy of key: a free pooled
// one, or a new one (counted in g_statCopyCreates), pooled unless 64 busy
// ones of the key are pooled already.
std::shared_ptr<gfx::TextureRef> acquire_copy_texture(const GXState::CopyTextureKey& key, uint32_t width,
                                                      uint32_t height, GXTexFmt format);

// Drops every pooled texture of that destination, or every one for null.
void prune_copy_texture_pool(const void* destination);

// Pooled entries of key, and how many of them are free.
struct CopyPoolCount {
  size_t entries = 0;
  size_t free = 0;
};
CopyPoolCount copy_texture_pool_count(const GXState::CopyTextureKey& key);
// Entries in the pool.
size_t copy_texture_pool_size();

}  // namespace easel::gx
