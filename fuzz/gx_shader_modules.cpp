// Random GX state all the way to a shader module on the device: guest
// register values decoded by the command processor into a fresh state, the
// draw's key, its analysis and WGSL text, then the module created on the
// headless device (Dawn on llvmpipe) inside a validation error scope.
// Every key valid_pipeline_config accepts must give a module without an
// error, and every key the builder makes must be one it accepts (a stored
// row of it is loaded again at the next start) but for the attribute types
// the GX does not have. An input may instead end in a designed fatal error
// of the key builder or the generator (a vertex layout or attribute type
// the GX does not have), caught through the fatal path's test seam.
//
// Input: see gx_register_input.h, with control bit 6 turning on safe
// vertex fetch. With control bit 7 set, byte 1 counts the register records
// that follow (six bytes each) and the rest patches the built key, three
// bytes a patch: a 16-bit little-endian offset into the key and the byte to
// store there; such keys are built when they pass the check.
#include "fuzz/gx_register_input.h"

#include "easel/easel.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gx/wgsl/module_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace easel::gx;

namespace {

// An indexed attribute of a component type the GX does not have (colours
// 6-7, numbers 5-7): the builder keys it as it is, the check refuses it, and
// the generator ends the program only when the shader reads it. Such keys
// are the one kind the builder makes that the check may refuse.
bool unknown_component_type(const ShaderConfig& config) {
  for (uint32_t a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
    const AttrConfig& attr = config.attrs[a];
    const bool color = a == GX_VA_CLR0 || a == GX_VA_CLR1;
    if (attr.attrType != GX_NONE && attr.compType >= (color ? 6 : 5)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  // What Mesa's EGL and software driver keep until exit, as tests/lsan.supp
  // has it: system libraries only.
  return "leak:libEGL_mesa.so\nleak:libEGL.so\nleak:libGLdispatch.so\nleak:libglapi.so\nleak:swrast_dri.so\n"
         "leak:libdbus-1.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("EGL_PLATFORM", "surfaceless", 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  static const std::string dir = (std::filesystem::temp_directory_path() / "ferrowick_fuzz_shader_modules").string();
  EaselInitConfig config{};
  config.appName = "FerrowickShaderModuleFuzz";
  config.configPath = dir.c_str();
  config.cachePath = dir.c_str();
  config.basePath = dir.c_str();
  config.windowWidth = 640;
  config.windowHeight = 528;
  config.logCallback = gx_register_input::discard_log;
  config.logLevel = EASEL_LOG_FATAL;
  if (easel_initialize(0, nullptr, &config).failed != 0) {
    std::abort();  // no device, nothing to check
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gx_register_input::begin_input();
  if (size == 0 || ((data[0] & 0x80) != 0 && size < 2)) {
    return 0;
  }
  const bool patched = (data[0] & 0x80) != 0;
  std::vector<uint8_t> records(data, data + size);
  size_t patchesAt = size;
  if (patched) {
    patchesAt = std::min(size, 2 + size_t{data[1]} * 6);
    records.assign(data, data + patchesAt);
    records.erase(records.begin() + 1);  // the count
  }
  RecordingServices services;
  bool accepted = false;
  try {
    PipelineConfig config = gx_register_input::load_draw_key(records.data(), records.size());
    // The generator's own designed fatal errors (an attribute type the GX
    // does not have, read by the shader) come first.
    (void)generate_shader(config.shaderConfig);
    if (!valid_pipeline_config(config) && !unknown_component_type(config.shaderConfig)) {
      std::abort();  // a key the builder makes would be skipped at the next start
    }
    if (patched) {
      auto* bytes = reinterpret_cast<uint8_t*>(&config);
      for (size_t at = patchesAt; at + 3 <= size; at += 3) {
        bytes[(size_t{data[at]} | size_t{data[at + 1]} << 8) % sizeof(config)] = data[at + 2];
      }
    }
    accepted = valid_pipeline_config(config);
    if (accepted) {
      easel::webgpu::g_safeVertexFetch = (data[0] & 0x40) != 0;
      easel::webgpu::g_shaderDebug = 0;
      const wgsl_test::ModuleCheck check =
          wgsl_test::check_module([&] { return build_shader(config.shaderConfig); });
      if (!check.completed || !check.error.empty() || !check.module) {
        std::abort();  // an accepted key whose module the device refuses
      }
    }
  } catch (const gx_register_input::DesignedFatal&) {
    if (accepted) {
      std::abort();  // an accepted key the generator cannot express
    }
    // The GX has no such vertex layout: the program would end here, by design.
  }
  easel::webgpu::g_safeVertexFetch = false;
  gx_register_input::end_input();
  return 0;
}
