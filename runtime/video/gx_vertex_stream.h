// Vertices of pipe draws on their way to the renderer. A draw whose enabled
// attributes are all direct goes whole to the renderer's raw path; any other
// is re-issued through the immediate-mode API (GXBegin, one call per vertex
// attribute, GXEnd), the bridge fetching indexed attributes itself from the
// game's arrays in guest memory. The display-list interpreter uses the same
// attribute submitters.
//
// Guest-memory faults while reading arrays propagate as
// Memory::AccessViolation. Main thread only.
#pragma once

#include <cstdint>

#include "runtime/video/hle_gx_state.h"

// The position-matrix index of the current vertex divided by 3; -1 before any.
extern int32_t g_vertexPnMtx;

// The vertex size of a format whose enabled attributes are all direct;
// false when one is indexed or nothing is enabled.
bool TryGetRawDirectFifoVertexSize(uint32_t format, uint32_t& size);
// Whether the renderer can size a vertex of the format as the bridge
// declares it; a game's layout outside the GX's tables would end the
// renderer, so such draws are dropped instead.
bool EaselCanSizeVertexLayout(uint32_t format);
// Hands a whole draw packet (3-byte header included) to the renderer's raw
// path; false when refused (the caller re-issues it).
bool TrySubmitRawDirectFifoDraw(const uint8_t* packet, uint32_t length, uint32_t primitive, uint32_t format,
                                uint16_t count);
// Declares the shadowed layout to the renderer, indexed attributes as direct
// (the renderer always receives resolved data).
void ApplyEaselVtxStateForRawBegin(uint32_t format);
// One attribute of one vertex; raw null means the float calls.
void SubmitAttribute(uint32_t attr, const float comps[9], const VtxAttrFmt& fmt, const uint32_t* raw);
// One indexed attribute of the current format, fetched from its array.
void SubmitIndexedAttribute(uint32_t attr, uint32_t index);

namespace GxStream {
void SubmitIndexedNormalNBT3(const uint32_t indices[3], const VtxAttrFmt& fmt);
float ReadArrayComp(uint32_t address, uint32_t type, uint32_t frac);
float ConvertCompToFloat(uint32_t raw, uint32_t type, uint32_t frac);
// Binds the guest array an indexed XF load (opcodes 0x20-0x3F) reads.
bool ApplyIndexedXfArrayForPacket(uint8_t opcode, uint32_t word);
// Bytes of one component, of one colour.
uint32_t CompSize(uint32_t type);
uint32_t ColorSize(uint32_t type, uint32_t count);
// A colour of the stream or an array, 8 bits per channel.
void DecodeColor(const uint8_t* bytes, uint32_t type, uint32_t count, uint8_t rgba[4]);
// The re-issue step over the pending pipe bytes (begins the draw first).
void ReissuePendingVertices();
// While a primitive is open: the pending bytes the re-issue needs before the
// current vertex is complete (0 when it can go on at once).
uint64_t VertexBytesStillNeeded();
// While a primitive is open: the pending bytes the pipe lets arrive before
// it runs the re-issue again. At a vertex's start on the draw's whole-vertex
// plan, the rest of the draw's vertices, as many as one re-issue takes, so
// that a draw's vertices go in one step as a raw direct draw's do (the last
// arrives with the draw's last byte either way); else VertexBytesStillNeeded.
uint64_t BytesBeforeNextReissue();
}  // namespace GxStream

namespace GxStreamTesting {
// Whether re-issued draws may take whole vertices at once (on by default).
void SetWholeVertices(bool enabled);
// How many vertices went whole since the process began.
uint64_t WholeVerticesTaken();
// How many chunks of whole vertices went vertex by vertex (an element
// outside one readable page) since the process began.
uint64_t ChunksGatheredByVertex();
}  // namespace GxStreamTesting

// Replacements registered at no address of this game.
void GX__Begin(uint32_t primitive, uint32_t format, uint16_t count);
void GX__End();
void GX__DrawSphere(uint8_t numMajor, uint8_t numMinor);
