// Guest register values for every member the pipeline key reads, decoded by
// the command processor into a fresh GX state, then the key of one draw and
// the analysis of its shader. Each input must end in a designed fatal error
// (a vertex format the GX's tables do not have, an item the GX lacks),
// caught through the fatal path's test seam, or in a key whose uniform block
// is at most 3840 bytes; equal states must give equal key bytes; nothing may
// be undefined behaviour.
//
// One input: a control byte (bits 0-2 the primitive, 3-5 the vertex format),
// then records of six bytes: a kind, a register and a 32-bit little-endian
// value. Kinds (low two bits): 0 a BP register, 1 a CP register, 2 an XF
// register (0x1000 + register modulo 0x58), 3 what no register holds: with
// register bit 7 set, the z-freeze plane's validity word (any float, NaN
// included) the draw recorder stores; otherwise array 9 + register modulo
// 12 is registered with the byte order of value bit 0.
#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/log.h"
#include "easel/stand_in.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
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
    const ShaderInfo info = build_shader_info(config.shaderConfig);
    if (info.uniformSize > MaxUniformSize) {
      std::abort();
    }
  } catch (const DesignedFatal&) {
    // The GX has no such item: the program would end here, by design.
  }
  easel::set_fatal_handler_for_testing(nullptr);
  return 0;
}
