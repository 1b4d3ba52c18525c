// The text sections of one GX shader module while the generator walks the
// key: the stage builders append to them, and the module template
// (shader.cpp) places them. Internal to the generator.
#pragma once

#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace easel::gx {

// The uniform block's optional members, in block order; each builder adds
// to its own group, so the order does not depend on the order of building.
enum class UniformGroup : uint8_t {
  Line,
  Matrices,  // proj, postex_mtx, nrm_mtx
  TevRegs,
  Lights,
  Channels,
  KColors,
  PostMtx,
  Fog,
  IndMtx,
  TexCoordScale,
  TexSizeBias,
  ZFreeze,
  Count,
};

struct ShaderSections {
  std::string declarations;
  std::array<std::string, static_cast<size_t>(UniformGroup::Count)> uniforms;
  std::string textureBindings;
  std::string vertexOutputs;
  std::string vertexParams;
  std::string vertexPrologue;
  std::string vertexBody;
  // The fragment prologue in its three parts: TEV registers, then the
  // interpolated inputs (colours, coordinates), then the texture work.
  std::string fragmentRegisters;
  std::string fragmentInputs;
  std::string fragmentSampling;
  std::string fragmentBody;
  std::string fragmentResultType;
  std::string fragmentReturn;
  // Generator types drawn as type 10, each once (warned about once).
  std::vector<uint32_t> substitutedTexGenTypes;

  std::string& uniform(UniformGroup group) { return uniforms[static_cast<size_t>(group)]; }
};

// The TEV stage whose sample the Z texture reads: the last one with a
// texture map, -1 when the Z texture is off or no stage has a map.
int32_t ztex_stage(const ShaderConfig& config);

void build_vertex_stage(const ShaderConfig& config, const ShaderInfo& info, ShaderSections& sections);
void build_texture_sampling(const ShaderConfig& config, const ShaderInfo& info, ShaderSections& sections);
void build_pixel_stage(const ShaderConfig& config, const ShaderInfo& info, ShaderSections& sections);

}  // namespace easel::gx
