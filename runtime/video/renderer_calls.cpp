/*
 * Routes renderer calls through a table of function pointers, so that a caller can substitute its
 * own functions. Each wrapper tests its own entry on every call and uses the real easel function
 * when the entry is null, so entries can be replaced singly.
 */
#include "runtime/video/renderer_calls.h"

// constinit guarantees compile-time initialisation, so the entries are already null if another
// file's static initialiser calls a wrapper.
constinit RendererCalls g_rendererCalls{};

namespace Renderer {
void SetHdr(bool enabled, float paperWhiteNits, float peakNits) {
  if (g_rendererCalls.setHdr != nullptr) {
    g_rendererCalls.setHdr(enabled, paperWhiteNits, peakNits);
  } else {
    easel_set_hdr(enabled, paperWhiteNits, peakNits);
  }
}

EaselInitResult Initialize(int argc, const char* const* argv, const EaselInitConfig* config) {
  return g_rendererCalls.initialize != nullptr ? g_rendererCalls.initialize(argc, argv, config)
                                               : easel_initialize(argc, argv, config);
}

void SetFrameWorkerWaitCallback(EaselFrameWorkerWaitCallback callback) {
  if (g_rendererCalls.setFrameWorkerWaitCallback != nullptr) {
    g_rendererCalls.setFrameWorkerWaitCallback(callback);
  } else {
    easel_set_frame_worker_wait_callback(callback);
  }
}

void Shutdown() {
  if (g_rendererCalls.shutdown != nullptr) {
    g_rendererCalls.shutdown();
  } else {
    easel_shutdown();
  }
}

void FlushPipelineCache() {
  if (g_rendererCalls.flushPipelineCache != nullptr) {
    g_rendererCalls.flushPipelineCache();
  } else {
    easel_flush_pipeline_cache();
  }
}
}  // namespace Renderer
