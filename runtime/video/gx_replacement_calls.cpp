/*
 * Sends each wrapped renderer call down one of two roads: to its pointer in g_gxReplacementCalls
 * when that is set, else to the GX, VI or Easel function with the same arguments. The pointer is
 * tested at every call, so a hook set or cleared counts from the next call on, and each hook works
 * without the others. A set hook takes the call's place entirely. One that should still reach the
 * device must call the renderer's function itself; calling the wrapper would recurse.
 */
#include "runtime/video/gx_replacement_calls.h"

#include "easel/gx/extensions.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/frame_buffer.h"
#include "easel/gx/gx_api.h"
#include "easel/vi/vi.h"

// constinit makes the null pointers part of the program's image, so a wrapper called during static
// initialisation already finds a valid table.
constinit GxReplacementCalls g_gxReplacementCalls{};

namespace GxRenderer {

void DrawDone() {
  if (g_gxReplacementCalls.drawDone != nullptr) return g_gxReplacementCalls.drawDone();
  GXDrawDone();
}

void CopyDisp(void* destination, bool clear) {
  if (g_gxReplacementCalls.copyDisp != nullptr) return g_gxReplacementCalls.copyDisp(destination, clear);
  GXCopyDisp(destination, clear);
}

void CopyTex(void* destination, bool clear) {
  if (g_gxReplacementCalls.copyTex != nullptr) return g_gxReplacementCalls.copyTex(destination, clear);
  GXCopyTex(destination, clear);
}

void DestroyCopyTex(const void* destination) {
  if (g_gxReplacementCalls.destroyCopyTex != nullptr) return g_gxReplacementCalls.destroyCopyTex(destination);
  GXDestroyCopyTex(destination);
}

GXFifoObj* Init(void* base, uint32_t size) {
  // The hook's result goes to the caller as if GXInit had returned it.
  return g_gxReplacementCalls.init != nullptr ? g_gxReplacementCalls.init(base, size) : GXInit(base, size);
}

void InitFifoBase(GXFifoObj* fifo, void* base, uint32_t size) {
  if (g_gxReplacementCalls.initFifoBase != nullptr) return g_gxReplacementCalls.initFifoBase(fifo, base, size);
  GXInitFifoBase(fifo, base, size);
}

GXFifoObj* GetCpuFifo() {
  return g_gxReplacementCalls.getCpuFifo != nullptr ? g_gxReplacementCalls.getCpuFifo() : GXGetCPUFifo();
}

void LockAspectRatio(int32_t width, int32_t height) {
  if (g_gxReplacementCalls.lockAspectRatio != nullptr) return g_gxReplacementCalls.lockAspectRatio(width, height);
  VILockAspectRatio(width, height);
}

void UnlockAspectRatio() {
  if (g_gxReplacementCalls.unlockAspectRatio != nullptr) return g_gxReplacementCalls.unlockAspectRatio();
  VIUnlockAspectRatio();
}

void SetFrameBufferLines(float lines) {
  if (g_gxReplacementCalls.setFrameBufferLines != nullptr) return g_gxReplacementCalls.setFrameBufferLines(lines);
  VISetFrameBufferLines(lines);
}

void SetViewportPolicy(uint32_t policy) {
  if (g_gxReplacementCalls.setViewportPolicy != nullptr) return g_gxReplacementCalls.setViewportPolicy(policy);
  EaselSetViewportPolicy(policy);
}

void SetViewportFixedAspect(float aspect) {
  if (g_gxReplacementCalls.setViewportFixedAspect != nullptr) {
    return g_gxReplacementCalls.setViewportFixedAspect(aspect);
  }
  EaselSetViewportFixedAspect(aspect);
}

void SetWidePerspectiveAspect(float aspect) {
  if (g_gxReplacementCalls.setWidePerspectiveAspect != nullptr) {
    return g_gxReplacementCalls.setWidePerspectiveAspect(aspect);
  }
  EaselSetWidePerspectiveAspect(aspect);
}

}  // namespace GxRenderer
