/*
 * Turns GX texture objects, palettes and copied textures into GPU textures and reuses earlier
 * results where it can. A static resolve tries the record kept under the object's id, then one
 * keyed by source address, shape and generation, and last builds a new texture. The validation
 * revision ties these together: a record stamped with the current one is taken as it stands, an
 * older one must first be rechecked by write generation or content hash. Invalidation moves the
 * revision on, while eviction removes records by id and flags loaded objects so that later static
 * resolves store nothing for them. The maps are plain globals without a lock, so callers must not
 * run these functions concurrently.
 */
#include "easel/gx/texture_cache.h"

#include "easel/gfx/guest_write.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/texture.h"
#include "easel/gfx/texture_convert.h"
#include "easel/gfx/texture_replacement.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/tex_buffer_size.h"
#include "easel/gx/texture_cache_detail.h"
#include "easel/gx/texture_cache_testing.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace easel::gx {

// The resolvers create textures, look up replacements and queue palette conversions through this
// table, so changing an entry of g_textureFactory redirects them. The CPU palette expansion and
// the TLUT format lookup are called directly and do not go through it.
const TextureFactory kDefaultTextureFactory{
    .new_static_texture_2d = gfx::new_static_texture_2d,
    .new_conv_texture = gfx::new_conv_texture,
    .find_replacement = gfx::texture_replacement::find_replacement,
    .take_button_icon_style_change = gfx::texture_replacement::take_button_icon_style_change,
    .queue_palette_conv = gfx::queue_palette_conv,
};
TextureFactory g_textureFactory = kDefaultTextureFactory;

namespace detail {

TextureCacheCounters g_textureCacheCounters;

namespace {

using TexturePtr = std::shared_ptr<gfx::TextureRef>;

constexpr uint64_t kUntracked = kUntrackedGuestWriteGeneration;
// Set in the flags of loaded objects by the two evict functions. It sits apart from bit 0, which
// texture_shape tests before it derives a mip count.
constexpr uint8_t kEvicted = 0x80;
// Must stay a power of two, because a slot is picked by masking the hash with kFrontSlots - 1.
constexpr uint32_t kFrontSlots = 256;
// The prune limits are sizes at which idle entries get swept, not caps. If the textures are still
// in use elsewhere, the sweep frees nothing and the map grows past the limit.
constexpr size_t kSourcePruneAt = 512;
constexpr size_t kPalettePruneAt = 256;
constexpr size_t kDynamicPrunaAt = 32;
constexpr uint64_t kOldAge = 128;

// What a texture object last resolved to. A tlutObjectId of 0 marks a direct-colour result, which
// is why resolve_static_texture insists on 0 and the palette path on the id of the bound TLUT.
struct CachedTextureEntry {
  TexturePtr texture;
  uint32_t generation = 0;
  uint32_t tlutObjectId = 0;
  uint32_t tlutGeneration = 0;
  uint64_t validationRevision = 0;
};

// Identifies one conversion of a copy under a given TLUT. The copy is a bare pointer that keeps no
// reference, so entries have to be removed through drop_dynamic_palettes_of when their copy goes.
struct DynamicPaletteKey {
  const gfx::TextureRef* copy = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;

  bool operator==(const DynamicPaletteKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const DynamicPaletteKey& k) {
    return H::combine(std::move(h), k.copy, k.width, k.height, k.format);
  }
};

struct DynamicPaletteEntry {
  TexturePtr texture;
  // Generations of the copy and the palette at the time the last conversion was queued. A
  // difference in either one queues another into the same texture.
  uint32_t copyGeneration = 0;
  uint32_t tlutGeneration = 0;
};

struct TlutObjectCache {
  TexturePtr texture;
  uint32_t generation = 0;
  uint64_t dataHash = 0;
  uint64_t validationRevision = 0;
  uint64_t writeGeneration = kUntracked;
  absl::flat_hash_map<DynamicPaletteKey, DynamicPaletteEntry> dynamicPalettes;
  // Ids of texture objects whose cached record names this TLUT. This mirrors
  // CachedTextureEntry::tlutObjectId, so code that changes one side must change the other, or
  // eviction of the palette misses a texture.
  absl::flat_hash_set<uint32_t> dependents;
};

// One uploaded texture with the evidence needed to trust it again later: size, content hash and
// the write generation of its bytes. The key holds no object id, so objects with equal address,
// shape and generation share the entry.
struct StaticTextureSourceEntry {
  TexturePtr texture;
  uint64_t dataHash = 0;
  uint32_t dataSize = 0;
  uint64_t validationRevision = 0;
  uint64_t writeGeneration = kUntracked;
};

// A direct-mapped slot in front of the source map. It carries its own revision, so a hit needs no
// map lookup, and a slot from an earlier revision is passed over without being cleared.
struct StaticSourceFrontEntry {
  uint8_t valid = 0;
  uint64_t hash = 0;
  uint64_t validationRevision = 0;
  StaticTextureKey key;
  TexturePtr texture;
};

struct StaticPaletteTextureKey {
  StaticTextureKey source;
  const void* tlutData = nullptr;
  uint32_t tlutFormat = 0;
  uint32_t tlutEntries = 0;
  uint32_t tlutGeneration = 0;

