/*
 * Keeps a host-side slot for each guest texture object that the initialisers and setters have
 * touched, holding its metadata, a copy of the guest record and the renderer object. An
 * initialiser or setter updates the slot, the renderer object and the guest record together under
 * g_texObjMutex. Lookups compare the saved record with guest memory to notice when the game wrote
 * it directly, and decode it again only then. The lookup and renderer-object helpers take no lock
 * themselves, so their caller must already hold the mutex; the GX__ functions take it, and calling
 * one with the mutex held would deadlock.
 */
#include "runtime/video/tex_obj_shadow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_replacement_support.h"

std::mutex g_texObjMutex;
std::unordered_map<uint32_t, TexObjSlot> g_TexObjMeta;
// One-entry cache of the last slot found. Growing an unordered_map does not move its elements, so
// the pointer stays good until the slot is erased or the map is cleared.
uint32_t g_texObjSlotMemoAddr = 0;
TexObjSlot* g_texObjSlotMemo = nullptr;
std::vector<TexObjSlot*> g_texObjIntervalsPending;
// While this is set, QueueForRefiling adds nothing to the pending list.
bool g_texObjIntervalsRebuildAll = true;

namespace {

using GxReplacement::CurrentGuestRegisters;
using GxReplacement::GuestRegisters;
using GxReplacement::HostPointerOrNull;

// Read-modify-write of one guest word: keeps the bits of keepMask.
void UpdateGuestWord(uint32_t address, uint32_t keepMask, uint32_t bits) {
  // The bits are ORed in unmasked, so callers must keep them inside the cleared field. If the read
  // faults, nothing is written.
  try {
    Memory::Write32(address, (Memory::Read32(address) & keepMask) | bits);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
  }
}

// Guest floats may be NaN; the shadow keeps them comparable.
float NanAsZero(float value) { return std::isnan(value) ? 0.0f : value; }

// The bias as the hardware field holds it: at least -4.0, below 4.0.
float ClampLodBias(float bias) {
  const float raised = std::max(NanAsZero(bias), -4.0f);
  // The field is a signed byte in steps of 1/32. 3.99 truncates to 127, while 4.0 would give 128,
  // which reads back as -4.0.
  return raised >= 4.0f ? 3.99f : raised;
}

// Truncates towards zero and keeps the low byte in two's complement: -0.5 gives -16, stored as
// 0xF0.
uint32_t BiasField(float clampedBias) { return static_cast<uint32_t>(TruncGuestFloat(clampedBias * 32.0f)) & 0xFF; }
uint32_t LodField(float lod) { return static_cast<uint32_t>(TruncGuestFloat(lod * 16.0f)) & 0xFF; }

// Both addresses are canonicalised because one side usually comes from the record, which holds no
// more than the physical address.
bool SameIgnoringDirty(const TexObjMeta& a, const TexObjMeta& b) {
  return CanonicalizeGxMainRamAddress(a.dataAddress) == CanonicalizeGxMainRamAddress(b.dataAddress) &&
         SameTexObjConfiguration(a, b);
}

// Whether both name the same texels: what a load's upload depends on.
bool SameTexels(const TexObjMeta& a, const TexObjMeta& b) {
  // Wraps, filters and bias are left out, as they change how texels are sampled and not which ones
  // are uploaded. The maximum LOD is compared along with the mipmap flag.
  return CanonicalizeGxMainRamAddress(a.dataAddress) == CanonicalizeGxMainRamAddress(b.dataAddress) &&
         a.width == b.width && a.height == b.height && a.format == b.format && a.mipmapped == b.mipmapped &&
         a.maxLod == b.maxLod;
}

void QueueForRefiling(TexObjSlot& slot) {
  // The pending flag keeps a slot from being listed twice.
  if (g_texObjIntervalsRebuildAll || slot.pending) return;
  slot.pending = true;
  g_texObjIntervalsPending.push_back(&slot);
}

// Shared body of both initialisers. The renderer object is created afresh, the slot's metadata is
// filled in, and the guest record is rewritten last. Only the low 16 bits of the sizes and the low
// 8 of the mipmap flag count, so a width of 0x10040 is taken as 64.
void InitTexObj(const char* name, uint32_t object, uint32_t image, uint32_t width32, uint32_t height32,
                uint32_t format, uint32_t wrapS, uint32_t wrapT, uint32_t mipmap32, bool colorIndex,
                uint32_t tlutName) {
  const auto width = static_cast<uint16_t>(width32);
  const auto height = static_cast<uint16_t>(height32);
  const auto mipmap = static_cast<uint8_t>(mipmap32);
  if (!colorIndex) {
    // Two sibling-port diagnostics tied to fixed image addresses: a camera
    // copy and a band of render targets.
    static uint32_t bandLines = 0;
    static uint32_t rttLines = 0;
    // The mask drops the segment bits, so 0x0060A600 and 0x8060A600 both match.
    if ((image & 0x1FFFFFF) == 0x60A600 && bandLines < 6) {
      ++bandLines;
      std::fprintf(stderr, "[gx] [band] GXInitTexObj over camera copy: %ux%u fmt %u wrap %u,%u mip %u\n", width,
                   height, format, wrapS, wrapT, mipmap);
    }
    const uint32_t cached = image | 0x80000000u;
    if (cached >= 0x80EA0000u && cached <= 0x80EEFFFFu && rttLines < 8) {
      ++rttLines;
      std::fprintf(stderr, "[gx] [rtt] GXInitTexObj da=0x%08X %ux%u fmt %u wrap %u,%u mip %u\n", image, width,
                   height, format, wrapS, wrapT, mipmap);
    }
  }
  // A zero size is only logged, with the guest registers to help find the caller; the
  // initialisation still goes ahead.
  if (width == 0 || height == 0) {
    const GuestRegisters regs = CurrentGuestRegisters();
    if (colorIndex) {
      std::fprintf(stderr,
                   "[gx] %s zero size oa=0x%08X da=0x%08X w=%u h=%u f=%u ws=%u wt=%u m=%u tl=%u pc=0x%08X lr=0x%08X\n",
                   name, object, image, width, height, format, wrapS, wrapT, mipmap, tlutName, regs.pc, regs.lr);
    } else {
      std::fprintf(stderr, "[gx] %s zero size oa=0x%08X da=0x%08X w=%u h=%u f=%u ws=%u wt=%u m=%u pc=0x%08X lr=0x%08X\n",
                   name, object, image, width, height, format, wrapS, wrapT, mipmap, regs.pc, regs.lr);
    }
  }

  const uint32_t canonical = CanonicalizeGxMainRamAddress(image);
  std::lock_guard lock(g_texObjMutex);
  // The renderer object lives in the slot's heap-allocated holder, so this pointer stays good
  // through the lookups that follow.
  GXTexObj* renderer = CreateHostTexObj(object);
  TexObjSlot& slot = FindOrCreateTexObjSlot(object);
  // Saves the record as it stands before WriteGuestTexObj changes it. If the words change, the
  // next lookup sees a mismatch and decodes the new record.
  TouchTexObjSlot(slot);
  TexObjMeta& meta = slot.meta;
  meta.dataAddress = canonical;
  meta.width = width;
  meta.height = height;
  meta.format = format;
  meta.wrapS = wrapS;
  meta.wrapT = wrapT;
  meta.mipmapped = mipmap != 0;
  if (colorIndex) meta.tlutName = tlutName;
  meta.userData = 0;
  meta.dirty = true;

  const void* data = HostPointerOrNull(image);
  if (colorIndex) {
    GXInitTexObjCI(renderer, data, width, height, format, wrapS, wrapT, mipmap != 0, tlutName);
  } else {
    GXInitTexObj(renderer, data, width, height, format, wrapS, wrapT, mipmap != 0);
  }
  // Set only once the renderer object has been initialised, since GetHostTexObj and
  // TryGetHostTexObj hand out an existing object on the strength of this flag.
  slot.host->constructed = true;

  WriteGuestTexObj(object, canonical, width, height, format, wrapS, wrapT, mipmap != 0, colorIndex,
                   colorIndex ? tlutName : 0);
  // WriteGuestTexObj sets flags bit 1 for every object, and a colour-index one must not carry it.
  // Without the bit, decoding accepts the record only if its format is known and its address
  // nonzero.
  if (colorIndex) {
    try {
      Memory::Write8(object + 0x1F, static_cast<uint8_t>(Memory::Read8(object + 0x1F) & 0xFD));
    } catch (const Memory::AccessViolation& violation) {
      Memory::LogMemoryError("gx", "GX guest pointer", violation);
    }
  }
}

// Stores of the getters: null pointers skipped, faults logged.
template <typename Store>
void StoreThrough(uint32_t pointer, Store store) {
  if (pointer == 0) return;
  try {
    store(pointer);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
  }
}
void Store32(uint32_t pointer, uint32_t value) {
  StoreThrough(pointer, [&](uint32_t p) { Memory::Write32(p, value); });
}
void Store16(uint32_t pointer, uint16_t value) {
  StoreThrough(pointer, [&](uint32_t p) { Memory::Write16(p, value); });
}
void Store8(uint32_t pointer, uint8_t value) {
  StoreThrough(pointer, [&](uint32_t p) { Memory::Write8(p, value); });
}
void StoreF32(uint32_t pointer, float value) {
  // Stores the IEEE bit pattern as a word: 1.0 goes out as 0x3F800000.
  StoreThrough(pointer, [&](uint32_t p) { Memory::Write32(p, std::bit_cast<uint32_t>(value)); });
}

}  // namespace

