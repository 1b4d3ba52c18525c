/*
 * Builds a renderer palette object for each guest TLUT object and passes it to the renderer when
 * the game loads that TLUT under a name. GX__InitTlutObj records the metadata and builds the
 * object from it; GX__LoadTlut rebuilds only when the metadata is marked dirty, then loads. Both
 * maps are keyed by the guest object's address. The two replacements take g_tlutObjMutex
 * themselves, so the helpers they call must not lock it again: std::mutex is not recursive.
 */
#include "runtime/video/tlut_shadow.h"

#include <cstdio>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_replacement_support.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/draw_dump.h"

std::mutex g_tlutObjMutex;
std::map<uint32_t, TlutObjMeta> g_TlutObjMeta;
std::map<uint32_t, std::unique_ptr<HleTlutObj>> g_HostTlutObjMap;
bool g_tlutObjBoundsDirty = true;

namespace {

// Names 0 to 19 are accepted: GX has sixteen ordinary TLUT names and four big ones.
constexpr uint32_t kTlutNameCount = 20;
using GxReplacement::HostPointerOrNull;

HleTlutObj& Holder(uint32_t object) {
  // For a new key operator[] inserts a null pointer, which the next line fills.
  std::unique_ptr<HleTlutObj>& holder = g_HostTlutObjMap[object];
  if (!holder) holder = std::make_unique<HleTlutObj>();
  return *holder;
}

// A load leaves the SDK's record of loaded TLUTs clean.
void ClearGuestTlutDirtyWord() {
  try {
    GxDataBlock::ClearNothingSent();
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
  }
}

}  // namespace

bool ValidateTlutData(uint32_t object, const TlutObjMeta& meta) {
  if (meta.paletteAddress == 0 || meta.entryCount == 0) {
    std::fprintf(stderr, "[gx] invalid TLUT data (oa=0x%08X)\n", object);
    return false;
  }
  if (!IsKnownTlutFormat(meta.format)) {
    std::fprintf(stderr, "[gx] invalid TLUT format 0x%X (oa=0x%08X)\n", meta.format, object);
    return false;
  }
  // Two bytes per entry: a 256-entry palette needs 512 bytes of guest memory from paletteAddress
  // on.
  if (!Memory::Contains(meta.paletteAddress, uint64_t{meta.entryCount} * 2)) {
    std::fprintf(stderr, "[gx] invalid TLUT range (oa=0x%08X data=0x%08X entries=%u)\n", object,
                 meta.paletteAddress, meta.entryCount);
    return false;
  }
  return true;
}

GXTlutObj* CreateHostTlutObj(uint32_t object) {
  HleTlutObj& holder = Holder(object);
  // The game may initialise the same address again, so the former renderer object is destroyed
  // before its storage is overwritten.
  if (holder.engaged) {
    GXDestroyTlutObj(&holder.obj);
    holder.engaged = false;
    holder.constructed = false;
  }
  holder.obj = GXTlutObj{};
  holder.engaged = true;
  return &holder.obj;
}

GXTlutObj* GetHostTlutObj(uint32_t object) {
  const auto it = g_HostTlutObjMap.find(object);
  if (it != g_HostTlutObjMap.end() && it->second && it->second->constructed) return &it->second->obj;
  const GxReplacement::GuestRegisters regs = GxReplacement::CurrentGuestRegisters();
  std::fprintf(stderr, "[gx] GXTex: invalid GXTlutObj @0x%08X (PC=0x%08X, LR=0x%08X, CTR=0x%08X)\n", object, regs.pc,
               regs.lr, regs.ctr);
  std::fflush(stderr);
  GXTlutObj* renderer = CreateHostTlutObj(object);
  // Marking the empty object constructed keeps the line above from being printed again at every
  // load.
  Holder(object).constructed = true;
  return renderer;
}

TlutObjMeta& GetTlutObjMeta(uint32_t object) {
  // The caller can change the palette range through the returned reference, so the bounds are
  // marked stale in advance.
  g_tlutObjBoundsDirty = true;
  return g_TlutObjMeta[object];
}

void MarkHostTlutObjConstructed(uint32_t object) { Holder(object).constructed = true; }

void GX__InitTlutObj(uint32_t object, uint32_t palette, uint32_t format, uint32_t entryCount) {
  std::lock_guard lock(g_tlutObjMutex);
  GXTlutObj* renderer = CreateHostTlutObj(object);
  g_tlutObjBoundsDirty = true;
  TlutObjMeta& meta = g_TlutObjMeta[object];
  meta.paletteAddress = CanonicalizeGxMainRamAddress(palette);
  meta.format = format;
  // Only the low 16 bits count: 0x10100 becomes 0x100, and 0x10000 becomes 0, which validation
  // rejects.
  meta.entryCount = static_cast<uint16_t>(entryCount);
  meta.dirty = false;
  // On failure the new renderer object stays unconstructed, so a load finds nothing built and
  // falls back to the empty one.
  if (ValidateTlutData(object, meta)) {
    GXInitTlutObj(renderer, HostPointerOrNull(palette), format, meta.entryCount);
    Holder(object).constructed = true;
  }
}

void GX__LoadTlut(uint32_t object, uint32_t name) {
  if (QlnDumpFrame()) {
    // A sibling port's diagnostic; the map is read without the lock there.
    const auto it = g_TlutObjMeta.find(object);
    const bool known = it != g_TlutObjMeta.end();
    std::fprintf(stderr, "[gx] [drawdump] loadtlut oa 0x%08X slot %u known %d data 0x%08X n %u fmt %u\n", object,
                 name, known ? 1 : 0, known ? it->second.paletteAddress : 0,
                 known ? uint32_t{it->second.entryCount} : 0, known ? it->second.format : 0);
  }
  std::lock_guard lock(g_tlutObjMutex);
  if (name >= kTlutNameCount) {
    std::fprintf(stderr, "[gx] GXLoadTlut: invalid TLUT index %u (oa=0x%08X)\n", name, object);
    return;
  }
  const auto it = g_TlutObjMeta.find(object);
  if (it != g_TlutObjMeta.end() && it->second.dirty) {
    TlutObjMeta& meta = it->second;
    // A palette that fails here keeps its earlier renderer object, and clearing dirty below stops
    // the check from repeating until the palette is marked again.
    if (ValidateTlutData(object, meta)) {
      GXTlutObj* renderer = CreateHostTlutObj(object);
      GXInitTlutObj(renderer, HostPointerOrNull(meta.paletteAddress), meta.format, meta.entryCount);
      Holder(object).constructed = true;
    }
    meta.dirty = false;
  }
  GXLoadTlut(GetHostTlutObj(object), name);
  ClearGuestTlutDirtyWord();
}

extern "C" void func_80100260(CpuContext* ctx) { AbiRawCpuThunk<&GX__InitTlutObj>::Invoke(ctx); }
extern "C" void func_801002A8(CpuContext* ctx) { AbiRawCpuThunk<&GX__LoadTlut>::Invoke(ctx); }

namespace TlutShadowTesting {
void Reset() {
  std::lock_guard lock(g_tlutObjMutex);
  g_TlutObjMeta.clear();
  g_HostTlutObjMap.clear();
  g_tlutObjBoundsDirty = true;
  g_tlutObjBoundsStart = 0;
  g_tlutObjBoundsEnd = 0;
}
}  // namespace TlutShadowTesting
