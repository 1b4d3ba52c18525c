// The bridge's replacements of the SDK's transform functions: scissor,
// viewport, depth scale, projection and matrix loads. Each copies its guest
// arguments into host form (matrices read big-endian from guest memory),
// keeps a shadow of what it set for the bridge's own readers (the draw dump
// and the software bounding box), mirrors into the guest GX data block what
// the game's SDK code would have written there, and calls the renderer's
// function of the same name.
//
// This game reaches only the two scissor replacements; the viewport,
// projection and matrix ones sit at synthetic addresses nothing calls, and
// the rest is registered nowhere. A matrix pointer that is 0 or unmapped is
// reported ("[gx] GX guest pointer: memory error at ...") and nothing is
// forwarded. Main thread only.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

// Shadows of the last transform state set through these replacements.
// Viewport: left, top, width, height, near, far.
extern float g_viewportState[6];
extern uint32_t g_scissorLeft;
extern uint32_t g_scissorTop;
extern uint32_t g_scissorWidth;
extern uint32_t g_scissorHeight;
// The SDK's projection vector: type (0 perspective, 1 orthographic), m00,
// m02 or m03, m11, m12 or m13, m22, m23.
extern float g_projectionVector[7];
// Position matrices by matrix id / 3, and the current one.
extern float g_pnMtx[10][3][4];
extern uint32_t g_currentPnMtx;

void GX__SetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GX__SetScissorBoxOffset(int32_t x, int32_t y);
void GX__SetViewport(float left, float top, float width, float height, float nearZ, float farZ);
void GX__SetViewportJitter(float left, float top, float width, float height, float nearZ, float farZ,
                           uint32_t field);
void GX__GetViewportv(uint32_t viewportAddress);
void GX__SetZScaleOffset(float scale, float offset);
void GX__SetProjection(uint32_t matrixAddress, uint32_t type);
void GX__SetProjectionv(uint32_t vectorAddress);
void GX__GetProjectionv(uint32_t vectorAddress);
void GX__LoadPosMtxImm(uint32_t matrixAddress, uint32_t id);
void GX__LoadNrmMtxImm(uint32_t matrixAddress, uint32_t id);
void GX__LoadTexMtxImm(uint32_t matrixAddress, uint32_t id, uint32_t type);
void GX__LoadPosMtxIndx(uint32_t index, uint32_t id);
void GX__LoadNrmMtxIndx3x3(uint32_t index, uint32_t id);
void GX__SetCurrentMtx(uint32_t id);
// Writes the f32 unless the address is 0; a fault is reported under label.
void WriteGuestFloat(uint32_t address, float value, const char* label);

// Host slots at the bound guest addresses.
extern "C" void func_80001240(CpuContext* ctx);  // GX__SetViewport
extern "C" void func_80102AB4(CpuContext* ctx);  // GXSetScissorBoxOffset
extern "C" void func_80102A04(CpuContext* ctx);  // GXSetScissor
extern "C" void func_80001254(CpuContext* ctx);  // GX__SetProjection
extern "C" void func_80001258(CpuContext* ctx);  // GX__SetProjectionv
extern "C" void func_8000125C(CpuContext* ctx);  // GX__GetProjectionv
extern "C" void func_80001260(CpuContext* ctx);  // GX__LoadPosMtxImm
extern "C" void func_80001268(CpuContext* ctx);  // GX__LoadNrmMtxImm
extern "C" void func_80001270(CpuContext* ctx);  // GX__LoadTexMtxImm

namespace TransformReplacementsTesting {
// Shadows zeroed, log state and counters back to their start, switches unread.
void Reset();
}  // namespace TransformReplacementsTesting
