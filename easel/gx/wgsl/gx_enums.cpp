/*
 * Turns a channel id into text: ids 0 to 8 index a table that must keep the enum's order,
 * GX_COLOR_NULL is tested apart, and other ids print as numbers.
 */
#include "easel/gx/wgsl/gx_enums.h"

#include <array>
#include <string_view>

namespace easel::gx {
namespace {

constexpr std::array<std::string_view, 9> kChannelNames{
    "GX_COLOR0",   "GX_COLOR1",   "GX_ALPHA0",     "GX_ALPHA1",      "GX_COLOR0A0",
    "GX_COLOR1A1", "GX_COLOR_ZERO", "GX_ALPHA_BUMP", "GX_ALPHA_BUMPN",
};

}  // namespace

std::string channel_id_name(GXChannelID id) {
  if (id < kChannelNames.size()) {
    return std::string(kChannelNames[id]);
  }
  if (id == GX_COLOR_NULL) {
    return "GX_COLOR_NULL";
  }
  return fmt::format("GXChannelID({})", static_cast<uint32_t>(id));
}

}  // namespace easel::gx
