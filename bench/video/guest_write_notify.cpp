// A 32-byte GxNotifyGuestRamDmaWrite, as a disc read or a cache operation
// reports it, with 10,000 texture objects filed and 100 TLUT objects known
// (palettes in a block of their own, as the game keeps them), against the
// least such a report could cost: std::lower_bound over 10,000 sorted u32
// plus one atomic add. Both sides take the same 1,024 write addresses over
// the textures' texels. Each round times one pass of each; the counter is
// the median of the rounds' ratios. Goal: ratio <= 4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/tlut_shadow.h"

namespace {

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

constexpr uint32_t kTextures = 10000;
constexpr uint32_t kTluts = 100;
constexpr uint32_t kTexels = 0x80100000;  // 32 x 16 I8 textures, 0x200 bytes each

void BM_NotifyAgainstLowerBoundAndAtomicAdd(benchmark::State& state) {
  easel::g_config.logCallback = discard_log;
  Memory::Init(Memory::Config::WiiDefaults());
  easel::gx::RecordingServices services;
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();

  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i < kTextures; ++i) {
    GX__InitTexObj(0x80A00000 + 0x20 * i, kTexels + 0x200 * i, 32, 16, 1, 0, 0, 0);
    starts.push_back(CanonicalizeGxMainRamAddress(kTexels + 0x200 * i));
  }
  for (uint32_t i = 0; i < kTluts; ++i) GX__InitTlutObj(0x80C00000 + 0x20 * i, 0x80F00000 + 0x20 * i, 1, 16);
  GxNotifyGuestRamDmaWrite(kTexels, 32);  // files every slot

  std::mt19937 random(45);
  std::vector<uint32_t> writes(1024);
  for (uint32_t& w : writes) w = kTexels + 0x20 * (random() % (kTextures * 0x10));

  std::atomic<uint32_t> counter{0};
  InterleavedRatio(
      state, "notify/lower_bound",
      [&] {
        for (uint32_t w : writes) GxNotifyGuestRamDmaWrite(w, 32);
      },
      [&] {
        for (uint32_t w : writes) {
          const auto it = std::lower_bound(starts.begin(), starts.end(), CanonicalizeGxMainRamAddress(w));
          benchmark::DoNotOptimize(it);
          counter.fetch_add(1, std::memory_order_acq_rel);
        }
      });
  {
    std::lock_guard lock(g_texObjMutex);
    if (g_texObjIntervals.size() != kTextures) state.SkipWithError("the textures were not filed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * writes.size()));
}
BENCHMARK(BM_NotifyAgainstLowerBoundAndAtomicAdd)->Unit(benchmark::kMicrosecond);

}  // namespace