// ---- Lookups.

TexObjSlot* FindTexObjSlot(uint32_t object) {
  // The null test matters because the remembered address starts at 0, which would otherwise match
  // a lookup of object 0.
  if (g_texObjSlotMemo != nullptr && g_texObjSlotMemoAddr == object) return g_texObjSlotMemo;
  const auto it = g_TexObjMeta.find(object);
  if (it == g_TexObjMeta.end()) return nullptr;
  g_texObjSlotMemoAddr = object;
  g_texObjSlotMemo = &it->second;
  return g_texObjSlotMemo;
}

TexObjSlot& FindOrCreateTexObjSlot(uint32_t object) {
  if (TexObjSlot* found = FindTexObjSlot(object)) return *found;
  // Makes room once, on the first insertion, so that early growth does not rehash repeatedly.
  if (g_TexObjMeta.empty()) g_TexObjMeta.reserve(1024);
  TexObjSlot& slot = g_TexObjMeta[object];
  slot.guestAddress = object;
  g_texObjSlotMemoAddr = object;
  g_texObjSlotMemo = &slot;
  return slot;
}

// For callers about to change the metadata: finds or creates the slot, then queues it and saves
// the record as it is before the change.
TexObjSlot& GetTexObjMeta(uint32_t object) {
  TexObjSlot& slot = FindOrCreateTexObjSlot(object);
  TouchTexObjSlot(slot);
  return slot;
}

