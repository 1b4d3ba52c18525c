/*
 * Turns the register words shadowed in sGXData into FIFO packets. The flush walks the dirty bits
 * in one fixed order, and its steps derive what they send from other shadow words such as genMode,
 * iref, tref and the image words. They share bpSent, which the BP steps raise and the
 * vertex-descriptor and matrix-index steps clear. The reset must run first, since it puts the
 * register number in the top byte of BP words that the steps only patch lower down.
 */
#include "easel/gx/shadow.h"

#include "easel/log.h"

#include <algorithm>
#include <atomic>

GXShadowData sGXData;
GXShadowData* __gx = &sGXData;

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

constexpr uint32_t kOutOfRangeLimit = 32;
std::atomic<uint32_t> g_outOfRangeLines{0};

// A BP-register shadow word: the register number on top, the rest 0.
constexpr uint32_t bp_word(uint32_t reg) { return reg << 24; }

// The counts the generation mode holds. The indirect-stage field is three
// bits wide but the GX has four indirect stages.
uint32_t indirect_stages(uint32_t genMode) { return std::min<uint32_t>((genMode >> 16) & 7, 4); }
// The field holds the count minus one: 0 means one stage and 15 means 16, so stage loops stay
// inside texmapId and, at two stages a word, inside tref.
uint32_t tev_stages(uint32_t genMode) { return ((genMode >> 10) & 0xF) + 1; }

}  // namespace

void reset_shadow() {
  // Zeroes every field, so it has to come before the words written below.
  sGXData = GXShadowData{};
  __gx = &sGXData;
  GXShadowData& gx = sGXData;
  gx.dlSaveContext = 1;
  gx.genMode = bp_word(0x00);
  // Starts with all eight map bits set. At most four indirect stages can never produce 0xFF, so
  // the first __GXUpdateBPMask finds a difference and sends the word, even when its mask is 0.
  gx.bpMask = bp_word(0x0F) | 0xFF;
  gx.lpSize = bp_word(0x22);
  for (uint32_t n = 0; n < 16; ++n) {
    gx.tevc[n] = bp_word(0xC0 + 2 * n);
    gx.teva[n] = bp_word(0xC1 + 2 * n);
    // Zero would name map 0; the null map makes __GXSetSUTexRegs skip the stage.
    gx.texmapId[n] = GX_TEXMAP_NULL;
  }
  for (uint32_t k = 0; k < 8; ++k) {
    gx.tevKsel[k] = bp_word(0xF6 + k);
    gx.tref[k] = bp_word(0x28 + k);
    gx.suTs0[k] = bp_word(0x30 + 2 * k);
    gx.suTs1[k] = bp_word(0x31 + 2 * k);
  }
  gx.iref = bp_word(0x27);
  gx.suScis0 = bp_word(0x20);
  gx.suScis1 = bp_word(0x21);
  gx.cmode0 = bp_word(0x41);
  gx.cmode1 = bp_word(0x42);
  gx.zmode = bp_word(0x40);
  gx.peCtrl = bp_word(0x43);
  gx.indTexScale = {bp_word(0x25), bp_word(0x26)};
}

namespace detail {
void warn_out_of_range(std::string_view function, std::string_view what, uint32_t value, uint32_t max) {
  // fetch_add returns the old count, so 0 to 31 are logged and the 33rd call is silent. Relaxed
  // order is enough because no other data depends on the counter.
  if (g_outOfRangeLines.fetch_add(1, std::memory_order_relaxed) < kOutOfRangeLimit) {
    Log.warn("{}: {} {} out of range (max {}), ignoring", function, what, value, max);
  }
}
}  // namespace detail

namespace api_test_seams {
void reset_api_log_counters() { g_outOfRangeLines = 0; }
}  // namespace api_test_seams

}  // namespace easel::gx

using easel::gx::fifo_packets;

