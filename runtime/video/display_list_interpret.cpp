#include "runtime/video/display_list_interpret.h"

#include <cstdio>

#include "easel/gx/fifo/bp.h"
#include "easel/gx/gx_api.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_vertex_state.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/gx_vertex_stream.h"
#include "runtime/video/hle_gx_state.h"

namespace {

using DisplayListWalk::Be32;

uint32_t g_unsizableDrawLines = 0;

bool IsColor(uint32_t attr) { return attr == kAttrClr0 || attr == kAttrClr1; }
bool IsTexCoord(uint32_t attr) { return attr >= kAttrTex0 && attr <= kAttrTex7; }

GXPrimitive PrimitiveOf(uint32_t opcode) {
  return static_cast<GXPrimitive>(opcode == 0x88 ? 0x80 : opcode);
}

// The vertex bytes of one draw, read in order. The walk checked that the
// draw's bytes are there by CalcDLVertexSize, whose sizes the reads here
// follow; a read past the end would yield zeros rather than leave the list.
class VertexReader {
 public:
  VertexReader(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
  uint32_t Read(uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value = value << 8 | (pos_ < size_ ? bytes_[pos_++] : 0);
    return value;
  }
  const uint8_t* Take(uint32_t n, uint8_t (&scratch)[4]) {
    for (uint32_t i = 0; i < n && i < 4; ++i) scratch[i] = static_cast<uint8_t>(Read(1));
    return scratch;
  }
  uint32_t consumed() const { return pos_; }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
  uint32_t pos_ = 0;
};

void ReadComponents(VertexReader& reader, const VtxAttrFmt& fmt, uint32_t n, float* comps) {
  const uint32_t size = GxStream::CompSize(fmt.type);
  for (uint32_t i = 0; i < n; ++i) comps[i] = GxStream::ConvertCompToFloat(reader.Read(size), fmt.type, fmt.frac);
}

void DirectAttribute(VertexReader& reader, uint32_t attr, const VtxAttrFmt& fmt) {
  float comps[9] = {};
  if (attr < kAttrPos) {
    GXMatrixIndex1u8(static_cast<GXAttr>(attr), static_cast<uint8_t>(reader.Read(1)));
  } else if (attr == kAttrPos) {
    const uint32_t n = fmt.count == 1 ? 3 : 2;
    ReadComponents(reader, fmt, n, comps);
    QlnBBoxPosition(comps, n);
    if (n == 3) {
      GXPosition3f32(comps[0], comps[1], comps[2]);
    } else {
      GXPosition2f32(comps[0], comps[1]);
    }
  } else if (attr == kAttrNrm) {
    const uint32_t n = fmt.count == 1 || fmt.count == 2 ? 9 : 3;
    ReadComponents(reader, fmt, n, comps);
    for (uint32_t i = 0; i < n; i += 3) GXNormal3f32(comps[i], comps[i + 1], comps[i + 2]);
  } else if (IsColor(attr)) {
    uint8_t bytes[4] = {};
    reader.Take(GxStream::ColorSize(fmt.type, fmt.count), bytes);
    uint8_t rgba[4];
    GxStream::DecodeColor(bytes, fmt.type, fmt.count, rgba);
    if (fmt.count == 1) {
      GXColor4u8(rgba[0], rgba[1], rgba[2], rgba[3]);
    } else {
      GXColor3u8(rgba[0], rgba[1], rgba[2]);
    }
  } else if (IsTexCoord(attr)) {
    ReadComponents(reader, fmt, fmt.count == 1 ? 2 : 1, comps);
    SubmitAttribute(attr, comps, fmt, nullptr);
  }
}

void IndexedAttribute(VertexReader& reader, uint32_t attr, uint32_t desc, const VtxAttrFmt& fmt) {
  const uint32_t width = desc == kAttrIndex8 ? 1 : 2;
  if (attr == kAttrNrm && fmt.count == 2) {
    const uint32_t indices[3] = {reader.Read(width), reader.Read(width), reader.Read(width)};
    GxStream::SubmitIndexedNormalNBT3(indices, fmt);
  } else {
    SubmitIndexedAttribute(attr, reader.Read(width));
  }
}

// Puts the draw's snapshot back however the draw ends.
class RestoreOnExit {
 public:
  explicit RestoreOnExit(const HleGxVertexStateSnapshot& snapshot) : snapshot_(snapshot) {}
  ~RestoreOnExit() { RestoreGxVertexState(snapshot_); }
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;

