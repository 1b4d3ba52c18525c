// Stand-ins until the projection, viewport and matrix replacements land: the
// transform shadows they keep, which the draw dump and the software bounding
// box read. Nothing writes them yet, so they stay zero (tests set them).
// Main thread only.
#pragma once

#include <cstdint>

// left, top, width, height, near, far of the last viewport set.
extern float g_viewportState[6];
// The SDK's projection vector: [0] type (0 perspective, 1 orthographic),
// [1] m00, [2] m02 or m03, [3] m11, [4] m12 or m13, [5] m22, [6] m23.
extern float g_projectionVector[7];
// Ten 3 x 4 position matrices, indexed by matrix id / 3, and the current one.
extern float g_pnMtx[10][3][4];
extern uint32_t g_currentPnMtx;