void TouchTexObjSlot(TexObjSlot& slot) {
  QueueForRefiling(slot);
  slot.shadowValid = ReadTexObjShadow(slot.guestAddress, slot.shadow);
}

// Gives the metadata a caller should act on, from the slot or from the guest record. False comes
// back only for an object that has no slot and whose record does not decode. No slot is created
// here.
bool TryGetOrExtractTexObjMeta(uint32_t object, TexObjMeta& out) {
  TexObjSlot* slot = FindTexObjSlot(object);
  if (slot == nullptr) {
    out = ExtractTexObjMetaFromGuest(object);
    return out.width != 0 && out.height != 0;
  }
  // A slot can exist without usable metadata, for example when a setter ran on an object no
  // initialiser had seen. The record is then adopted into the slot if it is usable; if not, the
  // slot's own values are returned, still with true.
  if (!slot->meta.Usable()) {
    const TexObjMeta decoded = ExtractTexObjMetaFromGuest(object);
    if (!decoded.Usable()) {
      out = slot->meta;
      return true;
    }
    QueueForRefiling(*slot);
    slot->meta = decoded;
    slot->shadowValid = ReadTexObjShadow(object, slot->shadow);
    out = decoded;
    return true;
  }
  std::array<uint64_t, 4> current{};
  // The common case: the 32 bytes are unchanged since they were saved, so nothing is decoded.
  if (ReadTexObjShadow(object, current) && slot->shadowValid && current == slot->shadow) {
    out = slot->meta;
    return true;
  }
  const TexObjMeta decoded = ExtractTexObjMetaFromGuest(object);
  if (decoded.Usable() && !SameIgnoringDirty(decoded, slot->meta)) {
    // The game changed the record behind the replacements' back. The slot
    // keeps what the replacements set; the caller sees the record.
    out = decoded;
    // A new filter or wrap alone keeps the slot's flag and so does not ask for an upload, while a
    // new address, size or format does. The saved record is not refreshed on this path, so later
    // lookups decode again.
    out.dirty = SameTexels(decoded, slot->meta) ? slot->meta.dirty : true;
    return true;
  }
  // The bytes differ but decode to the same settings, or to nothing usable. Saving them lets the
  // next lookup take the quick path.
  slot->shadowValid = ReadTexObjShadow(object, slot->shadow);
  out = slot->meta;
  return true;
}

