/*
 * Replaces register values that have no drawing with ones that do, warning once per kind and
 * value. Each public function only works out its substitute, by clamping, gap or fixed choice,
 * then hands both values to one shared helper that compares them, logs and returns the substitute.
 * The atomic log masks are the only state that changes, so results never depend on earlier calls.
 */
#include "easel/gx/unsupported_values.h"

#include "easel/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

enum Kind : uint8_t {
  kDiffuseFunction,
  kFogType,
  kKonstColorSelection,
  kKonstAlphaSelection,
  kIndirectScale,
  kPostMatrix,
  kLineTexOffset,
  kPointTexOffset,
  kKinds,
};
// Indexed by Kind, so the order here must match the enum's.
constexpr std::array<std::string_view, kKinds> kNames{
    "diffuse function", "fog type",    "konst colour selection", "konst alpha selection",
    "indirect scale",   "post matrix", "line texture offset",    "point texture offset",
};

// One bit per value met (values past 31 share bit 31): keys are built on
// the recording thread, uniforms too, but a bit set twice costs nothing.
std::array<std::atomic<uint32_t>, kKinds> g_logged{};

uint32_t drawn(Kind kind, uint32_t value, uint32_t nearest) {
  if (nearest != value) {
    const uint32_t bit = 1u << std::min(value, 31u);
    // fetch_or returns the previous mask, so when two threads meet the same value only one finds
    // the bit clear and logs.
    if ((g_logged[kind].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
      Log.warn("The GX has no {0} {1}; drawing {0} {2} instead", kNames[kind], value, nearest);
    }
  }
  return nearest;
}

// The nearer end of the gap [first, last] of values without a drawing, the
// lower one on a tie.
uint32_t across_gap(uint32_t value, uint32_t first, uint32_t last) {
  // Needs first to be at least 1, or first - 1 wraps. For the gap 8-11, 9 is 2 from 7 and 3 from
  // 12, giving 7; 10 gives 12.
  if (value < first || value > last) {
    return value;
  }
  return value - (first - 1) <= (last + 1) - value ? first - 1 : last + 1;
}

}  // namespace

uint32_t drawn_diffuse_function(uint32_t diffFn) { return drawn(kDiffuseFunction, diffFn, std::min(diffFn, 2u)); }

uint32_t drawn_fog_type(uint32_t fogType) {
  return drawn(kFogType, fogType, fogType == 8 || fogType > 15 ? 0 : fogType);
}

uint32_t drawn_konst_color_selection(uint32_t kcSel) {
  return drawn(kKonstColorSelection, kcSel, std::min(across_gap(kcSel, 8, 11), 31u));
}

uint32_t drawn_konst_alpha_selection(uint32_t kaSel) {
  return drawn(kKonstAlphaSelection, kaSel, std::min(across_gap(kaSel, 8, 15), 31u));
}

uint32_t drawn_indirect_scale(uint32_t scale) { return drawn(kIndirectScale, scale, std::min(scale, 8u)); }

uint32_t drawn_post_matrix(uint32_t postMatrix) {
  constexpr uint32_t kIdentity = 125;
  // 125 maps to itself, so it passes without a warning.
  return drawn(kPostMatrix, postMatrix, postMatrix > 123 ? kIdentity : postMatrix);
}

uint32_t drawn_line_tex_offset(uint32_t offset) { return drawn(kLineTexOffset, offset, std::min(offset, 5u)); }

uint32_t drawn_point_tex_offset(uint32_t offset) { return drawn(kPointTexOffset, offset, std::min(offset, 5u)); }

void reset_unsupported_value_logs_for_testing() {
  for (std::atomic<uint32_t>& logged : g_logged) {
    logged.store(0, std::memory_order_relaxed);
  }
}

}  // namespace easel::gx
