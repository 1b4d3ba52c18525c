/*
 * Sets the graphics state to its starting values and answers queries about it. GXInit resets the
 * shadow and the command buffer, then runs the ordinary GX setters in one long sequence, taking
 * its frame sizes from the NTSC render mode. Most getters keep no copies of their own: they unpack
 * bit fields from the register words in the shared shadow, so they report what was last stored
 * there. FIFO objects serve only as handles that are remembered and handed back, and GXDrawDone
 * drains the buffer before it runs the registered callback.
 */
#include "easel/gx/init.h"

#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/frame_buffer.h"
#include "easel/gx/shadow.h"

#include <array>
#include <cstddef>
#include <cstring>

using easel::gx::fifo::bits;

namespace {

// An interlaced double-field render mode of the SDK: every sample at the
// pixel centre, with or without the deflicker filter.
constexpr GXRenderModeObj interlaced_mode(uint32_t tvMode, uint16_t height, uint16_t yOrigin, bool deflicker) {
  // The initialiser is positional, so it relies on the field order of GXRenderModeObj; the one
  // height fills the frame buffer, copy and display heights alike.
  GXRenderModeObj mode{tvMode, 640, height, height, 40, yOrigin, 640, height, 1, 0, 0, {}, {}};
  for (auto& sample : mode.sample_pattern) {
    sample[0] = 6;
    sample[1] = 6;
  }
  // Both weight tables add up to 64, so the choice changes how far lines blend and not the total
  // weight. The sharp table still mixes three taps, 21, 22 and 21.
  constexpr uint8_t kDeflicker[7] = {8, 8, 10, 12, 10, 8, 8};
  constexpr uint8_t kSharp[7] = {0, 0, 21, 22, 21, 0, 0};
  for (size_t i = 0; i < 7; ++i) {
    mode.vfilter[i] = deflicker ? kDeflicker[i] : kSharp[i];
  }
  return mode;
}

// The object GXInit registers for both CPU and GP and returns; the two pointers below stay null
// until GXInit or a setter runs.
GXFifoObj sFifoObj{};
GXFifoObj* sCpuFifo = nullptr;
GXFifoObj* sGpFifo = nullptr;
GXDrawDoneCallback sDrawDoneCallback = nullptr;

constexpr float kIdentity[3][4] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};

}  // namespace

