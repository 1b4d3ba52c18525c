// A replacement lookup that misses, as every texture without a replacement
// costs it when the texture caches create it: build_runtime_key plus
// find_replacement_path of a 256 x 256 C8 texture with a loaded TLUT, over
// an index of a few thousand files, against the least any lookup must do, a
// plain XXH64 of the texture's 64 KiB base level. Each round times one pass
// of each; the median of the rounds' ratios is printed at the end (goal: at
// most 2x).
#include "bench/interleaved_ratio.h"
#include "easel/config.h"
#include "easel/gfx/texture_replacement.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx::texture_replacement;
namespace fs = std::filesystem;

constexpr uint32_t kSide = 256;
constexpr size_t kBytes = size_t{kSide} * kSide;  // C8: one byte per texel
constexpr int kIndexedFiles = 4000;

double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

struct Setup {
  std::vector<uint8_t> texels;
  std::vector<uint8_t> palette;
  GXTlutObj tlut{};
  GXTexObj obj{};
  fs::path folder;
  std::string configDir;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    std::mt19937 random(7);
    // A folder of this run's own: two runs at once (two builds' smoke runs)
    // must not fill or remove each other's index. The first draw stays
    // in the name, so that the keys below are the same in every run.
    out.folder = fs::temp_directory_path() /
                 fmt::format("ferrowick-replacement-bench-{}-{}", random(), std::random_device{}());
    out.configDir = out.folder.string();
    // Empty files are enough: the index only reads names.
    const fs::path root = out.folder / "texture_replacements";
    fs::create_directories(root);
    for (int i = 0; i < kIndexedFiles; ++i) {
      const RuntimeTextureKey key{random() | uint64_t{random()} << 32, i % 2 ? uint64_t{random()} : 0, kSide,
                                  kSide, i % 2 != 0, i % 2 ? 9u : 14u};
      std::ofstream(root / format_replacement_filename(key));
    }
    out.texels.resize(kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
      out.texels[i] = static_cast<uint8_t>(16 + (i * 131 + (i >> 9)) % 200);
    }
    out.palette.resize(512);
    for (size_t i = 0; i < out.palette.size(); ++i) {
      out.palette[i] = static_cast<uint8_t>(i * 37);
    }
    out.obj.data = out.texels.data();
    out.obj.width = kSide;
    out.obj.height = kSide;
    out.obj.format = GX_TF_C8;
    out.obj.tlut = 3;
    return out;
  }();
  return s;
}

void lookup_pass() {
  const RuntimeTextureKey key = build_runtime_key(setup().obj);
  const ReplacementIndexEntry* entry = find_replacement_path(key);
  benchmark::DoNotOptimize(key);
  benchmark::DoNotOptimize(entry);
}

void hash_pass() {
  const uint64_t hash = XXH64(setup().texels.data(), kBytes, 0);
  benchmark::DoNotOptimize(hash);
}

void BM_MissingLookupAgainstXXH64(benchmark::State& state) {
  InterleavedRatio(state, "lookup/xxh64", lookup_pass, hash_pass);
  g_ratio = state.counters["lookup/xxh64"];
  g_rounds = state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes * 2));
}
BENCHMARK(BM_MissingLookupAgainstXXH64)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  Setup& s = setup();
  easel::g_config.configPath = s.configDir.c_str();
  easel::g_config.cachePath = s.configDir.c_str();
  easel::g_config.textureReplacements = 1;
  easel::g_config.logLevel = EASEL_LOG_ERROR;
  initialize();
  register_tlut(&s.tlut, s.palette.data(), GX_TL_RGB5A3, 256);
  load_tlut(&s.tlut, 3);
  if (find_replacement_path(build_runtime_key(s.obj)) != nullptr || build_runtime_key(s.obj).tlutHash == 0) {
    std::fprintf(stderr, "the benchmark's texture must miss with a palette hash\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shutdown();
  std::error_code ec;
  fs::remove_all(s.folder, ec);
  if (g_ratio > 0) {
    std::printf(
        "build_runtime_key + find_replacement_path (miss) of a 256x256 C8 / XXH64 of its 64 KiB: %.2fx (median of "
        "%lld paired rounds; goal at most 2x: %s)\n",
        g_ratio, static_cast<long long>(g_rounds), g_ratio <= 2.0 ? "met" : "missed");
  }
  return 0;
}
