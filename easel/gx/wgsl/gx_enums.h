// The console SDK's TEV, channel and compare enumerations as the shader
// generator reads them from the shader key, with the SDK's names and
// numbers. The key stores them as plain u32 members; the generator's
// functions take them typed so that a call names what it passes.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

enum GXChannelID : uint32_t {
  GX_COLOR0 = 0,
  GX_COLOR1,
  GX_ALPHA0,
  GX_ALPHA1,
  GX_COLOR0A0,
  GX_COLOR1A1,
  GX_COLOR_ZERO,
  GX_ALPHA_BUMP,
  GX_ALPHA_BUMPN,
  GX_COLOR_NULL = 0xFF,
};

enum GXTevColorArg : uint32_t {
  GX_CC_CPREV = 0,
  GX_CC_APREV,
  GX_CC_C0,
  GX_CC_A0,
  GX_CC_C1,
  GX_CC_A1,
  GX_CC_C2,
  GX_CC_A2,
  GX_CC_TEXC,
  GX_CC_TEXA,
  GX_CC_RASC,
  GX_CC_RASA,
  GX_CC_ONE,
  GX_CC_HALF,
  GX_CC_KONST,
  GX_CC_ZERO,
};

enum GXTevAlphaArg : uint32_t {
  GX_CA_APREV = 0,
  GX_CA_A0,
  GX_CA_A1,
  GX_CA_A2,
  GX_CA_TEXA,
  GX_CA_RASA,
  GX_CA_KONST,
  GX_CA_ZERO,
};

// 14 and 15 compare per component for colour and the alpha bytes for alpha.
enum GXTevOp : uint32_t {
  GX_TEV_ADD = 0,
  GX_TEV_SUB = 1,
  GX_TEV_COMP_R8_GT = 8,
  GX_TEV_COMP_R8_EQ,
  GX_TEV_COMP_GR16_GT,
  GX_TEV_COMP_GR16_EQ,
  GX_TEV_COMP_BGR24_GT,
  GX_TEV_COMP_BGR24_EQ,
  GX_TEV_COMP_RGB8_GT,
  GX_TEV_COMP_RGB8_EQ,
  GX_TEV_COMP_A8_GT = GX_TEV_COMP_RGB8_GT,
  GX_TEV_COMP_A8_EQ = GX_TEV_COMP_RGB8_EQ,
};

enum GXTevBias : uint32_t {
  GX_TB_ZERO = 0,
  GX_TB_ADDHALF,
  GX_TB_SUBHALF,
};

enum GXTevScale : uint32_t {
  GX_CS_SCALE_1 = 0,
  GX_CS_SCALE_2,
  GX_CS_SCALE_4,
  GX_CS_DIVIDE_2,
};

enum GXCompare : uint32_t {
  GX_NEVER = 0,
  GX_LESS,
  GX_EQUAL,
  GX_LEQUAL,
  GX_GREATER,
  GX_NEQUAL,
  GX_GEQUAL,
  GX_ALWAYS,
};

namespace easel::gx {

// "GX_COLOR0" ... "GX_ALPHA_BUMPN", "GX_COLOR_NULL", else "GXChannelID(9)".
std::string channel_id_name(GXChannelID id);

}  // namespace easel::gx

template <>
struct fmt::formatter<GXChannelID> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(GXChannelID value, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(easel::gx::channel_id_name(value), ctx);
  }
};
