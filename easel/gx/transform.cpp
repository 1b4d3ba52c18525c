// Matrix loads, the current matrix, projection, viewport, depth scale and
// scissor-box offset of the GX API, and the SDK's point projection
// GXProject. The setters append XF loads (one BP load for the scissor-box
// offset); the command processor applies the viewport and projection
// registers after each packet.
//
// The single-precision sums below are written one operation per statement,
// in the order the console's SDK computes them: a compiler that fuses a
// product into the next addition would give other last bits.
#include "easel/frame_worker.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shadow.h"

#include <array>
#include <bit>
#include <mutex>
#include <span>

using easel::gx::fifo_packets;

namespace {

constexpr uint16_t kXfNrmMtxBase = 0x400;
constexpr uint16_t kXfViewport = 0x101A;
constexpr uint16_t kXfZScale = 0x101C;
constexpr uint16_t kXfZOrigin = 0x101F;
constexpr uint16_t kXfProjection = 0x1020;
constexpr float kZMax = 16777215.0f;
// The console's screen coordinates start 342 pixels in.
constexpr float kScreenOffset = 342.0f;

uint32_t bits_of(float v) { return std::bit_cast<uint32_t>(v); }

// Shadow and XF load of a projection's type and six parameters.
void load_projection(uint32_t type, const std::array<float, 6>& p) {
  GXShadowData& gx = *__gx;
  gx.projType = type;
  gx.projMtx = p;
  fifo_packets().xf(kXfProjection,
                    {bits_of(p[0]), bits_of(p[1]), bits_of(p[2]), bits_of(p[3]), bits_of(p[4]), bits_of(p[5]), type});
  gx.bpSent = 0;
}

// rows x 4 words of a matrix, row by row.
void load_rows(uint32_t address, const float (*m)[4], uint32_t rows) {
  std::array<uint32_t, 12> words{};
  for (uint32_t i = 0; i < rows * 4; ++i) {
    words[i] = bits_of(m[i / 4][i % 4]);
  }
  fifo_packets().xf(static_cast<uint16_t>(address), std::span<const uint32_t>(words.data(), rows * 4));
}

}  // namespace

