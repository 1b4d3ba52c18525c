// Texture objects and TLUTs of the GX API: initialisation, LOD and
// single-field setters, queries, loads into texture maps and TLUT names, the
// TLUT identity rule, and the texture-coordinate scale setters.
//
// Unlike the console's objects, these carry the host address, size and
// format of their data, a process-wide id and a data generation; a load
// binds them to a map through an Easel command, and the GPU caches key
// their textures by id and generation.
#include "easel/gx/texture.h"

#include "easel/gx/api_fields.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "easel/log.h"

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

using easel::gx::fifo_packets;
using easel::gx::detail::put_field;
using easel::gx::detail::trunc_to_i32;
using easel::gx::detail::warn_out_of_range;

namespace {

const easel::Module Log{"easel::gx"};

// Ids start at 1 because 0 marks a destroyed object, as GXDestroyTexObj and GXDestroyTlutObj leave
// it.
uint32_t sNextTexObjId = 1;
uint32_t sNextTlutObjId = 1;

// A palette's identity: where it is, how it is read and how long it is.
struct TlutIdentity {
  const void* data;
  uint32_t format;
  uint32_t entries;

  bool operator==(const TlutIdentity&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const TlutIdentity& key) {
    return H::combine(std::move(h), key.data, key.format, key.entries);
  }
};
struct TlutIdentityRecord {
  uint32_t id;
  uint32_t generation;
  uint64_t contentHash;
};
// Forgotten whole at kTlutIdentityLimit entries, so that a game that builds
// palettes at ever new addresses does not grow it without end.
absl::flat_hash_map<TlutIdentity, TlutIdentityRecord> sTlutIdentities;
constexpr size_t kTlutIdentityLimit = 4096;

uint32_t sNextRepointedTlutDataVersion = 0;
// Generations stay within 31 bits, since GXInitTlutObjData uses bit 31 to mark its own numbers.
constexpr uint32_t kMaxTlutGeneration = 0x7FFFFFFF;

// Hardware minification codes of the SDK's filters 0 to 5.
constexpr std::array<uint32_t, 6> GX2HWFiltConv = {0, 4, 1, 5, 2, 6};

// BP register numbers of each map's texture registers.
constexpr std::array<uint8_t, 8> GXTexMode0Ids = {0x80, 0x81, 0x82, 0x83, 0xA0, 0xA1, 0xA2, 0xA3};
constexpr std::array<uint8_t, 8> GXTexMode1Ids = {0x84, 0x85, 0x86, 0x87, 0xA4, 0xA5, 0xA6, 0xA7};
constexpr std::array<uint8_t, 8> GXTexImage0Ids = {0x88, 0x89, 0x8A, 0x8B, 0xA8, 0xA9, 0xAA, 0xAB};
constexpr std::array<uint8_t, 8> GXTexImage1Ids = {0x8C, 0x8D, 0x8E, 0x8F, 0xAC, 0xAD, 0xAE, 0xAF};
constexpr std::array<uint8_t, 8> GXTexImage2Ids = {0x90, 0x91, 0x92, 0x93, 0xB0, 0xB1, 0xB2, 0xB3};
constexpr std::array<uint8_t, 8> GXTexImage3Ids = {0x94, 0x95, 0x96, 0x97, 0xB4, 0xB5, 0xB6, 0xB7};
constexpr std::array<uint8_t, 8> GXTexTlutIds = {0x98, 0x99, 0x9A, 0x9B, 0xB8, 0xB9, 0xBA, 0xBB};

uint32_t take_tex_obj_id() {
  // The counter reaches 0 only by wrapping after 0xFFFFFFFF was handed out. Going on would repeat
  // ids that the caches may still use as keys.
  if (sNextTexObjId == 0) {
    Log.fatal("texObj ID overflow");
  }
  return sNextTexObjId++;
}

uint32_t take_tlut_obj_id() {
  if (sNextTlutObjId == 0) {
    Log.fatal("tlutObj ID overflow");
  }
  return sNextTlutObjId++;
}

// A minification filter's hardware code; filters outside the SDK's six
// read as nearest rather than past the table.
uint32_t hw_min_filter(uint32_t filter) { return filter < GX2HWFiltConv.size() ? GX2HWFiltConv[filter] : 0; }

// The mode-0 LOD-bias field: the bias clamped to -4.0 .. 3.99, in 32nds.
uint32_t lod_bias_field(float bias) {
  // The upper limit keeps the result in a signed byte: 3.99 gives 127, while 4.0 would give 128,
  // the same bits as -4.0. NaN is handled first because std::clamp would let it through.
  const float clamped = std::isnan(bias) ? 0.0f : std::clamp(bias, -4.0f, 3.99f);
  return static_cast<uint32_t>(trunc_to_i32(clamped * 32.0f)) & 0xFF;
}

// A mode-1 LOD field: 0 when negative, else at most 10.0, in 16ths.
uint32_t lod_field(float lod) {
  if (std::isnan(lod) || lod < 0.0f) {
    return 0;
  }
  // The limit of 10.0 gives 160, which fits the 8-bit field, so callers can shift the result
  // without masking it. An LOD of 2.5 gives 40.
  return static_cast<uint32_t>(trunc_to_i32(std::min(lod, 10.0f) * 16.0f));
}

// The common part of the two initialisers.
void init_tex_obj(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                  uint32_t wrapS, uint32_t wrapT, bool mipmap) {
  obj->mode0 = 0;
  obj->mode1 = 0;
  obj->image0 = 0xFFFFFFFF;
  obj->image3 = 0;
  obj->userData = nullptr;
  obj->data = nullptr;
  obj->width = width;
  obj->height = height;
  obj->format = static_cast<GXTexFmt>(format);
  obj->tlut = 0;
  // Each initialisation takes a new id, so an object that is set up again never matches textures
  // cached for its earlier contents.
  obj->id = take_tex_obj_id();
  obj->generation = 1;
  obj->mode0 = (wrapS & ~0x1Cu) | wrapT << 2 | 0x10 | (mipmap ? 0xC0u : 0x80u);
  if (mipmap) {
    // Maximum LOD: the halvings down to one texel.
    const uint32_t larger = std::max(width, height);
    // The top bit's position is the number of halvings: 256 gives 8 and 640 gives 9. The zero
    // check avoids 0 - 1.
    const uint32_t halvings = larger == 0 ? 0 : static_cast<uint32_t>(std::bit_width(larger)) - 1;
    obj->mode1 = (halvings * 16 & 0xFF) << 8;
  }
  // Sizes are stored less one in 10 bits, so 1024 becomes 0x3FF. Format bits above the low four
  // land in the top byte, where 0xFF swallows them until GXLoadTexObj writes the register number:
  // format 0x16 leaves 6 in the field.
  obj->image0 = ((uint32_t{width} - 1) & 0x3FF) | ((uint32_t{height} - 1) & 0x3FF) << 10 | format << 20 | 0xFF000000;
  obj->data = data;
}

}  // namespace