extern "C" {

// TV format in bits 2-4 (NTSC 0, PAL 1, MPAL 2), interlaced 0 in bits 0-1.
GXRenderModeObj GXNtsc480IntDf = interlaced_mode(0, 480, 0, true);
GXRenderModeObj GXNtsc480Int = interlaced_mode(0, 480, 0, false);
// The mode 4 is PAL, 1, shifted up by two bits; the 8 below is MPAL, 2, shifted likewise.
GXRenderModeObj GXPal528IntDf = interlaced_mode(4, 528, 23, true);
GXRenderModeObj GXMpal480IntDf = interlaced_mode(8, 480, 0, true);

// The shadow must be reset before anything else, because the steps below OR bits into it and a
// later reset would lose them. The buffer is likewise initialised before the first packet is
// written. base and size reach only GXInitFifoBase, which ignores them.
GXFifoObj* GXInit(void* base, uint32_t size) {
  easel::gx::reset_shadow();
  sGXData.vNum = 0;
  easel::gx::fifo::init();
  GXInitFifoBase(&sFifoObj, base, size);
  GXSetCPUFifo(&sFifoObj);
  GXSetGPFifo(&sFifoObj);

  auto w = easel::gx::fifo_packets();
  for (uint32_t n = 0; n < 8; ++n) {
    // Word A is changed only in the shadow here, while word B is also sent, to register 0x80 + n
    // for format n.
    sGXData.vatA[n] |= 1u << 30;
    sGXData.vatB[n] |= 1u << 31;
    w.cp(static_cast<uint8_t>(0x80 + n), sGXData.vatB[n]);
  }
  w.xf(0x1000, {0x3Fu});
  w.xf(0x1012, {1u});
  w.bp(0x58, 0x00000F);

  const GXRenderModeObj& mode = GXNtsc480IntDf;
  GXSetCopyClear(GXColor{0x40, 0x40, 0x40, 0xFF}, 0xFFFFFF);
  // Each coordinate n is generated from its own input n through the identity matrix; the count set
  // after the loop leaves just one in use.
  for (uint32_t n = 0; n < 8; ++n) {
    GXSetTexCoordGen2(n, GX_TG_MTX2x4, GX_TG_TEX0 + n, GX_IDENTITY, false, GX_PTIDENTITY);
  }
  GXSetNumTexGens(1);
  GXClearVtxDesc();
  GXInvalidateVtxCache();
  GXSetLineWidth(6, GX_TO_ZERO);
  GXSetPointSize(6, GX_TO_ZERO);
  for (uint32_t n = 0; n < 8; ++n) {
    GXEnableTexOffsets(n, false, false);
  }
  GXLoadPosMtxImm(kIdentity, 0);
  GXLoadNrmMtxImm(kIdentity, 0);
  GXSetCurrentMtx(0);
  GXLoadTexMtxImm(kIdentity, GX_IDENTITY, 0);
  GXLoadTexMtxImm(kIdentity, GX_PTIDENTITY, 0);
  GXSetViewport(0.0f, 0.0f, mode.fbWidth, mode.xfbHeight, 0.0f, 1.0f);
  GXSetCoPlanar(false);
  GXSetCullMode(2);
  GXSetClipMode(0);
  GXSetScissor(0, 0, mode.fbWidth, mode.efbHeight);
  GXSetNumChans(0);
  for (uint32_t channel : {4u, 5u}) {
    GXSetChanCtrl(channel, false, 0, 1, 0, 0, 2);
    GXSetChanAmbColor(channel, GXColor{0, 0, 0, 0});
    GXSetChanMatColor(channel, GXColor{0xFF, 0xFF, 0xFF, 0xFF});
  }
  GXInvalidateTexAll();
  for (uint32_t stage = 0; stage < 16; ++stage) {
    // Stages 0 to 7 use the coordinate and map of their own number. Only eight coordinates are set
    // up, so later stages get 0xFF instead.
    if (stage < 8) {
      GXSetTevOrder(stage, stage, stage, 4);
    } else {
      GXSetTevOrder(stage, 0xFF, 0xFF, 0xFF);
    }
  }
  GXSetNumTevStages(1);
  GXSetTevOp(0, 3);
  GXSetAlphaCompare(7, 0, 0, 7, 0);
  GXSetZTexture(0, 0x11, 0);
  for (uint32_t stage = 0; stage < 16; ++stage) {
    GXSetTevKColorSel(stage, 6);
    GXSetTevKAlphaSel(stage, 0);
    GXSetTevSwapMode(stage, 0, 0);
  }
  GXSetTevSwapModeTable(0, 0, 1, 2, 3);
  GXSetTevSwapModeTable(1, 0, 0, 0, 3);
  GXSetTevSwapModeTable(2, 1, 1, 1, 3);
  GXSetTevSwapModeTable(3, 2, 2, 2, 3);
  for (uint32_t stage = 0; stage < 16; ++stage) {
    GXSetTevDirect(stage);
  }
  GXSetNumIndStages(0);
  for (uint32_t stage = 0; stage < 4; ++stage) {
    GXSetIndTexCoordScale(stage, 0, 0);
  }
  GXSetFog(0, 0.0f, 1.0f, 0.1f, 1.0f, GXColor{0, 0, 0, 0});
  GXSetFogRangeAdj(false, 0, nullptr);
  GXSetBlendMode(0, 4, 5, 0);
  GXSetColorUpdate(true);
  GXSetAlphaUpdate(true);
  GXSetZMode(true, 3, true);
  GXSetZCompLoc(true);
  GXSetDither(true);
  GXSetDstAlpha(false, 0);
  GXSetPixelFmt(0, 0);
  GXSetFieldMask(true, true);
  // The second argument is true only when the display height is twice the copied height; this mode
  // has 480 for both, and 480 is not 960, so it is false. The vertical copy scale below is 480 /
  // 480 = 1.
  GXSetFieldMode(mode.field_rendering != 0, mode.viHeight == 2 * mode.xfbHeight);
  GXSetDispCopySrc(0, 0, mode.fbWidth, mode.efbHeight);
  GXSetDispCopyDst(mode.fbWidth, mode.efbHeight);
  GXSetDispCopyYScale(static_cast<float>(mode.xfbHeight) / static_cast<float>(mode.efbHeight));
  GXSetCopyFilter(mode.aa != 0, mode.sample_pattern, true, mode.vfilter);
  GXSetDispCopyGamma(0);
  return &sFifoObj;
}

// The callback runs synchronously on the caller's thread, after the drain and before this returns.
void GXDrawDone(void) {
  easel::gx::fifo::drain();
  if (sDrawDoneCallback != nullptr) {
    sDrawDoneCallback();
  }
}

void GXSetDrawDone(void) { GXDrawDone(); }

GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback) {
  const GXDrawDoneCallback previous = sDrawDoneCallback;
  sDrawDoneCallback = callback;
  return previous;
}

void GXPixModeSync(void) {
  // The stored word is resent unchanged; the one-argument bp takes a whole word, register number
  // included.
  easel::gx::fifo_packets().bp(__gx->peCtrl);
  __gx->bpSent = 1;
}

void GXTexModeSync(void) {
  easel::gx::fifo_packets().bp(0x63000000u);
  __gx->bpSent = 1;
}

