// The renderer calls the copy, display-settings and GX initialisation
// replacements make where a test must see them in order or stop them from
// reaching a real device: one table that follows the hook-table convention
// (runtime/cpu/hooks.h), each member null by default, which calls the
// renderer itself. The plain state setters (GXSetTexCopySrc and the like)
// are called directly: their effect is visible in the renderer's GX state.
// Main thread only.
#pragma once

#include <cstdint>

#include "easel/gx/init.h"
#include "runtime/cpu/hooks.h"

struct GxReplacementCalls {
  // Null: GXDrawDone.
  void (*drawDone)() = nullptr;
  // Null: GXCopyDisp.
  void (*copyDisp)(void* destination, bool clear) = nullptr;
  // Null: GXCopyTex.
  void (*copyTex)(void* destination, bool clear) = nullptr;
  // Null: GXDestroyCopyTex.
  void (*destroyCopyTex)(const void* destination) = nullptr;
  // Null: GXInit.
  GXFifoObj* (*init)(void* base, uint32_t size) = nullptr;
  // Null: GXInitFifoBase.
  void (*initFifoBase)(GXFifoObj* fifo, void* base, uint32_t size) = nullptr;
  // Null: GXGetCPUFifo.
  GXFifoObj* (*getCpuFifo)() = nullptr;
  // Null: VILockAspectRatio.
  void (*lockAspectRatio)(int32_t width, int32_t height) = nullptr;
  // Null: VIUnlockAspectRatio.
  void (*unlockAspectRatio)() = nullptr;
  // Null: VISetFrameBufferLines.
  void (*setFrameBufferLines)(float lines) = nullptr;
  // Null: EaselSetViewportPolicy.
  void (*setViewportPolicy)(uint32_t policy) = nullptr;
  // Null: EaselSetViewportFixedAspect.
  void (*setViewportFixedAspect)(float aspect) = nullptr;
  // Null: EaselSetWidePerspectiveAspect.
  void (*setWidePerspectiveAspect)(float aspect) = nullptr;
};

extern constinit GxReplacementCalls g_gxReplacementCalls;

namespace GxRenderer {
void DrawDone();
void CopyDisp(void* destination, bool clear);
void CopyTex(void* destination, bool clear);
void DestroyCopyTex(const void* destination);
GXFifoObj* Init(void* base, uint32_t size);
void InitFifoBase(GXFifoObj* fifo, void* base, uint32_t size);
GXFifoObj* GetCpuFifo();
void LockAspectRatio(int32_t width, int32_t height);
void UnlockAspectRatio();
void SetFrameBufferLines(float lines);
void SetViewportPolicy(uint32_t policy);
void SetViewportFixedAspect(float aspect);
void SetWidePerspectiveAspect(float aspect);
}  // namespace GxRenderer
