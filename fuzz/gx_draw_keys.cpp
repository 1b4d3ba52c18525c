// Guest register values for every member the pipeline key reads, decoded by
// the command processor into a fresh GX state, then the key of one draw and
// the analysis of its shader. Each input must end in a designed fatal error
// (a vertex format the GX's tables do not have, an item the GX lacks),
// caught through the fatal path's test seam, or in a key whose uniform block
// is at most 3840 bytes; equal states must give equal key bytes; nothing may
// be undefined behaviour.
//
// Input: see gx_register_input.h (control bits 6-7 unused).
#include "fuzz/gx_register_input.h"

#include "easel/gx/services.h"
#include "easel/gx/shader_info.h"

#include <cstdint>
#include <cstdlib>

using namespace easel::gx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gx_register_input::begin_input();
  if (size == 0) {
    return 0;
  }
  RecordingServices services;
  try {
    const PipelineConfig config = gx_register_input::load_draw_key(data, size);
    const ShaderInfo info = build_shader_info(config.shaderConfig);
    if (info.uniformSize > MaxUniformSize) {
      std::abort();
    }
  } catch (const gx_register_input::DesignedFatal&) {
    // The GX has no such item: the program would end here, by design.
  }
  gx_register_input::end_input();
  return 0;
}
