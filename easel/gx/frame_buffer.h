// The GX API's EFB copies: the copy setters, the display copy that ends a
// frame, texture copies into the copy-texture cache, the SDK's external
// frame-buffer calculations and the emulated bounding box.
//
// Copies are not FIFO packets. Setters that the console sends as BP words
// append them to the FIFO buffer; the others write the GX state directly
// under the renderer's GPU mutex. GXCopyDisp and GXCopyTex drain the FIFO
// buffer first, so that every draw issued before them is recorded, then
// record the copy in the current render pass through g_gxServices.
//
// Game thread only.
#pragma once

#include "easel/gfx/types.h"
#include "easel/gx/gx_api.h"
#include "easel/math.h"
#include "easel/vi/vi.h"

#include <array>
#include <cstdint>

extern "C" {

void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXSetTexCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXSetDispCopyDst(uint16_t width, uint16_t height);
void GXSetTexCopyDst(uint16_t width, uint16_t height, GXTexFmt format, bool mipmap);
void GXSetDispCopyFrame2Field(uint32_t mode);
void GXSetCopyClamp(uint32_t clamp);
void GXSetDispCopyGamma(uint32_t gamma);
// Returns the XFB lines of the display-copy source height at this scale.
uint32_t GXSetDispCopyYScale(float scale);
void GXSetCopyClear(GXColor color, uint32_t depth);
void GXSetCopyFilter(bool antialias, const uint8_t pattern[12][2], bool vfilter, const uint8_t coefficients[7]);

// The display copy always goes to the renderer's display-copy target; the
// destination is not used.
void GXCopyDisp(void* destination, bool clear);
// destination: the host address of the guest memory the game copies to; a
// key for the copy-texture cache, handed to the patch and write-back
// services, never dereferenced here.
void GXCopyTex(void* destination, bool clear);
// The span of bytes the next GXCopyTex may write through its destination,
// from the first: its encoded copy, or with readback patches on each block
// row of the copy at its row of the wider destination texture; 0 when the
// write-back does not encode its format. A caller that hands in a guest
// pointer checks this much of guest memory.
uint64_t EaselGetTexCopyWriteSize(void);

uint32_t GXGetNumXfbLines(uint16_t efbHeight, float yScale);
float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight);
// Copies the mode, with frame-buffer width, EFB height and XFB height set
// to the render target's size; the overscan amounts are ignored.
void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t horizontal, uint16_t vertical);

void GXClearBoundingBox(void);
// left, right, top, bottom as accumulated by the draws decoded so far.
void GXReadBoundingBox(uint16_t* left, uint16_t* right, uint16_t* top, uint16_t* bottom);

// Whether texture copies narrower than their destination are drawn into the
// GX textures that hold the destination (the overlay's spinning-coins
// setting).
void EaselSetTexturePatches(bool enable);

}  // extern "C"

namespace easel::gx {

// An EFB rectangle in render-target pixels, whole and with fractional edges.
struct MappedCopySource {
  gfx::ClipRect rect;
  Vec4<float> rectf;  // x, y, width, height
};
// The copy source mapped from the logical frame buffer onto the render
// target; unchanged when inRenderPixels, under viewport policy 2, or while a
// size is 0. Mapped widths and heights below 2 become 1.
MappedCopySource map_texture_copy_source(const gfx::ClipRect& source, bool inRenderPixels);

// n / d rounded half away from zero (d > 0).
int64_t round_div(int64_t n, int64_t d);

// The integer scale register value of a vertical scale: trunc(256 / scale)
// AND 0x1FF.
uint32_t xfb_int_scale(float scale);
// XFB lines of an EFB height at an integer scale, at most 1024.
uint32_t xfb_lines(uint16_t efbHeight, uint32_t intScale);

// A copy's size in EFB texels and in render-target pixels.
struct CopySize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t renderWidth = 0;
  uint32_t renderHeight = 0;
};
CopySize texture_copy_size();
CopySize display_copy_size();

// The three vertical-filter taps of the copies.
std::array<uint32_t, 3> copy_filter_taps();

namespace copy_test_seams {
// 1 or 0: readback patches on or off whatever HALVQ_PATCH_READBACK says;
// -1: as it says.
void set_patch_readback_for_testing(int on);
// Forgets the display-copy lines logged and the draw-count frames.
void reset_copy_logs();
}  // namespace copy_test_seams

}  // namespace easel::gx
