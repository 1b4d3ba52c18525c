// Colour-channel lighting code of the WGSL generator's vertex stage: the
// console's two vertex colours (channels 0 and 1, each a colour part and an
// alpha part) from a material colour, an ambient colour and up to eight
// lights, in 8-bit fixed-point steps.
//
// The text reads mv_pos and mv_nrm (view-space position and normal), the
// vertex inputs in_clr0/in_clr1 and the uniform members lights,
// lightState{n}[a], cc{n}[a]_amb and cc{n}[a]_mat. A pure text function; any
// thread.
#pragma once

#include "easel/gx/shader_config.h"

#include <cstdint>
#include <string>

namespace easel::gx {

// The statements (starting with a line break) that assign the colour part
// (alpha false: out.cc{n}, alpha 1) or the alpha part (out.cc{n}.a) of
// channel n. Sources, diffuse or attenuation functions the GX does not have
// give empty text in their place.
std::string lighting_func(const ShaderConfig& config, const ColorChannelConfig& channel, uint8_t n, bool alpha);

}  // namespace easel::gx
