// The synthetic title's GX command stream as it stores it into the
// write-gather pipe: the register loads of its video set-up and the
// triangle of each frame. The title's code and the frame benchmark
// (bench/title) send the same bytes through the same pipe stores.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "generated/translated/gather_pipe.h"
#include "tests/title/synthetic_title.h"

namespace synthetic_title {

// Register loads and draws as the SDK's inline GX code stores them.
inline void LoadCp(uint32_t reg, uint32_t value) {
  Xlat::PipeStore8(0x08);
  Xlat::PipeStore8(reg);
  Xlat::PipeStore32(value);
}
inline void LoadBp(uint32_t reg, uint32_t value) {
  Xlat::PipeStore8(0x61);
  Xlat::PipeStore32((reg << 24) | (value & 0x00FFFFFFu));
}
inline void LoadXf(uint32_t address, std::initializer_list<uint32_t> values) {
  Xlat::PipeStore8(0x10);
  Xlat::PipeStore32((static_cast<uint32_t>(values.size() - 1) << 16) | address);
  for (uint32_t value : values) Xlat::PipeStore32(value);
}
inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// The state a GXInit caller sets up once the FIFO and the display copy are
// in place: one colour channel and one TEV stage passing the vertex colour.
inline void StoreVideoState() {
  // Vertex format 0: position x, y, z as floats and colour 0 as RGBA8, direct.
  LoadCp(0x50, (1u << 9) | (1u << 13));
  LoadCp(0x60, 0);
  LoadCp(0x70, 1u | (4u << 1) | (1u << 13) | (5u << 14) | (1u << 30));
  LoadCp(0x80, 0x80000000u);
  LoadCp(0x90, 0);
  LoadCp(0x30, 0);
  // One colour, no texture coordinates; the colour from the vertex, unlit.
  LoadXf(0x1008, {1});
  LoadXf(0x1009, {1});
  LoadXf(0x103F, {0});
  LoadXf(0x100E, {1});
  LoadXf(0x1010, {1});
  LoadXf(0x1018, {0});
  LoadXf(0x0000, {Bits(1), 0, 0, 0, 0, Bits(1), 0, 0, 0, 0, Bits(1), 0});
  // An orthographic projection of the EFB's pixels, y down.
  const float w = kEfbWidth;
  const float h = kEfbHeight;
  LoadXf(0x1020, {Bits(2 / w), Bits(-1), Bits(-2 / h), Bits(1), Bits(-1), Bits(-1), 1});
  LoadXf(0x101A, {Bits(w / 2), Bits(-h / 2), Bits(16777215), Bits(w / 2), Bits(h / 2), Bits(16777215)});
  // One colour channel, one TEV stage: colour and alpha are the rasterised ones.
  LoadBp(0x00, 1u << 4);
  LoadBp(0x28, 0x3Fu);
  LoadBp(0xC0, (1u << 19) | (0xFu << 12) | (0xFu << 8) | (0xFu << 4) | 0xAu);
  LoadBp(0xC1, (1u << 19) | (7u << 13) | (7u << 10) | (7u << 7) | (5u << 4));
  LoadBp(0xF3, (7u << 16) | (7u << 19));
  LoadBp(0x40, 0);
  LoadBp(0x41, (1u << 3) | (1u << 4));
  LoadBp(0x43, 0);
  LoadBp(0x20, 0);
  LoadBp(0x21, ((kEfbWidth - 1) << 12) | (kEfbHeight - 1));
  LoadBp(0x59, 0);
  // The clear colour (alpha and red, then green and blue) and depth.
  LoadBp(0x4F, ((kClearColour & 0xFF) << 8) | (kClearColour >> 24));
  LoadBp(0x50, (((kClearColour >> 16) & 0xFF) << 8) | ((kClearColour >> 8) & 0xFF));
  LoadBp(0x51, 0xFFFFFF);
}

// The triangle's corners in EFB pixels at `frame`: apex, then the base's
// right and left ends.
struct TriangleCorners {
  float x[3];
  float y[3];
};
inline TriangleCorners TriangleAt(uint32_t frame) {
  const float x = TriangleCentreX(frame);
  return {{x, x + kTriangleHalf, x - kTriangleHalf},
          {kTriangleY - kTriangleHalf, kTriangleY + kTriangleHalf, kTriangleY + kTriangleHalf}};
}
inline constexpr float kTriangleZ = -0.5f;

// One frame's draw: the triangle where `frame` puts it, in vertex format 0.
inline void StoreTriangle(uint32_t frame) {
  const TriangleCorners corners = TriangleAt(frame);
  Xlat::PipeStore8(0x90);  // triangles, vertex format 0
  Xlat::PipeStore16(3);
  for (int i = 0; i < 3; ++i) {
    Xlat::PipeStoreSingle(corners.x[i]);
    Xlat::PipeStoreSingle(corners.y[i]);
    Xlat::PipeStoreSingle(kTriangleZ);
    Xlat::PipeStore32(kTriangleColour);
  }
}

}  // namespace synthetic_title