 private:
  const HleGxVertexStateSnapshot& snapshot_;
};

}  // namespace

bool DlInterpretVisitor::OnBp(const uint8_t* p) {
  ForgetBoundTexMaps(TexMapBitOfBpRegister(p[1]));
  GXApplyBPReg(p[1], Be32(p + 1) & 0xFFFFFF);
  return true;
}

bool DlInterpretVisitor::OnCp(const uint8_t*, uint8_t reg, uint32_t value) {
  GxCpDecode::ApplyCpRegWrite(reg, value);
  return true;
}

bool DlInterpretVisitor::OnXf(const uint8_t* p, uint32_t length) {
  GXCallDisplayList(p, length);
  g_easelFrameHadWork = true;
  return true;
}

bool DlInterpretVisitor::OnIndexedXf(const uint8_t* p) {
  GxStream::ApplyIndexedXfArrayForPacket(p[0], Be32(p + 1));
  GXCallDisplayList(p, 5);
  g_easelFrameHadWork = true;
  return true;
}

bool DlInterpretVisitor::OnCall(const uint8_t*, uint32_t address, uint32_t size, uint32_t depth) {
  if (address == 0 || size == 0 || depth + 1 > kDlInterpretMaxDepth) return true;
  if (!DisplayListWalk::TakeNestedBytes(nestedBudget_, size)) return true;
  const uint8_t* nested = nullptr;
  try {
    nested = Memory::GetPointer(address, size);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return true;
  }
  WalkDisplayList(nested, size, *this, depth + 1);
  return true;
}

bool DlInterpretVisitor::OnRendererCommand(const uint8_t* p, uint32_t length) {
  // The command may bind textures behind the bridge's memo.
  ClearBoundTexMaps();
  GXCallDisplayList(p, length);
  g_easelFrameHadWork = true;
  return true;
}

uint32_t DlInterpretVisitor::VertexSize(uint32_t format) { return CalcDLVertexSize(format); }

void DlInterpretVisitor::OnDraw(const uint8_t* vertices, uint32_t primitive, uint32_t format, uint32_t count,
                                uint32_t& byteCount) {
  // A layout outside the GX's tables would end the renderer: the draw's
  // bytes are stepped over instead.
  if (!EaselCanSizeVertexLayout(format & 7)) {
    if (g_unsizableDrawLines < 20) {
      ++g_unsizableDrawLines;
      std::fprintf(stderr, "[gx] display-list draw 0x%02X n=%u has a vertex layout outside the GX tables: skipped\n",
                   primitive | (format & 7), count);
    }
    return;
  }
  EnsureEaselFrameActive();
  const HleGxVertexStateSnapshot snapshot = CaptureGxVertexState();
  RestoreOnExit restore(snapshot);
  HleGxState& s = g_hleGxState;
  s.curVtxFmt = format & 7;
  ApplyEaselVtxStateForRawBegin(s.curVtxFmt);
  GXBegin(PrimitiveOf(primitive), static_cast<GXVtxFmt>(s.curVtxFmt), static_cast<uint16_t>(count));
  g_easelFrameHadWork = true;
  VertexReader reader(vertices, byteCount);
  // The attributes each vertex carries, in order: a list's draw may hold
  // tens of thousands of vertices.
  uint32_t present[kHleAttrCount];
  uint32_t presentCount = 0;
  for (uint32_t a = 0; a < kHleAttrCount; ++a) {
    const uint32_t desc = snapshot.descriptor[a];
    if (desc == kAttrDirect || desc == kAttrIndex8 || desc == kAttrIndex16) present[presentCount++] = a;
  }
  try {
    for (uint32_t v = 0; v < count && presentCount != 0; ++v) {
      for (uint32_t i = 0; i < presentCount; ++i) {
        const uint32_t a = present[i];
        const uint32_t desc = snapshot.descriptor[a];
        const VtxAttrFmt& fmt = s.vtxAttr[s.curVtxFmt][a];
        if (desc == kAttrDirect) {
          DirectAttribute(reader, a, fmt);
        } else {
          IndexedAttribute(reader, a, desc, fmt);
        }
      }
    }
  } catch (...) {
    // The primitive is closed before the snapshot goes back and the fault
    // ends the walk and the call.
    GXEnd();
    throw;
  }
  GXEnd();
  byteCount = reader.consumed();
}

void InterpretDisplayList(const uint8_t* bytes, uint32_t size) {
  EnsureEaselFrameActive();
  // The state the renderer's API holds back until a draw goes ahead of the
  // list, as the console's call sends it first (a call of no bytes does just
  // that): else the list's first draw would send it over the list's writes.
  GXCallDisplayList(bytes, 0);
  g_easelFrameHadWork = true;
  DistrustAppliedVtxState();
  DlInterpretVisitor visitor;
  try {
    WalkDisplayList(bytes, size, visitor, 0);
  } catch (...) {
    DistrustAppliedVtxState();
    throw;
  }
  DistrustAppliedVtxState();
}