extern "C" {

void GXSetProjection(const float m[4][4], uint32_t type) {
  const bool ortho = type == 1;
  load_projection(type, {m[0][0], ortho ? m[0][3] : m[0][2], m[1][1], ortho ? m[1][3] : m[1][2], m[2][2], m[2][3]});
}

void GXSetProjectionv(const float v[7]) {
  // A NaN type counts as zero: perspective.
  const uint32_t type = v[0] < 0.0f || v[0] > 0.0f ? 1 : 0;
  load_projection(type, {v[1], v[2], v[3], v[4], v[5], v[6]});
}

void GXLoadPosMtxImm(const float m[3][4], uint32_t id) { load_rows(id * 4, m, 3); }

void GXLoadNrmMtxImm(const float m[3][4], uint32_t id) {
  fifo_packets().xf(static_cast<uint16_t>(kXfNrmMtxBase + 3 * id),
                    {bits_of(m[0][0]), bits_of(m[0][1]), bits_of(m[0][2]), bits_of(m[1][0]), bits_of(m[1][1]),
                     bits_of(m[1][2]), bits_of(m[2][0]), bits_of(m[2][1]), bits_of(m[2][2])});
}

void GXLoadTexMtxImm(const float m[][4], uint32_t id, uint32_t type) {
  // Post-transform matrices (ids from 64) live from 0x500.
  const uint32_t address = id < 64 ? id * 4 : id * 4 + 1024;
  load_rows(address, m, type == 1 ? 2 : 3);
}

void GXSetCurrentMtx(uint32_t id) {
  GXShadowData& gx = *__gx;
  gx.matIdxA = (gx.matIdxA & ~0x3Fu) | id;
  __GXSetMatrixIndex(GX_VA_PNMTXIDX);
}

void GXSetViewport(float left, float top, float width, float height, float nearZ, float farZ) {
  GXSetViewportJitter(left, top, width, height, nearZ, farZ, 1);
}

void GXSetViewportJitter(float left, float top, float width, float height, float nearZ, float farZ, uint32_t field) {
  if (field == 0) {
    top = top - 0.5f;
  }
  GXShadowData& gx = *__gx;
  gx.viewport = {left, top, width, height, nearZ, farZ};
  const float xScale = width * 0.5f;
  const float yScale = -0.5f * height;
  const float farScaled = farZ * kZMax;
  const float nearScaled = nearZ * kZMax;
  const float zScale = farScaled - nearScaled;
  const float leftOffset = left + kScreenOffset;
  const float xOrigin = leftOffset + xScale;
  const float topOffset = top + kScreenOffset;
  const float halfHeight = height * 0.5f;
  const float yOrigin = topOffset + halfHeight;
  const float zOrigin = farScaled;
  fifo_packets().xf(kXfViewport, {bits_of(xScale), bits_of(yScale), bits_of(zScale), bits_of(xOrigin),
                                  bits_of(yOrigin), bits_of(zOrigin)});
  gx.bpSent = 0;
}

void GXSetZScaleOffset(float scale, float offset) {
  const float offsetScaled = offset * kZMax;
  const float scaleScaled = scale * kZMax;
  const float zOrigin = scaleScaled + 1.0f;
  fifo_packets().xf(kXfZScale, {bits_of(offsetScaled)}).xf(kXfZOrigin, {bits_of(zOrigin)});
  __gx->bpSent = 0;
}

void GXSetScissorBoxOffset(int32_t x, int32_t y) {
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    easel::gx::g_gxState.scissorOffset = {x, y};
  }
  // Unsigned sums: any offset gives a word, with the halved values in their
  // ten-bit fields.
  const uint32_t ux = static_cast<uint32_t>(x) + 342u;
  const uint32_t uy = static_cast<uint32_t>(y) + 342u;
  fifo_packets().bp(0x59000000u | (ux >> 1 & 0x3FF) | (uy << 9 & 0xFFC00));
  __gx->bpSent = 0;
}

void GXProject(float x, float y, float z, const float m[3][4], const float projection[7], const float viewport[6],
               float* sx, float* sy, float* sz) {
  // Eye position: (m2 z + m3) + (m1 y + m0 x), row by row.
  std::array<float, 3> eye{};
  for (int row = 0; row < 3; ++row) {
    const float zTerm = m[row][2] * z;
    const float zSum = zTerm + m[row][3];
    const float yTerm = m[row][1] * y;
    const float xTerm = m[row][0] * x;
    const float xySum = yTerm + xTerm;
    eye[row] = zSum + xySum;
  }
  const float ex = eye[0];
  const float ey = eye[1];
  const float ez = eye[2];
  float xc = 0.0f;
  float yc = 0.0f;
  float w = 1.0f;
  const float zTerm = projection[5] * ez;
  const float zc = projection[6] + zTerm;
  if (!(projection[0] < 0.0f || projection[0] > 0.0f)) {
    // Perspective (type 0, or NaN).
    const float xz = projection[2] * ez;
    const float xx = projection[1] * ex;
    xc = xz + xx;
    const float yy = projection[3] * ey;
    const float yz = projection[4] * ez;
    yc = yy + yz;
    w = -1.0f / ez;
  } else {
    const float xx = ex * projection[1];
    xc = xx + projection[2];
    const float yy = projection[3] * ey;
    yc = projection[4] + yy;
  }
  const float wWidth = w * viewport[2];
  const float xProduct = wWidth * xc;
  const float xSum = xProduct + viewport[2];
  const float xHalf = xSum * 0.5f;
  *sx = xHalf + viewport[0];
  const float hw = viewport[3] * w;
  const float yProduct = hw * yc;
  const float yDiff = viewport[3] - yProduct;
  const float yHalf = yDiff * 0.5f;
  *sy = yHalf + viewport[1];
  const float depth = viewport[5] - viewport[4];
  const float depthW = depth * w;
  const float zProduct = depthW * zc;
  *sz = zProduct + viewport[5];
}

}  // extern "C"
