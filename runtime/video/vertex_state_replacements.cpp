#include "runtime/video/vertex_state_replacements.h"

#include <atomic>
#include <cstdio>

#include "easel/gx/gx_api.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_replacement_support.h"
#include "runtime/video/hle_gx_state.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/display_list_vertex_state.h"

namespace {

constexpr VtxAttrFmt kResetFmt{1, 4, 0};

// The NBT normal is kept in the normal's entry.
uint32_t ShadowIndex(uint32_t attr) { return attr == kAttrNbt ? kAttrNrm : attr; }

// The renderer is told "direct" for indexed attributes: the bridge resolves
// array indices itself before vertex data reach it.
GXAttrType Forwarded(uint32_t type) {
  return static_cast<GXAttrType>(type == kAttrIndex8 || type == kAttrIndex16 ? kAttrDirect : type);
}

// The renderer is given the shadow's whole descriptor or format, not only
// the entry a call sets: its API packs an entry into words whose other
// fields hold what the API was last told, not what CP writes that reached
// the renderer since (the pipe's, a list's) left there, and a list's set-up
// takes the renderer to hold what the shadow reads.
void DeclareVtxDesc() {
  for (uint32_t a = 0; a <= kAttrTex7 + 4; ++a) {
    GXSetVtxDesc(static_cast<GXAttr>(a), Forwarded(g_hleGxState.vtxDesc[a]));
  }
  ForgetEaselBinormalsWithoutNormal();
}

void DeclareVtxAttrFmt(uint32_t format) {
  for (uint32_t a = kAttrPos; a <= kAttrTex7; ++a) {
    const VtxAttrFmt& fmt = g_hleGxState.vtxAttr[format][a];
    GXSetVtxAttrFmt(static_cast<GXVtxFmt>(format), static_cast<GXAttr>(a), static_cast<GXCompCnt>(fmt.count),
                    static_cast<GXCompType>(fmt.type), fmt.frac);
  }
}

// Stores one entry; an NBT normal also goes to the renderer as one, which
// counts its binormals.
void SetVtxDescOne(uint32_t attr, uint32_t value) {
  HleGxState& s = g_hleGxState;
  const uint32_t i = ShadowIndex(attr);
  if (i >= kHleAttrCount) return;
  // A type the GX has not keeps what its field can hold: one bit for a
  // matrix index, two for the rest. Every road reads the descriptor by
  // those fields; a wider value was read as absent by some and as direct
  // by the renderer.
  const uint32_t type = value & (i <= 8 ? 1u : 3u);
  const uint32_t before = s.vtxDesc[i];
  s.vtxDesc[i] = type;
  if (attr == kAttrNbt) s.vtxDesc[kAttrNbt] = kAttrNone;
  if (before != type) s.MarkVertexStateChanged();
  if (attr == kAttrNbt) DeclareEaselNbt(Forwarded(type));
}

// Stores one entry; true when the renderer takes it (formats 0 to 7,
// attributes 9 to 25).
bool SetVtxAttrFmtOne(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint32_t frac) {
  if (format >= kHleVtxFmtCount) return false;
  HleGxState& s = g_hleGxState;
  const uint32_t i = ShadowIndex(attr);
  if (i < kHleAttrCount) {
    // A normal's components have a fraction fixed by their type: the call's
    // own goes nowhere on the console, and the shadow keeps what a CP write
    // of the format leaves.
    const uint8_t kept = i == kAttrNrm ? GxCpDecode::NormalFrac(type) : static_cast<uint8_t>(frac);
    const VtxAttrFmt next{count, type, kept};
    const bool changed = s.vtxAttr[format][i] != next;
    s.vtxAttr[format][i] = next;
    if (attr == kAttrNbt) s.vtxAttr[format][kAttrNbt] = kResetFmt;
    if (changed) s.MarkVertexStateChanged();
  }
  return attr >= kAttrPos && attr <= kAttrNbt;
}

VtxAttrFmt ShadowFmt(uint32_t format, uint32_t attr) {
  const uint32_t i = ShadowIndex(attr);
  if (format >= kHleVtxFmtCount || i >= kHleAttrCount) return kResetFmt;
  return g_hleGxState.vtxAttr[format][i];
}

}  // namespace

void GX__ClearVtxDesc() {
  HleGxState& s = g_hleGxState;
  bool changed = false;
  for (uint32_t& entry : s.vtxDesc) {
    changed |= entry != kAttrNone;
    entry = kAttrNone;
  }
  if (changed) s.MarkVertexStateChanged();
  // The renderer's clear also drops the binormals an NBT call declared;
  // it leaves the position on, which the shadow now has off.
  GXClearVtxDesc();
  DeclareVtxDesc();
}

void GX__SetVtxDesc(uint32_t attr, uint32_t type) {
  SetVtxDescOne(attr, type);
  if (ShadowIndex(attr) < kHleAttrCount) DeclareVtxDesc();
}

void GX__SetVtxDescv(uint32_t list) {
  if (list == 0) return;
  for (uint32_t at = list;; at += 8) {
    const uint32_t attr = Memory::Read32(at);
    if (attr == kHleNoAttr) break;
    SetVtxDescOne(attr, Memory::Read32(at + 4));
  }
  DeclareVtxDesc();
}

