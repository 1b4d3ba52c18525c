// The renderer calls the runtime makes, through one table so that tests can
// stand in for the renderer: fail its start-up, report another backend or
// log through the host's callback, while everything else runs for real.
//
// The table follows the hook-table convention (runtime/cpu/hooks.h): plain
// function pointers in one constant-initialised global, each member null by
// default, which calls the renderer itself; tests replace the table for a
// scope with runtime_hooks::ScopedHooks. Main thread only.
#pragma once

#include "easel/easel.h"
#include "runtime/cpu/hooks.h"

struct RendererCalls {
  // Null: easel_set_hdr.
  void (*setHdr)(bool enabled, float paperWhiteNits, float peakNits) = nullptr;
  // Null: easel_initialize.
  EaselInitResult (*initialize)(int argc, const char* const* argv, const EaselInitConfig* config) = nullptr;
  // Null: easel_set_frame_worker_wait_callback.
  void (*setFrameWorkerWaitCallback)(EaselFrameWorkerWaitCallback callback) = nullptr;
  // Null: easel_shutdown.
  void (*shutdown)() = nullptr;
  // Null: easel_flush_pipeline_cache.
  void (*flushPipelineCache)() = nullptr;
};

extern constinit RendererCalls g_rendererCalls;

namespace Renderer {
void SetHdr(bool enabled, float paperWhiteNits, float peakNits);
EaselInitResult Initialize(int argc, const char* const* argv, const EaselInitConfig* config);
void SetFrameWorkerWaitCallback(EaselFrameWorkerWaitCallback callback);
void Shutdown();
// The one call that may come from another thread (a process ending there).
void FlushPipelineCache();
}  // namespace Renderer
