// The WGSL shader module of a GX draw: one module per shader key, with the
// vertex entry point vs_main and the fragment entry point fs_main, built
// from a fixed template whose sections the vertex stage, the texture
// sampling and the pixel stage fill from the key and its analysis.
//
// Bindings: group 0 the draw's vertex data (vbuf, binding 0) and indexed
// arrays (abuf, binding 1), group 1 the uniform block (ubuf), group 2 each
// sampled texture map t as tex{t} at binding 2t and its sampler at 2t + 1
// (numbers follow the map, never compacted).
//
// A pure function of the key and four settings fixed while the device
// starts (safe vertex fetch, the shader-debug flags, the cache directory,
// the device); any number of threads may build at once. Keys the generator
// cannot express end the program on the log module "easel::gfx::gx".
#pragma once

#include "easel/gx/shader_config.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace easel::gx {

// webgpu::g_shaderDebug bits.
inline constexpr uint32_t kShaderDebugNoTexture = 1;   // "notex": textures read flat grey
inline constexpr uint32_t kShaderDebugUvVisual = 2;    // "uvvis": textures show their coordinates
inline constexpr uint32_t kShaderDebugDumpWgsl = 4;    // "dumpwgsl": texts written to the cache directory

// XXH3-64 of the key's bytes, seed 0: names the module and its dump.
uint64_t shader_hash(const ShaderConfig& config);

// "GX Shader {:x}" (no leading zeros).
std::string shader_label(uint64_t hash);

// "{cacheDir}/wgsl/{:016x}.wgsl".
std::string shader_dump_path(std::string_view cacheDir, uint64_t hash);

// The module's text with the rewrites of the shader-debug flags applied.
std::string generate_shader(const ShaderConfig& config);

// Replaces every four-argument textureSampleBias( call: with grey for
// "notex" (which wins), with fract of its coordinate for "uvvis". Calls
// with another number of arguments stay.
std::string apply_shader_debug(std::string text, uint32_t debugFlags);

// Writes the text to its dump path under g_config.cachePath when
// "dumpwgsl" is on and a cache directory is set; failures are silent.
void dump_shader(std::string_view text, uint64_t hash);

// Generates, dumps when asked, and creates the module on the device. A text
// the device refuses is reported through the device's error handling.
webgpu::ShaderModule build_shader(const ShaderConfig& config);

}  // namespace easel::gx
