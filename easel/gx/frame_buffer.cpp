/*
 * Copies the embedded frame buffer to a display texture or to textures standing for guest memory,
 * and holds the GX calls that set these copies up. The setters store their values in g_gxState
 * under the renderer's GPU mutex, and some also send the matching BP words. GXCopyDisp and
 * GXCopyTex then drain the queued draws, take the mutex, map the source rectangle to render
 * pixels, find or create the target texture and issue a resolve pass. Sizes are kept in EFB texels
 * and in render pixels side by side. The line-count arithmetic and the bounding box calls stand
 * apart from that path.
 */
#include "easel/gx/frame_buffer.h"

#include "easel/frame_worker.h"
#include "easel/gfx/efb_ram_copy.h"
#include "easel/gfx/resolve.h"
#include "easel/gx/copy_texture_pool.h"
#include "easel/gx/extensions.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "easel/gx/tex_buffer_size.h"
#include "easel/gx/viewport.h"
#include "easel/log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

// Whether narrow texture copies patch the textures that hold their
// destination.
bool g_texturePatches = true;

// The display copy's size lines: at most this many, only when a height
// changed.
constexpr uint32_t kBandLogLimit = 12;
uint32_t g_bandLogged = 0;
uint32_t g_bandLastHeight = 0xFFFFFFFFu;
int32_t g_bandLastRectHeight = -1;
// Display copies seen while draws were counted, for the draw-count line.
uint32_t g_drawCountFrames = 0;
// The display-copy control word: the gamma in bits 7-8; read by nothing.
uint32_t g_dispCopyControl = 0;

// Debug switches, read once.
int32_t log_copies_frame() {
  // The value is a frame number: GXCopyTex logs that frame and the next. Unset gives -1, which
  // logs nothing.
  static const int32_t frame = [] {
    const char* value = std::getenv("HALVQ_LOG_COPIES");
    return value != nullptr ? static_cast<int32_t>(std::atol(value)) : -1;
  }();
  return frame;
}
// The test's choice of the readback-patch switch: -1 none.
std::atomic<int> g_patchReadbackOverride{-1};

// The environment switches this on only when its value begins with 1. An override of 0 or 1 wins
// over it; a negative one leaves the environment's choice.
bool patch_readback() {
  static const bool on = [] {
    const char* value = std::getenv("HALVQ_PATCH_READBACK");
    return value != nullptr && value[0] == '1';
  }();
  const int chosen = g_patchReadbackOverride.load(std::memory_order_relaxed);
  return chosen >= 0 ? chosen != 0 : on;
}

// The destination width a copy narrower than its destination is written
// into guest memory at (a readback patch), or 0 when it is not.
uint32_t readback_patch_width(const CopySize& size) {
  // A 320-wide copy into a 640-wide destination gives 640 when both switches are on. GXCopyTex and
  // EaselGetTexCopyWriteSize both ask here, so the reported size and the copy agree.
  const uint32_t destination = g_gxState.texCopyDstWidth;
  return size.width < destination && g_texturePatches && patch_readback() ? destination : 0;
}

gfx::ClipRect to_rect(const std::array<uint32_t, 4>& r) {
  return {static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), static_cast<int32_t>(r[2]),
          static_cast<int32_t>(r[3])};
}

void drain_if_pending() {
  // Draws still in the buffer come before the copy and must be decoded first. Both copies call
  // this before they take the GPU mutex; keep that order.
  if (fifo::get_buffer_size() != 0) {
    fifo::drain();
  }
}

