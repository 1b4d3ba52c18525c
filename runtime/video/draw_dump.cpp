/*
 * Projects re-issued positions on the CPU to grow a screen-space box in g_bbox, and prints a
 * limited number of draw lines around a chosen frame. A position enters through QlnBBoxPosition
 * and, while the box is armed, goes on to AccumulateBox, which combines the matrix slot,
 * projection vector and viewport held in shared globals. The box is then read as it stands or
 * merged with the renderer's own. Separately, an aspect choice is kept here, where a force request
 * waits until the next surface update.
 */
#include "runtime/video/draw_dump.h"

#include <algorithm>
#include <cstdio>

#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/gx_init_sync.h"
#include "runtime/video/gx_replacement_calls.h"
#include "runtime/video/gx_vertex_stream.h"
#include "runtime/video/transform_replacements.h"
#include "runtime/video/vi_retrace.h"
#include "easel/gx/frame_buffer.h"

bool g_forceAspect169 = false;
bool g_widescreenSetting = false;
bool g_widescreenConfigured = false;
bool g_policyDirty = false;
bool g_dynamicAspectRatioEnabled = false;
bool g_kvrzDynamicAspectSurfacePending = false;

namespace {

// These limits count over the whole run, not per frame; DrawDumpTesting::Reset starts the counts
// again.
constexpr uint32_t kPositionLineLimit = 80;
constexpr uint32_t kReadLineLimit = 40;
constexpr uint32_t kBeginLineLimit = 401;

uint32_t g_positionLines = 0;
uint32_t g_readLines = 0;
uint32_t g_beginLines = 0;
bool g_forceRequested = false;
uint32_t g_bypassFrame = 0;

struct Vec3 {
  float x, y, z;
};

// Applies a 3x4 matrix whose last column is the translation. The slot is not checked here, so
// callers must bring it into 0 to 9 first.
Vec3 Transform(uint32_t slot, const float p[3]) {
  const float (*m)[4] = g_pnMtx[slot];
  return {m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2] + m[0][3],
          m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2] + m[1][3],
          m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2] + m[2][3]};
}

// A screen coordinate truncated onto the 1024-pixel grid (NaN counts as 0).
uint32_t GridPixel(float value) {
  // The range tests come before the cast, since converting a float outside the range of uint32_t
  // is undefined. So -5 gives 0, 640.9 gives 640 and 2000 gives 1023.
  if (!(value >= 0.0f)) return 0;
  if (value >= 1023.0f) return 1023;
  return static_cast<uint32_t>(value);
}

// Points off the screen are not dropped: GridPixel pins them to the edge of the grid, so they
// stretch the box that far.
void AccumulateBox(const float p[3]) {
  const uint32_t slot =
      g_vertexPnMtx >= 0 && g_vertexPnMtx <= 9 ? static_cast<uint32_t>(g_vertexPnMtx) : std::min(g_currentPnMtx, 9u);
  // The per-vertex slot serves one position; without a new QlnBBoxVertexMatrix call the next one
  // uses the current matrix.
  g_vertexPnMtx = -1;
  const Vec3 v = Transform(slot, p);
  const float* c = g_projectionVector;
  float x = 0.0f;
  float y = 0.0f;
  // A nonzero first element selects the orthographic form, which needs no divide; otherwise the
  // result is divided by -z.
  if (c[0] != 0.0f) {
    x = c[1] * v.x + c[2];
    y = c[3] * v.y + c[4];
  } else {
    // Leaving here also avoids a division by zero. The box stays as it was, though the vertex slot
    // is already used up.
    if (v.z >= -0.000001f) return;  // behind the camera
    x = (c[1] * v.x + c[2] * v.z) / -v.z;
    y = (c[3] * v.y + c[4] * v.z) / -v.z;
  }
  // Maps -1..1 onto the viewport, stored as left, top, width, height. With left 0 and width 640, x
  // = 0 lands on 320. Y is flipped, so y = 1 lands on the top edge.
  const uint32_t sx = GridPixel((x * 0.5f + 0.5f) * g_viewportState[2] + g_viewportState[0]);
  const uint32_t sy = GridPixel((0.5f - y * 0.5f) * g_viewportState[3] + g_viewportState[1]);
  g_bbox.left = std::min(g_bbox.left, sx);
  g_bbox.right = std::max(g_bbox.right, sx);
  g_bbox.top = std::min(g_bbox.top, sy);
  g_bbox.bottom = std::max(g_bbox.bottom, sy);
}

}  // namespace

