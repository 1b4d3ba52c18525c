// What each texture map was last loaded with, so that a load of the same
// object with the same state can skip the renderer.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace GxTextureBindingContract {

// All zero means nothing is known about the map.
struct State {
  uint32_t dataAddress = 0;  // canonical main-RAM address
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t format = 0;
  uint32_t wrapS = 0;
  uint32_t wrapT = 0;
  uint32_t tlutName = 0;
  uint32_t minFilter = 0;
  uint32_t magFilter = 0;
  float minLod = 0.0f;
  float maxLod = 0.0f;
  float lodBias = 0.0f;
  uint32_t maxAnisotropy = 0;
  bool biasClamp = false;
  bool edgeLod = false;
  bool mipmapped = false;
  uint32_t texObjAddress = 0;  // guest address of the texture object
};

// Whether a load may leave the renderer alone: nothing was rebuilt, no
// palette changed, no data went up, and the map already holds this very
// state (the same object at the same address; floats compared as numbers).
bool CanSkipHostLoad(const State& previous, const State& next, bool initialised, bool tlutChanged, bool uploaded);

}  // namespace GxTextureBindingContract

// One state per texture map 0-7. Main thread only.
extern std::array<GxTextureBindingContract::State, 8> g_boundTexMaps;

// Forgets every map, e.g. when a display list carries renderer commands that
// may have bound textures behind the shadow's back.
inline void ClearBoundTexMaps() { g_boundTexMaps = {}; }

// The map whose registers a BP write of reg sets (0x80-0x9B: maps 0-3,
// 0xA0-0xBB: maps 4-7), as a bit; 0 for every other register.
inline uint32_t TexMapBitOfBpRegister(uint32_t reg) {
  if (reg >= 0x80 && reg <= 0x9B) return 1u << (reg & 3);
  if (reg >= 0xA0 && reg <= 0xBB) return 1u << (4 + (reg & 3));
  return 0;
}

// Forgets the maps of mask: BP writes the bridge let through (the pipe's, a
// list's) set their registers on the renderer, so the next load of what a
// map held must reach the renderer again, as the console's load writes the
// registers whatever they hold.
inline void ForgetBoundTexMaps(uint32_t mask) {
  for (; mask != 0; mask &= mask - 1) g_boundTexMaps[std::countr_zero(mask)] = {};
}
