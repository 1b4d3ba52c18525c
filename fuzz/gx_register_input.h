// The input of the fuzz targets that build a GX state from guest register
// values (gx_draw_keys, gx_shader_text), and the steps they share: a quiet
// renderer whose fatal errors throw, the records decoded by the command
// processor into a fresh state, and the draw's key, populated twice.
//
// One input: a control byte (bits 0-2 the primitive, 3-5 the vertex format;
// bits 6-7 are the target's own), then records of six bytes: a kind, a
// register and a 32-bit little-endian value. Kinds (low two bits): 0 a BP
// register, 1 a CP register, 2 an XF register (0x1000 + register modulo
// 0x58), 3 what no register holds: with register bit 7 set, the z-freeze
// plane's validity word (any float, NaN included) the draw recorder stores;
// otherwise array 9 + register modulo 12 is registered with the byte order
// of value bit 0.
#pragma once

#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shader_config.h"
#include "easel/log.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gx_register_input {

// A fatal error the GX's tables or the generator raise by design.
struct DesignedFatal {};

inline void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}
inline void throw_designed_fatal(const char*, std::string_view) { throw DesignedFatal{}; }

inline constexpr std::array<GXPrimitive, 8> kPrimitives{GX_QUADS,  GX_TRIANGLES, GX_TRIANGLESTRIP, GX_TRIANGLEFAN,
                                                        GX_LINES,  GX_LINESTRIP, GX_POINTS,        GX_TRIANGLES};

// What the arrays are registered with: readable, never read here.
alignas(8) inline const uint8_t kArrayBytes[64] = {};

inline uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A quiet renderer whose fatal errors throw DesignedFatal; the arrays are
// readable. Undone by end_input.
inline void begin_input() {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  easel::set_fatal_handler_for_testing(throw_designed_fatal);
  easel::gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  static const EaselHostRange range{kArrayBytes, sizeof(kArrayBytes)};
  static const easel::gx::fifo::ScopedReadableRanges readable(std::span<const EaselHostRange>(&range, 1));
}

inline void end_input() { easel::set_fatal_handler_for_testing(nullptr); }

// Decodes the records of a non-empty input into a fresh GX state (through
// the services in force, which the caller installs) and returns the key of
// the control byte's draw, populated twice: equal states must give equal
// key bytes. Throws DesignedFatal where the GX has no such item.
inline easel::gx::PipelineConfig load_draw_key(const uint8_t* data, size_t size) {
  using namespace easel::gx;
  using namespace easel::gx::fifo;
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

  g_gxState = GXState();
  g_gxState.stateEpoch = next_gx_state_epoch();
  init();
  const uint32_t consumed = process(packets.data(), static_cast<uint32_t>(packets.size()), false);
  if (consumed != packets.size()) {
    std::abort();  // register loads always fit a batch
  }
  if (zFreezeValidity) {
    g_gxState.zFreezeRef[3] = *zFreezeValidity;
  }

  PipelineConfig config;
  populate_pipeline_config(config, primitive, format);
  PipelineConfig again;
  populate_pipeline_config(again, primitive, format);
  if (std::memcmp(&config, &again, sizeof(config)) != 0) {
    std::abort();  // equal states must give equal keys
  }
  return config;
}

}  // namespace gx_register_input