// Scales a copy of w x h EFB texels to render pixels.
CopySize scale_copy(uint32_t w, uint32_t h) {
  // The unscaled size is returned under policy 2 or when a size is zero, which also keeps the
  // scaling below from dividing by zero. Only the render fields are ever scaled: 100 texels of a
  // 640-wide frame on a 1920-wide target give renderWidth 300 and leave width at 100.
  CopySize size{w, h, w, h};
  const vi::Size logical = logical_fb_size();
  const gfx::Size target = g_gxServices.get_render_target_size();
  if (g_gxState.viewportPolicy == 2 || logical.first == 0 || logical.second == 0 || target.width == 0 ||
      target.height == 0) {
    return size;
  }
  const auto scale = [](uint32_t n, uint32_t t, uint32_t l) {
    const long v = std::lroundf(static_cast<float>(n) * static_cast<float>(t) / static_cast<float>(l));
    return v <= 0 ? 1u : static_cast<uint32_t>(v);
  };
  size.renderWidth = scale(w, target.width, logical.first);
  size.renderHeight = scale(h, target.height, logical.second);
  return size;
}

// w halved for a mipmapped copy, limited to the destination; never 0.
uint32_t copy_side(uint32_t source, bool mipmap, uint32_t destination) {
  // A source of 321 with mipmaps gives 160; a source or a destination of 0 gives 1, so no texture
  // of zero size is asked for.
  uint32_t n = source < 2 ? 1 : source;
  n >>= mipmap ? 1 : 0;
  n = std::max(n, 1u);
  return std::max(std::min(n, destination), 1u);
}

Vec4<float> clear_color_of(bool clear) { return clear ? g_gxState.clearColor : Vec4<float>{0.0f, 0.0f, 0.0f, 1.0f}; }

void draw_count_line() {
  // Only display copies that had draws count towards the 300, and the line shows the draws of that
  // one frame, not an average.
  if (fifo::g_qlnDrawIdx != 0) {
    ++g_drawCountFrames;
    if (g_drawCountFrames % 300 == 0) {
      std::fprintf(stderr, "[drawcount] %u draws/frame\n", fifo::g_qlnDrawIdx);
    }
  }
  fifo::g_qlnDrawIdx = 0;
  fifo::g_qlnBBoxArmed = 0;
}

}  // namespace

// Rounds halves away from zero; d must be positive. 7 / 2 leaves 1, which reaches the threshold (2
// + 1) / 2 = 1, and gives 4; -7 / 2 gives -4; 7 / 5 leaves 2, below 3, and gives 1.
int64_t round_div(int64_t n, int64_t d) {
  const int64_t q = n / d;
  const int64_t r = n % d;
  const int64_t magnitude = r < 0 ? -r : r;
  if (magnitude >= (d + 1) / 2 && r != 0) {
    return (n < 0) ? q - 1 : q + 1;
  }
  return q;
}

// Gives the source in render pixels twice: rect rounded to whole pixels, rectf unrounded. A source
// already in render pixels, policy 2 or a zero size gives it back unscaled in both.
MappedCopySource map_texture_copy_source(const gfx::ClipRect& s, bool inRenderPixels) {
  MappedCopySource out{s, {static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.width),
                           static_cast<float>(s.height)}};
  const vi::Size logical = logical_fb_size();
  const gfx::Size target = g_gxServices.get_render_target_size();
  if (inRenderPixels || g_gxState.viewportPolicy == 2 || logical.first == 0 || logical.second == 0 ||
      target.width == 0 || target.height == 0) {
    return out;
  }
  const int64_t lw = logical.first;
  const int64_t lh = logical.second;
  const int64_t tw = target.width;
  const int64_t th = target.height;
  const int64_t x = s.x;
  const int64_t y = s.y;
  // The edges are rounded, not the sizes, so copies that touch in EFB texels still touch in render
  // pixels. At 1.5 pixels per texel, texel 0 covers pixels 0 and 1 and texel 1 covers pixel 2:
  // their shared edge, 1.5, rounds to 2 for both.
  const int64_t x0 = round_div(x * tw, lw);
  const int64_t y0 = round_div(y * th, lh);
  int64_t width = round_div((x + s.width) * tw, lw) - x0;
  int64_t height = round_div((y + s.height) * th, lh) - y0;
  width = width < 2 ? 1 : width;
  height = height < 2 ? 1 : height;
  out.rect = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(width),
              static_cast<int32_t>(height)};
  const double rx = 1.0 / static_cast<double>(lw);
  const double ry = 1.0 / static_cast<double>(lh);
  const auto fx = static_cast<float>(static_cast<double>(x * tw) * rx);
  const auto fx1 = static_cast<float>(static_cast<double>((x + s.width) * tw) * rx);
  const auto fy = static_cast<float>(static_cast<double>(y * th) * ry);
  const auto fy1 = static_cast<float>(static_cast<double>((y + s.height) * th) * ry);
  out.rectf = {fx, fy, fx1 - fx, fy1 - fy};
  return out;
}

