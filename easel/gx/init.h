// GXInit, which brings the GX API and, through its setters, the command
// processor's GX state into the console SDK's default state; the
// synchronisation calls; the FIFO-object functions, stubs here because there
// is no hardware FIFO; and the state queries, which read the API's shadow
// record and neither drain nor wait.
//
// Game thread only.
#pragma once

#include "easel/gx/gx_api.h"
#include "easel/vi/vi.h"

#include <cstdint>

// The SDK's FIFO object: 128 bytes this renderer never reads or writes.
struct GXFifoObj {
  uint8_t pad[128];
};
static_assert(sizeof(GXFifoObj) == 128);

using GXDrawDoneCallback = void (*)(void);

extern "C" {

// The render modes of the SDK; GXInit takes its size-dependent defaults from
// GXNtsc480IntDf.
extern GXRenderModeObj GXNtsc480IntDf;
extern GXRenderModeObj GXNtsc480Int;
extern GXRenderModeObj GXPal528IntDf;
extern GXRenderModeObj GXMpal480IntDf;

// A new FIFO buffer, a reset shadow and the default register set, all as
// packets in the new buffer (nothing is drained). Returns the one FIFO
// object.
GXFifoObj* GXInit(void* base, uint32_t size);

// Drain the FIFO, then call the draw-done callback if one is set.
void GXDrawDone(void);
void GXSetDrawDone(void);
// Returns the previous callback.
GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback);
void GXPixModeSync(void);
void GXTexModeSync(void);

void GXInitFifoBase(GXFifoObj* fifo, void* base, uint32_t size);
void GXInitFifoPtrs(GXFifoObj* fifo, void* readPtr, void* writePtr);
void GXSaveCPUFifo(GXFifoObj* fifo);
void GXSetCPUFifo(GXFifoObj* fifo);
void GXSetGPFifo(GXFifoObj* fifo);
GXFifoObj* GXGetCPUFifo(void);
GXFifoObj* GXGetGPFifo(void);
void GXGetFifoPtrs(GXFifoObj* fifo, void** readPtr, void** writePtr);
// The third output (read idle) is true, the others false.
void GXGetGPStatus(bool* overHigh, bool* underLow, bool* readIdle, bool* cmdIdle, bool* breakpoint);

void GXGetVtxDesc(GXAttr attr, GXAttrType* type);
void GXGetVtxDescv(GXVtxDescList* list);
void GXGetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt* count, GXCompType* type, uint8_t* frac);
void GXGetVtxAttrFmtv(GXVtxFmt format, GXVtxAttrFmtList* list);
void GXGetLineWidth(uint8_t* width, uint32_t* texOffset);
void GXGetPointSize(uint8_t* size, uint32_t* texOffset);
void GXGetViewportv(float viewport[6]);
void GXGetProjectionv(float projection[7]);
void GXGetScissor(uint32_t* left, uint32_t* top, uint32_t* width, uint32_t* height);
void GXGetCullMode(uint32_t* mode);
void GXGetLightAttnA(const GXLightObj* light, float* a0, float* a1, float* a2);
void GXGetLightAttnK(const GXLightObj* light, float* k0, float* k1, float* k2);
void GXGetLightPos(const GXLightObj* light, float* x, float* y, float* z);
void GXGetLightDir(const GXLightObj* light, float* nx, float* ny, float* nz);
void GXGetLightColor(const GXLightObj* light, GXColor* color);

}  // extern "C"
