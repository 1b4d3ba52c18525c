/*
 * Binds a texture to each map a draw samples, doing as little work as the map's state allows.
 * resolve_sampled_textures reads the copy revision once and runs resolve_map for each sampled map,
 * which tries checks of rising cost and stops at the first that holds. Per-map arrays remember the
 * last object and the copy revision it was resolved under, while a table shared by the maps
 * remembers whole binds. Table entries also carry the validation revision; the per-map arrays do
 * not, so they depend on clear_resolve_memos when texture memory is invalidated.
 */
#include "easel/gx/texture_resolve.h"

#include "easel/gfx/gfx.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_cache_detail.h"
#include "easel/gx/texture_cache_testing.h"

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace easel::gx {
namespace {

using detail::StaticTextureKey;
using detail::TextureShape;
using TexturePtr = std::shared_ptr<gfx::TextureRef>;

constexpr uint32_t kMaps = 8;
// Must stay a power of two, because a slot is picked by masking the hash with kIdentitySlots - 1:
// a hash of 0x1234 lands in slot 0x234 (564).
constexpr size_t kIdentitySlots = 2048;
constexpr uint32_t kNoHandleProbeLines = 200;
constexpr size_t kProbePairLimit = 4000;

// What decides a resolution.
struct TextureResolveIdentity {
  const void* data = nullptr;
  uint32_t mode0 = 0;
  uint32_t mode1 = 0;
  uint32_t image0 = 0;
  uint32_t image3 = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  uint32_t tlut = 0;
  uint32_t id = 0;
  uint32_t generation = 0;
  uint8_t flags = 0;
  // The palette in the object's TLUT slot, for colour-indexed formats (0
  // otherwise): a palette reloaded under the same object must not leave the
  // map's memo holding the expansion through the old one.
  uint32_t tlutId = 0;
  uint32_t tlutGeneration = 0;

  // Takes in a new field by itself, but the hash below lists its fields by hand.
  bool operator==(const TextureResolveIdentity&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const TextureResolveIdentity& i) {
    return H::combine(std::move(h), i.data, i.mode0, i.mode1, i.image0, i.image3, i.width, i.height, i.format,
                      i.tlut, i.id, i.generation, i.flags, i.tlutId, i.tlutGeneration);
  }
};

// A bind and the conditions it holds under. A lookup demands both revisions, so advancing either
// retires the entry without visiting the table. The bind shares ownership of its texture, which
// therefore lives at least until the entry is overwritten or the table is cleared.
struct TextureResolveIdentityEntry {
  bool valid = false;
  uint64_t hash = 0;
  uint64_t copyRevision = 0;
  uint64_t validationRevision = 0;
  TextureResolveIdentity identity;
  gfx::TextureBind bind;
};

// The register words and the data fields of the object the map's memo was
// set from, as bytes: equal bytes give an equal identity (the derived size
// and format are functions of them), so an unchanged map is recognised
// without building its identity. Unequal bytes fall back to the identity.
struct RawTexObj {
  // userData lies in neither range, so a change to it alone leaves the memo standing.
  static constexpr size_t kHead = offsetof(GXTexObj, userData);
  static constexpr size_t kTail = offsetof(GXTexObj, flags) + 1 - offsetof(GXTexObj, data);
  std::array<uint8_t, kHead> head{};
  std::array<uint8_t, kTail> tail{};

  void set(const GXTexObj& obj) {
    std::memcpy(head.data(), &obj.mode0, kHead);
    std::memcpy(tail.data(), &obj.data, kTail);
  }
  bool same(const GXTexObj& obj) const {
    return std::memcmp(head.data(), &obj.mode0, kHead) == 0 && std::memcmp(tail.data(), &obj.data, kTail) == 0;
  }
};
// The ranges rest on the layout of GXTexObj. A deciding field that fell outside them would let
// same() accept a changed object, so a change in their sizes stops the build.
static_assert(offsetof(GXTexObj, mode0) == 0 && RawTexObj::kHead == 16 && RawTexObj::kTail == 33);

std::array<RawTexObj, kMaps> s_lastRawTexObj{};
std::array<TextureResolveIdentity, kMaps> s_lastTextureResolveIdentity{};
std::array<bool, kMaps> s_lastTextureResolveIdentityValid{};
// The copy revision under which the map was found to have no copy, or 0 when it was bound to one.
// The live revision is never 0, so a map on a copy fails the memo check and looks its copy up
// again each time.
std::array<uint64_t, kMaps> s_lastNoCopyResolveRevision{};
std::array<StaticTextureKey, kMaps> s_lastStaticSourceResolveKey{};
std::array<bool, kMaps> s_lastStaticSourceResolveKeyValid{};
std::array<uint64_t, kMaps> s_lastStaticSourceNoCopyRevision{};
std::unique_ptr<std::array<TextureResolveIdentityEntry, kIdentitySlots>> s_textureResolveIdentityCache;

// Debug switches; -1 until read.
int8_t s_noTexMemo = -1;
int8_t s_texProbe = -1;
uint32_t s_noHandleProbeLines = 0;
absl::flat_hash_set<std::pair<const void*, const gfx::TextureRef*>> s_probePairs;

bool no_tex_memo() {
  if (s_noTexMemo < 0) {
    // Being set is enough: an empty value or 0 switches the memos off too.
    s_noTexMemo = std::getenv("HALVQ_NO_TEXMEMO") != nullptr ? 1 : 0;
  }
  return s_noTexMemo != 0;
}

bool tex_probe() {
  if (s_texProbe < 0) {
    std::error_code error;
    // With the error_code overload, a failed file check counts as no file instead of throwing.
    s_texProbe = std::getenv("HALVQ_TEX_PROBE") != nullptr || std::filesystem::exists("texprobe.txt", error) ? 1 : 0;
  }
  return s_texProbe != 0;
}

std::array<TextureResolveIdentityEntry, kIdentitySlots>& identity_cache() {
  if (!s_textureResolveIdentityCache) {
    s_textureResolveIdentityCache = std::make_unique<std::array<TextureResolveIdentityEntry, kIdentitySlots>>();
  }
  return *s_textureResolveIdentityCache;
}

// Only the derived size and format: the memo check must stay cheap.
TextureResolveIdentity identity_of(const GXTexObj& obj) {
  const auto format = static_cast<uint32_t>(obj.derived_format());
  TextureResolveIdentity identity{obj.data,   obj.mode0,   obj.mode1,           obj.image0,
                                  obj.image3, obj.derived_width(), obj.derived_height(), format,
                                  obj.tlut,   obj.id,      obj.generation,      obj.flags};
  if (detail::is_color_indexed(format) && obj.tlut < g_gxState.tluts.size()) {
    identity.tlutId = g_gxState.tluts[obj.tlut].id;
    identity.tlutGeneration = g_gxState.tluts[obj.tlut].generation;
  }
  return identity;
}

// Format for the slot's copy of the object, taken from the texture because the two need not match.
uint32_t resolved_format(const TexturePtr& texture) {
  if (!texture) {
    return GX_TF_RGBA8;
  }
  return texture->gxFormat != 0xFFFFFFFFu ? texture->gxFormat : static_cast<uint32_t>(GX_TF_RGBA8_PC);
}

// The raw bytes and the identity must describe the same object: the memo check compares the bytes,
// then reads the palette fields from the identity. Pass 0 as noCopyRevision for a bind made from a
// copy.
void remember(uint32_t map, const GXTexObj& obj, const TextureResolveIdentity& identity, uint64_t noCopyRevision) {
  s_lastRawTexObj[map].set(obj);
  s_lastTextureResolveIdentity[map] = identity;
  s_lastTextureResolveIdentityValid[map] = true;
  s_lastNoCopyResolveRevision[map] = noCopyRevision;
}

void diagnose(uint32_t map, const GXTexObj& obj, const TextureShape& shape, const TexturePtr& texture,
              bool fromCopy) {
  const bool probe = tex_probe();
  if (!texture) {
    ++detail::g_textureCacheCounters.emptyResults;
    if (obj.data != nullptr) {
      ++fifo::g_qlnAudit[fifo::kAuditNoHandle];
      if (probe && s_noHandleProbeLines < kNoHandleProbeLines) {
        ++s_noHandleProbeLines;
        std::fprintf(stderr, "[texprobe] NO HANDLE map %u tex %p %ux%u fmt %u\n", map, obj.data, shape.width,
                     shape.height, shape.format);
      }
    }
    ++fifo::g_qlnAudit[fifo::kAuditTexNull];
    if (detail::is_color_indexed(shape.format)) {
      ++fifo::g_qlnAudit[fifo::kAuditPalNull];
    }
    return;
  }
  // The limit is tested first, so the set stops growing at 4000 pairs. The pointers serve only as
  // keys and are not followed, so the texture behind one may be gone.
  if (probe && s_probePairs.size() < kProbePairLimit && s_probePairs.emplace(obj.data, texture.get()).second) {
    std::fprintf(stderr, "[texprobe] frame %u tex %p %ux%u fmt %u from %s gpu %p\n", gfx::current_frame(), obj.data,
                 shape.width, shape.height, shape.format, fromCopy ? "copy" : "ram",
                 static_cast<const void*>(texture.get()));
  }
}

// A return that leaves the slot untouched is right only if the slot's texture has been shown to be
// current.
void resolve_map(uint32_t map, uint64_t copyRevision, bool noMemo) {
  GXState& state = g_gxState;
  const GXTexObj& obj = state.loadedTexObjs[map];
  gfx::TextureBind& slot = state.textures[map];

  // 1-2: the map's memo.
  if (!noMemo && s_lastTextureResolveIdentityValid[map] && s_lastNoCopyResolveRevision[map] == copyRevision &&
      obj.format != GX_CTF_YUVA8 && s_lastRawTexObj[map].same(obj)) {
    // The object names only a TLUT slot, so its bytes cannot show a palette reload. The ID and
    // generation now in that slot are compared with the remembered ones, with 0 for an index out
    // of range, as identity_of leaves it.
    const TextureResolveIdentity& last = s_lastTextureResolveIdentity[map];
    const bool named = obj.tlut < state.tluts.size();
    const bool paletteSame = !detail::is_color_indexed(last.format) ||
                             (last.tlutId == (named ? state.tluts[obj.tlut].id : 0) &&
                              last.tlutGeneration == (named ? state.tluts[obj.tlut].generation : 0));
    if (paletteSame) {
      return;
    }
  }
  const TextureResolveIdentity identity = identity_of(obj);
  if (noMemo) {
    // Clearing the flags makes the identity comparison and step 4 fail as well. remember sets the
    // first one again, so this is needed on every call.
    s_lastTextureResolveIdentityValid[map] = false;
    s_lastStaticSourceResolveKeyValid[map] = false;
  }
  bool onlyCopyChanged = false;
  if (obj.format != GX_CTF_YUVA8 && s_lastTextureResolveIdentityValid[map] &&
      s_lastTextureResolveIdentity[map] == identity) {
    if (s_lastNoCopyResolveRevision[map] == copyRevision) {
      return;
    }
    onlyCopyChanged = true;
  }

  // 3: the identity cache.
  const TextureShape shape = detail::texture_shape(obj);
  const bool colorIndexed = detail::is_color_indexed(shape.format);
  // Colour-indexed objects stay out because StaticTextureKey has no palette field: step 4 would
  // accept an expansion made through another palette.
  const bool cacheable =
      obj.format != GX_CTF_YUVA8 && (obj.flags & 0x80) == 0 && obj.data != nullptr && !colorIndexed;
  StaticTextureKey key;
  uint64_t hash = 0;
  if (cacheable) {
    key = detail::static_key(obj, shape);
    hash = absl::Hash<TextureResolveIdentity>{}(identity);
    if (!noMemo) {
      ++detail::g_textureCacheCounters.identityProbes;
      // Two objects that share a slot simply miss, and the later one overwrites the entry. An
      // entry stored without a texture is not served either.
      const TextureResolveIdentityEntry& entry = identity_cache()[hash & (kIdentitySlots - 1)];
      if (entry.valid && entry.hash == hash && entry.copyRevision == copyRevision &&
          entry.validationRevision == detail::validation_revision() && entry.identity == identity &&
          entry.bind.texture) {
        slot = entry.bind;
        // An invalidation does nothing if no record was stored or validated since the one before;
        // the stamp keeps the memo set here from outliving the next.
        detail::add_stamp();
        remember(map, obj, identity, copyRevision);
        // Prepares step 4 for this map, even if another map stored the entry.
        s_lastStaticSourceResolveKey[map] = key;
        s_lastStaticSourceResolveKeyValid[map] = true;
        s_lastStaticSourceNoCopyRevision[map] = copyRevision;
        return;
      }
    }
  }

  // 4: the slot's texture still serves the same source.
  if (cacheable && slot.texture && s_lastStaticSourceResolveKeyValid[map] && s_lastStaticSourceResolveKey[map] == key &&
      s_lastStaticSourceNoCopyRevision[map] == copyRevision) {
    // The key holds no register words, so a change of mode0 alone can end here: the texture stays,
    // and the fresh object copy carries the new sampling state into the slot.
    slot.texObj = obj;
    slot.texObj.format = static_cast<GXTexFmt>(resolved_format(slot.texture));
    remember(map, obj, identity, s_lastStaticSourceNoCopyRevision[map]);
    detail::add_stamp();
    return;
  }

  // 5: a copy at the object's address.
  CopyTextureRef* copy = find_copy_texture_for_texobj(obj);
  if (onlyCopyChanged) {
    if (copy == nullptr && s_lastNoCopyResolveRevision[map] != 0) {
      // Copies changed, but none is at this address. A map resolved from memory at revision 7 is
      // moved to 9, say, and passes the memo check on the next draw.
      s_lastNoCopyResolveRevision[map] = copyRevision;
      return;
    }
    // A map resolved from a copy that is gone is resolved afresh from memory
    // below, so it never keeps sampling a texture the cache has dropped.
    if (copy != nullptr && !colorIndexed && slot.texture == copy->texture) {
      // Still the same copy, so the bind stands. Colour-indexed maps go on instead, as they need
      // the copy expanded through the palette.
      s_lastNoCopyResolveRevision[map] = 0;
      return;
    }
  }

  // 6-9: where the texture comes from.
  TexturePtr texture;
  // A copy wins over guest memory and is not held to shape.makeable here. A colour-indexed object
  // whose TLUT slot has no data gets no texture, even with a copy at its address.
  if (!colorIndexed) {
    if (copy != nullptr) {
      texture = copy->texture;
    } else if (obj.data != nullptr && shape.makeable) {
      texture = detail::resolve_static_texture(obj, shape);
    }
  } else if (obj.tlut < state.tluts.size() && state.tluts[obj.tlut].data != nullptr) {
    if (copy != nullptr) {
      texture = detail::resolve_dynamic_palette(*copy, shape, obj.tlut);
    } else if (obj.data != nullptr && shape.makeable) {
      texture = detail::resolve_static_palette_texture(obj, shape, obj.tlut);
    }
  }

  // 11: diagnostics.
  diagnose(map, obj, shape, texture, copy != nullptr);

  // 12: store.
  slot.texture = texture;
  // An empty result is stored too. The slot drops its former texture, and without a copy the memo
  // spares the map another attempt until its object, palette or a revision changes.
  slot.texObj = obj;
  slot.texObj.format = static_cast<GXTexFmt>(resolved_format(texture));
  detail::add_stamp();
  remember(map, obj, identity, copy != nullptr ? 0 : copyRevision);
  if (copy == nullptr && cacheable) {
    s_lastStaticSourceResolveKey[map] = key;
    s_lastStaticSourceResolveKeyValid[map] = true;
    s_lastStaticSourceNoCopyRevision[map] = copyRevision;
    TextureResolveIdentityEntry& entry = identity_cache()[hash & (kIdentitySlots - 1)];
    entry.valid = true;
    entry.hash = hash;
    entry.copyRevision = copyRevision;
    entry.validationRevision = detail::validation_revision();
    entry.identity = identity;
    entry.bind = slot;
    detail::add_stamp();
  } else {
    // The static key no longer describes what the slot holds, so step 4 must not match on it.
    s_lastStaticSourceResolveKeyValid[map] = false;
    s_lastStaticSourceNoCopyRevision[map] = 0;
  }
}

}  // namespace

namespace detail {

// The GX state's slots keep their textures; the next resolution of each map just cannot rely on
// them. The remembered objects and keys may stay, since the valid flags guard them.
void clear_resolve_memos() {
  s_lastTextureResolveIdentityValid.fill(false);
  s_lastNoCopyResolveRevision.fill(0);
  s_lastStaticSourceResolveKeyValid.fill(false);
  s_lastStaticSourceNoCopyRevision.fill(0);
}

// Also releases the entries' hold on their textures; identity_cache makes a new table with no
// valid entry on its next use.
void clear_identity_cache() { s_textureResolveIdentityCache.reset(); }

}  // namespace detail

void resolve_sampled_textures(const ShaderInfo& info) {
  // Comes before the loop because a map whose memo still holds returns without asking for a
  // texture again.
  if (g_textureFactory.take_button_icon_style_change()) {
    invalidate_static_texture_cache();
  }
  // Resolving a map never advances either revision, so both are read once.
  const bool noMemo = no_tex_memo();
  const uint64_t copyRevision = detail::copy_texture_state_revision();
  // The mask keeps the index inside the eight-entry arrays. Each pass clears the lowest set bit:
  // 0x12 resolves map 1, becomes 0x10, resolves map 4 and ends at 0.
  for (uint64_t bits = info.sampledTextures.bits & 0xFF; bits != 0; bits &= bits - 1) {
    resolve_map(static_cast<uint32_t>(std::countr_zero(bits)), copyRevision, noMemo);
  }
}

namespace test_seams {

// at() throws for a map of 8 or more.
bool resolve_memo_valid(uint32_t map) { return s_lastTextureResolveIdentityValid.at(map); }
uint64_t resolve_memo_no_copy_revision(uint32_t map) { return s_lastNoCopyResolveRevision.at(map); }

void reset_texture_resolve_for_testing() {
  detail::clear_resolve_memos();
  detail::clear_identity_cache();
  s_noTexMemo = -1;
  s_texProbe = -1;
  s_noHandleProbeLines = 0;
  s_probePairs = {};
}

void reset_texture_resolution_for_testing() {
  reset_texture_caches_for_testing();
  reset_copy_texture_cache_for_testing();
  reset_texture_resolve_for_testing();
}

}  // namespace test_seams

}  // namespace easel::gx
