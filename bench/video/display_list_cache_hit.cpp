// A display-list call that meets the scan cache: the vertex-state hash, the
// key, the page-generation sum and the record's validation for a 16 KiB list
// of indexed triangles (everything a hit does before the renderer is set up
// and called), against XXH3_64bits over the list's bytes, which a cache
// without page generations would have to pay on every call. Each round times
// one pass of each; the counter is the median of the rounds' ratios.
// Goal: ratio <= 0.1.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_call.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/hle_gx_state.h"

namespace {

constexpr uint32_t kList = 0x80300000;
constexpr uint32_t kListBytes = 16 * 1024;
constexpr uint32_t kArray = 0x80400000;
constexpr int kCallsPerPass = 1000;

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

// Format 0: position F32 XYZ by 8-bit index; triangles of 255 vertices,
// then no-operations to 16 KiB.
void WriteList() {
  GxCpDecode::ApplyCpRegWrite(0x50, 2u << 9);
  GxCpDecode::ApplyCpRegWrite(0x70, 1u | 4u << 1);
  GxCpDecode::ApplyCpRegWrite(0xA0, kArray);
  GxCpDecode::ApplyCpRegWrite(0xB0, 12);
  uint8_t* list = Memory::GetPointer(kList, kListBytes);
  uint32_t at = 0;
  while (at + 3 + 255 <= kListBytes) {
    list[at++] = 0x90;
    list[at++] = 0;
    list[at++] = 255;
    for (uint32_t v = 0; v < 255; ++v) list[at++] = static_cast<uint8_t>(v);
  }
  while (at < kListBytes) list[at++] = 0;
}

void BM_CacheHitAgainstHashingTheList(benchmark::State& state) {
  easel::g_config.logCallback = discard_log;
  Memory::Init(Memory::Config::WiiDefaults());
  GxBridge::RegisterGuestReadableRanges();
  easel::gx::RecordingServices services;
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();
  g_gxBridgeCalls = GxBridgeCalls{
      .update = [] { return static_cast<const EaselEvent*>(nullptr); },
      .beginFrame = [] { return true; },
      .getSurfaceSize = [](uint32_t& w, uint32_t& h) { w = 640, h = 480; },
  };
  WriteList();
  GX__CallDisplayList(kList, kListBytes);
  const uint8_t* bytes = Memory::GetPointer(kList, kListBytes);
  if (FindDlScanCacheRecord(kList, bytes, kListBytes) == nullptr) std::abort();
  const uint32_t hashesBefore = DisplayListCallTesting::ThisThread().dataHashes;
  uint64_t sink = 0;
  InterleavedRatio(
      state, "hit/xxh3",
      [&] {
        for (int i = 0; i < kCallsPerPass; ++i) {
          benchmark::DoNotOptimize(bytes);
          sink += reinterpret_cast<uintptr_t>(FindDlScanCacheRecord(kList, bytes, kListBytes));
        }
      },
      [&] {
        for (int i = 0; i < kCallsPerPass; ++i) {
          benchmark::DoNotOptimize(bytes);
          sink += XXH3_64bits(bytes, kListBytes);
        }
      });
  if (DisplayListCallTesting::ThisThread().dataHashes != hashesBefore) std::abort();
  benchmark::DoNotOptimize(sink);
  DisplayListCallTesting::Reset();
}
BENCHMARK(BM_CacheHitAgainstHashingTheList)->Iterations(SmokeRounds(200));

}  // namespace