  bool operator==(const StaticPaletteTextureKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const StaticPaletteTextureKey& k) {
    return H::combine(std::move(h), k.source, k.tlutData, k.tlutFormat, k.tlutEntries, k.tlutGeneration);
  }
};

struct StaticPaletteTextureSourceEntry {
  TexturePtr texture;
  uint64_t dataHash = 0;
  uint64_t tlutHash = 0;
  uint32_t dataSize = 0;
  uint32_t tlutSize = 0;
  uint64_t validationRevision = 0;
  uint64_t dataWriteGeneration = kUntracked;
  uint64_t tlutWriteGeneration = kUntracked;
};

// Remembers the last key recorded for an id, so that resolving the same object again skips the map
// write. Ids 3 and 11 share slot 3 and displace each other, which costs a write but loses nothing.
template <typename Key>
struct KeyMemo {
  uint32_t id = 0;  // 0: empty
  Key key;
};

uint64_t s_staticTextureCacheValidationRevision = 1;
// Counts the records stamped since the last revision change. Zero tells
// invalidate_static_texture_cache that no record relies on the current revision.
uint64_t s_textureCacheStamps = 0;
absl::flat_hash_map<uint32_t, CachedTextureEntry> s_textureObjectCaches;
absl::flat_hash_map<uint32_t, TlutObjectCache> s_tlutObjectCaches;
absl::flat_hash_map<StaticTextureKey, StaticTextureSourceEntry> s_staticTextureSourceCache;
std::array<StaticSourceFrontEntry, kFrontSlots> s_staticSourceFrontCache;
absl::flat_hash_map<StaticPaletteTextureKey, StaticPaletteTextureSourceEntry> s_staticPaletteTextureSourceCache;
// These two maps lead from an object id back to the source record it was resolved through.
// Eviction is given just an id and could not find the source entry without them.
absl::flat_hash_map<uint32_t, StaticTextureKey> s_texObjSourceKeys;
absl::flat_hash_map<uint32_t, StaticPaletteTextureKey> s_texObjPaletteSourceKeys;
std::array<KeyMemo<StaticTextureKey>, 8> s_texObjSourceKeyMemo;
std::array<KeyMemo<StaticPaletteTextureKey>, 8> s_texObjPaletteSourceKeyMemo;

// QLN_TEX_NOCACHE, read by two separate once-only checks (direct colour and
// palettes); -1 until read.
int8_t s_noCacheDirect = -1;
int8_t s_noCachePalette = -1;

bool read_switch(int8_t& state, const char* name) {
  // The variable's presence is what counts, so even a value of 0 turns the switch on. The answer
  // is kept, and later changes to the environment go unnoticed until the state is set back to -1.
  if (state < 0) {
    state = std::getenv(name) != nullptr ? 1 : 0;
  }
  return state != 0;
}

bool no_cache_direct() { return read_switch(s_noCacheDirect, "QLN_TEX_NOCACHE"); }
bool no_cache_palette() { return read_switch(s_noCachePalette, "QLN_TEX_NOCACHE"); }

// A use count of 1 means the cache being swept holds the last reference. A texture also held by an
// object record, a front slot or a caller counts higher and stays. An empty pointer is idle too.
bool idle(const TexturePtr& texture) { return !texture || texture.use_count() == 1; }

// Empty data hashes to 0 without being read, so a null pointer is acceptable when the size is 0.
// The counter advances just for real hashing.
uint64_t content_hash(const void* data, uint64_t size) {
  if (size == 0) {
    return 0;
  }
  ++g_textureCacheCounters.contentHashes;
  return XXH3_64bits(data, size);
}

// Empty ranges report kUntracked. The revalidators take that value as no evidence and fall back to
// comparing hashes, which for empty data are both 0.
uint64_t write_generation(const void* data, uint64_t size) {
  return size != 0 ? guest_write_generation(data, size) : kUntracked;
}

ArrayRef<uint8_t> bytes_at(const void* data, uint64_t size) {
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
}

// With the current revision at 200, a record from 72 is exactly 128 behind and still kept, while
// one from 71 is old.
bool is_old(uint64_t recordRevision) { return s_staticTextureCacheValidationRevision - recordRevision > kOldAge; }

void clear_front_cache() {
  for (StaticSourceFrontEntry& slot : s_staticSourceFrontCache) {
    slot.valid = 0;
    slot.texture.reset();
  }
}

// Overwrites whatever key held the slot: hash 0x1234 lands in slot 0x34, and so does 0x5634. The
// displaced entry remains in the source map and can be found there.
void refill_front(uint64_t hash, const StaticTextureKey& key, const TexturePtr& texture) {
  StaticSourceFrontEntry& slot = s_staticSourceFrontCache[hash & (kFrontSlots - 1)];
  slot.valid = 1;
  slot.hash = hash;
  slot.validationRevision = s_staticTextureCacheValidationRevision;
  slot.key = key;
  slot.texture = texture;
  add_stamp();
}

template <typename Key>
void record_key(absl::flat_hash_map<uint32_t, Key>& keys, std::array<KeyMemo<Key>, 8>& memo, uint32_t id,
                const Key& key) {
  KeyMemo<Key>& slot = memo[id & 7];
  // A match means the map already holds this key. Code that erases an id from the map must
  // therefore also reset its memo slot, or the next record would be skipped here and a later
  // eviction would find no source.
  if (slot.id == id && slot.key == key) {
    return;
  }
  keys[id] = key;
  slot.id = id;
  slot.key = key;
}

void record_tex_obj_source_key(uint32_t id, const StaticTextureKey& key) {
  record_key(s_texObjSourceKeys, s_texObjSourceKeyMemo, id, key);
}

void record_tex_obj_palette_source_key(uint32_t id, const StaticPaletteTextureKey& key) {
  record_key(s_texObjPaletteSourceKeys, s_texObjPaletteSourceKeyMemo, id, key);
}

// Unlinks a texture object from a TLUT record. An id of 0 stands for no object or no palette, so
// there is nothing to unlink.
void clear_texture_dependency(uint32_t textureId, uint32_t tlutId) {
  if (textureId == 0 || tlutId == 0) {
    return;
  }
  const auto it = s_tlutObjectCaches.find(tlutId);
  if (it == s_tlutObjectCaches.end()) {
    return;
  }
  TlutObjectCache& record = it->second;
  record.dependents.erase(textureId);
  // A record left with no texture, conversions or dependents carries no information and goes at
  // once. One that still has its palette texture waits for housekeeping.
  if (!record.texture && record.dynamicPalettes.empty() && record.dependents.empty()) {
    s_tlutObjectCaches.erase(it);
  }
}

void store_cached_texture(const GXTexObj& obj, const TexturePtr& texture, uint32_t tlutId, uint32_t tlutGeneration) {
  if (obj.id == 0) {
    return;
  }
  CachedTextureEntry& entry = s_textureObjectCaches[obj.id];
  // Switching from one palette to another must unlink the object from the old record first, or
  // evicting the old palette would throw out a texture that no longer uses it. The call changes
  // just the TLUT map, so the entry reference stays valid.
  if (entry.tlutObjectId != tlutId) {
    clear_texture_dependency(obj.id, entry.tlutObjectId);
  }
  entry.texture = texture;
  entry.generation = obj.generation;
  entry.tlutObjectId = tlutId;
  entry.tlutGeneration = tlutGeneration;
  entry.validationRevision = s_staticTextureCacheValidationRevision;
  add_stamp();
  if (tlutId != 0) {
    // This may create a TLUT record without a palette texture, since static expansion runs on the
    // CPU. Such a record exists to hold its dependents and disappears with the last one.
    s_tlutObjectCaches[tlutId].dependents.insert(obj.id);
  }
}

// Drops the palette source record a texture object was last resolved
// through, with its key record and memo slot.
void drop_palette_source_of(uint32_t id) {
  const auto it = s_texObjPaletteSourceKeys.find(id);
  if (it == s_texObjPaletteSourceKeys.end()) {
    return;
  }
  // The source entry is erased while the iterator still gives its key; erasing the key record
  // first would leave nothing to look up.
  s_staticPaletteTextureSourceCache.erase(it->second);
  s_texObjPaletteSourceKeys.erase(it);
  if (s_texObjPaletteSourceKeyMemo[id & 7].id == id) {
    s_texObjPaletteSourceKeyMemo[id & 7] = {};
  }
}

// A TLUT record that can no longer be trusted: its conversions and every
// texture object expanded with it go.
void drop_tlut_contents(TlutObjectCache& record) {
  record.dynamicPalettes.clear();
  for (const uint32_t id : record.dependents) {
    s_textureObjectCaches.erase(id);
  }
  record.dependents.clear();
}

// Decides whether an entry from an earlier revision still matches memory. An unchanged, tracked
// write generation settles it without reading the data; otherwise the bytes are hashed. On success
// the entry is stamped and serves the rest of this revision without another check. On false the
// caller must erase it.
bool revalidate_source(const StaticTextureKey& k, StaticTextureSourceEntry& entry) {
  const uint64_t size = source_data_size(k.data, k.width, k.height, k.format, k.mipCount);
  const uint64_t generation = write_generation(k.data, size);
  if (size != entry.dataSize) {
    return false;
  }
  if (generation == kUntracked || generation != entry.writeGeneration) {
    if (content_hash(k.data, size) != entry.dataHash) {
      return false;
    }
    // The bytes were written to but came out the same. Keeping the new generation lets the next
    // revision skip the hash.
    entry.writeGeneration = generation;
  }
  entry.validationRevision = s_staticTextureCacheValidationRevision;
  add_stamp();
  return true;
}

// The same check for a texture made from two sources. Both generations must be tracked and
// unchanged to skip hashing; if just the palette was written, for instance, both the texels and
// the palette are hashed again. Neither new generation is kept until both hashes have matched.
bool revalidate_palette(const StaticPaletteTextureKey& k, StaticPaletteTextureSourceEntry& entry) {
  const StaticTextureKey& s = k.source;
  const uint64_t dataSize = source_data_size(s.data, s.width, s.height, s.format, s.mipCount);
  // A palette entry takes two bytes, so 16 entries give 32 bytes and 256 give 512.
  const uint64_t tlutSize = k.tlutData != nullptr ? uint64_t{k.tlutEntries} * 2 : 0;
  const uint64_t dataGeneration = write_generation(s.data, dataSize);
  const uint64_t tlutGeneration = write_generation(k.tlutData, tlutSize);
  const bool sizesMatch = dataSize == entry.dataSize && tlutSize == entry.tlutSize;
  const bool vouched = sizesMatch && dataGeneration != kUntracked && tlutGeneration != kUntracked &&
                       dataGeneration == entry.dataWriteGeneration && tlutGeneration == entry.tlutWriteGeneration;
  if (!vouched) {
    if (dataSize != entry.dataSize || content_hash(s.data, dataSize) != entry.dataHash || k.tlutData == nullptr ||
        tlutSize != entry.tlutSize || content_hash(k.tlutData, tlutSize) != entry.tlutHash) {
      return false;
    }
    entry.dataWriteGeneration = dataGeneration;
    entry.tlutWriteGeneration = tlutGeneration;
  }
  entry.validationRevision = s_staticTextureCacheValidationRevision;
  add_stamp();
  return true;
}

// Checks a loaded palette against its record. Unlike the other two revalidators it leaves the
// revision stamp to the caller, and it stores the new write generation even when the contents
// differ; the caller then uploads again and overwrites the hash and generation.
bool revalidate_tlut(TlutObjectCache& record, const GXTlutObj& tlut) {
  const uint64_t size = uint64_t{tlut.entries} * 2;
  const uint64_t generation = write_generation(tlut.data, size);
  const bool valid = (generation != kUntracked && generation == record.writeGeneration) ||
                     content_hash(tlut.data, size) == record.dataHash;
  record.writeGeneration = generation;
  return valid;
}

// Front slots hold references of their own, so they are released as part of the sweep instead of
// keeping textures alive that the map no longer lists.
void prune_source_cache() {
  absl::erase_if(s_staticTextureSourceCache, [](const auto& item) { return idle(item.second.texture); });
  clear_front_cache();
}

void prune_palette_cache() {
  absl::erase_if(s_staticPaletteTextureSourceCache, [](const auto& item) { return idle(item.second.texture); });
}

// A replacement wins over the game's own data, which is then not uploaded at all.
TexturePtr upload_or_replace(const GXTexObj& obj, const TextureShape& shape) {
  if (TexturePtr replacement = g_textureFactory.find_replacement(obj)) {
    return replacement;
  }
  return g_textureFactory.new_static_texture_2d(shape.width, shape.height, shape.mipCount, shape.format,
                                                bytes_at(obj.data, shape.dataSize), false, "GX Static Texture");
}

// Trims maps that otherwise grow with the number of ids seen. Nothing happens below the size
// limits, so ordinary use pays for four size checks.
void housekeeping() {
  if (s_textureObjectCaches.size() >= 1024) {
    // Ids are gathered first because erasing from the map inside the loop would invalidate the
    // iterator the loop stands on.
    std::vector<std::pair<uint32_t, uint32_t>> old;
    for (const auto& [id, entry] : s_textureObjectCaches) {
      if (is_old(entry.validationRevision)) {
        old.emplace_back(id, entry.tlutObjectId);
      }
    }
    for (const auto& [id, tlutId] : old) {
      clear_texture_dependency(id, tlutId);
      s_textureObjectCaches.erase(id);
    }
  }
  if (s_tlutObjectCaches.size() >= 512) {
    absl::erase_if(s_tlutObjectCaches, [](const auto& item) {
      const TlutObjectCache& r = item.second;
      return r.dependents.empty() && r.dynamicPalettes.empty() && idle(r.texture) && is_old(r.validationRevision);
    });
  }
  // Key records whose object has no cached texture are dropped. The memos are reset along with
  // them, since a memo slot promises that the map still has its key.
  const auto unowned = [](const auto& item) { return !s_textureObjectCaches.contains(item.first); };
  if (s_texObjSourceKeys.size() >= 2048) {
    absl::erase_if(s_texObjSourceKeys, unowned);
    s_texObjSourceKeyMemo = {};
  }
  if (s_texObjPaletteSourceKeys.size() >= 2048) {
    absl::erase_if(s_texObjPaletteSourceKeys, unowned);
    s_texObjPaletteSourceKeyMemo = {};
  }
}

}  // namespace

bool is_color_indexed(uint32_t format) { return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2; }

// Returns the byte size of the whole mip chain, or 0 for null data or an empty shape. The guard on
// mipCount also keeps mipCount - 1 from wrapping. Four levels are passed on as mipmapped with a
// highest level of 3.
uint64_t source_data_size(const void* data, uint32_t width, uint32_t height, uint32_t format, uint32_t mipCount) {
  if (data == nullptr || width == 0 || height == 0 || mipCount == 0) {
    return 0;
  }
  return tex_buffer_bytes(width, height, format, mipCount != 1, mipCount - 1);
}

// Derives the dimensions, mip count and byte size that the resolvers and keys work from. Without
// flag bit 0, or with a longest side under 2, the mip count keeps its default.
TextureShape texture_shape(const GXTexObj& obj) {
  TextureShape shape;
  shape.width = obj.derived_width();
  shape.height = obj.derived_height();
  shape.format = static_cast<uint32_t>(obj.derived_format());
  const uint32_t longest = std::max(shape.width, shape.height);
  if ((obj.flags & 1) != 0 && longest >= 2) {
    const uint32_t levels = static_cast<uint32_t>(std::bit_width(longest));  // floor(log2) + 1
    const uint32_t maxLod = (obj.mode1 >> 8) & 0xFF;
    // The LOD field counts sixteenths of a level. A value of 48 gives 3.0 and so 4 levels; a 64 by
    // 32 texture could have 7, and the smaller number, 4, is used.
    const uint32_t byLod = static_cast<uint32_t>(std::trunc(static_cast<float>(maxLod) * 0.0625f)) + 1;
    shape.mipCount = std::max(1u, std::min(levels, byLod));
  }
  const uint64_t size = source_data_size(obj.data, shape.width, shape.height, shape.format, shape.mipCount);
  shape.dataSize = size;
  const uint32_t limit = gfx::max_texture_dimension();
  // Null data does not make a shape unmakeable, as its size is then 0. The size limit matters
  // because the cache entries store sizes in 32 bits.
  shape.makeable = shape.width != 0 && shape.height != 0 && shape.width <= limit && shape.height <= limit &&
                   size <= UINT32_MAX;
  return shape;
}

StaticTextureKey static_key(const GXTexObj& obj, const TextureShape& shape) {
  // The object's generation is part of the key, so a new generation misses the old entry even if
  // address and shape are unchanged.
  return StaticTextureKey{obj.data, shape.width, shape.height, shape.mipCount, shape.format, obj.generation};
}

uint64_t validation_revision() { return s_staticTextureCacheValidationRevision; }
void add_stamp() { ++s_textureCacheStamps; }

// Finds or makes the texture for a direct-colour object. The lookups run from cheap to dear:
// object record, front slot, source map with revalidation, then upload. A hit in the front slot or
// source map also records the key under the object's id, so that evicting the object can reach the
// shared source entry.
std::shared_ptr<gfx::TextureRef> resolve_static_texture(const GXTexObj& obj, const TextureShape& shape) {
  const uint64_t revision = s_staticTextureCacheValidationRevision;
  // These cases neither read nor fill a cache, so each call looks for a replacement or uploads
  // again.
  if ((obj.flags & kEvicted) != 0 || no_cache_direct() || obj.format == GX_CTF_YUVA8) {
    return upload_or_replace(obj, shape);
  }
  if (obj.id != 0) {
    const auto it = s_textureObjectCaches.find(obj.id);
    if (it != s_textureObjectCaches.end()) {
      const CachedTextureEntry& e = it->second;
      if (e.texture && e.generation == obj.generation && e.tlutObjectId == 0 && e.validationRevision == revision) {
        return e.texture;
      }
    }
  }
  const StaticTextureKey key = static_key(obj, shape);
  const uint64_t hash = absl::Hash<StaticTextureKey>{}(key);
  const StaticSourceFrontEntry& front = s_staticSourceFrontCache[hash & (kFrontSlots - 1)];
  // Different keys can share a slot, so the full key is compared; checking the revision and hash
  // first rejects most mismatches cheaply.
  if (front.valid != 0 && front.validationRevision == revision && front.hash == hash && front.key == key) {
    if (obj.id != 0) {
      record_tex_obj_source_key(obj.id, key);
    }
    return front.texture;
  }
  ++g_textureCacheCounters.sourceLookups;
  if (const auto it = s_staticTextureSourceCache.find(key); it != s_staticTextureSourceCache.end()) {
    bool valid = true;
    if (it->second.validationRevision != revision) {
      valid = revalidate_source(key, it->second);
      if (!valid) {
        s_staticTextureSourceCache.erase(it);
        // Front slots may still hold the rejected texture. Clearing them releases those references
        // before the new upload.
        clear_front_cache();
      }
    }
    if (valid) {
      TexturePtr texture = it->second.texture;
      refill_front(hash, key, texture);
      if (obj.id != 0) {
        record_tex_obj_source_key(obj.id, key);
      }
      return texture;
    }
  }

  TexturePtr texture = upload_or_replace(obj, shape);
  store_cached_texture(obj, texture, 0, 0);
  // Pruning comes before the insertion, so the size test sees the map without the new entry.
  if (s_staticTextureSourceCache.size() >= kSourcePruneAt) {
    prune_source_cache();
  }
  StaticTextureSourceEntry& entry = s_staticTextureSourceCache[key];
  entry.texture = texture;
  entry.dataSize = static_cast<uint32_t>(shape.dataSize);
  entry.dataHash = content_hash(obj.data, shape.dataSize);
  entry.validationRevision = revision;
  entry.writeGeneration = write_generation(obj.data, shape.dataSize);
  add_stamp();
  refill_front(hash, key, texture);
  if (obj.id != 0) {
    record_tex_obj_source_key(obj.id, key);
  }
  return texture;
}

// Expands a palette texture to RGBA8 on the CPU and caches the result under both the texels and
// the palette. An empty result means the expansion or the creation failed; nothing is stored for
// it, so the next call tries again.
std::shared_ptr<gfx::TextureRef> resolve_static_palette_texture(const GXTexObj& obj, const TextureShape& shape,
                                                                uint32_t tlutSlot) {
  const GXTlutObj& tlut = g_gxState.tluts[tlutSlot];
  const uint64_t revision = s_staticTextureCacheValidationRevision;
  // convert_texture_palette ends the program on a palette format it has no
  // rule for; the format comes from the game, so such a palette expands to
  // nothing instead.
  if (tlut.format > GX_TL_RGB5A3) {
    return {};
  }
  const bool noCache = no_cache_palette();
  if (!noCache && obj.id != 0) {
    const auto it = s_textureObjectCaches.find(obj.id);
    if (it != s_textureObjectCaches.end()) {
      const CachedTextureEntry& e = it->second;
      // The object record does not watch the palette itself, so the TLUT id and generation must
      // match as well. Binding another palette to the slot, or reloading this one, sends the
      // lookup on to the source cache.
      if (e.texture && e.generation == obj.generation && e.tlutObjectId == tlut.id &&
          e.tlutGeneration == tlut.generation && e.validationRevision == revision) {
        return e.texture;
      }
    }
  }
  const bool evicted = (obj.flags & kEvicted) != 0 || (tlut.flags & kEvicted) != 0;
  // Source entries need both addresses, since they are rechecked by reading that memory. A result
  // with a missing address may still be kept under the object's id.
  const bool cacheable = !noCache && !evicted && obj.data != nullptr && tlut.data != nullptr;
  StaticPaletteTextureKey key;
  if (cacheable) {
    key = StaticPaletteTextureKey{static_key(obj, shape), tlut.data, static_cast<uint32_t>(tlut.format),
                                  tlut.entries, tlut.generation};
    ++g_textureCacheCounters.sourceLookups;
    if (const auto it = s_staticPaletteTextureSourceCache.find(key); it != s_staticPaletteTextureSourceCache.end()) {
      const bool valid = it->second.validationRevision == revision || revalidate_palette(key, it->second);
      if (!valid) {
        s_staticPaletteTextureSourceCache.erase(it);
      } else {
        TexturePtr texture = it->second.texture;
        if (obj.id != 0) {
          // Stores the shared texture under this object's id and links the object to the palette,
          // so a second object with the same source is also dropped when the palette is evicted.
          store_cached_texture(obj, texture, tlut.id, tlut.generation);
          record_tex_obj_palette_source_key(obj.id, key);
        }
        return texture;
      }
    }
  }

  const uint64_t tlutSize = tlut.data != nullptr ? uint64_t{tlut.entries} * 2 : 0;
  // Asked before the conversion so that a replaced texture costs no palette expansion.
  TexturePtr texture = g_textureFactory.find_replacement(obj);
  if (!texture) {
    const gfx::ConvertedTexture converted = gfx::convert_texture_palette(
        static_cast<GXTexFmt>(shape.format), shape.width, shape.height, shape.mipCount,
        bytes_at(obj.data, shape.dataSize), tlut.format, tlut.data != nullptr ? tlut.entries : 0,
        bytes_at(tlut.data, tlutSize));
    if (converted.data.empty()) {
      return {};
    }
    texture = g_textureFactory.new_static_texture_2d(shape.width, shape.height, shape.mipCount, GX_TF_RGBA8_PC,
                                                     {converted.data.data(), converted.data.size()}, false,
                                                     "GX Static Palette Texture");
    if (texture) {
      // The expansion works this out from the mip data, and the factory call takes no such
      // argument, so it is carried over by hand. Replacements keep their own setting.
      texture->hasArbitraryMips = converted.hasArbitraryMips;
    }
  }
  if (!texture) {
    return {};
  }
  if (!evicted && !noCache) {
    store_cached_texture(obj, texture, tlut.id, tlut.generation);
  }
  if (cacheable) {
    if (s_staticPaletteTextureSourceCache.size() >= kPalettePruneAt) {
      prune_palette_cache();
    }
    StaticPaletteTextureSourceEntry& entry = s_staticPaletteTextureSourceCache[key];
    entry.texture = texture;
    entry.dataSize = static_cast<uint32_t>(shape.dataSize);
    entry.tlutSize = static_cast<uint32_t>(tlutSize);
    entry.dataHash = content_hash(obj.data, shape.dataSize);
    entry.tlutHash = content_hash(tlut.data, tlutSize);
    entry.dataWriteGeneration = write_generation(obj.data, shape.dataSize);
    entry.tlutWriteGeneration = write_generation(tlut.data, tlutSize);
    entry.validationRevision = revision;
    add_stamp();
    if (obj.id != 0) {
      record_tex_obj_palette_source_key(obj.id, key);
    }
  }
  return texture;
}

// Colours a copied texture through a palette on the GPU. The palette is uploaded as a texture and
// kept per TLUT id, the destination is kept per copy and shape, and a conversion is queued when
// either input has a new generation. The returned texture may therefore still be waiting for its
// queued conversion.
std::shared_ptr<gfx::TextureRef> resolve_dynamic_palette(const GXState::CopyTextureRef& copy,
                                                         const TextureShape& shape, uint32_t tlutSlot) {
  const GXTlutObj& tlut = g_gxState.tluts[tlutSlot];
  const uint32_t entries = tlut.entries;
  // tlut_texture_format ends the program on a format without a rule, and
  // WebGPU refuses a palette texture of no entries or wider than its limit:
  // such a palette gives no texture rather than a failed draw.
  if (tlut.format > GX_TL_RGB5A3 || entries == 0 || entries > gfx::max_texture_dimension() || !copy.texture) {
    return {};
  }
  const uint32_t k = tlut.id;
  const uint64_t size = uint64_t{entries} * 2;
  TexturePtr tlutTexture;
  if (k != 0) {
    TlutObjectCache& record = s_tlutObjectCaches[k];
    bool usable = record.texture && record.generation == tlut.generation;
    if (usable && record.validationRevision != s_staticTextureCacheValidationRevision) {
      usable = revalidate_tlut(record, tlut);
      if (usable) {
        record.validationRevision = s_staticTextureCacheValidationRevision;
        add_stamp();
      }
    }
    if (usable) {
      tlutTexture = record.texture;
    } else {
      // The palette changed, so conversions made with the old colours must go too. A guest write
      // can change the bytes without a new generation, and the generation test further down would
      // then see no reason to convert again.
      drop_tlut_contents(record);
    }
  }
  if (!tlutTexture) {
    tlutTexture = g_textureFactory.new_static_texture_2d(entries, 1, 1, gfx::tlut_texture_format(tlut.format),
                                                         bytes_at(tlut.data, size), true, "Loaded TLUT");
    if (!tlutTexture) {
      return {};
    }
    if (k != 0) {
      TlutObjectCache& record = s_tlutObjectCaches[k];
      record.texture = tlutTexture;
      record.generation = tlut.generation;
      record.dataHash = content_hash(tlut.data, size);
      record.writeGeneration = write_generation(tlut.data, size);
      record.validationRevision = s_staticTextureCacheValidationRevision;
      add_stamp();
    }
  }

  auto& palettes = s_tlutObjectCaches[k].dynamicPalettes;
  if (palettes.size() >= kDynamicPrunaAt) {
    absl::erase_if(palettes, [](const auto& item) { return idle(item.second.texture); });
  }
  DynamicPaletteEntry& entry = palettes[DynamicPaletteKey{copy.texture.get(), shape.width, shape.height, shape.format}];
  if (!entry.texture) {
    // The destination takes its size from the copy, not from the shape the object asks for; the
    // shape serves just to tell entries apart in the key.
    entry.texture = g_textureFactory.new_conv_texture(copy.texture->size.width, copy.texture->size.height,
                                                      GX_TF_RGBA8, "GX Dynamic Palette Texture");
  }
  // If copy generation 5 meets palette generation 2 in ten draws, the first queues a conversion
  // and the other nine reuse it. Copy generation 6 then queues one more into the same texture.
  if (entry.copyGeneration != copy.generation || entry.tlutGeneration != tlut.generation) {
    gfx::tex_palette_conv::ConvRequest request;
    request.variant = shape.format == GX_TF_C4 ? 2 : 1;
    request.source = copy.texture;
    request.destination = entry.texture;
    request.palette = tlutTexture;
    g_textureFactory.queue_palette_conv(std::move(request));
    entry.copyGeneration = copy.generation;
    entry.tlutGeneration = tlut.generation;
  }
  return entry.texture;
}

// Entries are matched by the copy's address, which is not dereferenced. The palette textures
// themselves stay, as they do not depend on a copy.
void drop_dynamic_palettes_of(const absl::flat_hash_set<const gfx::TextureRef*>& copies) {
  for (auto& [id, record] : s_tlutObjectCaches) {
    absl::erase_if(record.dynamicPalettes, [&](const auto& item) { return copies.contains(item.first.copy); });
  }
}

void clear_dynamic_palettes() {
  for (auto& [id, record] : s_tlutObjectCaches) {
    record.dynamicPalettes.clear();
  }
}

}  // namespace detail

