/*
 * Holds the shadow of the eight texture maps and decides whether a load may skip the renderer; the
 * decision stores nothing, so the caller must record the new state.
 */
#include "runtime/video/gx_texture_binding.h"

std::array<GxTextureBindingContract::State, 8> g_boundTexMaps = {};

namespace GxTextureBindingContract {

bool CanSkipHostLoad(const State& previous, const State& next, bool initialised, bool tlutChanged, bool uploaded) {
  // These outrank the comparison: new texels or a new palette can arrive with every field below
  // unchanged.
  if (initialised || tlutChanged || uploaded) return false;
  // A NaN LOD value never compares equal, so such a load is not skipped.
  return previous.texObjAddress == next.texObjAddress && previous.dataAddress == next.dataAddress &&
         previous.width == next.width && previous.height == next.height && previous.format == next.format &&
         previous.wrapS == next.wrapS && previous.wrapT == next.wrapT && previous.tlutName == next.tlutName &&
         previous.minFilter == next.minFilter && previous.magFilter == next.magFilter &&
         previous.minLod == next.minLod && previous.maxLod == next.maxLod && previous.lodBias == next.lodBias &&
         previous.maxAnisotropy == next.maxAnisotropy && previous.biasClamp == next.biasClamp &&
         previous.edgeLod == next.edgeLod && previous.mipmapped == next.mipmapped;
}

}  // namespace GxTextureBindingContract
