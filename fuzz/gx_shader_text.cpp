// Guest register values decoded by the command processor into a fresh GX
// state, the key of one draw, and the WGSL text the shader generator makes
// of it (no device). Each input must end in a designed fatal error (a
// vertex format or item the GX does not have, a key the generator cannot
// express), caught through the fatal path's test seam, or in a text; the
// same key must give the same text twice, and every texture lookup of the
// text must be the four-argument form the debug rewrite replaces. Nothing
// may be undefined behaviour.
//
// Input: see gx_register_input.h, with control bit 6 turning on safe
// vertex fetch and bit 7 the "notex" rewrite.
#include "fuzz/gx_register_input.h"

#include "easel/gx/services.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/webgpu/gpu.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace easel::gx;

namespace {

size_t count_lookups(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("textureSampleBias("); at != std::string::npos;
       at = text.find("textureSampleBias(", at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gx_register_input::begin_input();
  if (size == 0) {
    return 0;
  }
  RecordingServices services;
  try {
    const PipelineConfig config = gx_register_input::load_draw_key(data, size);
    easel::webgpu::g_safeVertexFetch = (data[0] & 0x40) != 0;
    easel::webgpu::g_shaderDebug = 0;
    const std::string text = generate_shader(config.shaderConfig);
    if (text != generate_shader(config.shaderConfig)) {
      std::abort();  // one key, one text
    }
    const size_t lookups = count_lookups(text);
    if ((data[0] & 0x80) != 0) {
      // Every lookup has the four-argument form: "notex" replaces them all.
      const std::string grey = apply_shader_debug(text, kShaderDebugNoTexture);
      if (count_lookups(grey) != 0) {
        std::abort();
      }
    }
    if (text.find("fn vs_main(") == std::string::npos || text.find("fn fs_main(") == std::string::npos ||
        (lookups != 0 && text.find("@group(2)") == std::string::npos)) {
      std::abort();
    }
  } catch (const gx_register_input::DesignedFatal&) {
    // The GX has no such item: the program would end here, by design.
  }
  easel::webgpu::g_safeVertexFetch = false;
  gx_register_input::end_input();
  return 0;
}