// The vertical scale as 256 / scale in nine bits: 1.0 gives 256 and 1.2 gives 213. At 0.5 the
// result 512 does not fit and becomes 0, which xfb_lines takes as unscaled.
uint32_t xfb_int_scale(float scale) {
  const float q = 256.0f / scale;
  // The 64-bit truncation is defined for every finite quotient; others
  // give 0 (no scaling).
  if (!std::isfinite(q) || std::fabs(q) >= 9.2e18f) {
    return 0;
  }
  return static_cast<uint32_t>(static_cast<int64_t>(q)) & 0x1FFu;
}

uint32_t xfb_lines(uint16_t efbHeight, uint32_t intScale) {
  if (intScale == 0) {
    return efbHeight;
  }
  // Steps from the first source line to the last, in units of intScale; the first line adds one.
  // 480 lines at 213 give 479 * 256 / 213 = 575, so 576 lines.
  const uint32_t q = (uint32_t{efbHeight} * 256u - 256u) / intScale;
  uint32_t lines = q + 1;
  if (intScale >= 129 && intScale <= 255) {
    // When intScale without its factors of two divides the height, one more line is counted: 480
    // lines at 192 (odd part 3) give 638 + 2 = 640, not 639.
    const uint32_t odd = intScale >> std::countr_zero(intScale);
    if (efbHeight % odd == 0) {
      lines = q + 2;
    }
  }
  return std::min(lines, 1024u);
}

CopySize texture_copy_size() {
  const GXState& s = g_gxState;
  // Halving and the limit to the destination happen in EFB texels, before the scaling, so width
  // and height do not depend on the render resolution.
  return scale_copy(copy_side(s.texCopySrc[2], s.texCopyMipmap, s.texCopyDstWidth),
                    copy_side(s.texCopySrc[3], s.texCopyMipmap, s.texCopyDstHeight));
}

CopySize display_copy_size() {
  const GXState& s = g_gxState;
  // A destination side of 0 falls back to the source's. The y scale does not enter here.
  const uint32_t w = s.dispCopyDstWidth != 0 ? s.dispCopyDstWidth : s.dispCopySrc[2];
  const uint32_t h = s.dispCopyDstHeight != 0 ? s.dispCopyDstHeight : s.dispCopySrc[3];
  return scale_copy(std::max(w, 1u), std::max(h, 1u));
}

std::array<uint32_t, 3> copy_filter_taps() {
  const GXState& s = g_gxState;
  if (!s.copyFilterVF) {
    return gfx::kDefaultCopyFilter;
  }
  // Folds seven coefficients into weights for three rows: two for the row above, three for the row
  // itself, two for the row below. The default 0, 0, 21, 22, 21, 0, 0 folds to 0, 64, 0.
  const auto& c = s.copyVFilter;
  return {uint32_t{c[0]} + c[1], uint32_t{c[2]} + c[3] + c[4], uint32_t{c[5]} + c[6]};
}

namespace copy_test_seams {
void set_patch_readback_for_testing(int on) { g_patchReadbackOverride.store(on, std::memory_order_relaxed); }
void reset_copy_logs() {
  g_bandLogged = 0;
  g_bandLastHeight = 0xFFFFFFFFu;
  g_bandLastRectHeight = -1;
  g_drawCountFrames = 0;
}
}  // namespace copy_test_seams

}  // namespace easel::gx

using easel::Vec4;
using easel::gx::g_gxServices;
using easel::gx::g_gxState;
using easel::gx::GXState;
namespace gfx = easel::gfx;