// ---- Renderer objects.

GXTexObj* CreateHostTexObj(uint32_t object) {
  TexObjSlot& slot = FindOrCreateTexObjSlot(object);
  if (!slot.host) slot.host = std::make_unique<HleTexObj>();
  HleTexObj& holder = *slot.host;
  if (holder.engaged) {
    GXDestroyTexObj(&holder.obj);
    holder.engaged = false;
    holder.constructed = false;
  }
  holder.obj = GXTexObj{};
  holder.engaged = true;
  return &holder.obj;
}

// Returns the initialised renderer object, or logs and rebuilds one from the guest record when
// there is none. The setters that must have a renderer object come through here.
GXTexObj* GetHostTexObj(uint32_t object) {
  TexObjSlot& slot = FindOrCreateTexObjSlot(object);
  if (slot.host && slot.host->constructed) return &slot.host->obj;
  const GuestRegisters regs = CurrentGuestRegisters();
  std::fprintf(stderr, "[gx] GXTex: invalid GXTexObj @0x%08X (PC=0x%08X, LR=0x%08X, CTR=0x%08X)\n", object, regs.pc,
               regs.lr, regs.ctr);
  std::fflush(stderr);
  GXTexObj* renderer = CreateHostTexObj(object);
  const TexObjMeta meta = ExtractTexObjMetaFromGuest(object);
  // Only the first byte of the image is checked to be mapped. If this test fails, the renderer
  // object stays blank.
  if (meta.Usable() && Memory::Contains(meta.dataAddress, 1)) {
    const void* data = Memory::GetPointer(meta.dataAddress);
    if (IsPaletteTexFormat(meta.format)) {
      GXInitTexObjCI(renderer, data, meta.width, meta.height, meta.format, meta.wrapS & 3, meta.wrapT & 3,
                     meta.mipmapped, meta.tlutName);
    } else {
      GXInitTexObj(renderer, data, meta.width, meta.height, meta.format, meta.wrapS & 3, meta.wrapT & 3,
                   meta.mipmapped);
    }
  }
  // Set even when the record was of no use, so the message above is not repeated for this object
  // on the next call.
  slot.host->constructed = true;
  return renderer;
}

// Leaves engaged as it was, and that flag is what CreateHostTexObj goes by when it decides whether
// to destroy the old object.
void MarkHostTexObjConstructed(uint32_t object) {
  TexObjSlot& slot = FindOrCreateTexObjSlot(object);
  if (!slot.host) slot.host = std::make_unique<HleTexObj>();
  slot.host->constructed = true;
}

