// A repeated GX__LoadTexObj of an unchanged 256 x 256 mipmapped RGBA8 object
// onto one texture map (the skip path: revalidation against the guest
// record, the range check, and no renderer call) against decoding the same
// record with ExtractTexObjMetaFromGuest plus one GXGetTexBufferSize, the
// least a load without a shadow would do. Each round times one pass of each;
// the counter is the median of the rounds' ratios. Goal: ratio <= 3.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/tex_buffer_size.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/tex_obj_load.h"

namespace {

constexpr uint32_t kObject = 0x80300000;
constexpr uint32_t kPasses = 1000;

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

void WriteRecord() {
  Memory::Write32(kObject + 0x00, 0x10 | 6u << 5);  // linear, linear-mip-linear
  Memory::Write32(kObject + 0x04, 8u * 16 << 8);    // max LOD 8
  Memory::Write32(kObject + 0x08, 255u | 255u << 10 | 6u << 20);
  Memory::Write32(kObject + 0x0C, 0x00100000 >> 5);
  Memory::Write32(kObject + 0x10, 0);
  Memory::Write32(kObject + 0x14, GX_TF_RGBA8);
  Memory::Write32(kObject + 0x18, 0);
  Memory::Write32(kObject + 0x1C, 3);  // mipmapped
}

void BM_SkippedLoadAgainstRecordDecode(benchmark::State& state) {
  easel::g_config.logCallback = discard_log;
  Memory::Init(Memory::Config::WiiDefaults());
  easel::gx::RecordingServices services;
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();
  Memory::Write32(kGxDataBlockPointerAddress, 0x80002000);
  WriteRecord();
  GX__LoadTexObj(kObject, 0);
  const uint32_t bound = easel::gx::fifo::get_buffer_size();
  uint64_t sink = 0;
  InterleavedRatio(
      state, "skip_over_decode",
      [&] {
        for (uint32_t i = 0; i < kPasses; ++i) GX__LoadTexObj(kObject, 0);
      },
      [&] {
        for (uint32_t i = 0; i < kPasses; ++i) {
          const TexObjMeta m = ExtractTexObjMetaFromGuest(kObject);
          sink += GXGetTexBufferSize(m.width, m.height, m.format, m.mipmapped, static_cast<uint8_t>(m.maxLod));
        }
      });
  benchmark::DoNotOptimize(sink);
  if (easel::gx::fifo::get_buffer_size() != bound) state.SkipWithError("a repeated load reached the renderer");
  easel::gx::fifo::clear_buffer();
}
BENCHMARK(BM_SkippedLoadAgainstRecordDecode)->Iterations(SmokeRounds(200))->Unit(benchmark::kMicrosecond);

}  // namespace