extern "C" {

void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    g_gxState.dispCopySrc = {left, top, width, height};
  }
  auto w = easel::gx::fifo_packets();
  // Sizes are sent less one, with the second field from bit 10: 640x480 sends 639 and 479 << 10.
  w.bp(0x49000000u | (left & 0x3FFu) | (uint32_t{top} << 10 & 0xFFC00u));
  w.bp(0x4A000000u | ((width - 1u) & 0x3FFu) | ((uint32_t{height} - 1u) << 10 & 0xFFC00u));
}

void GXSetTexCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxState.texCopySrc = {left, top, width, height};
  // These coordinates are EFB texels; with a mark left from a source in render pixels,
  // map_texture_copy_source would not scale them.
  g_gxState.texCopySrcRender = false;
}

void GXSetDispCopyDst(uint16_t width, uint16_t height) {
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    g_gxState.dispCopyDstWidth = width;
    g_gxState.dispCopyDstHeight = height;
  }
  easel::gx::fifo_packets().bp(0x4D000000u | (uint32_t{width} >> 4 & 0x3FFu));
}

void GXSetTexCopyDst(uint16_t width, uint16_t height, GXTexFmt format, bool mipmap) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxState.texCopyDstWidth = width;
  g_gxState.texCopyDstHeight = height;
  g_gxState.texCopyFormat = format;
  g_gxState.texCopyMipmap = mipmap;
}

void GXSetDispCopyFrame2Field(uint32_t mode) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxState.copyFrame2Field = mode & 3u;
}

void GXSetCopyClamp(uint32_t clamp) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxState.copyClamp = clamp & 3u;
}

void GXSetDispCopyGamma(uint32_t gamma) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxState.dispCopyGamma = gamma & 3u;
  easel::gx::g_dispCopyControl = (easel::gx::g_dispCopyControl & ~0x180u) | (gamma & 3u) << 7;
}

uint32_t GXSetDispCopyYScale(float scale) {
  // The line count returned is for the source height stored last, so GXSetDispCopySrc has to come
  // first.
  const uint32_t intScale = easel::gx::xfb_int_scale(scale);
  uint32_t sourceHeight = 0;
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    g_gxState.dispCopyYScale = scale;
    sourceHeight = g_gxState.dispCopySrc[3];
  }
  easel::gx::fifo_packets().bp(0x4E000000u + intScale);
  __gx->bpSent = 0;
  return easel::gx::xfb_lines(static_cast<uint16_t>(sourceHeight), intScale);
}

void GXSetCopyClear(GXColor color, uint32_t depth) {
  // Nothing is stored in g_gxState here: colour and depth travel only as packets, which the copies
  // drain before they read the state. Red and alpha share the first word, blue and green the
  // second, and depth is cut to 24 bits.
  auto w = easel::gx::fifo_packets();
  w.bp(0x4F000000u | color.r | uint32_t{color.a} << 8);
  w.bp(0x50000000u | color.b | uint32_t{color.g} << 8);
  w.bp(0x51000000u | (depth & 0xFFFFFFu));
  __gx->bpSent = 1;
}

void GXSetCopyFilter(bool antialias, const uint8_t pattern[12][2], bool vfilter, const uint8_t coefficients[7]) {
  std::array<std::array<uint8_t, 2>, 12> samples{};
  std::array<uint8_t, 7> filter{};
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    GXState& s = g_gxState;
    s.copyFilterAA = antialias;
    s.copyFilterVF = vfilter;
    // A null pattern or null coefficients keep the stored ones. The flags are applied afterwards:
    // antialias off sets the samples to 6, 6 and vfilter off sets the default filter, even when
    // the caller passed others.
    if (pattern != nullptr) {
      for (size_t i = 0; i < 12; ++i) {
        s.copySamplePattern[i] = {pattern[i][0], pattern[i][1]};
      }
    }
    if (coefficients != nullptr) {
      std::copy(coefficients, coefficients + 7, s.copyVFilter.begin());
    }
    if (!antialias) {
      for (auto& sample : s.copySamplePattern) {
        sample = {6, 6};
      }
    }
    if (!vfilter) {
      s.copyVFilter = {0, 0, 21, 22, 21, 0, 0};
    }
    samples = s.copySamplePattern;
    filter = s.copyVFilter;
  }
  auto w = easel::gx::fifo_packets();
  for (uint32_t r = 0; r < 4; ++r) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < 6; ++k) {
      // The 12 samples are 24 values of four bits, six to a register: register 0x02 begins with
      // value 6, the first of sample 3.
      const uint32_t index = 6 * r + k;
      word |= (uint32_t{samples[index / 2][index % 2]} & 0xFu) << (4 * k);
    }
    w.bp(static_cast<uint8_t>(0x01 + r), word);
  }
  const auto c = [&filter](size_t i) { return uint32_t{filter[i]} & 0x3Fu; };
  w.bp(0x53, c(0) | c(1) << 6 | c(2) << 12 | c(3) << 18);
  w.bp(0x54, c(4) | c(5) << 6 | c(6) << 12);
  __gx->bpSent = 0;
}

