// A fixture for the GX bridge: real guest memory (the default region table,
// zeroed), the renderer's GX API over the recording services with the
// mapped guest regions readable, a fresh pipe and vertex shadow, an empty
// guest callback queue, and a renderer whose frames begin at once on a fake
// clock that only the fake 1 ms sleep moves. Plus a builder of pipe bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_init_sync.h"
#include "runtime/video/gx_replacement_calls.h"
#include "runtime/video/gx_vertex_stream.h"
#include "runtime/video/hle_gx_state.h"
#include "runtime/video/transform_replacements.h"
#include "tests/easel/gx/api/api_test_support.h"
#include "tests/support/stand_in_log.h"

namespace bridge_test {

using easel::gx::g_gxState;

// The test's steady clock and renderer.
struct FakeRenderer {
  static inline std::chrono::steady_clock::time_point now{};
  static inline bool begins = true;
  static inline uint32_t beginCalls = 0;
  static inline uint32_t updateCalls = 0;
};

inline const GxBridgeCalls kFakeCalls{
    .update = [] { ++FakeRenderer::updateCalls; return static_cast<const EaselEvent*>(nullptr); },
    .beginFrame = [] { ++FakeRenderer::beginCalls; return FakeRenderer::begins; },
    .getSurfaceSize = [](uint32_t& w, uint32_t& h) { w = 640, h = 480; },
    .now = [] { return FakeRenderer::now; },
    .sleepOneMillisecond = [] { FakeRenderer::now += std::chrono::milliseconds(1); },
};

// A host pointer of guest memory as its cached MEM1 or MEM2 address (every
// view of a byte shares one host pointer); 0 for null, 0xFFFFFFFF for any
// other pointer.
inline uint32_t GuestOf(const void* pointer) {
  if (pointer == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(pointer);
  const struct {
    uint32_t base;
    uint32_t size;
  } regions[] = {{0x80000000u, 0x1800000u}, {0x90000000u, 0x8000000u}};
  for (const auto& region : regions) {
    const uint8_t* host = Memory::GetPointer(region.base, 0);
    if (p >= host && p < host + region.size) return region.base + static_cast<uint32_t>(p - host);
  }
  return 0xFFFFFFFFu;
}

[[gnu::format(printf, 1, 2)]] inline void Note(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  StandInLog::Record(text);
}

// The renderer calls of the copy, display and sync replacements, recorded in
// StandInLog with guest addresses for host pointers. GXInit and
// GXGetCPUFifo answer with FakeFifo.
struct FakeFifo {
  static inline GXFifoObj object{};
  static inline GXFifoObj* current = nullptr;
};
inline const GxReplacementCalls kRecordingReplacementCalls{
    .drawDone = [] { Note("GXDrawDone"); },
    .copyDisp = [](void* destination, bool clear) { Note("GXCopyDisp 0x%08X %d", GuestOf(destination), clear); },
    .copyTex = [](void* destination, bool clear) { Note("GXCopyTex 0x%08X %d", GuestOf(destination), clear); },
    .destroyCopyTex = [](const void* destination) { Note("GXDestroyCopyTex 0x%08X", GuestOf(destination)); },
    .init =
        [](void* base, uint32_t size) {
          Note("GXInit 0x%08X 0x%X", GuestOf(base), size);
          return &FakeFifo::object;
        },
    .initFifoBase = [](GXFifoObj* fifo, void* base,
                       uint32_t size) { Note("GXInitFifoBase 0x%08X 0x%08X 0x%X", GuestOf(fifo), GuestOf(base), size); },
    .getCpuFifo = [] { return FakeFifo::current; },
    .lockAspectRatio = [](int32_t w, int32_t h) { Note("VILockAspectRatio %d %d", w, h); },
    .unlockAspectRatio = [] { Note("VIUnlockAspectRatio"); },
    .setFrameBufferLines = [](float lines) { Note("VISetFrameBufferLines %.0f", static_cast<double>(lines)); },
    .setViewportPolicy = [](uint32_t policy) { Note("EaselSetViewportPolicy %u", policy); },
    .setViewportFixedAspect = [](float a) { Note("EaselSetViewportFixedAspect %.2f", static_cast<double>(a)); },
    .setWidePerspectiveAspect = [](float a) { Note("EaselSetWidePerspectiveAspect %.6f", static_cast<double>(a)); },
};

// Pipe bytes, big-endian.
class PipeBytes {
 public:
  PipeBytes& u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); return *this; }
  PipeBytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  PipeBytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  PipeBytes& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  PipeBytes& cp(uint8_t reg, uint32_t value) { return u8(0x08).u8(reg).u32(value); }
  PipeBytes& bp(uint32_t word) { return u8(0x61).u32(word); }
  // An XF load of the words from address.
  PipeBytes& xf(uint16_t address, const std::vector<uint32_t>& words) {
    u8(0x10).u16(static_cast<uint32_t>(words.size() - 1)).u16(address);
    for (uint32_t w : words) u32(w);
    return *this;
  }
  PipeBytes& draw(uint8_t primitive, uint8_t format, uint16_t count) { return u8(primitive | format).u16(count); }
  std::vector<uint8_t> bytes;
};