extern "C" {

void __GXSetDirtyState(void) {
  // Each step re-reads the dirty word: a step may be called for another
  // step's sake and the order must stay fixed.
  if ((__gx->dirtyState & kDirtySUTex) != 0) {
    __GXSetSUTexRegs();
  }
  if ((__gx->dirtyState & kDirtyBPMask) != 0) {
    __GXUpdateBPMask();
  }
  if ((__gx->dirtyState & kDirtyGenMode) != 0) {
    __GXSetGenMode();
  }
  if ((__gx->dirtyState & kDirtyVtxDesc) != 0) {
    __GXSetVCD();
  }
  if ((__gx->dirtyState & kDirtyVtxAttrFmt) != 0) {
    __GXSetVAT();
  }
  // Clears the whole word at once, so a bit raised by a step would be lost here.
  __gx->dirtyState = 0;
}

void __GXSendFlushPrim(void) { __gx->bpSent = 0; }

void __GXSetSUTexRegs(void) {
  GXShadowData& gx = *__gx;
  // All eight coordinates have scales set by hand, which leaves nothing to derive.
  if (gx.suScaleManual == 0xFF) {
    return;
  }
  const auto manual = [&gx](uint32_t coord) { return (gx.suScaleManual >> coord & 1) != 0; };
  const uint32_t indStages = easel::gx::indirect_stages(gx.genMode);
  for (uint32_t k = 0; k < indStages; ++k) {
    const uint32_t map = (gx.iref >> (6 * k)) & 7;
    const uint32_t coord = (gx.iref >> (6 * k + 3)) & 7;
    if (!manual(coord)) {
      __SetSURegs(map, coord);
    }
  }
  // TEV stages come after the indirect ones, so when both use a coordinate the last TEV stage's
  // map decides its scale.
  const uint32_t tevStages = easel::gx::tev_stages(gx.genMode);
  for (uint32_t s = 0; s < tevStages; ++s) {
    // Dropping bit 8 makes 0x103 read as map 3, while 0xFF stays above 7 and is skipped below.
    const uint32_t map = gx.texmapId[s] & ~0x100u;
    const uint32_t order = gx.tref[s / 2];
    // Two stages share a word: stage 5 reads bits 15-17 of tref[2].
    const uint32_t coord = (s % 2 == 0 ? order >> 3 : order >> 15) & 7;
    // A map above 7 has no texture size to take (only 0xFF, none, is
    // meant to appear).
    if (map >= GX_MAX_TEXMAP || manual(coord) || (gx.tcsManEnab >> s & 1) == 0) {
      continue;
    }
    __SetSURegs(map, coord);
  }
}

void __SetSURegs(uint32_t texMap, uint32_t texCoord) {
  GXShadowData& gx = *__gx;
  const uint32_t size = gx.tImage0[texMap & 7];
  const uint32_t mode = gx.tMode0[texMap & 7];
  const uint32_t coord = texCoord & 7;
  // Wrap mode 1 is repeat: the coordinate's range bias follows it.
  const uint32_t biasS = (mode & 3) == 1 ? 1u << 16 : 0;
  const uint32_t biasT = (mode >> 2 & 3) == 1 ? 1u << 16 : 0;
  // Replaces only bits 0-16; the register number, cylindrical wrap and offset bits above them must
  // survive.
  gx.suTs0[coord] = (gx.suTs0[coord] & ~0x1FFFFu) | (size & 0x3FF) | biasS;
  gx.suTs1[coord] = (gx.suTs1[coord] & ~0x1FFFFu) | (size >> 10 & 0x3FF) | biasT;
  fifo_packets().bp(gx.suTs0[coord]).bp(gx.suTs1[coord]);
  gx.bpSent = 1;
}

void __GXUpdateBPMask(void) {
  GXShadowData& gx = *__gx;
  const uint32_t stages = easel::gx::indirect_stages(gx.genMode);
  uint32_t mask = 0;
  for (uint32_t k = 0; k < stages; ++k) {
    mask |= 1u << ((gx.iref >> (6 * k)) & 7);
  }
  // Stages sharing a map set one bit: maps 1, 3 and 3 give 0x0A. An unchanged mask sends nothing
  // and leaves bpSent alone.
  if ((gx.bpMask & 0xFF) == mask) {
    return;
  }
  gx.bpMask = (gx.bpMask & ~0xFFu) | mask;
  fifo_packets().bp(gx.bpMask);
  gx.bpSent = 1;
}

void __GXSetGenMode(void) {
  fifo_packets().bp(__gx->genMode);
  __gx->bpSent = 1;
}

void __GXSetVCD(void) {
  GXShadowData& gx = *__gx;
  auto packets = fifo_packets();
  packets.cp(easel::gx::fifo::kCpVcdLo, gx.cpDescLo).cp(easel::gx::fifo::kCpVcdHi, gx.cpDescHi);
  const uint32_t colors = uint32_t{(gx.cpDescLo >> 13 & 3) != 0} + uint32_t{(gx.cpDescLo >> 15 & 3) != 0};
  const uint32_t normals = gx.hasBiNrms != 0 ? 2 : gx.hasNrms != 0 ? 1 : 0;
  uint32_t texCoords = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    texCoords += (gx.cpDescHi >> (2 * k) & 3) != 0;
  }
  // One colour, a plain normal and two texture coordinates give 1 | 1 << 2 | 2 << 4 = 0x25.
  packets.xf(0x1008, {colors | normals << 2 | texCoords << 4});
  gx.bpSent = 0;
}

// Sends only formats marked in dirtyVAT. That mark alone does not start a flush; kDirtyVtxAttrFmt
// must be set in dirtyState as well.
void __GXSetVAT(void) {
  GXShadowData& gx = *__gx;
  auto packets = fifo_packets();
  for (uint32_t n = 0; n < 8; ++n) {
    if ((gx.dirtyVAT >> n & 1) != 0) {
      const auto format = static_cast<uint8_t>(n);
      packets.cp(easel::gx::fifo::kCpVatA + format, gx.vatA[n])
          .cp(easel::gx::fifo::kCpVatB + format, gx.vatB[n])
          .cp(easel::gx::fifo::kCpVatC + format, gx.vatC[n]);
    }
  }
  gx.dirtyVAT = 0;
}

void __GXSetMatrixIndex(GXAttr attr) {
  GXShadowData& gx = *__gx;
  // The whole word goes out, so the other indices packed in it are sent again and must be current
  // in the shadow.
  if (attr > GX_VA_TEX3MTXIDX) {
    fifo_packets().cp(easel::gx::fifo::kCpMatrixIndexB, gx.matIdxB).xf(0x1019, {gx.matIdxB});
  } else {
    fifo_packets().cp(easel::gx::fifo::kCpMatrixIndexA, gx.matIdxA).xf(0x1018, {gx.matIdxA});
  }
  gx.bpSent = 0;
}

void GXFlush(void) {
  if (__gx->dirtyState != 0) {
    __GXSetDirtyState();
  }
}

}  // extern "C"