// Switching this off stops readback patches too, as readback_patch_width tests the same flag.
void EaselSetTexturePatches(bool enable) { easel::gx::g_texturePatches = enable; }

// The destination is ignored: the picture goes into a texture kept between frames, replaced when
// its render size changes, which is then made the source for presenting.
void GXCopyDisp(void* /*destination*/, bool clear) {
  namespace gx = easel::gx;
  gx::draw_count_line();
  gx::drain_if_pending();
  std::lock_guard lock(easel::renderer_gpu_mutex());
  GXState& s = g_gxState;
  const gx::MappedCopySource mapped = gx::map_texture_copy_source(gx::to_rect(s.dispCopySrc), false);
  const gx::CopySize size = gx::display_copy_size();
  const gfx::Size target = g_gxServices.get_render_target_size();
  if ((size.renderHeight != gx::g_bandLastHeight || mapped.rect.height != gx::g_bandLastRectHeight) &&
      gx::g_bandLogged < gx::kBandLogLimit) {
    ++gx::g_bandLogged;
    gx::Log.report(EASEL_LOG_INFO,
                   "[band] CopyDisp src {},{} {}x{} -> rect {},{} {}x{} dst {}x{} (logical {}x{}) target {}x{}",
                   s.dispCopySrc[0], s.dispCopySrc[1], s.dispCopySrc[2], s.dispCopySrc[3], mapped.rect.x,
                   mapped.rect.y, mapped.rect.width, mapped.rect.height, size.renderWidth, size.renderHeight,
                   size.width, size.height, target.width, target.height);
    gx::g_bandLastHeight = size.renderHeight;
    gx::g_bandLastRectHeight = mapped.rect.height;
  }
  if (!s.displayCopyTexture || s.displayCopySize.width != size.renderWidth ||
      s.displayCopySize.height != size.renderHeight) {
    s.displayCopyTexture = g_gxServices.new_render_texture(size.renderWidth, size.renderHeight, GX_TF_RGBA8,
                                                           "Display Copy");
    s.displayCopySize = {size.renderWidth, size.renderHeight};
  }
  const bool clearColor = clear && s.colorUpdate;
  const bool clearAlpha = clear && s.pixelFormat == 1 && s.alphaUpdate;
  const bool clearDepth = clear && s.depthUpdate;
  Vec4<float> color = gx::clear_color_of(clear);
  // While widening is on, the display copy clears to opaque black whatever colour the game chose;
  // GXCopyTex keeps the game's colour.
  if (clear && gx::fifo::g_widePerspectiveAspect > 0.0f) {
    color = {0.0f, 0.0f, 0.0f, 1.0f};
  }
  std::array<uint32_t, 3> taps = gx::copy_filter_taps();
  if (g_gxServices.disable_copy_filter()) {
    // The whole weight moves to the middle row, so the brightness stays: 16, 32, 16 becomes 0, 64,
    // 0.
    taps = {0, taps[0] + taps[1] + taps[2], 0};
  }
  gfx::ClipRect rect = mapped.rect;
  // Render rows per source line: 448 lines mapped to 1344 rows give 3. A source height of 0 is
  // divided by as 1.
  const float rowStride =
      static_cast<float>(mapped.rect.height) / std::max(static_cast<float>(s.dispCopySrc[3]), 1.0f);
  g_gxServices.resolve_pass(s.displayCopyTexture, rect, clearColor, clearAlpha, clearDepth, color,
                            gx::clear_depth_value(s.clearDepth), GX_TF_RGBA8, nullptr, false, &taps, false, rowStride,
                            (s.copyClamp & 1u) != 0, (s.copyClamp & 2u) != 0, false);
  g_gxServices.set_display_copy_present_source();
}