// The FIFO object is left untouched by these three calls.
void GXInitFifoBase(GXFifoObj* /*fifo*/, void* /*base*/, uint32_t /*size*/) {}
void GXInitFifoPtrs(GXFifoObj* /*fifo*/, void* /*readPtr*/, void* /*writePtr*/) {}
void GXSaveCPUFifo(GXFifoObj* /*fifo*/) {}
void GXSetCPUFifo(GXFifoObj* fifo) { sCpuFifo = fifo; }
void GXSetGPFifo(GXFifoObj* fifo) { sGpFifo = fifo; }
GXFifoObj* GXGetCPUFifo(void) { return sCpuFifo; }
GXFifoObj* GXGetGPFifo(void) { return sGpFifo; }

void GXGetFifoPtrs(GXFifoObj* /*fifo*/, void** readPtr, void** writePtr) {
  if (readPtr != nullptr) {
    *readPtr = nullptr;
  }
  if (writePtr != nullptr) {
    *writePtr = nullptr;
  }
}

// The answers are constant and each pointer may be null. Read idle is reported as true, so a loop
// polling for it ends at once.
void GXGetGPStatus(bool* overHigh, bool* underLow, bool* readIdle, bool* cmdIdle, bool* breakpoint) {
  for (bool* flag : {overHigh, underLow, cmdIdle, breakpoint}) {
    if (flag != nullptr) {
      *flag = false;
    }
  }
  if (readIdle != nullptr) {
    *readIdle = true;
  }
}

// Uses the same bit layout as rebuild_vtx_cache. Attributes outside the cases report GX_NONE.
void GXGetVtxDesc(GXAttr attr, GXAttrType* type) {
  const GXShadowData& gx = *__gx;
  uint32_t value = GX_NONE;
  if (attr <= GX_VA_TEX7MTXIDX) {
    value = bits(gx.cpDescLo, attr, 1);
  } else if (attr == GX_VA_POS) {
    value = bits(gx.cpDescLo, 9, 2);
  } else if (attr == GX_VA_NRM) {
    // GX_VA_NRM and GX_VA_NBT share bits 11-12, so the hasNrms and hasBiNrms flags decide which of
    // them reports the type.
    value = gx.hasNrms != 0 ? bits(gx.cpDescLo, 11, 2) : GX_NONE;
  } else if (attr == GX_VA_CLR0) {
    value = bits(gx.cpDescLo, 13, 2);
  } else if (attr == GX_VA_CLR1) {
    value = bits(gx.cpDescLo, 15, 2);
  } else if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7) {
    // Two bits per coordinate: GX_VA_TEX3 is read from bits 6-7.
    value = bits(gx.cpDescHi, 2 * (attr - GX_VA_TEX0), 2);
  } else if (attr == GX_VA_NBT) {
    value = gx.hasBiNrms != 0 ? bits(gx.cpDescLo, 11, 2) : GX_NONE;
  }
  if (type != nullptr) {
    *type = static_cast<GXAttrType>(value);
  }
}

// The list needs room for 23 entries: attributes 0 to 20, GX_VA_NBT and the GX_VA_NULL terminator,
// of which only attr is written.
void GXGetVtxDescv(GXVtxDescList* list) {
  if (list == nullptr) {
    return;
  }
  uint32_t i = 0;
  for (uint32_t attr = 0; attr <= GX_VA_TEX7; ++attr, ++i) {
    list[i].attr = static_cast<GXAttr>(attr);
    GXGetVtxDesc(list[i].attr, &list[i].type);
  }
  list[i].attr = GX_VA_NBT;
  GXGetVtxDesc(GX_VA_NBT, &list[i].type);
  list[i + 1].attr = GX_VA_NULL;
}

// A format out of range, or a matrix index attribute, leaves the defaults of 1, 0 and 0.
void GXGetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt* count, GXCompType* type, uint8_t* frac) {
  uint32_t c = 1;
  uint32_t t = 0;
  uint32_t f = 0;
  if (format < GX_MAX_VTXFMT) {
    const std::array<uint32_t, 3> words{__gx->vatA[format], __gx->vatB[format], __gx->vatC[format]};
    if (attr == GX_VA_NRM || attr == GX_VA_NBT) {
      const uint32_t a = words[0];
      // With bit 9 clear the count is 0 whatever bit 31 holds; with it set, bit 31 chooses 2 over
      // 1.
      c = bits(a, 9, 1) == 0 ? 0 : (bits(a, 31, 1) != 0 ? 2 : 1);
      t = bits(a, 10, 3);
      // The words hold no fraction for normals, so it follows from the type: 6 for GX_S8, 14 for
      // GX_S16.
      f = t == 1 ? 6 : (t == 3 ? 14 : 0);
    } else if (attr >= GX_VA_POS && attr <= GX_VA_TEX7) {
      const VatField& field = kVatFields[attr - GX_VA_POS];
      c = bits(words[field.word], field.countBit, 1);
      t = bits(words[field.word], field.typeFirst, 3);
      // The fraction may lie in another word than the count and type, hence the separate fracWord.
      f = field.hasFrac ? bits(words[field.fracWord], field.fracFirst, 5) : 0;
    }
  }
  if (count != nullptr) {
    *count = static_cast<GXCompCnt>(c);
  }
  if (type != nullptr) {
    *type = static_cast<GXCompType>(t);
  }
  if (frac != nullptr) {
    *frac = static_cast<uint8_t>(f);
  }
}