// Unlike GetHostTexObj, neither creates nor logs anything; null means there is no slot or no
// initialised object.
GXTexObj* TryGetHostTexObj(uint32_t object) {
  TexObjSlot* slot = FindTexObjSlot(object);
  return slot != nullptr && slot->host && slot->host->constructed ? &slot->host->obj : nullptr;
}

// ---- Initialisers.

void GX__InitTexObj(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                    uint32_t wrapS, uint32_t wrapT, uint32_t mipmap) {
  InitTexObj("GXInitTexObj", object, image, width, height, format, wrapS, wrapT, mipmap, false, 0);
}

void GX__InitTexObjCI(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                      uint32_t wrapS, uint32_t wrapT, uint32_t mipmap, uint32_t tlutName) {
  InitTexObj("GXInitTexObjCI", object, image, width, height, format, wrapS, wrapT, mipmap, true, tlutName);
}

// The entries below take the same arguments as GX__InitTexObj and forward them unchanged.
#define FERROWICK_INIT_TEX_OBJ_ENTRY(entry)                                                                        \
  void entry(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format, uint32_t wrapS,  \
             uint32_t wrapT, uint32_t mipmap) {                                                                  \
    GX__InitTexObj(object, image, width, height, format, wrapS, wrapT, mipmap);                                  \
  }
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_switch)
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_caseD_0)
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_caseD_1)
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_caseD_3)
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_caseD_6)
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_caseD_e)
FERROWICK_INIT_TEX_OBJ_ENTRY(GX__InitTexObj_caseD_7)
#undef FERROWICK_INIT_TEX_OBJ_ENTRY

// ---- Setters.

void GX__InitTexObjLOD(uint32_t object, uint32_t minFilter, uint32_t magFilter, float minLod, float maxLod,
                       float lodBias, uint32_t biasClamp32, uint32_t edgeLod32, uint32_t maxAniso) {
  const bool biasClamp = static_cast<uint8_t>(biasClamp32) != 0;
  const bool edgeLod = static_cast<uint8_t>(edgeLod32) != 0;
  // The maximum is settled first because it bounds the minimum. Limits of 5 and 3 become 3 and 3,
  // a negative minimum becomes 0, and NaN counts as 0.
  const float clampedMax = std::max(NanAsZero(maxLod), 0.0f);
  const float givenMin = NanAsZero(minLod);
  const float clampedMin = givenMin < 0.0f ? 0.0f : std::min(clampedMax, givenMin);
  const float clampedBias = ClampLodBias(lodBias);

  std::lock_guard lock(g_texObjMutex);
  GXTexObj* renderer = GetHostTexObj(object);
  TexObjSlot& slot = GetTexObjMeta(object);
  TexObjMeta& meta = slot.meta;
  meta.minFilter = minFilter;
  meta.magFilter = magFilter;
  meta.minLod = clampedMin;
  meta.maxLod = clampedMax;
  meta.lodBias = clampedBias;
  meta.biasClamp = biasClamp;
  meta.edgeLod = edgeLod;
  meta.maxAnisotropy = maxAniso;
  GXInitTexObjLOD(renderer, minFilter, magFilter, clampedMin, clampedMax, clampedBias, biasClamp, edgeLod, maxAniso);

  // Filters above 5 are stored as hardware code 4, linear, which also keeps the index inside the
  // table.
  const uint32_t hwMin = minFilter < 6 ? kGxToHwMinFilter[minFilter] : 4;
  // The mask keeps the wrap bits 0-3, bit 18 and bits 22-31. The edge LOD bit is inverted, as a
  // set bit means off. Filters 5 and 1 with bias -0.5, edge LOD on, and no clamp or anisotropy
  // give 0xC0 | 0x10 | 0x1E000 = 0x1E0D0.
  UpdateGuestWord(object, 0xFFC4000Fu,
                  hwMin << 5 | (magFilter & 1) << 4 | uint32_t{!edgeLod} << 8 | BiasField(clampedBias) << 9 |
                      (maxAniso & 3) << 19 | uint32_t{biasClamp} << 21);
  // A maximum of 2.5 and a minimum of 0 give 40 << 8 = 0x2800; the upper half of the word is kept.
  UpdateGuestWord(object + 0x04, 0xFFFF0000u, LodField(clampedMax) << 8 | LodField(clampedMin));
}

