/*
 * Loads guest texture objects into the renderer's eight texture maps. GX__LoadTexObj takes
 * g_texObjMutex and lets LoadLocked copy the object's metadata into a request, check it and bring
 * its values into range. The request is then compared with the slot kept for that guest object,
 * and the host object is built or refreshed as needed. The final load is left out when
 * g_boundTexMaps shows that the map already holds the same state. A rejected texture or an
 * exception ends with a one-pixel placeholder in the map, while an invalid map id is just logged.
 */
#include "runtime/video/tex_obj_load.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/tex_buffer_size.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_replacement_support.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/draw_dump.h"

// Empty by default, which makes LoadIntoMap call the renderer itself.
constinit TexObjLoadCalls g_texObjLoadCalls{};
// Has external linkage, unlike the counters below, but LoadLocked updates it under the same mutex.
uint32_t g_unsupportedFormatLogCount = 0;

namespace {

// Bit n stands for format n: bit 6 is set and bit 7 clear, so format 6 loads and format 7 does
// not.
constexpr uint64_t kLoadableFormats = 0x40004A477Full;
// Same layout, and no bit is shared with the mask above. The highest bit set is 60, which is where
// the lookups stop. This mask affects the wording and counter of a rejection, not its outcome.
constexpr uint64_t kUnsupportedFormats = 0x16011F8D00000000ull;
// Values 0 to 5 stand for themselves; 6 and 7 fall back to 5.
constexpr uint32_t kMinFilterTable[8] = {0, 1, 2, 3, 4, 5, 5, 5};
constexpr uint32_t kGxDataBlockTexLoaded = 0x5FC;
constexpr size_t kAuditBadTexMap = 3;

// Log counters (under g_texObjMutex). Each counts occurrences; a line is
// printed while the count before it is below its limit.
uint32_t s_invalidTidLogCount = 0;  // counts printed lines only
uint32_t s_metaLookupLogCount = 0;
uint32_t s_invalidMetaLogCount = 0;
uint32_t s_invalidDimLogCount = 0;
uint32_t s_unknownFormatLogCount = 0;
uint32_t s_invalidDataLogCount = 0;
uint32_t s_hostExceptionLogCount = 0;
uint32_t s_texLog = 0;

// One object serves all maps. It has static storage, so its address stays valid while it is bound.
GXTexObj s_placeholder{};
bool s_placeholderReady = false;

// Tests before counting: with a limit of 64, calls 1 to 64 print and call 65 does not.
bool ShouldLog(uint32_t& count, uint32_t limit) {
  const bool print = count < limit;
  if (count != UINT32_MAX) ++count;  // a long session never wraps back into printing
  return print;
}

void LoadIntoMap(GXTexObj* obj, uint32_t map) {
  if (g_texObjLoadCalls.loadTexObj != nullptr) {
    g_texObjLoadCalls.loadTexObj(obj, map);
  } else {
    GXLoadTexObj(obj, map);
  }
}

// The caller must hold g_texObjMutex. The range check matters for
// BindUnloadableTexturePlaceholder, which passes its map id on unchecked.
void BindPlaceholderLocked(uint32_t map) {
  if (map > 7) return;
  if (!s_placeholderReady) {
    GXInitTexObj(&s_placeholder, nullptr, 1, 1, GX_TF_RGBA8, 0, 0, false);
    s_placeholderReady = true;
  }
  // Forgets the previous texture. With the old record left in place, a later load of that texture
  // could be skipped while the placeholder is still bound.
  g_boundTexMaps[map] = {};
  LoadIntoMap(&s_placeholder, map);
}

// The host address of a guest range; null for guest address 0.
const void* HostPointer(uint32_t address, uint32_t size) {
  return address == 0 ? nullptr : Memory::GetPointer(address, size);
}

GxTextureBindingContract::State StateOf(const TexObjMeta& m, uint32_t object) {
  GxTextureBindingContract::State s;
  // Canonicalised so that guest addresses naming the same memory compare equal.
  s.dataAddress = CanonicalizeGxMainRamAddress(m.dataAddress);
  s.width = m.width;
  s.height = m.height;
  s.format = m.format;
  s.wrapS = m.wrapS;
  s.wrapT = m.wrapT;
  s.tlutName = m.tlutName;
  s.minFilter = m.minFilter;
  s.magFilter = m.magFilter;
  s.minLod = m.minLod;
  s.maxLod = m.maxLod;
  s.lodBias = m.lodBias;
  s.maxAnisotropy = m.maxAnisotropy;
  s.biasClamp = m.biasClamp;
  s.edgeLod = m.edgeLod;
  s.mipmapped = m.mipmapped;
  // The object's own address is part of the state, so two guest objects with identical settings
  // still count as different bindings.
  s.texObjAddress = object;
  return s;
}

// The user-data word is the game's own value; one that is no guest address
// reaches the renderer as null rather than failing the load.
void* UserDataPointer(uint32_t userData) {
  // One byte is enough to check, because the size of what the game points at is not known here.
  if (userData == 0 || !Memory::Contains(userData, 1)) return nullptr;
  return Memory::GetPointer(userData, 1);
}

// Steps 2 onward of a load whose map id is valid; req starts all zero with
// dirty set. Throws what the guest-memory accessors and the renderer throw.
void LoadLocked(uint32_t object, uint32_t map, TexObjMeta& req) {
  using namespace TexObjLoad;
  if (!TryGetOrExtractTexObjMeta(object, req)) {
    if (ShouldLog(s_metaLookupLogCount, 64)) {
      std::fprintf(stderr, "[gx] GXLoadTexObj rejected reason=no-metadata oa=0x%08X tid=%u\n", object, map);
    }
    BindPlaceholderLocked(map);
    return;
  }
  // Zero sizes must be gone before the next test, which subtracts 1 from both.
  if (req.dataAddress == 0 || req.width == 0 || req.height == 0) {
    if (ShouldLog(s_invalidMetaLogCount, 64)) {
      std::fprintf(stderr, "[gx] GXLoadTexObj rejected reason=invalid-meta oa=0x%08X tid=%u data=0x%08X %ux%u\n",
                   object, map, req.dataAddress, req.width, req.height);
    }
    BindPlaceholderLocked(map);
    return;
  }
  // Tests both sides at once: after subtracting 1, a side above 4096 has a bit at 0x1000 or
  // higher, and the OR keeps it. 4096 gives 0xFFF and passes; 4097 gives 0x1000 and is rejected.
  if ((static_cast<uint16_t>((req.width - 1) | (req.height - 1))) >= 0x1000) {
    if (ShouldLog(s_invalidDimLogCount, 128)) {
      std::fprintf(stderr, "[gx] GXLoadTexObj rejected reason=bad-dimensions oa=0x%08X tid=%u %ux%u fmt=0x%X\n",
                   object, map, req.width, req.height, req.format);
    }
    BindPlaceholderLocked(map);
    return;
  }
  if (!IsLoadableFormat(req.format)) {
    const bool unsupported = IsUnsupportedFormat(req.format);
    if (ShouldLog(unsupported ? g_unsupportedFormatLogCount : s_unknownFormatLogCount, 128)) {
      std::fprintf(stderr, "[gx] GXLoadTexObj rejected reason=%s oa=0x%08X tid=%u fmt=0x%X %ux%u\n",
                   unsupported ? "unsupported-format" : "unknown-format", object, map, req.format, req.width,
                   req.height);
    }
    BindPlaceholderLocked(map);
    return;
  }

  // The LOD range is cut to the levels the size allows: for 64x32 levels is 6, so a request of 2
  // to 10 becomes 2 to 6. minLod is limited by the corrected maxLod, so the two cannot cross.
  const float levels = static_cast<float>(LodLevels(req.width, req.height));
  const float maxLod = std::min(levels, std::max(req.maxLod, 0.0f));
  const float minLod = std::min(maxLod, std::max(req.minLod, 0.0f));
  const uint32_t lodCount = maxLod > 0.0f ? static_cast<uint32_t>(std::min(maxLod, 255.0f)) : 0;
  const uint32_t size =
      GXGetTexBufferSize(req.width, req.height, req.format, req.mipmapped, static_cast<uint8_t>(lodCount));
  // The whole texture, mip levels included, has to lie in guest memory before a host pointer to it
  // reaches the renderer.
  if (size == 0 || !Memory::Contains(req.dataAddress, size)) {
    if (ShouldLog(s_invalidDataLogCount, 64)) {
      const GxReplacement::GuestRegisters regs = GxReplacement::CurrentGuestRegisters();
      std::fprintf(stderr,
                   "[gx] GXLoadTexObj rejected reason=data-out-of-range oa=0x%08X tid=%u data=0x%08X size=0x%X %ux%u "
                   "fmt=0x%X mip=%u maxLod=%u pc=0x%08X lr=0x%08X\n",
                   object, map, req.dataAddress, size, req.width, req.height, req.format, req.mipmapped ? 1u : 0u,
                   lodCount, regs.pc, regs.lr);
    }
    BindPlaceholderLocked(map);
    return;
  }

  // These corrections come before the comparison with the slot, whose stored metadata is already
  // corrected. An uncorrected wrap mode of 5 would differ from the stored 0 and cause a needless
  // rebuild.
  req.lodBias = std::clamp(req.lodBias, -4.0f, 3.99f);
  if (req.wrapS >= 3) req.wrapS = 0;
  if (req.wrapT >= 3) req.wrapT = 0;
  req.minFilter = SanitizeMinFilter(req.minFilter);
  if (req.magFilter != 0) req.magFilter = 1;
  req.maxAnisotropy = std::min(req.maxAnisotropy, 2u);
  req.minLod = minLod;
  req.maxLod = maxLod;

  TexObjSlot* slot = FindTexObjSlot(object);
  // A slot may exist without a finished host object; that case gives null here and leads to a
  // build.
  GXTexObj* obj = slot != nullptr && slot->host && slot->host->constructed ? &slot->host->obj : nullptr;
  // The host object's own size and format are compared too, so a matching record alone is not
  // enough to reuse it.
  const bool rebuild = obj == nullptr || !SameTexObjConfiguration(slot->meta, req) || GXGetTexObjWidth(obj) != req.width ||
                       GXGetTexObjHeight(obj) != req.height || GXGetTexObjFmt(obj) != req.format;
  bool initialised = false;
  if (rebuild) {
    // An existing object is initialised again in place and keeps its address.
    if (obj == nullptr) obj = CreateHostTexObj(object);
    if (const void* data = HostPointer(req.dataAddress, size); data != nullptr) {
      if (IsPaletteTexFormat(req.format)) {
        // Colour-index formats need the palette name, which the ordinary initialiser does not
        // take.
        GXInitTexObjCI(obj, data, req.width, req.height, req.format, req.wrapS, req.wrapT, req.mipmapped,
                       req.tlutName);
      } else {
        GXInitTexObj(obj, data, req.width, req.height, req.format, req.wrapS, req.wrapT, req.mipmapped);
      }
      // Has to follow the base initialiser, which sets the object up from the start.
      GXInitTexObjLOD(obj, req.minFilter, req.magFilter, req.minLod, req.maxLod, req.lodBias, req.biasClamp,
                      req.edgeLod, req.maxAnisotropy);
      GXInitTexObjUserData(obj, UserDataPointer(req.userData));
    }
    TexObjSlot& built = GetTexObjMeta(object);
    // Marked after the initialisers have returned, so a throw part-way does not pass a new object
    // off as finished.
    built.host->constructed = true;
    built.meta = req;
    initialised = true;
  }

  const void* data = HostPointer(req.dataAddress, size);
  // Dirty means the texel data must be handed over again even if the configuration is unchanged.
  const bool uploaded = data != nullptr && req.dirty;
  if (uploaded) {
    GXInitTexObjData(obj, data);
    req.dirty = false;
  }

  const GxTextureBindingContract::State state = StateOf(req, object);
  // A fresh build or upload is reported along with the states, since equal states alone would not
  // reveal new contents.
  const bool skip =
      GxTextureBindingContract::CanSkipHostLoad(g_boundTexMaps[map], state, initialised, false, uploaded);
  // Recorded whether or not the load is skipped, so the next load of this map compares with the
  // latest request.
  g_boundTexMaps[map] = state;

  // Needed without a rebuild too: it stores the cleared dirty flag.
  GetTexObjMeta(object).meta = req;

  const bool palette = IsPaletteTexFormat(req.format);
  if (QlnDumpFrame()) {
    std::fprintf(stderr,
                 "[gx] [drawdump] loadtex map %u oa 0x%08X data 0x%08X %ux%u fmt 0x%X pal %d tlut %u skip %d init %d "
                 "up %d\n",
                 map, object, req.dataAddress, req.width, req.height, req.format, palette ? 1 : 0, req.tlutName,
                 skip ? 1 : 0, initialised ? 1 : 0, uploaded ? 1 : 0);
  }
  // A host display-list recording keeps what it binds until exit, so it
  // binds a persistent object, whatever the map held; colour-index objects
  // depend on the palette loaded at the time and take the ordinary road.
  if (g_qlnEaselDlActive && ShouldLog(s_texLog, 60)) {
    std::fprintf(stderr, "[gx] [qlndl] recorded tex load map %u data 0x%08X %ux%u fmt 0x%X pal %d\n", map,
                 req.dataAddress, req.width, req.height, req.format, palette ? 1 : 0);
  }
  if (g_qlnEaselDlActive && !palette) {
    LoadIntoMap(PersistentDlTexObj(req, req.wrapS, req.wrapT, req.minFilter, req.magFilter, req.maxAnisotropy, size),
                map);
  } else if (!skip) {
    LoadIntoMap(obj, map);
  }

  // Mirrors the load in the guest's GX block once that exists: bit 0 at +0x5FC is set with the
  // other bits kept, and the nothing-sent flag is cleared.
  if (const uint32_t block = GxDataBlock::Address(); block != 0) {
    Memory::Write32(block + kGxDataBlockTexLoaded, Memory::Read32(block + kGxDataBlockTexLoaded) | 1);
    Memory::Write16(block + GxDataBlock::kNothingSent, 0);
  }
}

}  // namespace

