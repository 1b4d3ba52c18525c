// The per-draw cost of the sampled-texture resolution when nothing changed:
// a draw samples all eight maps, each already resolved, so every map is
// answered by its memo. The baseline is the least any memo can do: a memcmp
// of the eight loaded texture objects against eight remembered copies. 1,024
// draws a pass. Each round times one pass of each; the median of the
// rounds' ratios is printed at the end (goal: at most 3x).
#include "bench/interleaved_ratio.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_cache_testing.h"
#include "easel/gx/texture_resolve.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace easel::gx;

constexpr size_t kDrawsPerPass = 1024;
constexpr uint32_t kMaps = 8;

std::vector<uint8_t> g_texels(64 * 64 * 4 * kMaps);
std::array<GXTexObj, kMaps> g_remembered{};
ShaderInfo g_info;
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

std::shared_ptr<easel::gfx::TextureRef> fake_texture(uint32_t width, uint32_t height, uint32_t mipCount,
                                                     uint32_t gxFormat, easel::ArrayRef<uint8_t>, bool,
                                                     std::string_view) {
  auto texture = std::make_shared<easel::gfx::TextureRef>();
  texture->size = {width, height, 1};
  texture->mipCount = mipCount;
  texture->gxFormat = gxFormat;
  return texture;
}

constexpr TextureFactory kFakeFactory{
    .new_static_texture_2d = fake_texture,
    .new_conv_texture = [](uint32_t w, uint32_t h, uint32_t f, std::string_view l) {
      return fake_texture(w, h, 1, f, {}, false, l);
    },
    .find_replacement = [](const GXTexObj&) { return std::shared_ptr<easel::gfx::TextureRef>{}; },
    .take_button_icon_style_change = [] { return false; },
    .queue_palette_conv = [](easel::gfx::tex_palette_conv::ConvRequest) {},
};

void resolve_pass() {
  for (size_t i = 0; i < kDrawsPerPass; ++i) {
    resolve_sampled_textures(g_info);
  }
  benchmark::ClobberMemory();
}

void memcmp_pass() {
  for (size_t i = 0; i < kDrawsPerPass; ++i) {
    for (uint32_t map = 0; map < kMaps; ++map) {
      benchmark::DoNotOptimize(
          std::memcmp(&g_gxState.loadedTexObjs[map], &g_remembered[map], sizeof(GXTexObj)));
    }
    benchmark::ClobberMemory();
  }
}

void BM_ResolveUnchangedMapsAgainstMemcmp(benchmark::State& state) {
  InterleavedRatio(state, "resolve/memcmp", resolve_pass, memcmp_pass);
  g_ratio = state.counters["resolve/memcmp"];
  g_rounds = state.iterations();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDrawsPerPass));
}
BENCHMARK(BM_ResolveUnchangedMapsAgainstMemcmp)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  const ScopedTextureFactory factory(kFakeFactory);
  for (uint32_t map = 0; map < kMaps; ++map) {
    GXTexObj& obj = g_gxState.loadedTexObjs[map];
    obj = GXTexObj{};
    obj.data = g_texels.data() + map * 64 * 64 * 4;
    obj.width = 64;
    obj.height = 64;
    obj.format = GX_TF_RGBA8;
    obj.id = map + 1;
    obj.generation = 1;
    obj.flags = 2;
    g_info.sampledTextures.set(map);
    g_remembered[map] = obj;
  }
  resolve_sampled_textures(g_info);  // every map resolved once: the passes hit the memos

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("resolve_sampled_textures of 8 unchanged maps / memcmp of their 8 texture objects: %.2fx "
                "(median of %lld paired rounds; goal at most 3x: %s)\n",
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 3.0 ? "met" : "missed");
  }
  test_seams::reset_texture_resolution_for_testing();
  return 0;
}
