// 1 MiB of direct-format draws (F32 XYZ position and RGBA8 colour, 1,024
// vertices a draw) stored into the write-gather pipe one word at a time
// through GX_HLE_FIFO_Write32 with the bridge installed as the pipe's sink,
// against appending the same words to a reserved std::vector. The draws go
// to a renderer held in memory (bench/gx_sink.h), whose staging copies their
// vertices as a renderer's does and which neither formats text nor
// allocates per draw. Each round times one pass of each; the counter is the
// median of the rounds' ratios. Goal: ratio <= 4.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "bench/gx_sink.h"
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/hle_gx_state.h"

namespace {

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The layout once, then draws up to 1 MiB, padded with no-op bytes to whole words.
std::vector<uint32_t> StreamWords() {
  std::vector<uint8_t> bytes;
  const auto cp = [&](uint8_t reg, uint32_t value) {
    bytes.push_back(0x08);
    bytes.push_back(reg);
    Put(bytes, value, 4);
  };
  cp(0x50, 1u << 9 | 1u << 13);
  cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  constexpr uint32_t kVertices = 1024;
  while (bytes.size() + 3 + 16 * kVertices <= (1u << 20)) {
    bytes.push_back(0x90 | 0);
    Put(bytes, kVertices - 1, 2);
    for (uint32_t v = 0; v < kVertices - 1; ++v) {
      Put(bytes, std::bit_cast<uint32_t>(static_cast<float>(v % 64)), 4);
      Put(bytes, std::bit_cast<uint32_t>(static_cast<float>(v / 64)), 4);
      Put(bytes, 0, 4);
      Put(bytes, 0xFF00FFFFu, 4);
    }
  }
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  std::vector<uint32_t> words;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    words.push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
  }
  return words;
}

void BM_PipeWrite32AgainstVectorAppend(benchmark::State& state) {
  easel::g_config.logCallback = discard_log;
  Memory::Init(32u * 1024 * 1024);
  g_gxBridgeCalls = GxBridgeCalls{
      .update = [] { return static_cast<const EaselEvent*>(nullptr); },
      .beginFrame = [] { return true; },
      .getSurfaceSize = [](uint32_t& w, uint32_t& h) { w = 640, h = 480; },
  };
  const std::vector<uint32_t> words = StreamWords();
  // Room for every vertex byte of a pass, three indices a vertex and a
  // record a draw.
  const uint64_t bytes = words.size() * 4;
  const easel::gx::ScopedServices sink(gx_sink::services(bytes, bytes / 16 * 3 * 2, bytes / 16 / 1023 + 1));
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();
  GxPipe::SetSink(&GxFifoPipe::Sink());
  std::vector<uint32_t> appended;
  appended.reserve(words.size());

  InterleavedRatio(
      state, "pipe/vector",
      [&] {
        gx_sink::g_sink.reset();
        for (uint32_t w : words) GX_HLE_FIFO_Write32(w);
        benchmark::DoNotOptimize(g_hleGxState.pending);
      },
      [&] {
        appended.clear();
        for (uint32_t w : words) appended.push_back(w);
        benchmark::DoNotOptimize(appended.data());
        benchmark::ClobberMemory();
      });
  if (gx_sink::g_sink.draws.empty()) state.SkipWithError("no draw reached the renderer");
  GxPipe::SetSink(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words.size() * 4));
}
BENCHMARK(BM_PipeWrite32AgainstVectorAppend)->Unit(benchmark::kMicrosecond);

}  // namespace
