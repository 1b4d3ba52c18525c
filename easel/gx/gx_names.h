// Names of GX enumerations in renderer messages: the SDK's enumerator names,
// and "GXAttr(30)" and the like for numbers the SDK does not name.
#pragma once

#include "easel/gx/gx_api.h"

#include <fmt/format.h>

#include <string>

namespace easel::gx {

std::string attr_name(GXAttr attr);
// Names shared by several counts are printed together ("GX_POS_XY|...").
std::string comp_cnt_name(GXCompCnt cnt);
std::string comp_type_name(GXCompType type);

}  // namespace easel::gx

template <>
struct fmt::formatter<GXAttr> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(GXAttr value, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(easel::gx::attr_name(value), ctx);
  }
};

template <>
struct fmt::formatter<GXCompCnt> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(GXCompCnt value, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(easel::gx::comp_cnt_name(value), ctx);
  }
};

template <>
struct fmt::formatter<GXCompType> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(GXCompType value, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(easel::gx::comp_type_name(value), ctx);
  }
};
