// A fixture for command-processor tests: a fresh GX state with its change
// marks cleared, a fresh FIFO buffer, empty draw caches, switches as if no
// debugging variable were set, no widening, bounding box or interpolation,
// the recording services, captured log lines and a readable arena, plus a
// stream builder in either byte order.
#pragma once

#include "easel/config.h"
#include "easel/gfx/render_pass.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/draw.h"
#include "easel/gx/fifo/dump.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fifo_test {

using namespace easel::gx;
using namespace easel::gx::fifo;
using easel_test::LogCapture;

// Host memory the tests' Easel commands may point into.
struct Arena {
  alignas(64) std::array<uint8_t, 4096> bytes{};
};

class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    easel::g_config.logCallback = LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    LogCapture::clear();
    stream.clear();
    g_gxState = GXState();
    g_gxState.stateEpoch = next_gx_state_epoch();
    init();
    test_seams::reset_log_counters();
    test_seams::set_merge_suspects_enabled(false);
    test_seams::reset_draw_caches();
    test_seams::reset_draw_dump();
    test_seams::set_switches(Switches{});
    g_qlnAudit.fill(0);
    g_qlnDrawDump = 0;
    g_qlnDrawIdx = 0;
    g_qlnDrawLimit = -1;
    g_qlnCullOff = 0;
    g_qlnBBoxArmed = 0;
    g_qlnProjWiden = 1.0f;
    g_widePerspectiveAspect = 0.0f;
    g_rawFullscreenOverlay = false;
    g_recentCopies.fill(0);
    easel::gfx::g_mergedDrawCallCount = 0;
    easel::gx::detail::g_frameInterpolationFps = 0;
    g_replayingDisplayList = false;
    services.reset();
    settle();
  }
  void TearDown() override {
    easel::g_config.logCallback = nullptr;
    g_replayingDisplayList = false;
    g_qlnProjWiden = 1.0f;
    g_qlnBBoxArmed = 0;
    g_qlnDrawLimit = -1;
    easel::gx::detail::g_frameInterpolationFps = 0;
    test_seams::reload_switches();
    test_seams::reset_draw_caches();
  }

  // Clears the change marks so that a test sees only its own.
  void settle() {
    g_gxState.stateDirty = false;
    services.clear();
  }

  // A stream builder; big-endian unless asked.
  PacketWriter<ByteVectorSink> writer(bool bigEndian = true) { return packets_into(stream, bigEndian); }

  uint32_t run(bool bigEndian = true) { return process(stream.data(), static_cast<uint32_t>(stream.size()), bigEndian); }

  static size_t log_count(const std::string& text) {
    size_t n = 0;
    for (const easel_test::LogLine& line : LogCapture::lines()) {
      n += line.message.find(text) != std::string::npos;
    }
    return n;
  }

  RecordingServices services;
  Arena arena;
  const EaselHostRange arenaRange{arena.bytes.data(), arena.bytes.size()};
  ScopedReadableRanges readable{std::span<const EaselHostRange>(&arenaRange, 1)};
  std::vector<uint8_t> stream;
};

// A vertex descriptor of a direct float XYZ position and a direct RGBA8
// colour 0 in vertex format 0: 16 bytes per vertex.
inline void use_position_color_format(PacketWriter<ByteVectorSink>& w) {
  w.cp(kCpVcdLo, 1u << 9 | 1u << 13);
  w.cp(kCpVatA, 1u | 4u << 1 | 1u << 13 | 5u << 14);
}

// One vertex of that format.
inline void vertex(PacketWriter<ByteVectorSink>& w, float x, float y, float z = 0.0f, uint32_t rgba = 0xFFFFFFFFu) {
  w.f32(x).f32(y).f32(z).u32(rgba);
}

// A quads draw of one axis-aligned quad in format 0.
inline void quad(PacketWriter<ByteVectorSink>& w, float x0, float y0, float x1, float y1, float z = 0.0f) {
  w.draw(GX_DRAW_QUADS, 0, 4);
  vertex(w, x0, y0, z);
  vertex(w, x1, y0, z);
  vertex(w, x1, y1, z);
  vertex(w, x0, y1, z);
}

// Position matrix 0 is the identity and the projection an orthographic
// identity, so a vertex's position is its normalised device coordinate.
inline void identity_transform() {
  GXState& s = g_gxState;
  s.currentPnMtx = 0;
  s.pnMtx[0].pos.m[0] = {1.0f, 0.0f, 0.0f, 0.0f};
  s.pnMtx[0].pos.m[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  s.pnMtx[0].pos.m[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  s.xfProjection = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  s.projType = 1;
  s.proj = easel::Mat4x4<float>{};
  s.proj.m[0] = {1.0f, 0.0f, 0.0f, 0.0f};
  s.proj.m[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  s.proj.m[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  s.proj.m[3] = {0.0f, 0.0f, 0.0f, 1.0f};
}

// The projection widened by factor as the XF decoder applies it.
inline void widen_projection(float factor) {
  g_qlnProjWiden = factor;
  g_gxState.proj.m[0].x = g_gxState.xfProjection[0] * factor;
  (g_gxState.projType == 1 ? g_gxState.proj.m[0].w : g_gxState.proj.m[0].z) = g_gxState.xfProjection[1] * factor;
}

}  // namespace fifo_test