using namespace detail;

// Forgets what is cached for a texture object, including the source entries it was resolved
// through, even if other objects share them. Those objects can keep their own records.
void evict_texture_object(uint32_t id) {
  if (const auto it = s_textureObjectCaches.find(id); it != s_textureObjectCaches.end()) {
    // The palette id is copied out because the erase invalidates the iterator.
    const uint32_t tlutId = it->second.tlutObjectId;
    s_textureObjectCaches.erase(it);
    clear_texture_dependency(id, tlutId);
  }
  if (const auto it = s_texObjSourceKeys.find(id); it != s_texObjSourceKeys.end()) {
    s_staticTextureSourceCache.erase(it->second);
    s_texObjSourceKeys.erase(it);
    if (s_texObjSourceKeyMemo[id & 7].id == id) {
      s_texObjSourceKeyMemo[id & 7] = {};
    }
    clear_front_cache();
  }
  drop_palette_source_of(id);
  // Id 0 is shared by objects without an id, so matching on it would flag unrelated loaded
  // objects.
  if (id == 0) {
    return;
  }
  for (GXTexObj& loaded : g_gxState.loadedTexObjs) {
    if (loaded.id == id) {
      loaded.flags |= kEvicted;
    }
  }
}

void evict_tlut_object(uint32_t id) {
  if (const auto it = s_tlutObjectCaches.find(id); it != s_tlutObjectCaches.end()) {
    // Dependents are erased directly rather than through clear_texture_dependency, which would
    // remove ids from the very set this loop walks.
    for (const uint32_t dependent : it->second.dependents) {
      s_textureObjectCaches.erase(dependent);
      drop_palette_source_of(dependent);
    }
    s_tlutObjectCaches.erase(it);
  }
  if (id == 0) {
    return;
  }
  for (GXTlutObj& slot : g_gxState.tluts) {
    if (slot.id == id) {
      slot.flags |= kEvicted;
    }
  }
}

