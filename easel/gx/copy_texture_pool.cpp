/*
 * Hands out render textures for EFB copies from one vector shared by every function here. Freedom
 * is read from the shared_ptr count, so a holder gives a texture back just by dropping its
 * reference. acquire_copy_texture searches and sweeps in the same pass and stops at the first free
 * match, leaving the entries behind it unswept until a later call.
 */
#include "easel/gx/copy_texture_pool.h"

#include "easel/gx/fifo/stats.h"
#include "easel/gx/services.h"

#include <vector>

namespace easel::gx {
namespace {

struct CopyTexturePoolEntry {
  GXState::CopyTextureKey key;
  uint32_t width = 0;  // render pixels
  uint32_t height = 0;
  std::shared_ptr<gfx::TextureRef> texture;
  uint32_t lastUsedFrame = 0;
};

// Released at process exit; the renderer's shutdown empties it before that.
std::vector<CopyTexturePoolEntry>& pool() {
  static std::vector<CopyTexturePoolEntry> entries;
  return entries;
}

// The pool's reference is the only one.
bool is_free(const CopyTexturePoolEntry& entry) { return entry.texture.use_count() == 1; }

}  // namespace

std::shared_ptr<gfx::TextureRef> acquire_copy_texture(const GXState::CopyTextureKey& key, uint32_t width,
                                                      uint32_t height, GXTexFmt format) {
  auto& entries = pool();
  const uint32_t frame = g_gxServices.current_frame();
  uint32_t busy = 0;
  for (size_t i = 0; i < entries.size();) {
    CopyTexturePoolEntry& entry = entries[i];
    if (entry.key == key) {
      if (entry.width == width && entry.height == height) {
        ++busy;
        if (is_free(entry)) {
          entry.lastUsedFrame = frame;
          return entry.texture;
        }
      } else if (!is_free(entry)) {
        // A held texture of an outdated size still counts towards the limit.
        ++busy;
      } else {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    } else if (frame - entry.lastUsedFrame >= kCopyPoolIdleFrames && is_free(entry)) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }

  g_statCopyCreates.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<gfx::TextureRef> texture;
  if (g_gxServices.needs_conversion(format)) {
    texture = g_gxServices.new_conv_texture(width, height, format, "Copy Conv Texture");
  } else {
    // Without conversion only RGB565 keeps its format; the others resolve into RGBA8.
    texture = g_gxServices.new_render_texture(width, height, format == GX_TF_RGB565 ? GX_TF_RGB565 : GX_TF_RGBA8,
                                              "Resolved Texture");
  }
  // At the limit the caller still gets its texture, but no later call can find it for reuse.
  if (busy < kCopyPoolBusyLimit) {
    entries.push_back({key, width, height, texture, frame});
  }
  return texture;
}

void prune_copy_texture_pool(const void* destination) {
  auto& entries = pool();
  if (destination == nullptr) {
    // Holders keep their textures, since they share ownership.
    entries.clear();
    return;
  }
  std::erase_if(entries, [destination](const CopyTexturePoolEntry& entry) { return entry.key.address == destination; });
}

CopyPoolCount copy_texture_pool_count(const GXState::CopyTextureKey& key) {
  CopyPoolCount count;
  for (const CopyTexturePoolEntry& entry : pool()) {
    if (entry.key == key) {
      ++count.entries;
      count.free += is_free(entry) ? 1 : 0;
    }
  }
  return count;
}

size_t copy_texture_pool_size() { return pool().size(); }

}  // namespace easel::gx
