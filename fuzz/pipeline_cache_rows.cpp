// Stored pipeline-cache rows (type, hash column, config bytes) through the
// start-up load's checks; every record they accept must then make WGSL
// text, a shader analysis and the fixed-function state without a fatal
// error (no device). A fatal aborts, which fails the run.
//
// Input: byte 0 selects the type (bit 0: GX, else clear), the hash (bit 1:
// the correct one, else bytes 1-8 of the input) and the bytes (bit 2: the
// rest of the input patches a valid key, three bytes per patch: a 16-bit
// offset into the record and the byte to store; else the rest is the
// record itself).
#include "easel/config.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_db_detail.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/wgsl/shader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace easel;

namespace {

// A key of a real draw: a position of three floats, a normal, a colour,
// two TEV stages and a texture coordinate generator.
gx::PipelineConfig base_key() {
  gx::GXState& state = gx::g_gxState;
  state.vtxDesc[GX_VA_POS] = GX_DIRECT;
  state.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  state.vtxDesc[GX_VA_NRM] = GX_INDEX16;
  state.vtxFmts[0][GX_VA_NRM] = {GX_NRM_XYZ, GX_S16, 14};
  state.vtxDesc[GX_VA_CLR0] = GX_DIRECT;
  state.vtxFmts[0][GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
  state.numTevStages = 2;
  state.numTexGens = 1;
  gx::PipelineConfig config;
  gx::populate_pipeline_config(config, GX_TRIANGLES, GX_VTXFMT0);
  return config;
}

template <size_t N>
std::vector<uint8_t> patched(const void* base, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(N);
  std::memcpy(bytes.data(), base, N);
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const size_t offset = (size_t{data[i]} | size_t{data[i + 1]} << 8) % N;
    bytes[offset] = data[i + 2];
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Warnings of skipped rows are expected by the thousand.
  g_config.logLevel = EASEL_LOG_ERROR;
  static const gx::PipelineConfig kGxBase = base_key();
  static const gfx::clear::PipelineConfig kClearBase{};
  if (size < 9) {
    return 0;
  }
  const bool isGx = (data[0] & 1) != 0;
  const bool rightHash = (data[0] & 2) != 0;
  const bool patch = (data[0] & 4) != 0;
  uint64_t hash = 0;
  std::memcpy(&hash, data + 1, sizeof(hash));
  const uint8_t* rest = data + 9;
  const size_t restSize = size - 9;

  std::vector<uint8_t> bytes;
  if (patch) {
    bytes = isGx ? patched<sizeof(gx::PipelineConfig)>(&kGxBase, rest, restSize)
                 : patched<sizeof(gfx::clear::PipelineConfig)>(&kClearBase, rest, restSize);
  } else {
    bytes.assign(rest, rest + restSize);
  }
  const gfx::ShaderType type = isGx ? gfx::ShaderType::GX : gfx::ShaderType::Clear;
  if (rightHash) {
    hash = gfx::pipeline_hash(type, bytes.data(), bytes.size());
  }
  if (!isGx) {
    gfx::cached_clear_record(hash, bytes.data(), bytes.size());
    return 0;
  }
  const std::optional<gx::PipelineConfig> record = gfx::cached_gx_record(hash, bytes.data(), bytes.size());
  if (record) {
    const std::string text = gx::generate_shader(record->shaderConfig);
    const gx::ShaderInfo info = gx::build_shader_info(record->shaderConfig);
    const gx::FixedFunctionState state = gx::fixed_function_state(*record);
    if (text.empty() || info.uniformSize == 0) {
      __builtin_trap();
    }
    (void)state;
  }
  return 0;
}
