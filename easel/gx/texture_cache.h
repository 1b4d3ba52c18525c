// The GX texture caches: GPU textures made from texture and palette data in
// guest memory, kept so that a texture object drawn again, or another object
// over the same data, is not decoded and uploaded again.
//
// Four caches share one validation revision: the texture-object cache (by
// object ID), the static source cache (by data pointer, size, mip count,
// format and data generation, with a 256-slot front cache), the palette
// source cache (the same plus the palette's pointer, format, size and
// generation) and the TLUT caches (by TLUT object ID: the palette as a
// texture, the GPU palette conversions of EFB copies through it, and the
// texture objects expanded with it). A record is trusted without looking at
// guest memory only while its revision is the current one; a texture-memory
// invalidation makes every record old in one increment, and an old record is
// checked on its next use, first through the runtime's guest-write
// generation hook and only when that cannot vouch for the bytes by hashing
// them.
//
// Game thread only, under the renderer's GPU mutex held by the command
// processor; nothing here has a lock of its own.
#pragma once

#include "easel/common.h"
#include "easel/gfx/texture_ref.h"
#include "easel/gfx/texture_services.h"
#include "easel/gx/gx_api.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace easel::gx {

// A static texture whose source data holds a guest address, and the texel
// position of that address inside it.
struct PatchTarget {
  std::shared_ptr<gfx::TextureRef> texture;
  uint32_t x = 0;
  uint32_t y = 0;
};

// The game ended a texture object: its records go, and a copy of it still
// loaded in the GX state is marked evicted so that it is never cached again.
void evict_texture_object(uint32_t id);
// The game ended a TLUT object: its record and the records of every texture
// object expanded with it go; loaded TLUT slots with its ID are marked evicted.
void evict_tlut_object(uint32_t id);
// The game invalidated texture memory. Nothing when no record was stored or
// validated since the previous invalidation; otherwise every record becomes
// old, the resolution memos are cleared, and every 64th revision records
// unused for more than 128 revisions are dropped from the larger caches.
void invalidate_static_texture_cache();
// The static textures (one mip level) whose source data contains address,
// in source-cache order; the texture copy draws into each at (x, y).
std::vector<PatchTarget> find_patch_targets(const void* address);
// Empties every cache and memo of the texture resolution (GX shutdown).
void clear_static_texture_caches();

// What the caches call to make textures, queue palette conversions and find
// replacements: the texture layer's functions unless a test or the fuzz
// target swaps the table (ScopedTextureFactory) for fakes that count.
struct TextureFactory {
  std::shared_ptr<gfx::TextureRef> (*new_static_texture_2d)(uint32_t width, uint32_t height, uint32_t mipCount,
                                                            uint32_t gxFormat, ArrayRef<uint8_t> data, bool tlut,
                                                            std::string_view label);
  std::shared_ptr<gfx::TextureRef> (*new_conv_texture)(uint32_t width, uint32_t height, uint32_t gxFormat,
                                                       std::string_view label);
  std::shared_ptr<gfx::TextureRef> (*find_replacement)(const GXTexObj& obj);
  bool (*take_button_icon_style_change)();
  void (*queue_palette_conv)(gfx::tex_palette_conv::ConvRequest request);
};

extern const TextureFactory kDefaultTextureFactory;
extern TextureFactory g_textureFactory;

class ScopedTextureFactory {
 public:
  explicit ScopedTextureFactory(const TextureFactory& replacement) : saved_(g_textureFactory) {
    g_textureFactory = replacement;
  }
  ~ScopedTextureFactory() { g_textureFactory = saved_; }
  ScopedTextureFactory(const ScopedTextureFactory&) = delete;
  ScopedTextureFactory& operator=(const ScopedTextureFactory&) = delete;

 private:
  TextureFactory saved_;
};

}  // namespace easel::gx