void GXCopyTex(void* destination, bool clear) {
  namespace gx = easel::gx;
  gx::g_statCopies.fetch_add(1, std::memory_order_relaxed);
  gx::note_tex_copy_dest(destination);
  if (gx::fifo::g_qlnDrawDump != 0) {
    gx::drain_if_pending();
    const GXState& s = g_gxState;
    std::fprintf(stderr, "[easel] [2] [easel::gx::fifo] [qlndraw] COPYTEX src %d,%d %dx%d dst %ux%u clear %d\n",
                 static_cast<int>(s.texCopySrc[0]), static_cast<int>(s.texCopySrc[1]),
                 static_cast<int>(s.texCopySrc[2]), static_cast<int>(s.texCopySrc[3]), s.texCopyDstWidth,
                 s.texCopyDstHeight, clear ? 1 : 0);
  }
  gx::drain_if_pending();
  std::lock_guard lock(easel::renderer_gpu_mutex());
  GXState& s = g_gxState;
  const gx::MappedCopySource mapped = gx::map_texture_copy_source(gx::to_rect(s.texCopySrc), s.texCopySrcRender);
  const gx::CopySize size = gx::texture_copy_size();
  const auto format = static_cast<GXTexFmt>(s.texCopyFormat);
  const bool opaqueAlpha = s.pixelFormat != 1 && !gfx::is_depth_format(format);

  // The key holds the size in EFB texels, so a change of render resolution still finds the entry
  // and takes the resized path below.
  const GXState::CopyTextureKey key{destination, size.width, size.height, format};
  if (!s.copyTextures.empty()) {
    // An address keeps one copy: entries of another size or format there are dropped. The iterator
    // steps on before the erase makes its old position invalid.
    for (auto it = s.copyTextures.begin(); it != s.copyTextures.end();) {
      if (it->first.address == key.address && !(it->first == key)) {
        s.copyTextures.erase(it++);
      } else {
        ++it;
      }
    }
  }
  const uint64_t createsBefore = gx::g_statCopyCreates.load(std::memory_order_relaxed);
  const uint32_t frame = g_gxServices.current_frame();
  auto found = s.copyTextures.find(key);
  const bool miss = found == s.copyTextures.end();
  if (miss) {
    GXState::CopyTextureRef fresh;
    fresh.texture = gx::acquire_copy_texture(key, size.renderWidth, size.renderHeight, format);
    found = s.copyTextures.emplace(key, std::move(fresh)).first;
  }
  GXState::CopyTextureRef& entry = found->second;
  const bool sampled = entry.sampled == 1 && entry.sampledFrame == frame;
  const bool resized = !entry.texture || entry.texture->size.width != size.renderWidth ||
                       entry.texture->size.height != size.renderHeight;
  if (sampled || resized) {
    // A texture a draw of this frame sampled is never drawn over.
    GXState::CopyTextureRef replaced;
    // The new entry starts without a sampled mark but carries on the generation and the last
    // written frame, which the persistent test below reads.
    replaced.texture = gx::acquire_copy_texture(key, size.renderWidth, size.renderHeight, format);
    replaced.generation = entry.generation;
    replaced.writtenFrame = entry.writtenFrame;
    entry = std::move(replaced);
  }

  const int32_t logFrame = gx::log_copies_frame();
  if (logFrame >= 0 && (frame == static_cast<uint32_t>(logFrame) || frame == static_cast<uint32_t>(logFrame) + 1)) {
    const gx::CopyPoolCount pooled = gx::copy_texture_pool_count(key);
    std::fprintf(stderr,
                 "[copy] frame %u dest %p %ux%u fmt %d -> %ux%u miss %d sampled %d resized %d created %d pool %zu "
                 "free %zu cache %zu\n",
                 frame, destination, size.width, size.height, static_cast<int>(format), size.renderWidth,
                 size.renderHeight, miss ? 1 : 0, sampled ? 1 : 0, resized ? 1 : 0,
                 static_cast<int>(gx::g_statCopyCreates.load(std::memory_order_relaxed) - createsBefore),
                 pooled.entries, pooled.free, s.copyTextures.size());
  }

  // A constant destination alpha (0xFFFFFFFF means none) is written over the EFB's alpha before
  // the resolve, so that the copy contains it: 128 writes about 0.502. Colour and depth are not
  // touched.
  if (s.alphaUpdate && s.pixelFormat == 1 && s.dstAlpha != 0xFFFFFFFFu) {
    gfx::clear::PipelineConfig config;
    config.msaaSamples = g_gxServices.get_sample_count();
    config.clearColorWrite = 0;
    config.clearAlphaWrite = 1;
    config.clearDepthWrite = 0;
    gfx::clear::DrawData fill;
    fill.pipeline = g_gxServices.clear_pipeline_ref(config);
    fill.color[3] = static_cast<double>(static_cast<float>(s.dstAlpha) * (1.0f / 255.0f));
    g_gxServices.push_clear_command(fill);
  }

  const bool clearColor = clear && s.colorUpdate;
  const bool clearAlpha = clear && s.pixelFormat == 1 && s.alphaUpdate;
  const bool clearDepth = clear && s.depthUpdate;
  const std::array<uint32_t, 3> taps = gx::copy_filter_taps();
  // True for the entry's first copy and for one after a gap: last written in frame 10, a copy in
  // frame 11 is not persistent, one in frame 12 is. Depth formats never are. This must come before
  // writtenFrame is updated below.
  const bool persistent = !gfx::is_depth_format(format) && (entry.generation == 0 || frame - entry.writtenFrame >= 2);
  gfx::ClipRect rect = mapped.rect;
  const Vec4<float> sourceRect = mapped.rectf;
  const float rowStride = mapped.rectf.w / std::max(static_cast<float>(s.texCopySrc[3]), 1.0f);
  g_gxServices.resolve_pass(entry.texture, rect, clearColor, clearAlpha, clearDepth, gx::clear_color_of(clear),
                            gx::clear_depth_value(s.clearDepth), format, &sourceRect, s.texCopyMipmap, &taps,
                            opaqueAlpha, rowStride, (s.copyClamp & 1u) != 0, (s.copyClamp & 2u) != 0, persistent);

  entry.generation += 1;
  entry.writtenFrame = frame;
  entry.width = size.width;
  entry.height = size.height;
  entry.format = format;
  // Counted from the size in texels without mipmaps, so the render resolution does not change it.
  entry.byteSize = GXGetTexBufferSize(static_cast<uint16_t>(size.width), static_cast<uint16_t>(size.height),
                                      s.texCopyFormat, false, 0);
  g_gxServices.notify_copy_texture_created();
  // Assigned after the fields above are set, so a lookup by address finds this copy's generation
  // and size.
  s.copyTexturesByAddress[destination] = entry;

  const uint32_t patchWidth = gx::readback_patch_width(size);
  // A narrower copy is patched in one of two ways, not both: with a patch width it goes to guest
  // memory through schedule_efb_copy, otherwise into the textures found to hold its destination.
  if (size.width < s.texCopyDstWidth && gx::g_texturePatches && patchWidth == 0) {
    for (gx::PatchTarget& target : g_gxServices.find_patch_targets(destination)) {
      g_gxServices.add_resolve_patch(entry.texture, target.texture, target.x, target.y, size.width, size.height);
    }
  }
  g_gxServices.schedule_efb_copy(static_cast<uint8_t*>(destination), size.width, size.height, format, entry.texture,
                                 patchWidth);
  s.stateDirty = true;
}