void GX__InitTexObjWrapMode(uint32_t object, uint32_t wrapS, uint32_t wrapT) {
  std::lock_guard lock(g_texObjMutex);
  GXTexObj* renderer = GetHostTexObj(object);
  TexObjSlot& slot = GetTexObjMeta(object);
  slot.meta.wrapS = wrapS;
  slot.meta.wrapT = wrapT;
  // Only the two wrap fields change, two bits each; the slot and the renderer get the values as
  // given.
  UpdateGuestWord(object, ~0xFu, (wrapS & 3) | (wrapT & 3) << 2);
  GXInitTexObjWrapMode(renderer, wrapS, wrapT);
}

void GX__InitTexObjTlut(uint32_t object, uint32_t tlutName) {
  std::lock_guard lock(g_texObjMutex);
  GXTexObj* renderer = GetHostTexObj(object);
  TexObjSlot& slot = GetTexObjMeta(object);
  slot.meta.tlutName = tlutName;
  GXInitTexObjTlut(renderer, tlutName);
  WriteGuest32(object + 0x18, tlutName);
}

void GX__InitTexObjFilter(uint32_t object, uint32_t minFilter, uint32_t magFilter) {
  std::lock_guard lock(g_texObjMutex);
  TexObjSlot& slot = GetTexObjMeta(object);
  TexObjMeta& meta = slot.meta;
  meta.minFilter = minFilter;
  meta.magFilter = magFilter;
  // Bits 4-7 hold the magnification bit and the minification code. Masking the filter with 7 keeps
  // the index within the eight-entry table.
  UpdateGuestWord(object, ~0xF0u, uint32_t{magFilter == 1} << 4 | kGxToHwMinFilter[minFilter & 7] << 5);
  // An object without a renderer object does not get one here. GXInitTexObjLOD takes all the
  // sampling settings at once, so the unchanged ones are passed again from the slot.
  if (slot.host && slot.host->constructed) {
    GXInitTexObjLOD(&slot.host->obj, minFilter, magFilter, meta.minLod, meta.maxLod, meta.lodBias, meta.biasClamp,
                    meta.edgeLod, meta.maxAnisotropy);
  }
}

void GX__InitTexObjLODBias(uint32_t object, float lodBias) {
  const float clamped = ClampLodBias(lodBias);
  std::lock_guard lock(g_texObjMutex);
  TexObjSlot& slot = GetTexObjMeta(object);
  TexObjMeta& meta = slot.meta;
  meta.lodBias = clamped;
  // Clears and refills bits 9-16 only, leaving the filters and the edge LOD bit as they were.
  UpdateGuestWord(object, ~(0xFFu << 9), BiasField(clamped) << 9);
  if (slot.host && slot.host->constructed) {
    GXInitTexObjLOD(&slot.host->obj, meta.minFilter, meta.magFilter, meta.minLod, meta.maxLod, clamped,
                    meta.biasClamp, meta.edgeLod, meta.maxAnisotropy);
  }
}

void GX__InitTexObjUserData(uint32_t object, uint32_t userData) {
  std::lock_guard lock(g_texObjMutex);
  TexObjSlot& slot = GetTexObjMeta(object);
  slot.meta.userData = userData;
  // The record keeps the guest address, while the renderer is given the matching host pointer.
  WriteGuest32(object + 0x10, userData, "GXInitTexObjUserData");
  if (slot.host && slot.host->constructed) {
    GXInitTexObjUserData(&slot.host->obj, const_cast<void*>(HostPointerOrNull(userData)));
  }
}

