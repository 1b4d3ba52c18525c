// The interpretation of a guest display list that can be neither forwarded
// unchanged nor set up and forwarded: state packets are applied one by one,
// nested lists are followed, and every draw is re-issued through the
// renderer's immediate-mode API with its vertices decoded here and indexed
// attributes fetched from the guest arrays the shadow names, so the
// renderer never sees a guest address.
//
// Renderer commands go to the renderer as they stand, stepped over by their
// length; unknown bytes are stepped over one at a time; a packet that does
// not fit ends the walk. A guest-memory fault while an indexed attribute is
// fetched closes the renderer's primitive, puts the draw's shadow snapshot
// back and propagates (the call swallows it). Main thread only.
#pragma once

#include <cstdint>

#include "runtime/video/display_list_walk.h"

class DlInterpretVisitor {
 public:
  bool OnByte(const uint8_t*) { return true; }
  bool OnBp(const uint8_t* p);
  bool OnCp(const uint8_t* p, uint8_t reg, uint32_t value);
  bool OnXf(const uint8_t* p, uint32_t length);
  bool OnIndexedXf(const uint8_t* p);
  bool OnCall(const uint8_t* p, uint32_t address, uint32_t size, uint32_t depth);
  uint32_t VertexSize(uint32_t format);
  bool OnDraw(const uint8_t* p, uint32_t count, uint32_t& vertexBytes) {
    OnDraw(p + 3, p[0] & 0xF8u, p[0] & 7u, count, vertexBytes);
    return true;
  }
  bool OnRendererCommand(const uint8_t* p, uint32_t length);
  bool OnUnknown(const uint8_t*) { return true; }

  // Re-issues one draw; byteCount in: the vertex bytes there are, out: the
  // bytes consumed.
  void OnDraw(const uint8_t* vertices, uint32_t primitive, uint32_t format, uint32_t count, uint32_t& byteCount);

 private:
  // Shared by the nested walks of one interpretation.
  uint64_t nestedBudget_ = DisplayListWalk::kNestedBytesBudget;
};

// Nested lists deeper than this below the first are ignored.
constexpr uint32_t kDlInterpretMaxDepth = 8;

// The call's interpretation step: a renderer frame, nothing applied trusted
// before or after, and the walk at depth 0.
void InterpretDisplayList(const uint8_t* bytes, uint32_t size);
