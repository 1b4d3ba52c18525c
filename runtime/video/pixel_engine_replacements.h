// The bridge's replacements of the SDK's pixel-engine setters (blending,
// colour and alpha writes, depth, pixel format, dithering, destination
// alpha, fog, alpha test, z-texturing, culling, coplanar mode, clipping) and
// of the CPU-to-EFB "poke" functions. The setters forward to the renderer's
// function of the same name with boolean arguments normalised (any non-zero
// guest value is true); the pokes and GX__AbortFrame have nothing to do on
// the renderer and say so once.
//
// GX__AbortFrame, GX__SetAlphaCompare, GX__SetZTexture, GX__SetCullMode and
// GX__SetCoPlanar sit at synthetic addresses this game never calls (it sets
// that state through the write-gather pipe); GX__GetCullMode is registered
// nowhere. Main thread only.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

void GX__AbortFrame();
void GX__PokeAlphaMode(uint32_t compare, uint32_t threshold);
void GX__PokeAlphaRead(uint32_t mode);
void GX__PokeAlphaUpdate(uint32_t enable);
void GX__PokeBlendMode(uint32_t type, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp);
void GX__PokeColorUpdate(uint32_t enable);
void GX__PokeDstAlpha(uint32_t enable, uint32_t alpha);
void GX__PokeDither(uint32_t enable);
void GX__PokeZMode(uint32_t compareEnable, uint32_t func, uint32_t updateEnable);

void GX__SetBlendMode(uint32_t type, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp);
void GX__SetColorUpdate(uint32_t enable);
void GX__SetAlphaUpdate(uint32_t enable);
void GX__SetZMode(uint32_t compareEnable, uint32_t func, uint32_t updateEnable);
void GX__SetZCompLoc(uint32_t beforeTexturing);
// A pixel format above 7 (GX_PF_YUV420) prints the range line and is dropped.
void GX__SetPixelFmt(uint32_t pixelFormat, uint32_t zFormat);
void GX__SetDither(uint32_t enable);
void GX__SetDstAlpha(uint32_t enable, uint32_t alpha);
// Type in r3, the colour's guest address in r4, the four depths in f1..f4.
// An unmapped colour raises Memory::AccessViolation to the caller.
void GX__SetFog(uint32_t type, float startZ, float endZ, float nearZ, float farZ, uint32_t colorAddress);
// Sets g_alphaCompareValid. With "alphatest_off.txt" in the working
// directory (looked for once), the game's GEQUAL-128 test always passes.
void GX__SetAlphaCompare(uint32_t comp0, uint32_t ref0, uint32_t op, uint32_t comp1, uint32_t ref1);
void GX__SetZTexture(uint32_t op, uint32_t format, uint32_t bias);
void GX__SetCullMode(uint32_t mode);
void GX__SetCoPlanar(uint32_t enable);
void GX__SetClipMode(uint32_t mode);
// Stores the renderer's cull mode as a big-endian u32 at a non-zero address.
void GX__GetCullMode(uint32_t modeAddress);

// Host slots at the bound guest addresses.
extern "C" void func_80001134(CpuContext* ctx);  // GX__AbortFrame
extern "C" void func_800FDF38(CpuContext* ctx);  // GXPokeAlphaMode
extern "C" void func_800FDF4C(CpuContext* ctx);  // GXPokeAlphaRead
extern "C" void func_800FDF60(CpuContext* ctx);  // GXPokeAlphaUpdate
extern "C" void func_800FDF7C(CpuContext* ctx);  // GXPokeBlendMode
extern "C" void func_800FE004(CpuContext* ctx);  // GXPokeColorUpdate
extern "C" void func_800FE020(CpuContext* ctx);  // GXPokeDstAlpha
extern "C" void func_800FE034(CpuContext* ctx);  // GXPokeDither
extern "C" void func_800FE050(CpuContext* ctx);  // GXPokeZMode
extern "C" void func_80101E2C(CpuContext* ctx);  // GXSetBlendMode
extern "C" void func_80101F30(CpuContext* ctx);  // GXSetColorUpdate
extern "C" void func_80101F70(CpuContext* ctx);  // GXSetAlphaUpdate
extern "C" void func_80101FB0(CpuContext* ctx);  // GXSetZMode
extern "C" void func_80102028(CpuContext* ctx);  // GXSetZCompLoc
extern "C" void func_80102068(CpuContext* ctx);  // GXSetPixelFmt
extern "C" void func_80102178(CpuContext* ctx);  // GXSetDither
extern "C" void func_801021B8(CpuContext* ctx);  // GXSetDstAlpha
extern "C" void func_80101B7C(CpuContext* ctx);  // GXSetFog
extern "C" void func_80001178(CpuContext* ctx);  // GX__SetAlphaCompare
extern "C" void func_8000117C(CpuContext* ctx);  // GX__SetZTexture
extern "C" void func_80001180(CpuContext* ctx);  // GX__SetCullMode
extern "C" void func_80001184(CpuContext* ctx);  // GX__SetCoPlanar
extern "C" void func_80102AF8(CpuContext* ctx);  // GXSetClipMode

namespace PixelEngineReplacementsTesting {
// Once-only messages unsaid again, culling counters at 0, the override file unlooked-for.
void Reset();
}  // namespace PixelEngineReplacementsTesting
