// The vertex state around display-list calls: snapshots of the bridge's
// shadow (descriptor, formats, arrays, current format) taken before a list
// changes it and put back when the call falls back to interpretation; the
// shadow's vertex-state hash; the vertex size of a format as a list carries
// it; and the renderer's vertex descriptor, formats and arrays set from the
// shadow before a guest list is forwarded, with copies of what was last set
// so that only differences reach the renderer.
//
// Main thread only (the pipe's thread); no locks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/video/hle_gx_state.h"

// One CP write found in a list.
struct DlCpWrite {
  uint8_t reg = 0;
  uint32_t value = 0;
};

// A copy of the shadow vertex state, and which parts to put back.
struct HleGxVertexStateSnapshot {
  uint32_t descriptor[kHleAttrCount] = {};
  VtxAttrFmt formats[kHleVtxFmtCount][kHleAttrCount];
  HleGxArray arrays[kHleAttrCount] = {};
  uint32_t currentFormat = 0;
  uint64_t hash = 0;
  uint8_t hashDirty = 0;
  uint32_t formatMask = 0;  // bit n: format n is restored; 0xFF all eight
  bool restoreDescriptor = false;
  bool restoreArrays = false;
  bool restoreCurrentFormat = false;
};

// Everything, with every restore flag set.
HleGxVertexStateSnapshot CaptureGxVertexState();
// Only what the writes touch: the descriptor (0x50, 0x60), format n (0x70,
// 0x80, 0x90 + n), the arrays (0xA0-0xBF); never the current format.
HleGxVertexStateSnapshot CaptureGxVertexStateForCpWrites(const std::vector<DlCpWrite>& writes);
// Puts the flagged parts back, always the hash and its dirty flag, then
// takes a new vertex-state generation.
void RestoreGxVertexState(const HleGxVertexStateSnapshot& snapshot);

// The shadow's vertex-state hash, recomputed only when its dirty flag is set.
uint64_t UpdateHleVertexStateHash();

// Bytes one direct attribute takes in a vertex of the stream; 0 for the
// attributes a vertex never carries directly (21-25).
uint32_t DirectAttributeSize(uint32_t attr, const VtxAttrFmt& fmt);
// Bytes an attribute with descriptor desc takes in a vertex.
uint32_t DlAttributeSize(uint32_t attr, uint32_t desc, const VtxAttrFmt& fmt);
// Bytes of one vertex of format f as the shadow describes it.
uint32_t CalcDLVertexSize(uint32_t format);

// The renderer's vertex descriptor (attributes 0-24) from the shadow.
void ApplyEaselVtxDesc();
// The SDK's NBT call declares binormals to the renderer, whose API keeps
// them, and a normal with them, whatever it is told of the normal after:
// DeclareEaselNbt passes the call on, and every declaration of the
// shadow's descriptor then calls ForgetEaselBinormalsWithoutNormal, which
// declares them none when the shadow has no normal.
void DeclareEaselNbt(uint32_t type);
void ForgetEaselBinormalsWithoutNormal();
// Format f alone when f < 8 and not mixed, else all eight.
void ApplyEaselVtxAttrFmtForDisplayList(uint32_t format, bool mixed);
// Attributes 9-24 of format f from the shadow.
void ApplyEaselVtxAttrFmt(uint32_t format);
// Bytes of one array element of an attribute; 0 when the attribute cannot
// have a vertex array.
uint32_t DlArrayElementSize(uint32_t attr, const VtxAttrFmt& fmt);
// Hands each attribute a draw indexed to the renderer as a host pointer to
// its guest array (repacked to the element size when its stride does not
// fit a byte), up to the largest index and element the draws read; false
// when one cannot be handed over.
bool ApplyEaselArraysForDisplayList(const uint32_t maxIndex[kHleAttrCount], const bool indexSeen[kHleAttrCount],
                                    const uint32_t elementBytes[kHleAttrCount]);
// The matrix arrays (21-24) that indexed XF loads of the list read.
bool ApplyEaselIndexedXFArraysForDisplayList(const uint32_t xfMaxIndex[kHleAttrCount],
                                             const uint32_t xfElementBytes[kHleAttrCount],
                                             const bool xfSeen[kHleAttrCount]);
// GXSetArray (big-endian data) unless the renderer already holds exactly
// this array from the bridge. Every array the bridge hands over goes
// through here, so that the copy of what was handed over stays true.
void SetEaselArray(uint32_t attr, const void* pointer, uint32_t size, uint32_t stride);
// The renderer's array took a stride written through CP: what was handed
// over no longer holds.
void ForgetEaselArray(uint32_t attr);
// After a forward: the renderer's vertex state is the shadow's.
void SyncAppliedVtxStateFromHleReal();
// Before and after an interpretation: nothing applied is trusted.
void DistrustAppliedVtxState();

// The host memory repacked arrays live in, for the renderer's list of
// readable ranges.
std::span<const uint8_t> DlPackedArrayArena();

namespace DisplayListVertexStateTesting {
// Whether the applied tables claim to equal the shadow (both valid flags,
// the match flag and the generation), and their descriptor and format
// copies equal it.
bool AppliedEqualsShadow();
// Forgets everything applied.
void Reset();
}  // namespace DisplayListVertexStateTesting
