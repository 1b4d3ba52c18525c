// What the three units of the texture resolution share: the texture caches
// (texture_cache.cpp), the copy-texture cache (copy_texture_cache.cpp) and the
// sampled-texture resolution (texture_resolve.cpp). Not for other callers.
#pragma once

#include "easel/gfx/texture_ref.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace easel::gx::detail {

// The static source a texture is made from.
struct StaticTextureKey {
  const void* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipCount = 0;
  uint32_t format = 0;
  uint32_t generation = 0;

  bool operator==(const StaticTextureKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const StaticTextureKey& k) {
    return H::combine(std::move(h), k.data, k.width, k.height, k.mipCount, k.format, k.generation);
  }
};

// Size, format and mip levels of a loaded texture object, derived once per
// resolution. dataSize is what an upload reads from the data pointer.
struct TextureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  uint32_t mipCount = 1;
  uint64_t dataSize = 0;
  // Sides WebGPU can make (1 to the device limit) and a size that fits in
  // 32 bits; anything else resolves to no texture.
  bool makeable = false;
};

TextureShape texture_shape(const GXTexObj& obj);
StaticTextureKey static_key(const GXTexObj& obj, const TextureShape& shape);
// Bytes a source of that shape occupies in guest memory: 0 without data or
// with a zero side or mip count.
uint64_t source_data_size(const void* data, uint32_t width, uint32_t height, uint32_t format, uint32_t mipCount);
bool is_color_indexed(uint32_t format);

// Revisions and stamps (texture_cache.cpp).
uint64_t validation_revision();
void add_stamp();

// Resolution from guest memory and from copies through palettes
// (texture_cache.cpp). Empty results are possible.
std::shared_ptr<gfx::TextureRef> resolve_static_texture(const GXTexObj& obj, const TextureShape& shape);
std::shared_ptr<gfx::TextureRef> resolve_static_palette_texture(const GXTexObj& obj, const TextureShape& shape,
                                                                uint32_t tlutSlot);
std::shared_ptr<gfx::TextureRef> resolve_dynamic_palette(const GXState::CopyTextureRef& copy,
                                                         const TextureShape& shape, uint32_t tlutSlot);
// Drops the GPU palette conversions of the given copy textures, or of every
// copy (texture_cache.cpp).
void drop_dynamic_palettes_of(const absl::flat_hash_set<const gfx::TextureRef*>& copies);
void clear_dynamic_palettes();

// The per-map memos and the identity cache (texture_resolve.cpp).
void clear_resolve_memos();
void clear_identity_cache();

// The copy-state revision (copy_texture_cache.cpp): advanced by every event
// that can change which copy a texture object resolves to; never 0.
uint64_t copy_texture_state_revision();

// Work the caches did, for tests, the benchmark and the fuzz target.
struct TextureCacheCounters {
  uint64_t copyLookups = 0;      // find_copy_texture_for_texobj calls
  uint64_t identityProbes = 0;   // identity-cache slots looked at
  uint64_t sourceLookups = 0;    // static and palette source-cache finds
  uint64_t contentHashes = 0;    // XXH3 of guest bytes
  uint64_t emptyResults = 0;     // sampled maps resolved to no texture
};
extern TextureCacheCounters g_textureCacheCounters;

}  // namespace easel::gx::detail
