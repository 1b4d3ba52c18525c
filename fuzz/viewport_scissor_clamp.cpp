// Viewports and scissors as a game can set them (any bits in the XF viewport
// and BP scissor registers reach the recorded commands) through the pass
// encoder's clamps. Whatever the encoder would hand to WebGPU must pass a
// CPU mirror of WebGPU's own validation, a rectangle WebGPU would accept must
// not be dropped, and nothing may be undefined behaviour.
//
// One record: viewport x, y, width, height, near, far (f32); scissor x, y,
// width, height (i32); target width, height and the device's largest 2D
// texture dimension (u32, brought into the ranges a device has).
#include "easel/gfx/encode.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

struct Record {
  float viewport[6];
  int32_t scissor[4];
  uint32_t target[2];
  uint32_t maxDimension;
};
static_assert(sizeof(Record) == 52);

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// WebGPU's setViewport rules as this Dawn build applies them, with the sums
// taken in float and in double.
bool viewport_rect_accepted(float x, float y, float w, float h, uint32_t maxDimension) {
  const double m = maxDimension;
  const double dx = static_cast<double>(x), dy = static_cast<double>(y);
  const double dw = static_cast<double>(w), dh = static_cast<double>(h);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return false;
  if (dw < 0.0 || dh < 0.0 || dw > m || dh > m) return false;
  if (dx < -2.0 * m || dy < -2.0 * m) return false;
  if (dx + dw > 2.0 * m - 1.0 || dy + dh > 2.0 * m - 1.0) return false;
  if (static_cast<double>(x + w) > 2.0 * m - 1.0 || static_cast<double>(y + h) > 2.0 * m - 1.0) return false;
  return true;
}

bool depth_accepted(float minDepth, float maxDepth) {
  return std::isfinite(minDepth) && std::isfinite(maxDepth) && minDepth >= 0.0f && maxDepth <= 1.0f &&
         minDepth <= maxDepth;
}

void check(const Record& r) {
  const uint32_t maxDimension = 1 + r.maxDimension % 32768;
  const uint32_t width = 1 + r.target[0] % maxDimension;
  const uint32_t height = 1 + r.target[1] % maxDimension;
  const easel::webgpu::Viewport viewport{r.viewport[0], r.viewport[1], r.viewport[2],
                                         r.viewport[3], r.viewport[4], r.viewport[5]};

  const std::optional<easel::gfx::ViewportArgs> args = easel::gfx::viewport_args(viewport, maxDimension);
  const bool depthsFinite = std::isfinite(1.0f - viewport.zfar) && std::isfinite(1.0f - viewport.znear);
  const bool rectOk = viewport_rect_accepted(viewport.left, viewport.top, viewport.width, viewport.height,
                                             maxDimension);
  if (args) {
    require(viewport_rect_accepted(args->x, args->y, args->width, args->height, maxDimension));
    require(depth_accepted(args->minDepth, args->maxDepth));
    // The rectangle is passed on as the game set it.
    require(args->x == viewport.left && args->y == viewport.top && args->width == viewport.width &&
            args->height == viewport.height);
  } else {
    // Only what WebGPU would refuse is dropped.
    require(!rectOk || !depthsFinite);
  }

  const easel::gfx::ClipRect scissor{r.scissor[0], r.scissor[1], r.scissor[2], r.scissor[3]};
  const easel::gfx::ScissorArgs s = easel::gfx::scissor_args(scissor, width, height);
  require(uint64_t{s.x} + s.width <= width && uint64_t{s.y} + s.height <= height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + sizeof(Record) <= size; at += sizeof(Record)) {
    Record record;
    std::memcpy(&record, data + at, sizeof(Record));
    check(record);
  }
  return 0;
}
