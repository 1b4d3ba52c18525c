/*
 * Finds the GPU copy that a GX texture object should sample and drops copies when their address is
 * evicted or the whole cache is cleared. A lookup tries the full key of address, size and format
 * first, then the record kept by address alone, which may match through a compatible format. Both
 * maps live in g_gxState, beside the display copy used for presenting. Creating or removing copies
 * advances a revision that other texture code can read to see that an earlier resolution may be
 * outdated, so code that adds a copy must call notify_copy_texture_created.
 */
#include "easel/gx/copy_texture_cache.h"

#include "easel/gfx/gfx.h"
#include "easel/gx/copy_texture_pool.h"
#include "easel/gx/gx.h"
#include "easel/gx/texture_cache_detail.h"
#include "easel/gx/texture_cache_testing.h"
#include "easel/webgpu/gpu.h"

#include <absl/container/flat_hash_set.h>

#include <cstdio>
#include <cstdlib>

namespace easel::gx {
namespace {

// Starts at 1 because 0 is reserved for the per-map memos.
uint64_t s_copyTextureStateRevision = 1;

// HALVQ_LOG_STALE_COPIES and HALVQ_LOG_COPY_MISSES; -1 until read.
int8_t s_logStaleCopies = -1;
int8_t s_logCopyMisses = -1;
uint32_t s_staleFrame = 0;
uint32_t s_staleCount = 0;
uint32_t s_copyMissLines = 0;
// The limit covers the whole run and not one frame, since the line counter goes back to zero only
// in the test reset.
constexpr uint32_t kCopyMissLineLimit = 200;

// Only the presence of the variable counts, so a value of "0" also switches the log on. The answer
// is kept in state, and later changes to the environment go unseen until state is -1 again.
bool read_switch(int8_t& state, const char* name) {
  if (state < 0) {
    state = std::getenv(name) != nullptr ? 1 : 0;
  }
  return state != 0;
}

void advance_copy_texture_state_revision() {
  if (++s_copyTextureStateRevision == 0) {
    // 0 means "resolved from a copy" in the per-map memos; after a wrap no
    // old revision may be taken for a new one either.
    s_copyTextureStateRevision = 1;
    detail::clear_resolve_memos();
    detail::clear_identity_cache();
  }
}

// The texture formats a copy format may be sampled as, besides its own.
bool copy_format_samples_as(uint32_t copy, uint32_t tex) {
  switch (copy) {
    case GX_TF_Z16:
    case GX_CTF_RA8:
    case GX_CTF_RG8:
    case GX_CTF_GB8:
      return tex == GX_TF_IA8;
    case GX_TF_Z24X8:
    case GX_CTF_YUVA8:
      return tex == GX_TF_RGBA8;
    case GX_CTF_R4:
      return tex == GX_TF_I4;
    case GX_CTF_RA4:
      return tex == GX_TF_IA4;
    case GX_CTF_A8:
    case GX_CTF_R8:
    case GX_CTF_G8:
    case GX_CTF_B8:
      return tex == GX_CTF_A8 || tex == GX_TF_I8;
    default:
      return false;
  }
}

// Counts samples of copies written in an earlier frame. A frame's total is printed when the first
// stale sample of a different frame arrives: three in frame 10 and the next in frame 14 print
// "frame 10: 3" during frame 14, and the count restarts at 1.
void note_stale_sample(const CopyTextureRef& ref) {
  const uint32_t frame = gfx::current_frame();
  if (ref.writtenFrame == frame) {
    return;
  }
  if (frame != s_staleFrame) {
    if (s_staleCount != 0) {
      std::fprintf(stderr, "[stalecopy] frame %u: %u stale samples\n", s_staleFrame, s_staleCount);
    }
    s_staleFrame = frame;
    s_staleCount = 0;
  }
  ++s_staleCount;
}

void log_copy_miss(const GXTexObj& obj) {
  const GXState& state = g_gxState;
  const CopyTextureRef* byAddress = nullptr;
  if (const auto it = state.copyTexturesByAddress.find(obj.data); it != state.copyTexturesByAddress.end()) {
    byAddress = &it->second;
  }
  const GXState::CopyTextureKey* key = nullptr;
  // The key holds size and format too, so an address alone cannot be looked up and the map is
  // scanned. When several keys share the address, the one reported is whichever comes first in
  // iteration.
  for (const auto& [k, ref] : state.copyTextures) {
    if (k.address == obj.data) {
      key = &k;
      break;
    }
  }
  // A texture whose address no copy was made to is an ordinary texture and not a miss worth a
  // line.
  if ((byAddress == nullptr && key == nullptr) || s_copyMissLines >= kCopyMissLineLimit) {
    return;
  }
  ++s_copyMissLines;
  std::fprintf(stderr, "[copymiss] frame %u tex %p %ux%u fmt %u: copy %ux%u fmt %d, cache key %ux%u fmt %d\n",
               gfx::current_frame(), obj.data, obj.derived_width(), obj.derived_height(),
               static_cast<uint32_t>(obj.derived_format()), byAddress ? byAddress->width : 0u,
               byAddress ? byAddress->height : 0u, byAddress ? static_cast<int>(byAddress->format) : -1,
               key ? key->width : 0u, key ? key->height : 0u, key ? static_cast<int>(key->format) : -1);
}

}  // namespace

namespace detail {
uint64_t copy_texture_state_revision() { return s_copyTextureStateRevision; }
}  // namespace detail

// The pointer refers to the map's own entry and must not be kept across an eviction or clear. The
// entry found may have an empty texture, which the caller has to check.
CopyTextureRef* find_cached_copy_texture(const void* address, const GXTexObj& obj) {
  const GXState::CopyTextureKey key{address, obj.derived_width(), obj.derived_height(), obj.derived_format()};
  const auto it = g_gxState.copyTextures.find(key);
  return it != g_gxState.copyTextures.end() ? &it->second : nullptr;
}

// Sizes must be equal, while formats may differ within the table above: a 64x64 GX_CTF_R8 copy
// serves a 64x64 GX_TF_I8 texture but not a 32x32 one.
bool copy_ref_matches_texobj(const CopyTextureRef& ref, const GXTexObj& obj) {
  if (!ref.texture || obj.derived_width() != ref.width || obj.derived_height() != ref.height) {
    return false;
  }
  const uint32_t format = static_cast<uint32_t>(obj.derived_format());
  return format == static_cast<uint32_t>(ref.format) || copy_format_samples_as(ref.format, format);
}

// The two maps hold separate records that can share one texture, so marking ref alone would leave
// the other record looking unsampled. A record at the same address with a different texture is
// left as it is.
void mark_copy_texture_sampled(const void* address, CopyTextureRef& ref) {
  const uint32_t frame = gfx::current_frame();
  ref.sampledFrame = frame;
  ref.sampled = 1;
  const auto mark = [&](CopyTextureRef& mirror) {
    if (mirror.texture == ref.texture) {
      mirror.sampledFrame = frame;
      mirror.sampled = 1;
    }
  };
  if (const auto it = g_gxState.copyTexturesByAddress.find(address); it != g_gxState.copyTexturesByAddress.end()) {
    mark(it->second);
  }
  // Built from the copy's own format and not the texture object's, because a compatible match may
  // have sampled it under another format.
  const GXState::CopyTextureKey key{address, ref.width, ref.height, ref.format};
  if (const auto it = g_gxState.copyTextures.find(key); it != g_gxState.copyTextures.end()) {
    mark(it->second);
  }
}

CopyTextureRef* find_copy_texture_for_texobj(const GXTexObj& obj) {
  ++detail::g_textureCacheCounters.copyLookups;
  if (obj.data == nullptr) {
    return nullptr;
  }
  if (CopyTextureRef* exact = find_cached_copy_texture(obj.data, obj); exact != nullptr && exact->texture) {
    mark_copy_texture_sampled(obj.data, *exact);
    if (read_switch(s_logStaleCopies, "HALVQ_LOG_STALE_COPIES")) {
      note_stale_sample(*exact);
    }
    return exact;
  }
  // Reached when the exact key is absent or its texture is empty. The address record may describe
  // a copy of another size or format, hence the match test before it is used.
  if (const auto it = g_gxState.copyTexturesByAddress.find(obj.data);
      it != g_gxState.copyTexturesByAddress.end() && copy_ref_matches_texobj(it->second, obj)) {
    mark_copy_texture_sampled(obj.data, it->second);
    return &it->second;
  }
  if (read_switch(s_logCopyMisses, "HALVQ_LOG_COPY_MISSES")) {
    log_copy_miss(obj);
  }
  return nullptr;
}

void notify_copy_texture_created() { advance_copy_texture_state_revision(); }

void evict_copy_texture(const void* address) {
  GXState& state = g_gxState;
  // Collects texture identities before the records are erased. These are raw pointers and keep no
  // texture alive.
  absl::flat_hash_set<const gfx::TextureRef*> dropped;
  bool erased = false;
  if (const auto it = state.copyTexturesByAddress.find(address); it != state.copyTexturesByAddress.end()) {
    if (it->second.texture) {
      dropped.insert(it->second.texture.get());
    }
    state.copyTexturesByAddress.erase(it);
    erased = true;
  }
  // One address can have several entries that differ in size or format, and all of them go.
  absl::erase_if(state.copyTextures, [&](const auto& item) {
    if (item.first.address != address) {
      return false;
    }
    if (item.second.texture) {
      dropped.insert(item.second.texture.get());
    }
    erased = true;
    return true;
  });
  if (!dropped.empty()) {
    detail::drop_dynamic_palettes_of(dropped);
  }
  // When nothing was stored at the address the revision stays, so earlier resolutions are not
  // discarded needlessly.
  if (erased) {
    advance_copy_texture_state_revision();
  }
}

// Unlike an eviction, this also drops the display copy and advances the revision even if both maps
// were already empty.
void clear_copy_texture_cache() {
  GXState& state = g_gxState;
  state.copyTextures.clear();
  state.copyTexturesByAddress.clear();
  prune_copy_texture_pool(nullptr);
  advance_copy_texture_state_revision();
  clear_display_copy_cache();
  detail::clear_dynamic_palettes();
}

void clear_display_copy_cache() {
  GXState& state = g_gxState;
  state.displayCopyTexture.reset();
  state.displayCopyBindGroup.reset();
  state.displayCopySize = {};
}

void set_display_copy_present_source() {
  GXState& state = g_gxState;
  // Without a display copy the present source is left unchanged.
  if (!state.displayCopyTexture) {
    return;
  }
  const gfx::TextureRef& copy = *state.displayCopyTexture;
  state.displayCopyBindGroup =
      webgpu::create_copy_bind_group(copy.view.get(), webgpu::present_source().sampler.get());
  webgpu::set_present_source_override(state.displayCopyBindGroup, copy.texture, copy.size, copy.format);
}

namespace test_seams {

// Stores the value without clearing any memo. Setting the largest 64-bit value makes the next
// advance take the wrap path and end at 1.
void set_copy_texture_state_revision(uint64_t revision) { s_copyTextureStateRevision = revision; }

// Resets the counters and makes both switches read the environment again, but leaves the copies in
// g_gxState in place.
void reset_copy_texture_cache_for_testing() {
  s_copyTextureStateRevision = 1;
  s_logStaleCopies = -1;
  s_logCopyMisses = -1;
  s_staleFrame = 0;
  s_staleCount = 0;
  s_copyMissLines = 0;
}

}  // namespace test_seams

}  // namespace easel::gx
