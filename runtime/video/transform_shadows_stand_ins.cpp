// Stand-ins until the projection, viewport and matrix replacements land (see
// transform_shadows_stand_ins.h).
#include "runtime/video/transform_shadows_stand_ins.h"

float g_viewportState[6] = {};
float g_projectionVector[7] = {};
float g_pnMtx[10][3][4] = {};
uint32_t g_currentPnMtx = 0;