namespace easel::gx::texture_test_seams {
void set_next_tex_obj_id(uint32_t id) { sNextTexObjId = id; }
void set_next_tlut_obj_id(uint32_t id) { sNextTlutObjId = id; }
uint32_t next_tex_obj_id() { return sNextTexObjId; }
uint32_t next_tlut_obj_id() { return sNextTlutObjId; }
size_t tlut_identity_count() { return sTlutIdentities.size(); }
void clear_tlut_identities() { sTlutIdentities.clear(); }
}  // namespace easel::gx::texture_test_seams

extern "C" {

void GXInitTexObj(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                  uint32_t wrapS, uint32_t wrapT, bool mipmap) {
  init_tex_obj(obj, data, width, height, format, wrapS, wrapT, mipmap);
  // Bit 0 of flags means mipmapped and bit 1 means no palette. GXInitTexObjCI leaves bit 1 clear,
  // which makes GXLoadTexObj send the palette word.
  obj->flags = mipmap ? 3 : 2;
}

void GXInitTexObjCI(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                    uint32_t wrapS, uint32_t wrapT, bool mipmap, uint32_t tlutName) {
  init_tex_obj(obj, data, width, height, format, wrapS, wrapT, mipmap);
  obj->tlut = tlutName;
  obj->flags = mipmap ? 1 : 0;
}

void GXInitTexObjLOD(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter, float minLod, float maxLod,
                     float lodBias, bool biasClamp, bool edgeLod, uint32_t maxAniso) {
  // Keeps the wrap modes in bits 0 to 3 and everything from bit 22 up; the fields between are
  // rebuilt. It must follow the initialiser, which overwrites both mode words.
  uint32_t mode0 = obj->mode0 & (0xFu | 0xFFC00000u);
  mode0 |= uint32_t{magFilter == 1} << 4;
  mode0 |= hw_min_filter(minFilter) << 5;
  mode0 |= uint32_t{!edgeLod} << 8;
  mode0 |= lod_bias_field(lodBias) << 9;
  mode0 |= (maxAniso & 3) << 19;
  mode0 |= uint32_t{biasClamp} << 21;
  obj->mode0 = mode0;
  obj->mode1 = (obj->mode1 & 0xFFFF0000u) | lod_field(maxLod) << 8 | lod_field(minLod);
}

void GXInitTexObjData(GXTexObj* obj, const void* data) {
  obj->data = data;
  // The id stays the same, so only the new generation tells the caches that the texels have
  // changed.
  ++obj->generation;
}

void GXInitTexObjWrapMode(GXTexObj* obj, uint32_t wrapS, uint32_t wrapT) {
  // Clearing bits 2 and 3 of wrapS keeps a value that is too wide out of the wrapT field.
  put_field(obj->mode0, 0, 4, (wrapS & ~0xCu) | wrapT << 2);
}

void GXInitTexObjTlut(GXTexObj* obj, uint32_t tlutName) { obj->tlut = tlutName; }

void GXInitTexObjFilter(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter) {
  put_field(obj->mode0, 4, 4, uint32_t{magFilter == 1} | hw_min_filter(minFilter) << 1);
}

void GXInitTexObjMaxLOD(GXTexObj* obj, float maxLod) { put_field(obj->mode1, 8, 8, lod_field(maxLod)); }
void GXInitTexObjMinLOD(GXTexObj* obj, float minLod) { put_field(obj->mode1, 0, 8, lod_field(minLod)); }
void GXInitTexObjLODBias(GXTexObj* obj, float lodBias) { put_field(obj->mode0, 9, 8, lod_bias_field(lodBias)); }
void GXInitTexObjBiasClamp(GXTexObj* obj, bool biasClamp) { put_field(obj->mode0, 21, 1, biasClamp); }
void GXInitTexObjEdgeLOD(GXTexObj* obj, bool edgeLod) { put_field(obj->mode0, 8, 1, !edgeLod); }
void GXInitTexObjMaxAniso(GXTexObj* obj, uint32_t maxAniso) { put_field(obj->mode0, 19, 2, maxAniso & 3); }
void GXInitTexObjUserData(GXTexObj* obj, void* userData) { obj->userData = userData; }

const void* GXGetTexObjData(const GXTexObj* obj) { return obj->data; }
void* GXGetTexObjUserData(const GXTexObj* obj) { return obj->userData; }

uint16_t GXGetTexObjWidth(const GXTexObj* obj) { return static_cast<uint16_t>(obj->derived_width()); }
uint16_t GXGetTexObjHeight(const GXTexObj* obj) { return static_cast<uint16_t>(obj->derived_height()); }

uint32_t GXGetTexObjFmt(const GXTexObj* obj) {
  return static_cast<uint32_t>(obj->derived_format());
}

uint32_t GXGetTexObjWrapS(const GXTexObj* obj) { return obj->mode0 & 3; }
uint32_t GXGetTexObjWrapT(const GXTexObj* obj) { return obj->mode0 >> 2 & 3; }
bool GXGetTexObjMipMap(const GXTexObj* obj) { return (obj->flags & 1) != 0; }
uint32_t GXGetTexObjTlut(const GXTexObj* obj) { return obj->tlut; }

void GXLoadTexObj(GXTexObj* obj, uint32_t map) {
  if (map >= GX_MAX_TEXMAP) {
    warn_out_of_range("GXLoadTexObj", "texture map", map, GX_MAX_TEXMAP - 1);
    return;
  }
  // The register numbers depend on the map, so they are written into the object at each load. The
  // same object can thus be loaded into several maps in turn.
  put_field(obj->mode0, 24, 8, GXTexMode0Ids[map]);
  put_field(obj->mode1, 24, 8, GXTexMode1Ids[map]);
  put_field(obj->image0, 24, 8, GXTexImage0Ids[map]);
  put_field(obj->image3, 24, 8, GXTexImage3Ids[map]);
  auto packets = fifo_packets();
  packets.bp(obj->mode0)
      .bp(obj->mode1)
      .bp(obj->image0)
      .bp(uint32_t{GXTexImage1Ids[map]} << 24)
      .bp(uint32_t{GXTexImage2Ids[map]} << 24)
      .bp(obj->image3);
  // Only palette textures have bit 1 clear, and only they need the palette register.
  if ((obj->flags & 2) == 0) {
    packets.bp(GXTexTlutIds[map], obj->tlut);
  }
  GXShadowData& gx = *__gx;
  gx.tImage0[map] = obj->image0;
  gx.tMode0[map] = obj->mode0;
  gx.dirtyState |= kDirtySUTex;
  gx.bpSent = 1;
  packets.bind_texture(static_cast<uint8_t>(map), obj->data, obj->derived_width(), obj->derived_height(),
                       GXGetTexObjFmt(obj), obj->tlut, GXGetTexObjMipMap(obj), obj->id, obj->generation);
}

void GXDestroyTexObj(GXTexObj* obj) { obj->id = 0; }

void GXInitTlutObj(GXTlutObj* obj, const void* data, uint32_t format, uint16_t entries) {
  *obj = GXTlutObj{};
  obj->data = data;
  obj->format = static_cast<GXTlutFmt>(format);
  obj->entries = entries;
  if (data != nullptr && entries != 0) {
    // Entries are 16 bits wide, so data must hold entries * 2 readable bytes. The hash reveals a
    // palette that was rewritten in place, which address, format and length cannot show.
    const uint64_t hash = XXH3_64bits(data, size_t{entries} * 2);
    // The clearing comes before the insertion because it would invalidate the iterator and the
    // record taken from it. A palette seen again after a clearing gets a new id.
    if (sTlutIdentities.size() >= kTlutIdentityLimit) {
      sTlutIdentities.clear();
    }
    const auto [it, inserted] = sTlutIdentities.try_emplace(TlutIdentity{data, format, entries});
    TlutIdentityRecord& record = it->second;
    if (inserted) {
      // The same palette with the same contents gets its old id and generation back, so cached
      // textures still match. Changed contents keep the id and move the generation on, wrapping
      // from the limit to 1.
      record = TlutIdentityRecord{take_tlut_obj_id(), 1, hash};
    } else if (record.contentHash != hash) {
      record.contentHash = hash;
      record.generation = record.generation >= kMaxTlutGeneration ? 1 : record.generation + 1;
    }
    obj->id = record.id;
    obj->generation = record.generation;
  } else {
    // Without data there is nothing to hash or recognise, so each such object gets its own id.
    obj->id = take_tlut_obj_id();
    obj->generation = 1;
  }
  obj->tlutWord = format << 10;
  obj->loadWord = 0x64000000;
  easel::gx::g_gxServices.register_tlut(obj, data, obj->format, entries);
}

void GXInitTlutObjData(GXTlutObj* obj, const void* data) {
  obj->data = data;
  sNextRepointedTlutDataVersion =
      sNextRepointedTlutDataVersion >= kMaxTlutGeneration ? 1 : sNextRepointedTlutDataVersion + 1;
  // The id may be shared by other objects built from the same palette. One counter for all
  // repointed objects gives each new pointer its own number, and bit 31 keeps it apart from the
  // generations of GXInitTlutObj, which never exceed 0x7FFFFFFF. No hash is taken here, so
  // repointing to the same data also counts as a change.
  obj->generation = sNextRepointedTlutDataVersion | 0x80000000u;
}

void GXLoadTlut(GXTlutObj* obj, uint32_t name) {
  // The mask word is sent before and after the two load registers, and the binding comes last,
  // with the id and generation the caches compare.
  __GXFlushTextureState();
  fifo_packets().bp(obj->loadWord).bp(0x65000000u | ((uint32_t{obj->entries} - 1) << 10 & 0xFFFC00) |
                                      (name & 0xF003FF));
  __GXFlushTextureState();
  easel::gx::g_gxServices.load_tlut(obj, name);
  fifo_packets().bind_tlut(static_cast<uint8_t>(name), obj->data, obj->format, obj->entries, obj->id,
                           obj->generation);
}

void GXDestroyTlutObj(GXTlutObj* obj) {
  // A zero id means already destroyed, so a second call sends nothing. The identity record is
  // kept, and initialising the same palette again returns the same id.
  if (obj->id != 0) {
    fifo_packets().evict_tlut_object(obj->id);
  }
  obj->id = 0;
}

void __GXFlushTextureState(void) {
  // Sends the current mask word again without changing it, for its effect on the command stream
  // alone.
  fifo_packets().bp(__gx->bpMask);
  __gx->bpSent = 1;
}

void GXInvalidateTexAll(void) { fifo_packets().invalidate_static_texture_cache(); }

void GXDestroyCopyTex(const void* destination) {
  if (destination != nullptr) {
    fifo_packets().evict_copy_texture(destination);
  }
}

void GXSetTexCoordScaleManually(uint32_t texCoord, bool enable, uint16_t scaleS, uint16_t scaleT) {
  if (texCoord >= GX_MAX_TEXCOORD) {
    warn_out_of_range("GXSetTexCoordScaleManually", "texture coordinate", texCoord, GX_MAX_TEXCOORD - 1);
    return;
  }
  GXShadowData& gx = *__gx;
  // Turning manual scaling off only clears the coordinate's bit. The scale words keep their last
  // values until the automatic scaling rewrites them.
  gx.suScaleManual = static_cast<uint8_t>((gx.suScaleManual & ~(1u << texCoord)) | uint32_t{enable} << texCoord);
  if (!enable) {
    return;
  }
  // The register holds the scale less one, so 256 is stored as 255. Writing 16 bits only leaves
  // the bias and cylindrical wrap flags in bits 16 and 17 as they were.
  put_field(gx.suTs0[texCoord], 0, 16, uint32_t{scaleS} - 1);
  put_field(gx.suTs1[texCoord], 0, 16, uint32_t{scaleT} - 1);
  fifo_packets().bp(gx.suTs0[texCoord]).bp(gx.suTs1[texCoord]);
  gx.bpSent = 1;
}

}  // extern "C"

