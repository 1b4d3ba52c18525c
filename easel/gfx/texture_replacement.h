// Texture replacement at run time: whether a GX texture object has a
// replacement, loading the file and its "_mip" side files into a GPU
// texture, a least-recently-used cache of loaded replacements (4 GiB), the
// keys whose file failed to load (never retried), one editable RGBA8 DDS
// dump per texture without a replacement when dumping is on, the run-time
// choice of button-icon set, and the module's start and end.
//
// Main thread only (the thread that decodes GX commands and records draws,
// under the GPU mutex), except set_button_icon_style and button_icon_style,
// which only touch atomics. The frame worker uses the textures through
// their shared handles.
#pragma once

#include "easel/common.h"
#include "easel/gfx/texture_ref.h"
#include "easel/gfx/texture_replacement_index.h"
#include "easel/gx/gx_api.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>

namespace easel::gfx::texture_replacement {

// The memory the cache keeps alive at most once an insertion is done.
inline constexpr uint64_t kReplacementCacheBudget = 0x100000000ull;

struct CachedReplacement {
  std::shared_ptr<TextureRef> texture;
  // calc_texture_size of its format, size and mip count.
  uint64_t bytes = 0;
  // Its key's node in the recency list.
  std::list<RuntimeTextureKey>::iterator lruPosition;
};

// The replacement of a texture object, loaded on first use and cached; null
// when it has none, its file failed to load before, or replacement is off.
// A texture without one is reported once (and dumped when dumping is on).
std::shared_ptr<TextureRef> find_replacement(const GXTexObj& obj);

// One image file, top level only: ".png" (any case) with the PNG reader,
// anything else with the DDS reader.
std::optional<ConvertedTexture> load_texture_file(const std::filesystem::path& path);
// The entry's file with the side files "{stem}_mip{i}{ext}" appended as
// levels 1, 2, ... for as long as they exist, load and fit.
std::optional<ConvertedTexture> load_replacement(const ReplacementIndexEntry& entry);
// The GPU texture of the entry, labelled "TextureReplacement {name}"; null
// when the file failed to load, and the key is then never tried again.
std::shared_ptr<TextureRef> load_replacement_texture(const RuntimeTextureKey& key,
                                                     const ReplacementIndexEntry& entry);

// Inserts an uncached key as the most recently used and evicts the least
// recently used entries while the cache exceeds its budget (the new entry
// too, when it alone does).
void cache_replacement(const RuntimeTextureKey& key, std::shared_ptr<TextureRef> texture);
void evict_replacement_cache_if_needed();
// The cached replacement of the key, now the most recently used; null when
// not cached.
CachedReplacement* find_cached_replacement(const RuntimeTextureKey& key);
void touch_cached_replacement(CachedReplacement& entry);

// Writes the texture as an RGBA8 DDS named after its key into the dump
// folder; false when it does not convert to RGBA8 (a colour-indexed one
// needs its palette loaded) or the file cannot be written.
bool dump_editable_texture_dds(const RuntimeTextureKey& key, const GXTexObj& obj);
// Remembers a key without replacement; true the first time, when it is also
// dumped if dumping is on.
bool report_missing_key(const RuntimeTextureKey& key, const GXTexObj& obj);

// -1 none, 0 xbox, 1 playstation, 2 nintendo; a style BUTTON_ICONS forces
// wins, and a value outside -1 to 2 is -1. Takes effect at the next
// take_button_icon_style_change.
void set_button_icon_style(int32_t style);
// Applies a changed style: the icon keys leave the cache and the failed set,
// so that they are looked up again. True when a change was applied; the
// caller then empties its static texture cache.
bool take_button_icon_style_change();
// The requested style.
int32_t button_icon_style();

// Builds the index; the renderer calls it at start.
void initialize();
// Empties every map, set, palette record and the cache (dropping its texture
// references); the style values stay.
void shutdown();

}  // namespace easel::gfx::texture_replacement