// The key maps and their memos have to be emptied together, because a surviving memo slot would
// suppress the next write to its map.
void clear_static_texture_caches() {
  s_textureObjectCaches = {};
  s_tlutObjectCaches = {};
  s_staticTextureSourceCache = {};
  s_staticPaletteTextureSourceCache = {};
  s_texObjSourceKeys = {};
  s_texObjPaletteSourceKeys = {};
  s_texObjSourceKeyMemo = {};
  s_texObjPaletteSourceKeyMemo = {};
  clear_front_cache();
  clear_identity_cache();
  clear_resolve_memos();
}

// Makes existing records prove themselves again on next use, without dropping them. With no stamps
// since the last call there is nothing to distrust, and the whole step is skipped, including the
// dirty mark.
void invalidate_static_texture_cache() {
  if (s_textureCacheStamps == 0) {
    return;
  }
  s_textureCacheStamps = 0;
  // Revision 0 is skipped. After a wrap, old records could carry numbers that come up again and
  // pass as current, so the caches are emptied.
  if (++s_staticTextureCacheValidationRevision == 0) {
    s_staticTextureCacheValidationRevision = 1;
    clear_static_texture_caches();
  }
  clear_resolve_memos();
  // Housekeeping runs when the revision reaches a multiple of 64, such as 64, 128 and 192, which
  // keeps its map walks rare.
  if ((s_staticTextureCacheValidationRevision & 63) == 0) {
    housekeeping();
  }
  g_gxState.stateDirty = true;
}