namespace {

// Cylindrical wrap (bit 17) and range bias (bit 16) of a coordinate's two
// scale words: sent only under a manual scale, since the automatic scaling
// rewrites the words at the next flush anyway.
void set_tex_coord_flag(const char* function, uint32_t texCoord, uint32_t bit, bool s, bool t) {
  if (texCoord >= GX_MAX_TEXCOORD) {
    warn_out_of_range(function, "texture coordinate", texCoord, GX_MAX_TEXCOORD - 1);
    return;
  }
  GXShadowData& gx = *__gx;
  // The shadow is changed in both cases, so a flag set under automatic scaling is already in the
  // word when it is next sent.
  put_field(gx.suTs0[texCoord], bit, 1, s);
  put_field(gx.suTs1[texCoord], bit, 1, t);
  if ((gx.suScaleManual >> texCoord & 1) != 0) {
    fifo_packets().bp(gx.suTs0[texCoord]).bp(gx.suTs1[texCoord]);
    gx.bpSent = 1;
  }
}

}  // namespace

extern "C" {

void GXSetTexCoordCylWrap(uint32_t texCoord, bool s, bool t) {
  set_tex_coord_flag("GXSetTexCoordCylWrap", texCoord, 17, s, t);
}

void GXSetTexCoordBias(uint32_t texCoord, bool s, bool t) { set_tex_coord_flag("GXSetTexCoordBias", texCoord, 16, s, t); }

}  // extern "C"