void GX__GetVtxDesc(uint32_t attr, uint32_t out) {
  const uint32_t i = ShadowIndex(attr);
  const uint32_t answer = i < kHleAttrCount ? g_hleGxState.vtxDesc[i] : kAttrNone;
  if (out != 0) Memory::Write32(out, answer);
}

void GX__GetVtxDescv(uint32_t out) {
  if (out == 0) return;
  uint32_t at = out;
  for (uint32_t attr = 0; attr <= kAttrTex7; ++attr, at += 8) {
    Memory::Write32(at, attr);
    Memory::Write32(at + 4, g_hleGxState.vtxDesc[attr]);
  }
  Memory::Write32(at, kAttrNbt);
  Memory::Write32(at + 4, g_hleGxState.vtxDesc[kAttrNrm]);
  Memory::Write32(at + 8, kHleNoAttr);
}

void GX__SetVtxAttrFmt(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint32_t frac) {
  if (SetVtxAttrFmtOne(format, attr, count, type, frac)) DeclareVtxAttrFmt(format);
}

void GX__SetVtxAttrFmtv(uint32_t format, uint32_t list) {
  if (list == 0) return;
  bool stored = false;
  for (uint32_t at = list;; at += 16) {
    const uint32_t attr = Memory::Read32(at);
    if (attr == kHleNoAttr) break;
    stored |= SetVtxAttrFmtOne(format, attr, Memory::Read32(at + 4), Memory::Read32(at + 8), Memory::Read8(at + 12));
  }
  if (stored) DeclareVtxAttrFmt(format);
}

void GX__GetVtxAttrFmt(uint32_t format, uint32_t attr, uint32_t countOut, uint32_t typeOut, uint32_t fracOut) {
  const VtxAttrFmt fmt = ShadowFmt(format, attr);
  if (countOut != 0) Memory::Write32(countOut, fmt.count);
  if (typeOut != 0) Memory::Write32(typeOut, fmt.type);
  if (fracOut != 0) Memory::Write8(fracOut, fmt.frac);
}

void GX__GetVtxAttrFmtv(uint32_t format, uint32_t out) {
  if (out == 0) return;
  uint32_t at = out;
  for (uint32_t attr = kAttrPos; attr <= kAttrTex7; ++attr, at += 16) {
    const VtxAttrFmt fmt = ShadowFmt(format, attr);
    Memory::Write32(at, attr);
    Memory::Write32(at + 4, fmt.count);
    Memory::Write32(at + 8, fmt.type);
    Memory::Write8(at + 12, fmt.frac);
  }
  Memory::Write32(at, kHleNoAttr);
}

void GX__SetArray(uint32_t attr, uint32_t base, uint32_t stride) {
  const uint32_t i = ShadowIndex(attr);
  if (i < kHleAttrCount) g_hleGxState.arrays[i] = HleGxArray{base, stride};
}

void GX__SetNumTexGens(uint32_t count) {
  static std::atomic<uint32_t> s_recLog{0};
  if (g_qlnEaselDlActive && s_recLog.fetch_add(1) < 6000) {
    std::fprintf(stderr, "[gx] [qlnrec] texgens %u\n", count);
  }
  GXSetNumTexGens(static_cast<uint8_t>(count));
}

void GX__SetTexCoordGen2(uint32_t dst, uint32_t type, uint32_t src, uint32_t matrix, uint32_t normalize,
                         uint32_t postMatrix) {
  if (src > GX_TG_COLOR1) {
    const GxReplacement::GuestRegisters regs = GxReplacement::CurrentGuestRegisters();
    std::fprintf(stderr,
                 "[gx] GXSetTexCoordGen2 invalid src=%u dst=%u type=%u mtx=%u norm=%u post=%u PC=0x%08X LR=0x%08X\n",
                 src, dst, type, matrix, normalize, postMatrix, regs.pc, regs.lr);
  }
  GXSetTexCoordGen2(dst, type, src, matrix, normalize != 0, postMatrix);
}

void GX__EnableTexOffsets(uint32_t coord, uint32_t lineEnable, uint32_t pointEnable) {
  GXEnableTexOffsets(coord, lineEnable != 0, pointEnable != 0);
}

void GX__SetLineWidth(uint32_t width, uint32_t texOffset) { GXSetLineWidth(static_cast<uint8_t>(width), texOffset); }

void GX__SetPointSize(uint32_t size, uint32_t texOffset) { GXSetPointSize(static_cast<uint8_t>(size), texOffset); }

extern "C" {
void func_800FD914(CpuContext* ctx) { AbiRawCpuThunk<GX__SetArray>::Invoke(ctx); }
void func_80001278(CpuContext* ctx) { AbiRawCpuThunk<GX__SetVtxDesc>::Invoke(ctx); }
void func_80001288(CpuContext* ctx) { AbiRawCpuThunk<GX__SetVtxAttrFmt>::Invoke(ctx); }
void func_8000128C(CpuContext* ctx) { AbiRawCpuThunk<GX__SetVtxAttrFmtv>::Invoke(ctx); }
void func_800012A4(CpuContext* ctx) { AbiRawCpuThunk<GX__EnableTexOffsets>::Invoke(ctx); }
void func_800012A8(CpuContext* ctx) { AbiRawCpuThunk<GX__SetLineWidth>::Invoke(ctx); }
void func_800012AC(CpuContext* ctx) { AbiRawCpuThunk<GX__SetPointSize>::Invoke(ctx); }
}