// Needs room for 13 entries: attributes 9 to 20 and the terminator.
void GXGetVtxAttrFmtv(GXVtxFmt format, GXVtxAttrFmtList* list) {
  if (list == nullptr) {
    return;
  }
  uint32_t i = 0;
  for (uint32_t attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr, ++i) {
    list[i].attr = static_cast<GXAttr>(attr);
    GXGetVtxAttrFmt(format, list[i].attr, &list[i].cnt, &list[i].compType, &list[i].frac);
  }
  list[i].attr = GX_VA_NULL;
}

// Line and point settings share lpSize: widths in bits 0-7 and 8-15, offsets in bits 16-18 and
// 19-21.
void GXGetLineWidth(uint8_t* width, uint32_t* texOffset) {
  if (width != nullptr) {
    *width = static_cast<uint8_t>(bits(__gx->lpSize, 0, 8));
  }
  if (texOffset != nullptr) {
    *texOffset = bits(__gx->lpSize, 16, 3);
  }
}

void GXGetPointSize(uint8_t* size, uint32_t* texOffset) {
  if (size != nullptr) {
    *size = static_cast<uint8_t>(bits(__gx->lpSize, 8, 8));
  }
  if (texOffset != nullptr) {
    *texOffset = bits(__gx->lpSize, 19, 3);
  }
}

void GXGetViewportv(float viewport[6]) {
  if (viewport != nullptr) {
    std::memcpy(viewport, __gx->viewport.data(), sizeof(float) * 6);
  }
}

// Element 0 is the projection type as 0 or 1; the six stored matrix values follow.
void GXGetProjectionv(float projection[7]) {
  if (projection == nullptr) {
    return;
  }
  projection[0] = __gx->projType != 0 ? 1.0f : 0.0f;
  std::memcpy(projection + 1, __gx->projMtx.data(), sizeof(float) * 6);
}

// Corners are stored with 342 added and the bottom right one is inclusive. Stored columns 342 and
// 981 give left 0 and width 981 - 342 + 1 = 640.
void GXGetScissor(uint32_t* left, uint32_t* top, uint32_t* width, uint32_t* height) {
  const uint32_t topLeft = __gx->suScis0;
  const uint32_t bottomRight = __gx->suScis1;
  const uint32_t x0 = bits(topLeft, 12, 11);
  const uint32_t y0 = bits(topLeft, 0, 11);
  if (left != nullptr) {
    *left = x0 - 342u;
  }
  if (top != nullptr) {
    *top = y0 - 342u;
  }
  if (width != nullptr) {
    *width = bits(bottomRight, 12, 11) - x0 + 1u;
  }
  if (height != nullptr) {
    *height = bits(bottomRight, 0, 11) - y0 + 1u;
  }
}

void GXGetCullMode(uint32_t* mode) {
  if (mode == nullptr) {
    return;
  }
  // The register numbers modes 1 and 2 the other way round from the API, so they are swapped back;
  // 0 and 3 pass through.
  const uint32_t hardware = bits(__gx->genMode, 14, 2);
  *mode = hardware == 1 ? 2 : (hardware == 2 ? 1 : hardware);
}

// The light getters check no pointer, so every argument must be valid.
void GXGetLightAttnA(const GXLightObj* light, float* a0, float* a1, float* a2) {
  *a0 = light->a[0];
  *a1 = light->a[1];
  *a2 = light->a[2];
}

void GXGetLightAttnK(const GXLightObj* light, float* k0, float* k1, float* k2) {
  *k0 = light->k[0];
  *k1 = light->k[1];
  *k2 = light->k[2];
}

void GXGetLightPos(const GXLightObj* light, float* x, float* y, float* z) {
  *x = light->pos[0];
  *y = light->pos[1];
  *z = light->pos[2];
}

// The object holds the direction negated, so a stored z of 1 is returned as -1.
void GXGetLightDir(const GXLightObj* light, float* nx, float* ny, float* nz) {
  *nx = -light->dir[0];
  *ny = -light->dir[1];
  *nz = -light->dir[2];
}

void GXGetLightColor(const GXLightObj* light, GXColor* color) {
  *color = GXColor{light->color[0], light->color[1], light->color[2], light->color[3]};
}

}  // extern "C"