namespace TexObjLoad {

// The bound is tested before the shift, because shifting a 64-bit value by 64 or more is
// undefined.
bool IsLoadableFormat(uint32_t format) { return format <= 60 && (kLoadableFormats >> format & 1) != 0; }

bool IsUnsupportedFormat(uint32_t format) { return format <= 60 && (kUnsupportedFormats >> format & 1) != 0; }

// 6 becomes 5 through the table; anything from 8 up becomes 1.
uint32_t SanitizeMinFilter(uint32_t filter) { return filter < 8 ? kMinFilterTable[filter] : 1; }

// Whole-number log2 of the larger side: 640x480 has bit width 10 and gives 9. Zero is handled
// apart because 0 - 1 would wrap.
uint32_t LodLevels(uint32_t width, uint32_t height) {
  const uint32_t larger = std::max(width, height);
  return larger == 0 ? 0 : static_cast<uint32_t>(std::bit_width(larger)) - 1;
}

}  // namespace TexObjLoad

void GX__LoadTexObj(uint32_t object, uint32_t map) {
  // Held for the whole load, as the slots, the bound-map records and the log counters are shared.
  std::lock_guard lock(g_texObjMutex);
  if (map >= 8) {
    // Once 128 lines are out, the audit count stops as well. The map keeps its present texture.
    if (s_invalidTidLogCount < 128) {
      ++s_invalidTidLogCount;
      ++easel::gx::fifo::g_qlnAudit[kAuditBadTexMap];
      std::fprintf(stderr, "[gx] GXLoadTexObj: invalid tex map id %u (oa=0x%08X)\n", map, object);
    }
    return;
  }
  // Declared outside the try so that the handlers can log whatever fields were filled before the
  // throw.
  TexObjMeta req{};
  req.dirty = true;
  try {
    LoadLocked(object, map, req);
  } catch (const std::exception& e) {
    if (ShouldLog(s_hostExceptionLogCount, 64)) {
      std::fprintf(stderr,
                   "[gx] GXLoadTexObj rejected reason=host-exception (%s) oa=0x%08X tid=%u fmt=0x%X %ux%u "
                   "data=0x%08X\n",
                   e.what(), object, map, req.format, req.width, req.height, req.dataAddress);
    }
    BindPlaceholderLocked(map);
  } catch (...) {
    if (ShouldLog(s_hostExceptionLogCount, 64)) {
      std::fprintf(stderr,
                   "[gx] GXLoadTexObj rejected reason=host-exception-unknown oa=0x%08X tid=%u fmt=0x%X %ux%u "
                   "data=0x%08X\n",
                   object, map, req.format, req.width, req.height, req.dataAddress);
    }
    BindPlaceholderLocked(map);
  }
}