// Finds cached direct-colour textures whose guest data contains the address, and gives the texel
// position of the block it falls in. Entries with two or more mip levels are skipped, as the
// arithmetic covers one level. Several entries can match the same address.
std::vector<PatchTarget> find_patch_targets(const void* address) {
  std::vector<PatchTarget> targets;
  if (s_staticTextureSourceCache.empty()) {
    return targets;
  }
  const auto p = reinterpret_cast<uintptr_t>(address);
  for (const auto& [key, entry] : s_staticTextureSourceCache) {
    if (!entry.texture || key.data == nullptr || key.mipCount >= 2) {
      continue;
    }
    const auto data = reinterpret_cast<uintptr_t>(key.data);
    const uint64_t size = tex_buffer_bytes(key.width, key.height, key.format, false, 0);
    // The lower bound is tested first because the unsigned difference would wrap for an address
    // before the data.
    if (p < data || p - data >= size) {
      continue;
    }
    uint32_t blockWidth = 4;
    uint32_t blockHeight = 4;
    uint32_t blockBytes = 32;
    switch (key.format) {
      case GX_TF_I4:
      case GX_TF_CMPR:
        blockWidth = 8;
        blockHeight = 8;
        break;
      case GX_TF_I8:
      case GX_TF_IA4:
        blockWidth = 8;
        break;
      case GX_TF_RGBA8:
        blockBytes = 64;
        break;
      default:
        break;
    }
    // Texels are stored block by block, row after row. For a 64 texel wide I8 texture, with 8 by 4
    // blocks of 32 bytes, byte 320 is block 10; with 8 blocks to a row that gives x 16 and y 4. A
    // partial block at the right edge counts as a whole one.
    const uint64_t block = (p - data) / blockBytes;
    const uint64_t perRow = (uint64_t{key.width} + blockWidth - 1) / blockWidth;
    targets.push_back(PatchTarget{entry.texture, static_cast<uint32_t>(blockWidth * (block % perRow)),
                                  static_cast<uint32_t>(blockHeight * (block / perRow))});
  }
  return targets;
}

