/*
 * Turns GX enumeration numbers into names for messages. Each lookup uses the number as a table
 * index, so the order of a table must follow the enumeration, and a number past the end is printed
 * as it is. The fmt formatters for these types call the lookups, so a plain {} in a log message
 * shows the name.
 */
#include "easel/gx/gx_names.h"

#include <array>
#include <string_view>

namespace easel::gx {
namespace {

constexpr std::array<std::string_view, 26> kAttrNames{
    "GX_VA_PNMTXIDX",   "GX_VA_TEX0MTXIDX", "GX_VA_TEX1MTXIDX", "GX_VA_TEX2MTXIDX", "GX_VA_TEX3MTXIDX",
    "GX_VA_TEX4MTXIDX", "GX_VA_TEX5MTXIDX", "GX_VA_TEX6MTXIDX", "GX_VA_TEX7MTXIDX", "GX_VA_POS",
    "GX_VA_NRM",        "GX_VA_CLR0",       "GX_VA_CLR1",       "GX_VA_TEX0",       "GX_VA_TEX1",
    "GX_VA_TEX2",       "GX_VA_TEX3",       "GX_VA_TEX4",       "GX_VA_TEX5",       "GX_VA_TEX6",
    "GX_VA_TEX7",       "GX_POS_MTX_ARRAY", "GX_NRM_MTX_ARRAY", "GX_TEX_MTX_ARRAY", "GX_LIGHT_ARRAY",
    "GX_VA_NBT",
};

constexpr std::array<std::string_view, 3> kCompCntNames{
    "GX_POS_XY|GX_NRM_XYZ|GX_CLR_RGB|GX_TEX_S",
    "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST",
    "GX_NRM_NBT3",
};

constexpr std::array<std::string_view, 6> kCompTypeNames{
    "GX_U8|GX_RGB565", "GX_S8|GX_RGB8", "GX_U16|GX_RGBX8", "GX_S16|GX_RGBA4", "GX_F32|GX_RGBA6", "GX_RGBA8",
};

}  // namespace

std::string attr_name(GXAttr attr) {
  if (attr < kAttrNames.size()) {
    return std::string(kAttrNames[attr]);
  }
  // Tested apart because this value has no entry in the table.
  if (attr == GX_VA_NULL) {
    return "GX_VA_NULL";
  }
  // The cast is needed: formatting the enumerator itself would go through fmt::formatter<GXAttr>,
  // which calls this function again without end.
  return fmt::format("GXAttr({})", static_cast<uint32_t>(attr));
}

std::string comp_cnt_name(GXCompCnt cnt) {
  if (cnt < kCompCntNames.size()) {
    return std::string(kCompCntNames[cnt]);
  }
  return fmt::format("GXCompCnt({})", static_cast<uint32_t>(cnt));
}

std::string comp_type_name(GXCompType type) {
  if (type < kCompTypeNames.size()) {
    return std::string(kCompTypeNames[type]);
  }
  return fmt::format("GXCompType({})", static_cast<uint32_t>(type));
}

}  // namespace easel::gx
