// The GX bridge as the pipe and display-list fuzz targets drive it: real
// guest memory with its regions readable by the renderer, a renderer whose
// frames begin at once on a clock only the fake 1 ms sleep moves, and a
// quiet, fresh renderer and pipe for each input.
#pragma once

#include <chrono>
#include <cstdint>

#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_state.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/hle_gx_state.h"

namespace gx_bridge_fuzz {

inline std::chrono::steady_clock::time_point g_now{};

inline void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

// Once per process.
inline void SetUpBridge(uint32_t memoryBytes) {
  Memory::Init(memoryBytes);
  GxBridge::RegisterGuestReadableRanges();
  g_gxBridgeCalls = GxBridgeCalls{
      .update = [] { return static_cast<const EaselEvent*>(nullptr); },
      .beginFrame = [] { return true; },
      .getSurfaceSize = [](uint32_t& w, uint32_t& h) { w = 640, h = 480; },
      .now = [] { return g_now; },
      .sleepOneMillisecond = [] { g_now += std::chrono::milliseconds(1); },
  };
}

// Once per input, after the recording services are in place.
inline void FreshBridgeState() {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_DEBUG;
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();
  GxFifoPipeTesting::Reset();
  g_hleGxState = HleGxState();
}

}  // namespace gx_bridge_fuzz