bool QlnDumpFrame() {
  const int32_t target = ViDebugFiles::DrawDumpTarget();
  // A negative target means no dump and must be caught before the casts to unsigned. A target of
  // 100 matches frames 100 and 101.
  if (target < 0) return false;
  const uint64_t frames = QlnPresentedFrames();
  return frames == static_cast<uint64_t>(target) || frames == static_cast<uint64_t>(target) + 1;
}

void QlnDumpBegin(uint32_t primitive, uint32_t format, uint32_t count) {
  if (g_beginLines >= kBeginLineLimit || !QlnDumpFrame()) return;
  ++g_beginLines;
  const uint32_t* desc = g_hleGxState.vtxDesc;
  std::fprintf(stderr,
               "[gx] [drawdump] f%u begin prim 0x%02X fmt %u n %u desc pos%u nrm%u c0%u c1%u t0%u t1%u pnmi%u dl%d\n",
               QlnPresentedFrames(), primitive, format, count, desc[kAttrPos], desc[kAttrNrm], desc[kAttrClr0],
               desc[kAttrClr1], desc[kAttrTex0], desc[kAttrTex0 + 1], desc[0],
               g_dlRecordState.active ? 1 : 0);
}

namespace {
// Whether the draw dump still writes a line for the next position.
bool DumpsPositions() { return g_positionLines < kPositionLineLimit && QlnDumpFrame(); }
}  // namespace

bool QlnBBoxWantsPositions() { return g_bboxActive || DumpsPositions(); }

void QlnBBoxPosition(const float* position, uint32_t count) {
  // A two-component position lies at z = 0.
  const float p[3] = {position[0], position[1], count >= 3 ? position[2] : 0.0f};
  if (DumpsPositions()) {
    ++g_positionLines;
    // The printed view position comes from the current matrix, while the box takes the slot set
    // for this vertex when there is one.
    const uint32_t slot = g_currentPnMtx <= 9 ? g_currentPnMtx : 0;
    const Vec3 v = Transform(slot, p);
    std::fprintf(stderr,
                 "[gx] [drawdump] pos %.2f %.2f %.2f -> view %.2f %.2f %.2f mtx%u proj%.0f vp %.0f %.0f %.0f %.0f\n",
                 static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                 static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z), g_currentPnMtx,
                 static_cast<double>(g_projectionVector[0]), static_cast<double>(g_viewportState[0]),
                 static_cast<double>(g_viewportState[1]), static_cast<double>(g_viewportState[2]),
                 static_cast<double>(g_viewportState[3]));
  }
  if (g_bboxActive) AccumulateBox(p);
}

// Matrix indices go up in steps of three rows, so 27 is slot 9. Index 30 gives slot 10, outside
// the range, and AccumulateBox falls back to the current matrix.
void QlnBBoxVertexMatrix(uint8_t index) { g_vertexPnMtx = index / 3; }

void QlnBBoxClear() { g_bbox = {}; }

void QlnBBoxRead(uint16_t* left, uint16_t* top, uint16_t* right, uint16_t* bottom) {
  if (left != nullptr) *left = static_cast<uint16_t>(g_bbox.left);
  if (top != nullptr) *top = static_cast<uint16_t>(g_bbox.top);
  if (right != nullptr) *right = static_cast<uint16_t>(g_bbox.right);
  if (bottom != nullptr) *bottom = static_cast<uint16_t>(g_bbox.bottom);
}

