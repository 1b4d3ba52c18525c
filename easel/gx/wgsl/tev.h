// TEV operand and operation expressions of the WGSL generator's fragment
// stage: one TEV input selection as a WGSL expression (vec3f for colour
// inputs, f32 for alpha inputs), the bump alpha of indirect texturing, one
// TEV operation on four operand texts, and the alpha-test comparisons.
//
// The texts read variables the fragment stage declares: prev, tevreg0-2,
// sampled{stage}, rast{channel}, t_IndTexCoord{indirect stage}, alphaCompare
// and the uniform block's kcolor0-3.
//
// Pure text functions; any thread. Invalid selections end the program on
// the log module "easel::gfx::gx"; of these only konst selections 8-11
// (colour) and 8-15 (alpha) can come from the TEV registers.
#pragma once

#include "easel/gx/shader_config.h"
#include "easel/gx/wgsl/gx_enums.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace easel::gx {

// A boolean WGSL expression and whether its value is known up front.
struct AlphaCompareExpr {
  std::string text;
  int32_t constant = -1;  // 1 always true, 0 always false, -1 evaluate text
};

std::string color_arg_reg(GXTevColorArg input, uint64_t stage, const ShaderConfig& config, const TevStage& tevStage);
std::string alpha_arg_reg(GXTevAlphaArg input, uint64_t stage, const ShaderConfig& config, const TevStage& tevStage);

// The stage's bump alpha: its indirect coordinate component cut to the
// indirect format's bits, as 0..1; "0.0" without an active indirect stage
// or alpha selection.
std::string alpha_bump_sel(uint64_t stage, const ShaderConfig& config, const TevStage& tevStage);

// The colour channel (0 or 1) a rasterised-colour channel id reads.
uint8_t color_channel(GXChannelID id);

// One TEV operation on the operand texts a-d; zero and type are "vec3(0)"
// and "vec3f" for colour, "0.0" and "f32" for alpha. Compares ignore bias
// and scale.
std::string tev_op(GXTevOp op, GXTevBias bias, GXTevScale scale, std::string_view a, std::string_view b,
                   std::string_view c, std::string_view d, std::string_view zero, std::string_view type);

// The final alpha (alphaCompare, 0-255) against the reference byte ref.
AlphaCompareExpr alpha_compare(GXCompare comp, uint8_t ref);
// Both comparisons, folding constant operands.
AlphaCompareExpr alpha_compare_and(const AlphaCompareExpr& x, const AlphaCompareExpr& y);

}  // namespace easel::gx
