// The copy-texture cache: the GPU textures of the game's EFB texture copies,
// by destination address, size and format (GXState::copyTextures and
// copyTexturesByAddress, written by the texture copy), and the display copy
// that ends a frame.
//
// A texture object whose data pointer is a copy's destination samples the
// copy, not the bytes in guest memory: by the exact key, or through the
// address when its format may sample the copy's. Every event that can change
// which copy an object resolves to advances the copy-state revision, which
// tells the resolution's memos to look at copies again.
//
// Game thread only, under the renderer's GPU mutex; no locks of their own.
#pragma once

#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"

#include <cstdint>

namespace easel::gx {

using CopyTextureRef = GXState::CopyTextureRef;

// The copy the object samples, marked sampled; null when none. Valid until
// the copy maps change.
CopyTextureRef* find_copy_texture_for_texobj(const GXTexObj& obj);
// The record of exactly {address, the object's size and format}; null when
// none. Marks nothing.
CopyTextureRef* find_cached_copy_texture(const void* address, const GXTexObj& obj);
// Whether the object may sample the copy: it has a texture, the sizes are
// equal, and the formats are equal or the copy format's table allows it.
bool copy_ref_matches_texobj(const CopyTextureRef& ref, const GXTexObj& obj);
// Marks ref sampled in the current frame, and the address's by-address and
// exact records with it when they hold the same texture.
void mark_copy_texture_sampled(const void* address, CopyTextureRef& ref);
// The texture copy made or redrew a copy.
void notify_copy_texture_created();
// The game declared the copy at address gone: its records, and the palette
// conversions made from their textures, are dropped; the revision advances
// once when anything was dropped.
void evict_copy_texture(const void* address);
// Drops every copy, the pooled copy textures, the display copy and every
// palette conversion of a copy (GX shutdown).
void clear_copy_texture_cache();
// Hands the display copy to the presenter as its source (the display copy
// calls it after drawing); nothing without a display copy texture.
void set_display_copy_present_source();

}  // namespace easel::gx