namespace test_seams {

uint64_t static_texture_cache_validation_revision() { return s_staticTextureCacheValidationRevision; }
// Lets a test place the revision just before a wrap or a housekeeping step without that many
// invalidations.
void set_static_texture_cache_validation_revision(uint64_t revision) {
  s_staticTextureCacheValidationRevision = revision;
}
uint64_t texture_cache_stamps() { return s_textureCacheStamps; }

TextureCacheSizes texture_cache_sizes() {
  TextureCacheSizes sizes;
  sizes.textureObjects = s_textureObjectCaches.size();
  sizes.tlutObjects = s_tlutObjectCaches.size();
  sizes.staticSources = s_staticTextureSourceCache.size();
  sizes.paletteSources = s_staticPaletteTextureSourceCache.size();
  sizes.sourceKeys = s_texObjSourceKeys.size();
  sizes.paletteSourceKeys = s_texObjPaletteSourceKeys.size();
  for (const StaticSourceFrontEntry& slot : s_staticSourceFrontCache) {
    sizes.frontValid += slot.valid;
  }
  for (const auto& [id, record] : s_tlutObjectCaches) {
    sizes.dynamicPalettes += record.dynamicPalettes.size();
  }
  return sizes;
}

bool texture_object_cached(uint32_t id) { return s_textureObjectCaches.contains(id); }

std::vector<uint32_t> tlut_dependents(uint32_t tlutId) {
  std::vector<uint32_t> ids;
  if (const auto it = s_tlutObjectCaches.find(tlutId); it != s_tlutObjectCaches.end()) {
    ids.assign(it->second.dependents.begin(), it->second.dependents.end());
    // Hash set order is unspecified, so the ids are sorted to give tests a stable result.
    std::sort(ids.begin(), ids.end());
  }
  return ids;
}

void reset_texture_caches_for_testing() {
  clear_static_texture_caches();
  s_staticTextureCacheValidationRevision = 1;
  s_textureCacheStamps = 0;
  // Back to unread, so the next resolve looks at the environment again and a test can change the
  // variable between runs.
  s_noCacheDirect = -1;
  s_noCachePalette = -1;
  g_textureCacheCounters = {};
}

}  // namespace test_seams

}  // namespace easel::gx