uint64_t EaselGetTexCopyWriteSize(void) {
  namespace gx = easel::gx;
  std::lock_guard lock(easel::renderer_gpu_mutex());
  // Uses the same size and patch width as GXCopyTex, so the answer holds for a copy made with the
  // settings of this moment.
  const gx::CopySize size = gx::texture_copy_size();
  const auto format = static_cast<GXTexFmt>(g_gxState.texCopyFormat);
  return gfx::efb_ram::copy_write(format, size.width, size.height, gx::readback_patch_width(size)).extent;
}

uint32_t GXGetNumXfbLines(uint16_t efbHeight, float yScale) {
  return easel::gx::xfb_lines(efbHeight, easel::gx::xfb_int_scale(yScale));
}

float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight) {
  namespace gx = easel::gx;
  // Starts from the plain ratio and moves its numerator t until the line count fits. From 448 to
  // 480 lines, 480/448 gives 481, one too many, so t steps down to 479, which gives 479.
  const uint16_t x = xfbHeight;
  float scale = static_cast<float>(x) / static_cast<float>(efbHeight);
  uint32_t t = x;
  uint16_t lines = static_cast<uint16_t>(gx::xfb_lines(efbHeight, gx::xfb_int_scale(scale)));
  const float r = 1.0f / static_cast<float>(efbHeight);
  if (x >= 2 && lines > x) {
    do {
      --t;
      scale = static_cast<float>(t) * r;
      lines = static_cast<uint16_t>(gx::xfb_lines(efbHeight, gx::xfb_int_scale(scale)));
    } while (t >= 2 && lines > x);
  }
  if (t <= 1023 && lines < x) {
    float result = scale;
    do {
      // result trails scale by one step, so the last scale that stayed below the wanted count is
      // returned. In the example from 448 to 480, 480/448 is tried again, gives 481, and 479/448
      // is the answer.
      result = scale;
      scale = static_cast<float>(t + 1) * r;
      lines = static_cast<uint16_t>(gx::xfb_lines(efbHeight, gx::xfb_int_scale(scale)));
      if (t > 1022) {
        return result;
      }
      ++t;
    } while (lines < x);
    return result;
  }
  return scale;
}

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t /*horizontal*/,
                         uint16_t /*vertical*/) {
  if (in == nullptr || out == nullptr) {
    return;
  }
  const gfx::Size target = g_gxServices.get_render_target_size();
  const auto limit = [](uint32_t v) { return static_cast<uint16_t>(std::min(v, 65535u)); };
  // The overscan amounts are ignored; the sides become the render target's, limited to 16 bits.
  // The mode is built in a local copy, so in and out may be the same object.
  GXRenderModeObj mode = *in;
  mode.fbWidth = limit(target.width);
  mode.efbHeight = limit(target.height);
  mode.xfbHeight = limit(target.height);
  *out = mode;
}

void GXClearBoundingBox(void) {
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    // An inverted box, left 1023 and right 0, is empty: the first point inside the frame can lower
    // the one and raise the other. The two packets below carry the same pairs.
    g_gxState.bbox = {1023, 0, 1023, 0};
    easel::gx::fifo::g_qlnBBoxArmed = 1;
  }
  auto w = easel::gx::fifo_packets();
  w.bp(0x55, 0x0003FF);
  w.bp(0x56, 0x0003FF);
  __gx->bpSent = 0;
}

void GXReadBoundingBox(uint16_t* left, uint16_t* right, uint16_t* top, uint16_t* bottom) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  // Reading disarms what GXClearBoundingBox armed, so a new clear has to come before the next
  // measurement.
  easel::gx::fifo::g_qlnBBoxArmed = 0;
  const auto& box = g_gxState.bbox;
  uint16_t* outputs[4] = {left, right, top, bottom};
  for (size_t i = 0; i < 4; ++i) {
    if (outputs[i] != nullptr) {
      *outputs[i] = box[i];
    }
  }
}

}  // extern "C"
