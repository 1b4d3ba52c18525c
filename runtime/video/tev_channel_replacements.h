// The bridge's replacements of the SDK's TEV, indirect-texturing,
// colour-channel and light functions. They keep no shadow: each checks its
// arguments, reads what the game passes by reference (colours, S10 colours,
// light objects, indirect matrices) from guest memory and calls the
// renderer's GX function of the same name.
//
// Arguments arrive as the guest passed them (AbiRawCpuThunk: r3 upwards,
// then the stack). Out-of-range stages, registers and selectors print
// "[gx] <item> out of range: <value> (max <max>), ignoring" every time and
// drop the call. A colour or matrix at an unmapped address raises
// Memory::AccessViolation to the caller; only GX__LoadLightObjImm checks its
// record first and refuses it with a line.
//
// This game reaches only the three channel-colour and control replacements;
// the TEV ones sit at synthetic addresses, and the indirect ones and
// GX__SetNumChans are registered nowhere. Main thread only.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

// TEV stages.
void GX__SetNumTevStages(uint32_t count);
void GX__SetTevOp(uint32_t stage, uint32_t mode);
void GX__SetTevOrder(uint32_t stage, uint32_t texCoord, uint32_t map, uint32_t channel);
void GX__SetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GX__SetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GX__SetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, uint32_t clamp, uint32_t out);
void GX__SetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, uint32_t clamp, uint32_t out);
void GX__SetTevColor(uint32_t reg, uint32_t colorAddress);
void GX__SetTevColorS10(uint32_t reg, uint32_t colorAddress);
void GX__SetTevKColor(uint32_t id, uint32_t colorAddress);
void GX__SetTevKColorSel(uint32_t stage, uint32_t sel);
void GX__SetTevKAlphaSel(uint32_t stage, uint32_t sel);
void GX__SetTevSwapModeTable(uint32_t table, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
void GX__SetTevSwapMode(uint32_t stage, uint32_t rasSel, uint32_t texSel);

// Indirect texturing; never refused.
void GX__SetNumIndStages(uint32_t count);
void GX__SetIndTexOrder(uint32_t indStage, uint32_t texCoord, uint32_t map);
void GX__SetIndTexCoordScale(uint32_t indStage, uint32_t scaleS, uint32_t scaleT);
void GX__SetIndTexMtx(uint32_t id, uint32_t matrixAddress, int32_t scaleExp);
void GX__SetTevDirect(uint32_t stage);
void GX__SetTevIndWarp(uint32_t stage, uint32_t indStage, uint32_t signedOffsets, uint32_t replaceMode,
                       uint32_t matrix);
void GX__SetTevIndirect(uint32_t stage, uint32_t indStage, uint32_t format, uint32_t biasSel, uint32_t matrix,
                        uint32_t wrapS, uint32_t wrapT, uint32_t addPrev, uint32_t utcLod, uint32_t alphaSel);

// Colour channels and lights.
void GX__SetChanAmbColor(uint32_t channel, uint32_t colorAddress);
void GX__SetChanMatColor(uint32_t channel, uint32_t colorAddress);
void GX__SetChanCtrl(uint32_t channel, uint32_t enable, uint32_t ambSrc, uint32_t matSrc, uint32_t lightMask,
                     uint32_t diffFn, uint32_t attnFn);
void GX__SetNumChans(uint32_t count);
void GX__LoadLightObjImm(uint32_t lightAddress, uint32_t light);
// The word byte-swapped; nothing calls it.
uint32_t DecodeGxColor(uint32_t value);

// Host slots at the bound guest addresses.
extern "C" void func_8000111C(CpuContext* ctx);  // GX__LoadLightObjImm
extern "C" void func_800FF474(CpuContext* ctx);  // GXSetChanAmbColor
extern "C" void func_800FF5DC(CpuContext* ctx);  // GXSetChanMatColor
extern "C" void func_800FF790(CpuContext* ctx);  // GXSetChanCtrl
extern "C" void func_800011A8(CpuContext* ctx);  // GX__SetNumTevStages
extern "C" void func_800011AC(CpuContext* ctx);  // GX__SetTevOp
extern "C" void func_800011B0(CpuContext* ctx);  // GX__SetTevOrder
extern "C" void func_800011B4(CpuContext* ctx);  // GX__SetTevColorIn
extern "C" void func_800011B8(CpuContext* ctx);  // GX__SetTevAlphaIn
extern "C" void func_800011BC(CpuContext* ctx);  // GX__SetTevColorOp
extern "C" void func_800011C0(CpuContext* ctx);  // GX__SetTevAlphaOp
extern "C" void func_800011C4(CpuContext* ctx);  // GX__SetTevColor
extern "C" void func_800011C8(CpuContext* ctx);  // GX__SetTevColorS10
extern "C" void func_800011CC(CpuContext* ctx);  // GX__SetTevKColor
extern "C" void func_800011D0(CpuContext* ctx);  // GX__SetTevKColorSel
extern "C" void func_800011D4(CpuContext* ctx);  // GX__SetTevKAlphaSel
extern "C" void func_800011D8(CpuContext* ctx);  // GX__SetTevSwapModeTable
extern "C" void func_800011DC(CpuContext* ctx);  // GX__SetTevSwapMode

namespace TevChannelReplacementsTesting {
// Line counters back to 0 and the once-read switches and draw-dump target unread.
void Reset();
}  // namespace TevChannelReplacementsTesting
