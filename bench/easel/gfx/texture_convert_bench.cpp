// Decoding a 1024 x 1024 GX_TF_RGBA8 texture against the least any decode
// must do: a fresh zero-filled 4 MiB allocation and a memcpy of the 4 MiB of
// input into it. Each round times one pass of each; the median of the
// rounds' ratios is printed at the end (goal: at most 3x).
#include "bench/interleaved_ratio.h"
#include "easel/gfx/texture_convert.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace easel::gfx;

constexpr uint32_t kSide = 1024;
constexpr size_t kBytes = size_t{kSide} * kSide * 4;

double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(kBytes);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    return out;
  }();
  return bytes;
}

void convert_pass() {
  const ConvertedTexture image = convert_texture(GX_TF_RGBA8, kSide, kSide, 1, input());
  benchmark::DoNotOptimize(image.data.data());
  benchmark::ClobberMemory();
}

void copy_pass() {
  auto* out = static_cast<uint8_t*>(std::calloc(kBytes, 1));
  std::memcpy(out, input().data(), kBytes);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
  std::free(out);
}

void BM_ConvertRgba8AgainstCallocAndMemcpy(benchmark::State& state) {
  InterleavedRatio(state, "convert/copy", convert_pass, copy_pass);
  g_ratio = state.counters["convert/copy"];
  g_rounds = state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes * 2));
}
BENCHMARK(BM_ConvertRgba8AgainstCallocAndMemcpy)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  input();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("convert_texture of 1024x1024 GX_TF_RGBA8 / calloc + memcpy of 4 MiB: %.2fx (median of %lld paired "
                "rounds; goal at most 3x: %s)\n",
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 3.0 ? "met" : "missed");
  }
  return 0;
}
