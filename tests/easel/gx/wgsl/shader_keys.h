// Shader keys for the module-generation tests: a textured, vertex-coloured
// base draw and named variants of it, one per feature the generator
// expresses (primitive classes, fog types, Z texture, indirect formats,
// matrices and wraps, sixteen stages, lighting modes, post matrices, bump
// generators, zero stages, ...). The compile test builds every one of them
// on the device; the golden texts name them.
#pragma once

#include "easel/gx/shader_config.h"

#include <string>
#include <vector>

namespace wgsl_test {

struct NamedKey {
  std::string name;
  easel::gx::ShaderConfig config;
};

// One triangle stage: texture map 0 through coordinate 0 (a direct S16
// attribute, 2x4 identity matrix) times rasterised colour 0 (a direct RGBA8
// vertex colour); F32 position and normal.
easel::gx::ShaderConfig base_key();

// Every named variant, the base first.
const std::vector<NamedKey>& corpus_keys();

// The variant of that name; throws std::out_of_range for an unknown one.
const easel::gx::ShaderConfig& key_named(const std::string& name);

}  // namespace wgsl_test