// Points the object at a new image without touching size, format or renderer object. An object
// with no slot gets none; only its record changes. Setting dirty marks the new texels for upload.
void GX__InitTexObjData_QLN(uint32_t object, uint32_t image) {
  const uint32_t canonical = CanonicalizeGxMainRamAddress(image);
  {
    std::lock_guard lock(g_texObjMutex);
    if (TexObjSlot* slot = FindTexObjSlot(object)) {
      TouchTexObjSlot(*slot);
      slot->meta.dataAddress = canonical;
      slot->meta.dirty = true;
    }
  }
  // Bits 0-23 hold the address in 32-byte units: 0x80EA0000 is stored as 0x075000.
  WriteGuest32(object + 0x0C, (canonical >> 5) & 0xFFFFFF);
}

// ---- Getters.

namespace {

// The getters answer with all-zero metadata, logged, for an object they
// cannot read.
TexObjMeta MetaForGetter(uint32_t object, const char* getter) {
  // The lock covers only the lookup. The metadata is returned by value, so the getters write to
  // guest memory after it is released.
  std::lock_guard lock(g_texObjMutex);
  TexObjMeta meta;
  if (!TryGetOrExtractTexObjMeta(object, meta)) {
    std::fprintf(stderr, "[gx] %s: failed to get metadata for GXTexObj @0x%08X\n", getter, object);
    meta = TexObjMeta{};
  }
  return meta;
}

}  // namespace

void GX__GetTexObjAll(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                      uint32_t wrapS, uint32_t wrapT, uint32_t mipmap) {
  const TexObjMeta meta = MetaForGetter(object, "GXGetTexObjAll");
  // The store widths match the guest types, a halfword for each size and a byte for the mipmap
  // flag, so neighbouring guest data is not overwritten. Without a slot, the address given is the
  // physical one from the record.
  Store32(image, meta.dataAddress);
  Store16(width, meta.width);
  Store16(height, meta.height);
  Store32(format, meta.format);
  Store32(wrapS, meta.wrapS);
  Store32(wrapT, meta.wrapT);
  Store8(mipmap, meta.mipmapped ? 1 : 0);
}

void GX__GetTexObjLODAll(uint32_t object, uint32_t minFilter, uint32_t magFilter, uint32_t minLod, uint32_t maxLod,
                         uint32_t lodBias, uint32_t biasClamp, uint32_t edgeLod, uint32_t maxAniso) {
  const TexObjMeta meta = MetaForGetter(object, "GXGetTexObjLODAll");
  Store32(minFilter, meta.minFilter);
  Store32(magFilter, meta.magFilter);
  StoreF32(minLod, meta.minLod);
  StoreF32(maxLod, meta.maxLod);
  StoreF32(lodBias, meta.lodBias);
  // Flags go out as single bytes, and the floats above as bit patterns.
  Store8(biasClamp, meta.biasClamp ? 1 : 0);
  Store8(edgeLod, meta.edgeLod ? 1 : 0);
  Store32(maxAniso, meta.maxAnisotropy);
}

extern "C" void func_800FFB98(CpuContext* ctx) { AbiRawCpuThunk<&GX__InitTexObj>::Invoke(ctx); }
extern "C" void func_800FFE0C(CpuContext* ctx) { AbiRawCpuThunk<&GX__InitTexObjCI>::Invoke(ctx); }
extern "C" void func_800FFE54(CpuContext* ctx) { AbiRawCpuThunk<&GX__InitTexObjLOD>::Invoke(ctx); }

namespace TexObjShadowTesting {
void Reset() {
  std::lock_guard lock(g_texObjMutex);
  // Destroys the slots, so the remembered slot and the pending list, which point into the map,
  // have to be dropped under the same lock.
  g_TexObjMeta.clear();
  g_texObjSlotMemo = nullptr;
  g_texObjSlotMemoAddr = 0;
  g_texObjIntervalsPending.clear();
  g_texObjIntervalsRebuildAll = true;
  g_texObjIntervals.clear();
  g_texObjIntervalMaxSize = 0;
}
}  // namespace TexObjShadowTesting