// The region is ignored; this is an ordinary load.
void GX__LoadTexObjPreLoaded(uint32_t object, uint32_t /*region*/, uint32_t map) { GX__LoadTexObj(object, map); }

// Takes the mutex itself; code in this file that already holds it calls BindPlaceholderLocked.
void BindUnloadableTexturePlaceholder(uint32_t map) {
  std::lock_guard lock(g_texObjMutex);
  BindPlaceholderLocked(map);
}

// Finds or builds the host object that a display-list recording can go on referring to. It takes
// no lock: LoadLocked calls it with g_texObjMutex held, which protects the static map.
GXTexObj* PersistentDlTexObj(const TexObjMeta& meta, uint32_t wrapS, uint32_t wrapT, uint32_t minFilter,
                             uint32_t magFilter, uint32_t maxAnisotropy, uint32_t size) {
  using Key = std::array<uint32_t, 6>;
  static std::map<Key, std::unique_ptr<GXTexObj>> objects;  // never pruned: kept until exit
  // Small fields share a word: 64x32 packs to 0x00400020, and wrap modes 1 and 2 to 0x0102.
  const Key key{CanonicalizeGxMainRamAddress(meta.dataAddress),
                static_cast<uint32_t>(meta.width) << 16 | meta.height,
                meta.format,
                wrapS << 8 | wrapT,
                minFilter << 8 | magFilter,
                meta.mipmapped ? 1u : 0u};
  auto& slot = objects[key];
  if (!slot) {
    auto obj = std::make_unique<GXTexObj>();
    GXInitTexObj(obj.get(), HostPointer(meta.dataAddress, size), meta.width, meta.height, meta.format, wrapS, wrapT,
                 meta.mipmapped);
    GXInitTexObjLOD(obj.get(), minFilter, magFilter, meta.minLod, meta.maxLod, meta.lodBias, meta.biasClamp,
                    meta.edgeLod, maxAnisotropy);
    // Stored after both initialisers, so a throw leaves the entry null and the next call builds it
    // again.
    slot = std::move(obj);
  }
  return slot.get();
}

namespace TexObjLoadTesting {
// Resets the log counters alone; the placeholder, the slots and the bound-map records stay as they
// are.
void ResetLogCounters() {
  std::lock_guard lock(g_texObjMutex);
  s_invalidTidLogCount = s_metaLookupLogCount = s_invalidMetaLogCount = s_invalidDimLogCount = 0;
  s_unknownFormatLogCount = g_unsupportedFormatLogCount = s_invalidDataLogCount = s_hostExceptionLogCount = 0;
  s_texLog = 0;
}
}  // namespace TexObjLoadTesting

extern "C" {
void func_8010020C(CpuContext* ctx) { AbiRawCpuThunk<GX__LoadTexObj>::Invoke(ctx); }
void func_80100064(CpuContext* ctx) { AbiRawCpuThunk<GX__LoadTexObjPreLoaded>::Invoke(ctx); }
}
