// The GX API's shadow of the registers it sends, with the dirty bits of
// state it has not sent yet.
//
// Like the console SDK, the API keeps the register words it writes: a setter
// changes its word and either sends it at once or marks it dirty, and the
// next primitive, display-list boundary, display-list call or GXFlush sends
// the pending registers in one fixed order (__GXSetDirtyState). Every u32
// field that mirrors a BP register carries the register number in bits
// 24-31 (written by the reset) and is sent as the whole BP word.
//
// The record is saved and restored whole around display-list recording, so
// it is a plain value type. Game thread only: plain module state.
#pragma once

#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/gx_api.h"

#include <array>
#include <cstdint>
#include <string_view>

struct GXShadowData {
  // Always 0: the vertex counter of the console's FIFO accounting, which this
  // renderer does not keep.
  uint16_t vNum = 0;
  // 1 after most BP writes of the API; cleared by __GXSendFlushPrim,
  // __GXSetVCD and __GXSetMatrixIndex. With vNum it forms the pending-flush
  // word (pending_flush_word below).
  uint16_t bpSent = 0;
  // Vertex size estimate; only computed when vNum is non-zero, so never.
  uint32_t vLim = 0;
  // CP 0x50 and 0x60 layouts.
  uint32_t cpDescLo = 0;
  uint32_t cpDescHi = 0;
  // Per vertex format: CP 0x70 + n, 0x80 + n and 0x90 + n layouts.
  std::array<uint32_t, 8> vatA{};
  std::array<uint32_t, 8> vatB{};
  std::array<uint32_t, 8> vatC{};
  // BP 0x22: line width bits 0-7, point size 8-15, line texture offset
  // 16-18, point texture offset 19-21.
  uint32_t lpSize = 0;
  // CP 0x30 / XF 0x1018 and CP 0x40 / XF 0x1019 layouts.
  uint32_t matIdxA = 0;
  uint32_t matIdxB = 0;
  // Colour channels 0 and 1.
  std::array<uint32_t, 2> ambColor{};
  std::array<uint32_t, 2> matColor{};
  // BP 0x30 + 2n and 0x31 + 2n: scale minus 1 in bits 0-15, range bias bit
  // 16, cylindrical wrap bit 17; S also line offset bit 18, point offset 19.
  std::array<uint32_t, 8> suTs0{};
  std::array<uint32_t, 8> suTs1{};
  // Bit n: coordinate n's scale was set by hand, not from loaded textures.
  uint8_t suScaleManual = 0;
  // BP 0x20, 0x21.
  uint32_t suScis0 = 0;
  uint32_t suScis1 = 0;
  // BP 0x28 + n (stages 2n and 2n + 1): map bits 0-2 / 12-14, coordinate
  // bits 3-5 / 15-17.
  std::array<uint32_t, 8> tref{};
  // BP 0x27: indirect stage k's map in bits 6k..6k+2, coordinate 6k+3..6k+5.
  uint32_t iref = 0;
  // BP 0x0F: bits 0-7 the maps used by indirect stages.
  uint32_t bpMask = 0;
  // BP 0x25, 0x26.
  std::array<uint32_t, 2> indTexScale{};
  // BP 0xC0 + 2n, 0xC1 + 2n, 0xF6 + n.
  std::array<uint32_t, 16> tevc{};
  std::array<uint32_t, 16> teva{};
  std::array<uint32_t, 8> tevKsel{};
  // BP 0x41 blend mode, 0x42 destination alpha, 0x40 depth mode, 0x43
  // pixel-engine control.
  uint32_t cmode0 = 0;
  uint32_t cmode1 = 0;
  uint32_t zmode = 0;
  uint32_t peCtrl = 0;
  // BP 0x00: texture-coordinate generators bits 0-3, colour channels 4-6,
  // TEV stages minus 1 10-13, cull mode 14-15, indirect stages 16-18.
  uint32_t genMode = 0;
  // Image-0 and mode-0 words of the texture object last loaded into map n.
  std::array<uint32_t, 8> tImage0{};
  std::array<uint32_t, 8> tMode0{};
  // Map of TEV stage n as given to the TEV order setter (0xFF none).
  std::array<uint32_t, 16> texmapId{};
  // Bit n: stage n's texture coordinate is 0 to 7.
  uint32_t tcsManEnab = 0;
  // The last non-zero type given for GX_VA_NRM or GX_VA_NBT.
  uint32_t nrmType = 0;
  uint8_t hasNrms = 0;
  uint8_t hasBiNrms = 0;
  // 0 perspective, 1 orthographic; projection parameters; viewport left,
  // top, width, height, near, far.
  uint32_t projType = 0;
  std::array<float, 6> projMtx{};
  std::array<float, 6> viewport{};
  std::array<uint8_t, 8> reserved{};
  // Set between GXBeginDisplayList and GXEndDisplayList; read by nothing.
  uint8_t inDispList = 0;
  // The shadow is saved and restored around display-list recording.
  uint8_t dlSaveContext = 0;
  // Bit n: the three attribute-format words of format n must be sent.
  uint8_t dirtyVAT = 0;
  // kDirty* bits.
  uint32_t dirtyState = 0;

