// Rendering diagnostics and hooks the framework carries for sibling ports.
// Two run in this game: the frame-selected draw dump (switched on by the
// frame number in "drawdump.txt") and the software bounding box, fed by
// every re-issued position once the game has cleared the box. The rest
// (a box readback and another game's dynamic-aspect control) is registered
// at no address of this game and called by nothing here.
//
// Main thread only.
#pragma once

#include <cstdint>

// True while the draw-dump frame, or the frame after it, is being drawn.
bool QlnDumpFrame();
// One re-issued position (2 or 3 floats): a draw-dump line while dumping
// (at most 80), and the software box while it is armed.
void QlnBBoxPosition(const float* position, uint32_t count);
// Whether QlnBBoxPosition would use a position now: the box is armed, or a
// dump line is still to be written. Callers that must convert a position
// for it first skip that work when not.
bool QlnBBoxWantsPositions();
// The begin line of an immediate-mode primitive (GX__Begin) while dumping
// (at most 401): frame, primitive, format, count, the descriptor of the
// position, normal, colours, first two texture coordinates and position
// matrix index, and whether a display list records.
void QlnDumpBegin(uint32_t primitive, uint32_t format, uint32_t count);
// Sets the position-matrix slot of the next position (index / 3).
void QlnBBoxVertexMatrix(uint8_t index);
void QlnBBoxClear();
void QlnBBoxRead(uint16_t* left, uint16_t* top, uint16_t* right, uint16_t* bottom);
// Merges the renderer's box into the software box and stores the result as
// big-endian u16 at the four guest addresses (0 skipped).
void GX__ReadBoundingBox_QLN(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);

// The second sibling's dynamic aspect.
extern bool g_forceAspect169;
extern bool g_widescreenSetting;
extern bool g_widescreenConfigured;
extern bool g_policyDirty;
extern bool g_dynamicAspectRatioEnabled;
extern bool g_kvrzDynamicAspectSurfacePending;
void ConfigureKvrzDynamicAspect(bool widescreen, bool forceAspect169);
void UpdateKvrzDynamicAspectSurface(uint32_t width, uint32_t height);
void SetKvrzForceAspect169(bool force);
bool KvrzForceAspect169Requested();
// Records the display copy during which the off-screen bypass was last seen.
void AssertKvrzOffscreenScreenBypass();
uint32_t KvrzOffscreenBypassFrame();

namespace DrawDumpTesting {
// The position-line count, the box and the sibling aspect state back to
// their start.
void Reset();
}  // namespace DrawDumpTesting
