/*
 * Turns a shader key into WGSL text and a device module. generate_shader analyses the key once,
 * lets the vertex, pixel and texture builders and module_scope fill one ShaderSections, and only
 * then has assemble place those texts in the fixed template. The debug rewrites work on the
 * finished text, so the builders need not know about them. build_shader drives the whole path:
 * hash, text, optional dump, module.
 */
#include "easel/gx/wgsl/shader.h"

#include "easel/config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/wgsl/library.h"
#include "easel/gx/wgsl/shader_sections.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

namespace easel::gx {
namespace {

// The opening parenthesis is part of the pattern: apply_shader_debug takes the last character of
// the match as the place where call_arguments starts.
constexpr std::string_view kSampleCall = "textureSampleBias(";

// Module-scope pieces owned by the template itself: lights, konst colours,
// texture maps.
void module_scope(const ShaderInfo& info, ShaderSections& s) {
  if (info.usesLighting) {
    s.uniform(UniformGroup::Lights) +=
        "\n    lights: array<Light, 8>,\n    lightState0: u32,\n    lightState1: u32,\n    lightState0a: u32,"
        "\n    lightState1a: u32,";
  }
  // Members keep their register number, because the TEV operand texts name them directly as
  // ubuf.kcolor0 to ubuf.kcolor3. An unsampled colour is left out, which moves the later members
  // of the block up.
  for (uint32_t n = 0; n < 4; ++n) {
    if (info.sampledKColors.test(n)) {
      fmt::format_to(std::back_inserter(s.uniform(UniformGroup::KColors)), "\n    kcolor{}: vec4f,", n);
    }
  }
  for (uint32_t t = 0; t < 8; ++t) {
    if (!info.sampledTextures.test(t)) {
      continue;
    }
    fmt::format_to(std::back_inserter(s.textureBindings),
                   "\n@group(2) @binding({1})\nvar tex{0}: texture_2d<f32>;\n@group(2) @binding({2})\n"
                   "var tex{0}_samp: sampler;",
                   t, 2 * t, 2 * t + 1);
    fmt::format_to(std::back_inserter(s.uniform(UniformGroup::TexSizeBias)), "\n    tex{}_size_bias: vec4f,", t);
  }
}

std::string assemble(const ShaderSections& s) {
  std::string uniforms;
  // Each piece starts with a line break and ends with a comma, so the groups can be joined in enum
  // order without separators. New members must keep that form.
  for (const std::string& group : s.uniforms) {
    uniforms += group;
  }
  // Doubled braces come out as single WGSL braces; the inserted sections are not parsed again and
  // carry plain ones. vertexParams follows the vidx parameter directly, so it must bring its own
  // leading comma. Registers, inputs and sampling come before the fragment body so that it can
  // read what they declare.
  return fmt::format(
      "{library}\n{declarations}\n"
      "struct Uniform {{\n"
      "    vtx_start: u32,\n"
      "    current_pnmtx: u32,\n"
      "    render_viewport_size: vec2f,\n"
      "    logical_viewport_size: vec2f,\n"
      "    pad: vec2u,\n"
      "    array_start: array<vec4u, 3>,{uniforms}\n"
      "}}\n\n"
      "@group(0) @binding(0)\n"
      "var<storage, read> vbuf: array<u32>;\n"
      "@group(0) @binding(1)\n"
      "var<storage, read> abuf: array<u32>;\n"
      "@group(1) @binding(0)\n"
      "var<uniform> ubuf: Uniform;{textures}\n\n"
      "struct VertexOutput {{\n"
      "    @builtin(position) pos: vec4f,{outputs}\n"
      "}}\n\n"
      "@vertex\n"
      "fn vs_main(\n"
      "    @builtin(vertex_index) vidx: u32{params}\n"
      ") -> VertexOutput {{\n"
      "    var out: VertexOutput;{vprologue}{vbody}\n"
      "    return out;\n"
      "}}\n\n"
      "@fragment\n"
      "fn fs_main(in: VertexOutput) -> {result} {{{fregs}{finputs}{fsampling}{fbody}\n"
      "{freturn}\n"
      "}}\n",
      fmt::arg("library", shader_library()), fmt::arg("declarations", s.declarations),
      fmt::arg("uniforms", uniforms), fmt::arg("textures", s.textureBindings), fmt::arg("outputs", s.vertexOutputs),
      fmt::arg("params", s.vertexParams), fmt::arg("vprologue", s.vertexPrologue), fmt::arg("vbody", s.vertexBody),
      fmt::arg("result", s.fragmentResultType), fmt::arg("fregs", s.fragmentRegisters),
      fmt::arg("finputs", s.fragmentInputs), fmt::arg("fsampling", s.fragmentSampling),
      fmt::arg("fbody", s.fragmentBody), fmt::arg("freturn", s.fragmentReturn));
}

// The argument texts of the call whose '(' is at open, and the position of
// its closing ')'; npos when the call is not closed.
size_t call_arguments(const std::string& text, size_t open, std::vector<std::string_view>& args) {
  args.clear();
  // The depth counts the call's own parenthesis, so only commas at depth 1 separate arguments: "a,
  // f(b, c), d)" gives three texts, not four. The views point into text and go stale once it
  // changes.
  int depth = 1;
  size_t start = open + 1;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        // The last argument ends at the parenthesis, not at a comma; an empty call therefore
        // yields one empty argument.
        args.push_back(std::string_view(text).substr(start, i - start));
        return i;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(std::string_view(text).substr(start, i - start));
      start = i + 1;
    }
  }
  return std::string::npos;
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \n");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

}  // namespace

