// Decoding 64 KiB of BP, CP and XF register loads, nine in ten of them
// rewrites of the value the register already holds, against a walk that only
// steps over the same packets. The shadows of the three register files are
// what keep repeats cheap. Each round times one pass of each; the median of
// the rounds' ratios is printed at the end (goal: at most 4x).
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using namespace easel::gx;
using namespace easel::gx::fifo;

constexpr size_t kStreamBytes = 64 * 1024;

std::vector<uint8_t> g_stream;
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

// Every tenth packet changes its register (alternating between two values,
// so it changes again on every pass); the others repeat a fixed value.
std::vector<uint8_t> build_stream() {
  std::vector<uint8_t> bytes;
  auto w = packets_into(bytes);
  uint32_t n = 0;
  while (bytes.size() < kStreamBytes - 16) {
    const bool flip = (n / 10) % 2 != 0;
    if (n % 10 == 0) {
      switch ((n / 10) % 3) {
        case 0:
          w.bp(0xC2, flip ? 0x08F2A1 : 0x08F2A2);  // TEV colour combiner
          break;
        case 1:
          w.cp(kCpVatA + 1, flip ? 0x40000009 : 0x40000209);  // vertex format 1, group A
          break;
        default:
          w.xf(0x1041, {flip ? 0x10u : 0x20u});  // texture-coordinate generator 1
          break;
      }
    } else {
      switch (n % 6) {
        case 0:
          w.bp(0x41, 0x0004BD);  // blend mode
          break;
        case 1:
          w.bp(0x28, 0x3C1E4D);  // TEV order
          break;
        case 2:
          w.cp(kCpVcdLo, 1u << 9 | 1u << 13);  // vertex descriptor
          break;
        case 3:
          w.xf(0x100E, {0x702});  // colour channel 0
          break;
        case 4:
          w.bp(0xF3, 0x3F0000);  // alpha compare
          break;
        default:
          w.cp(kCpArrayStride, 12);  // position stride
          break;
      }
    }
    ++n;
  }
  return bytes;
}

// Steps over the packets of the stream by their lengths, reading what that
// needs (the opcode and the XF header), and nothing else.
uint64_t walk(const std::vector<uint8_t>& bytes) {
  uint64_t sum = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const uint8_t opcode = bytes[pos];
    sum += opcode;
    switch (opcode & kOpcodeMask) {
      case GX_LOAD_CP_REG:
        pos += kCpPacketSize;
        break;
      case GX_LOAD_XF_REG:
        pos += kXfHeaderSize + 4 * ((read_u32(&bytes[pos + 1], true) >> 16) + 1);
        break;
      case GX_LOAD_BP_REG & kOpcodeMask:
        pos += kBpPacketSize;
        break;
      default:
        pos += 1;
        break;
    }
  }
  return sum;
}

void decode_pass() {
  benchmark::DoNotOptimize(process(g_stream.data(), static_cast<uint32_t>(g_stream.size()), true));
  benchmark::ClobberMemory();
}

void walk_pass() {
  benchmark::DoNotOptimize(walk(g_stream));
  benchmark::ClobberMemory();
}

void BM_DecodeRegistersAgainstWalk(benchmark::State& state) {
  InterleavedRatio(state, "decode/walk", decode_pass, walk_pass);
  g_ratio = state.counters["decode/walk"];
  g_rounds = state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_stream.size()));
}
BENCHMARK(BM_DecodeRegistersAgainstWalk)->MinTime(SmokeSeconds(2.0));

// No renderer behind the decoder: the services it could reach do nothing.
Services quiet_services() {
  Services quiet = kDefaultServices;
  quiet.set_logical_viewport = [](const easel::webgpu::Viewport&) {};
  quiet.set_logical_scissor = [](const easel::gfx::ClipRect&) {};
  quiet.set_render_viewport = [](const easel::webgpu::Viewport&) {};
  quiet.set_render_scissor = [](const easel::gfx::ClipRect&) {};
  quiet.evict_texture_object = [](uint32_t) {};
  quiet.evict_tlut_object = [](uint32_t) {};
  quiet.evict_copy_texture = [](const void*) {};
  quiet.invalidate_static_texture_cache = [] {};
  quiet.push_debug_group = [](std::string_view) {};
  quiet.pop_debug_group = [] {};
  quiet.insert_debug_marker = [](std::string_view) {};
  quiet.schedule_efb_copy = [](uint8_t*, uint32_t, uint32_t, GXTexFmt, std::shared_ptr<easel::gfx::TextureRef>,
                               uint32_t) {};
  quiet.wait_for_frame_worker_sealed = []() -> uint64_t { return 0; };
  quiet.split_staging_batch = [] {};
  return quiet;
}

}  // namespace

int main(int argc, char** argv) {
  easel::g_config.logLevel = EASEL_LOG_WARNING;
  const ScopedServices quiet(quiet_services());
  init();
  g_stream = build_stream();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("decoding %zu bytes of register loads (90%% repeats) / stepping over them: %.2fx (median of %lld "
                "paired rounds; goal at most 4x: %s)\n",
                g_stream.size(), g_ratio, static_cast<long long>(g_rounds), g_ratio <= 4.0 ? "met" : "missed");
  }
  return 0;
}