// Feeds bytes as 1-byte stores.
inline void StoreBytes(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) HleFifoWrite(b, 1);
}

// What the renderer staged.
struct Captured {
  std::vector<uint8_t> verts;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> vertexCounts;
  bool operator==(const Captured&) const = default;
};

inline Captured Capture(const easel::gx::RecordingServices& services) {
  Captured c{services.verts, services.indices, {}};
  for (const auto& draw : services.draws) c.vertexCounts.push_back(draw.vertexCount);
  return c;
}

// The transform shadows the software bounding box reads, all zero.
inline void ClearTransformShadows() {
  std::fill_n(g_viewportState, 6, 0.0f);
  std::fill_n(g_projectionVector, 7, 0.0f);
  std::fill_n(&g_pnMtx[0][0][0], 10 * 3 * 4, 0.0f);
  g_currentPnMtx = 0;
}

// Slot 0 the identity, and a viewport of (left, top, width, height).
inline void IdentityView(float left, float top, float width, float height) {
  for (int i = 0; i < 3; ++i) g_pnMtx[0][i][i] = 1.0f;
  g_currentPnMtx = 0;
  g_viewportState[0] = left;
  g_viewportState[1] = top;
  g_viewportState[2] = width;
  g_viewportState[3] = height;
}

class BridgeTest : public api_test::ApiTest {
 protected:
  void SetUp() override {
    Memory::Init(Memory::Config::WiiDefaults());
    api_test::ApiTest::SetUp();
    GxBridge::RegisterGuestReadableRanges();
    GxFifoPipeTesting::Reset();
    g_hleGxState = HleGxState();
    g_vertexPnMtx = -1;
    GxInitSyncTesting::Reset();
    DrawDumpTesting::Reset();
    DisplaySettingsTesting::Reset();
    EfbCopiesTesting::Reset();
    FakeFifo::current = nullptr;
    ClearTransformShadows();
    ResetGuestCallbackQueueForTesting();
    StandInLog::Take();
    FakeRenderer::now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    FakeRenderer::begins = true;
    FakeRenderer::beginCalls = 0;
    FakeRenderer::updateCalls = 0;
  }
  void TearDown() override {
    GxFifoPipeTesting::Reset();
    api_test::ApiTest::TearDown();
  }

  static std::vector<std::string> StandIns() { return StandInLog::Take(); }

  // The packets a call leaves once the renderer's pending state is flushed,
  // starting from a fresh renderer shadow: a replacement's against those of
  // the renderer call it should make.
  std::vector<std::string> PacketsOf(const std::function<void()>& call) {
    easel::gx::reset_shadow();
    take_bytes();
    call();
    GXFlush();
    return take_packets();
  }

  runtime_hooks::ScopedHooks<GxBridgeCalls> calls{g_gxBridgeCalls, kFakeCalls};
  runtime_hooks::ScopedHooks<GxReplacementCalls> replacementCalls{g_gxReplacementCalls, kRecordingReplacementCalls};
};

// Vertex format 0: direct F32 XYZ position and direct RGBA8 colour 0.
inline PipeBytes& PositionColorLayout(PipeBytes& p) {
  return p.cp(0x50, 1u << 9 | 1u << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
}

}  // namespace bridge_test