void GX__ReadBoundingBox_QLN(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  // Starts inverted, left beyond right and top beyond bottom, so that values left untouched fail
  // the test below and merge nothing.
  uint16_t l = 1023, r = 0, t = 1023, b = 0;
  GXReadBoundingBox(&l, &r, &t, &b);
  if (r >= l && b >= t) {
    // A software box inverted on either axis holds no area and is replaced whole rather than
    // merged.
    const bool empty = g_bbox.right < g_bbox.left || g_bbox.bottom < g_bbox.top;
    if (empty) {
      g_bbox = {l, r, t, b};
    } else {
      g_bbox.left = std::min<uint32_t>(g_bbox.left, l);
      g_bbox.right = std::max<uint32_t>(g_bbox.right, r);
      g_bbox.top = std::min<uint32_t>(g_bbox.top, t);
      g_bbox.bottom = std::max<uint32_t>(g_bbox.bottom, b);
    }
  }
  if (g_readLines < kReadLineLimit) {
    ++g_readLines;
    std::fprintf(stderr, "[gx] [qlnbbox] read l=%u t=%u r=%u b=%u\n", g_bbox.left, g_bbox.top, g_bbox.right,
                 g_bbox.bottom);
  }
  const uint32_t addresses[4] = {left, top, right, bottom};
  const uint32_t values[4] = {g_bbox.left, g_bbox.top, g_bbox.right, g_bbox.bottom};
  for (int i = 0; i < 4; ++i) {
    if (addresses[i] != 0) Memory::Write16(addresses[i], static_cast<uint16_t>(values[i]));
  }
}

void ConfigureKvrzDynamicAspect(bool widescreen, bool forceAspect169) {
  g_widescreenSetting = widescreen;
  g_forceAspect169 = forceAspect169;
  // Matching the request to the applied value keeps the next surface update from seeing a change.
  g_forceRequested = forceAspect169;
  const bool either = widescreen || forceAspect169;
  g_widescreenConfigured = either;
  g_dynamicAspectRatioEnabled = either;
  if (either) {
    GxRenderer::UnlockAspectRatio();
  } else {
    GxRenderer::SetViewportPolicy(0);
    GxRenderer::LockAspectRatio(4, 3);
  }
}

void UpdateKvrzDynamicAspectSurface(uint32_t width, uint32_t height) {
  // Adopts a request made through SetKvrzForceAspect169. This happens even for a zero-sized
  // surface; g_policyDirty then carries the renderer change over to the first update with a real
  // size.
  if (g_forceRequested != g_forceAspect169) {
    g_forceAspect169 = g_forceRequested;
    g_widescreenConfigured = g_widescreenSetting || g_forceAspect169;
    g_dynamicAspectRatioEnabled = g_widescreenConfigured;
    g_policyDirty = true;
  }
  if (width == 0 || height == 0) return;
  if (g_widescreenConfigured) {
    if (g_policyDirty) {
      GxRenderer::UnlockAspectRatio();
      g_policyDirty = false;
    }
    // Sent at every update while widescreen is configured, whereas the unlock above is sent only
    // after a change.
    GxRenderer::SetViewportPolicy(g_forceAspect169 ? 3 : 1);
  } else if (g_policyDirty) {
    GxRenderer::SetViewportPolicy(0);
    GxRenderer::LockAspectRatio(4, 3);
    g_policyDirty = false;
  }
}

void SetKvrzForceAspect169(bool force) { g_forceRequested = force; }

bool KvrzForceAspect169Requested() { return g_forceRequested; }

// Stores the display-copy count, which GX__CopyDisp advances.
void AssertKvrzOffscreenScreenBypass() { g_bypassFrame = g_gxFrameCount; }

uint32_t KvrzOffscreenBypassFrame() { return g_bypassFrame; }

namespace DrawDumpTesting {
void Reset() {
  g_positionLines = 0;
  g_readLines = 0;
  g_beginLines = 0;
  g_forceRequested = false;
  g_bypassFrame = 0;
  g_forceAspect169 = g_widescreenSetting = g_widescreenConfigured = g_policyDirty = false;
  g_dynamicAspectRatioEnabled = g_kvrzDynamicAspectSurfacePending = false;
}
}  // namespace DrawDumpTesting
