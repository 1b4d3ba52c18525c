// Replacements of the SDK functions that describe vertex data: the vertex
// descriptor, the attribute formats, the arrays, and a few texture-coordinate
// and primitive-size settings. They keep the bridge's vertex shadow
// (g_hleGxState) exactly where the SDK's own state would be, since the bridge
// decodes the game's vertices and display lists from it, and pass on to the
// renderer what it can use directly.
//
// Arguments arrive as 32-bit guest words (r3 onward); guest addresses stay
// guest addresses. Guest lists are big-endian:
//   descriptor list: {u32 attribute, u32 type} pairs, ended by attribute 255;
//   format list: 16-byte {u32 attribute, u32 count, u32 type, u8 frac, 3 not
//   read} entries, ended by attribute 255.
// A list is walked through the guest-memory accessors until its terminator;
// one that runs off guest memory ends in their Memory::AccessViolation.
//
// The NBT normal (attribute 25) lives in the normal's entry (10); storing it
// also clears descriptor entry 25 or resets format entry 25 to {1, 4, 0}. A
// store that changes an entry marks the vertex state changed (dirty flag and
// a new generation), like a CP write. Main thread only; no locks.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

// Guest addresses the registered ones answer at; the low ones are synthetic
// (no game code there, nothing calls them).
inline constexpr uint32_t kGXSetArrayGuestAddress = 0x800FD914;
inline constexpr uint32_t kGXSetVtxDescGuestAddress = 0x80001278;
inline constexpr uint32_t kGXSetVtxAttrFmtGuestAddress = 0x80001288;
inline constexpr uint32_t kGXSetVtxAttrFmtvGuestAddress = 0x8000128C;
inline constexpr uint32_t kGXEnableTexOffsetsGuestAddress = 0x800012A4;
inline constexpr uint32_t kGXSetLineWidthGuestAddress = 0x800012A8;
inline constexpr uint32_t kGXSetPointSizeGuestAddress = 0x800012AC;

void GX__ClearVtxDesc();
// Forwards attributes above 8, with 8- and 16-bit indices turned into
// direct: the bridge resolves indices before vertices reach the renderer.
void GX__SetVtxDesc(uint32_t attr, uint32_t type);
void GX__SetVtxDescv(uint32_t list);
// Writes the shadow type (0 for attributes above 25) when out is non-zero.
void GX__GetVtxDesc(uint32_t attr, uint32_t out);
// Attributes 0-20, then {25, normal type}, then 255: 180 bytes.
void GX__GetVtxDescv(uint32_t out);
// Stores for formats 0-7; forwards attributes 9-25 unchanged.
void GX__SetVtxAttrFmt(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint32_t frac);
void GX__SetVtxAttrFmtv(uint32_t format, uint32_t list);
// {1, 4, 0} for a format above 7 or an attribute above 25.
void GX__GetVtxAttrFmt(uint32_t format, uint32_t attr, uint32_t countOut, uint32_t typeOut, uint32_t fracOut);
// Attributes 9-20 as 16-byte entries, then 255.
void GX__GetVtxAttrFmtv(uint32_t format, uint32_t out);
// The shadow's arrays only: arrays reach the renderer as host pointers when
// a display list or the vertex re-issue needs them. Serves both of the SDK's
// array setters.
void GX__SetArray(uint32_t attr, uint32_t base, uint32_t stride);
void GX__SetNumTexGens(uint32_t count);
void GX__SetTexCoordGen2(uint32_t dst, uint32_t type, uint32_t src, uint32_t matrix, uint32_t normalize,
                         uint32_t postMatrix);
void GX__EnableTexOffsets(uint32_t coord, uint32_t lineEnable, uint32_t pointEnable);
void GX__SetLineWidth(uint32_t width, uint32_t texOffset);
void GX__SetPointSize(uint32_t size, uint32_t texOffset);

// Host slots named like the translated functions at the registered
// addresses; nothing calls them.
extern "C" {
void func_800FD914(CpuContext* ctx);
void func_80001278(CpuContext* ctx);
void func_80001288(CpuContext* ctx);
void func_8000128C(CpuContext* ctx);
void func_800012A4(CpuContext* ctx);
void func_800012A8(CpuContext* ctx);
void func_800012AC(CpuContext* ctx);
}