  bool operator==(const GXShadowData&) const = default;
};

// Dirty bits, in the order the flush handles them.
inline constexpr uint32_t kDirtySUTex = 0x01;     // setup-unit texture-coordinate scales
inline constexpr uint32_t kDirtyBPMask = 0x02;    // BP mask of indirect texture maps
inline constexpr uint32_t kDirtyGenMode = 0x04;   // generation mode
inline constexpr uint32_t kDirtyVtxDesc = 0x08;   // vertex descriptor
inline constexpr uint32_t kDirtyVtxAttrFmt = 0x10;  // vertex formats of dirtyVAT

// Where one attribute's format lives in a vertex format's three words (0 A,
// 1 B, 2 C): its count bit and 3-bit type in one word, its 5-bit fraction,
// when it has one, in the same or the next. Indexed by attribute minus
// GX_VA_POS for the position, the colours and the texture coordinates;
// normals are packed apart (their entry is unused).
struct VatField {
  uint8_t word;
  uint8_t countBit;
  uint8_t typeFirst;
  bool hasFrac;
  uint8_t fracWord;
  uint8_t fracFirst;
};
inline constexpr std::array<VatField, 12> kVatFields = {{
    {0, 0, 1, true, 0, 4},      // position
    {0, 9, 10, false, 0, 0},    // normal: packed apart
    {0, 13, 14, false, 0, 0},   // colour 0
    {0, 17, 18, false, 0, 0},   // colour 1
    {0, 21, 22, true, 0, 25},   // texture 0
    {1, 0, 1, true, 1, 4},      // texture 1
    {1, 9, 10, true, 1, 13},    // texture 2
    {1, 18, 19, true, 1, 22},   // texture 3
    {1, 27, 28, true, 2, 0},    // texture 4: fraction in C
    {2, 5, 6, true, 2, 9},      // texture 5
    {2, 14, 15, true, 2, 18},   // texture 6
    {2, 23, 24, true, 2, 27},   // texture 7
}};

// The live record, and the pointer through which the setters reach it
// (always &sGXData).
extern GXShadowData sGXData;
extern GXShadowData* __gx;

// The pending-flush word tested by GXBegin and the display-list calls: the
// first two fields read together.
inline uint32_t pending_flush_word(const GXShadowData& data) {
  return uint32_t{data.vNum} << 16 | data.bpSent;
}

extern "C" {

// Sends every pending piece of shadowed state into the FIFO, in the fixed
// order setup-unit scales, BP mask, generation mode, vertex descriptor,
// vertex formats, and clears the dirty state.
void __GXSetDirtyState(void);
// Only clears the BP-sent flag; there is no FIFO to flush.
void __GXSendFlushPrim(void);

// The flush steps, callable on their own by other setters.
void __GXSetSUTexRegs(void);
void __SetSURegs(uint32_t texMap, uint32_t texCoord);
void __GXUpdateBPMask(void);
void __GXSetGenMode(void);
void __GXSetVCD(void);
void __GXSetVAT(void);
// Sends matrix index B (attributes above GX_VA_TEX3MTXIDX) or A as a CP load
// and an XF load.
void __GXSetMatrixIndex(GXAttr attr);
// Sends the BP-mask word (texture loads and the field mode send it around
// their registers) and sets the BP-sent flag.
void __GXFlushTextureState(void);

}  // extern "C"

namespace easel::gx {

// The shadow's state after GXInit's reset: the record zeroed, __gx pointed at
// it, the save-context flag set and every BP register number in place.
// GXInit then writes the defaults through the setters.
void reset_shadow();

// The API's packets go through the FIFO writers: into the FIFO buffer, or
// into the display list being recorded.
inline fifo::PacketWriter<fifo::FifoSink> fifo_packets() { return fifo::PacketWriter<fifo::FifoSink>(fifo::FifoSink{}); }

namespace detail {
// A call the API refuses because an argument would reach outside the
// shadow or the register it names: one warning through "easel::gx", at most
// a few dozen per process, "<function>: <what> <value> out of range (max
// <max>), ignoring".
void warn_out_of_range(std::string_view function, std::string_view what, uint32_t value, uint32_t max);
}  // namespace detail

namespace api_test_seams {
// Makes the API's warning limit count from zero again.
void reset_api_log_counters();
// The immediate-mode cursor: the attribute the next value belongs to
// (0xFF when none) and its values already written in this vertex.
struct WriteCursor {
  bool inBegin;
  uint32_t attr;
  uint32_t comps;
};
WriteCursor write_cursor();
}  // namespace api_test_seams

}  // namespace easel::gx
