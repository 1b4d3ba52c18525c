// Guest register values decoded by the command processor into a fresh GX
// state, the key of one draw, and the WGSL text the shader generator makes
// of it (no device). Each input must end in a designed fatal error (a
// vertex format or item the GX does not have, a key the generator cannot
// express), caught through the fatal path's test seam, or in a text; the
// same key must give the same text twice, and every texture lookup of the
// text must be the four-argument form the debug rewrite replaces. Nothing
// may be undefined behaviour.
//
// Input: as gx_draw_keys (a control byte, bits 0-2 the primitive, 3-5 the
// vertex format, then six-byte register records), with control bit 6
// turning on safe vertex fetch and bit 7 the "notex" rewrite.
#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"
#include "easel/stand_in.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace easel::gx;
using namespace easel::gx::fifo;

namespace {

struct DesignedFatal {};

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}
void throw_designed_fatal(const char*, std::string_view) { throw DesignedFatal{}; }

constexpr std::array<GXPrimitive, 8> kPrimitives{GX_QUADS,     GX_TRIANGLES, GX_TRIANGLESTRIP, GX_TRIANGLEFAN,
                                                 GX_LINES,     GX_LINESTRIP, GX_POINTS,        GX_TRIANGLES};

// What the arrays are registered with: readable, never read here.
alignas(8) const uint8_t kArrayBytes[64] = {};

size_t count_lookups(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("textureSampleBias("); at != std::string::npos;
       at = text.find("textureSampleBias(", at + 1)) {
    ++n;
  }
  return n;
}

uint32_t read_le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  easel::set_fatal_handler_for_testing(throw_designed_fatal);
  easel::gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  static const EaselHostRange range{kArrayBytes, sizeof(kArrayBytes)};
  static const ScopedReadableRanges readable(std::span<const EaselHostRange>(&range, 1));
  if (size == 0) {
    return 0;
  }
  const GXPrimitive primitive = kPrimitives[data[0] & 7];
  const auto format = static_cast<GXVtxFmt>((data[0] >> 3) & 7);

  std::vector<uint8_t> packets;
  auto w = packets_into(packets, false);
  std::optional<float> zFreezeValidity;
  for (size_t at = 1; at + 6 <= size; at += 6) {
    const uint8_t reg = data[at + 1];
    const uint32_t value = read_le32(data + at + 2);
    switch (data[at] & 3) {
      case 0:
        w.bp(reg, value);
        break;
      case 1:
        w.cp(reg, value);
        break;
      case 2:
        w.xf(static_cast<uint16_t>(0x1000 + reg % 0x58), {value});
        break;
      default:
        if ((reg & 0x80) != 0) {
          zFreezeValidity = std::bit_cast<float>(value);
        } else {
          w.array(9 + reg % 12, kArrayBytes, sizeof(kArrayBytes), (value & 1) != 0);
        }
        break;
    }
  }

  RecordingServices services;
  g_gxState = GXState();
  g_gxState.stateEpoch = next_gx_state_epoch();
  init();
  easel::stand_in::clear();
  const uint32_t consumed = process(packets.data(), static_cast<uint32_t>(packets.size()), false);
  if (consumed != packets.size()) {
    std::abort();  // register loads always fit a batch
  }
  if (zFreezeValidity) {
    g_gxState.zFreezeRef[3] = *zFreezeValidity;
  }

  try {
    PipelineConfig config;
    populate_pipeline_config(config, primitive, format);
    PipelineConfig again;
    populate_pipeline_config(again, primitive, format);
    if (std::memcmp(&config, &again, sizeof(config)) != 0) {
      std::abort();  // equal states must give equal keys
    }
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
  } catch (const DesignedFatal&) {
    // The GX has no such item: the program would end here, by design.
  }
  easel::webgpu::g_safeVertexFetch = false;
  easel::set_fatal_handler_for_testing(nullptr);
  return 0;
}
