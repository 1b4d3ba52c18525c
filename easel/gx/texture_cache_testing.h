// Seams for tests, the benchmark and the fuzz target of the texture
// resolution. Nothing in the renderer calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace easel::gx::test_seams {

struct TextureCacheSizes {
  size_t textureObjects = 0;
  size_t tlutObjects = 0;
  size_t staticSources = 0;
  size_t paletteSources = 0;
  size_t sourceKeys = 0;
  size_t paletteSourceKeys = 0;
  size_t frontValid = 0;       // valid front-cache slots
  size_t dynamicPalettes = 0;  // over every TLUT record
};

uint64_t static_texture_cache_validation_revision();
// Sets the revision without touching records or stamps (records stored
// afterwards carry it).
void set_static_texture_cache_validation_revision(uint64_t revision);
uint64_t texture_cache_stamps();
TextureCacheSizes texture_cache_sizes();
bool texture_object_cached(uint32_t id);
// Texture object IDs recorded as expanded with the TLUT, sorted.
std::vector<uint32_t> tlut_dependents(uint32_t tlutId);

void set_copy_texture_state_revision(uint64_t revision);
// Per-map memo state of map i: whether its identity is valid, and its
// no-copy revision.
bool resolve_memo_valid(uint32_t map);
uint64_t resolve_memo_no_copy_revision(uint32_t map);

// Empties every cache, memo and diagnostic of the texture resolution, puts
// both revisions back to 1, zeroes the counters and makes the debug switches
// (HALVQ_NO_TEXMEMO, QLN_TEX_NOCACHE, HALVQ_TEX_PROBE, HALVQ_LOG_STALE_COPIES,
// HALVQ_LOG_COPY_MISSES) be read again on their next use.
void reset_texture_resolution_for_testing();
// Only the caches of texture_cache.cpp (called by the above).
void reset_texture_caches_for_testing();
void reset_copy_texture_cache_for_testing();
void reset_texture_resolve_for_testing();

}  // namespace easel::gx::test_seams