// Hashes the raw bytes of the key, padding included, so equal keys must also agree in any padding
// to get the same hash.
uint64_t shader_hash(const ShaderConfig& config) { return XXH3_64bits_withSeed(&config, sizeof(config), 0); }

std::string shader_label(uint64_t hash) { return fmt::format("GX Shader {:x}", hash); }

std::string shader_dump_path(std::string_view cacheDir, uint64_t hash) {
  return fmt::format("{}/wgsl/{:016x}.wgsl", cacheDir, hash);
}

std::string generate_shader(const ShaderConfig& config) {
  const ShaderInfo info = build_shader_info(config);
  ShaderSections sections;
  sections.declarations = load_word_function(webgpu::g_safeVertexFetch);
  if (info.usesLighting) {
    sections.declarations +=
        "struct Light {\n    pos: vec3f,\n    dir: vec3f,\n    color: vec4f,\n    cos_att: vec3f,\n"
        "    dist_att: vec3f,\n}\n";
  }
  build_vertex_stage(config, info, sections);
  build_pixel_stage(config, info, sections);
  build_texture_sampling(config, info, sections);
  module_scope(info, sections);
  // Copies the sections as they are now; anything a builder appended later would be lost.
  std::string text = assemble(sections);
  // The dump flag is masked out, since it does not change the text.
  const uint32_t debug = webgpu::g_shaderDebug & (kShaderDebugNoTexture | kShaderDebugUvVisual);
  if (debug != 0) {
    text = apply_shader_debug(std::move(text), debug);
  }
  return text;
}

std::string apply_shader_debug(std::string text, uint32_t debugFlags) {
  if ((debugFlags & (kShaderDebugNoTexture | kShaderDebugUvVisual)) == 0) {
    return text;
  }
  std::vector<std::string_view> args;
  // The search resumes one character on, not after the call, so sample calls nested in a skipped
  // call or in a copied coordinate are found too.
  for (size_t at = text.find(kSampleCall); at != std::string::npos; at = text.find(kSampleCall, at + 1)) {
    const size_t close = call_arguments(text, at + kSampleCall.size() - 1, args);
    // The four-argument form is texture, sampler, coordinate, bias, which makes args[2] the
    // coordinate.
    if (close == std::string::npos || args.size() != 4) {
      continue;
    }
    // Built as a string of its own before the replace below, because args still points into text.
    // fract wraps a coordinate of 1.25 to 0.25, so repeats stay visible.
    const std::string replacement = (debugFlags & kShaderDebugNoTexture) != 0
                                        ? std::string("vec4f(0.6, 0.6, 0.6, 1.0)")
                                        : fmt::format("vec4f(fract({}), 0.0, 1.0)", trimmed(args[2]));
    text.replace(at, close + 1 - at, replacement);
  }
  return text;
}

void dump_shader(std::string_view text, uint64_t hash) {
  if ((webgpu::g_shaderDebug & kShaderDebugDumpWgsl) == 0 || g_config.cachePath == nullptr) {
    return;
  }
  std::error_code error;
  // The error_code overload does not throw on a file system error. The code is not read: without
  // the directory, fopen fails and the dump is skipped.
  std::filesystem::create_directories(std::filesystem::path(g_config.cachePath) / "wgsl", error);
  const std::string path = shader_dump_path(g_config.cachePath, hash);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

webgpu::ShaderModule build_shader(const ShaderConfig& config) {
  // Taken from the key, not the text, so a module rewritten by the debug flags keeps the same
  // label and dump name.
  const uint64_t hash = shader_hash(config);
  const std::string text = generate_shader(config);
  // Dumped before the module is created, so a text the device refuses can still be read on disk.
  dump_shader(text, hash);
  const std::string label = shader_label(hash);
  WGPUShaderSourceWGSL source{};
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  // WGPU_STRLEN marks a null-terminated string. Both views borrow from text and label, which must
  // live until the create call returns.
  source.code = WGPUStringView{text.c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &source.chain;
  descriptor.label = WGPUStringView{label.c_str(), WGPU_STRLEN};
  return webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(webgpu::g_device.get(), &descriptor));
}

}  // namespace easel::gx
