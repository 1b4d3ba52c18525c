// A bind-group cache hit for a 16-entry descriptor against one XXH3-64 over
// the same 912 bytes the key reads (16 bytes of layout and count, 16 entries
// of 56 bytes). A hit hashes twice, mixes, looks the key up and marks the
// entry used. Each round times one pass of each; the median of the rounds'
// ratios is printed at the end (goal: at most 1.5x).
#include "bench/easel/run_folder.h"
#include "bench/interleaved_ratio.h"
#include "easel/easel.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/webgpu/gpu.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace easel::gfx;

constexpr size_t kEntries = 16;
// Each timed pass makes 1,000 calls, so the cost of reading the clock around a pass is spread thin
// over them.
constexpr size_t kCallsPerPass = 1000;

// These two own the handles that g_descriptor and g_entries hold only as raw values, so they must
// stay alive until the last bind_group_ref call.
easel::webgpu::BindGroupLayout g_layout;
easel::webgpu::Sampler g_sampler;
std::array<WGPUBindGroupEntry, kEntries> g_entries;
WGPUBindGroupDescriptor g_descriptor{};
std::array<uint8_t, 16 + kEntries * sizeof(WGPUBindGroupEntry)> g_bytes{};
double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

// The printed result names 912 bytes: 16 + 16 * 56. A change in the entry struct's size stops the
// build here.
static_assert(sizeof(g_bytes) == 912);

void setup_descriptor() {
  std::array<WGPUBindGroupLayoutEntry, kEntries> layoutEntries{};
  for (uint32_t i = 0; i < kEntries; ++i) {
    layoutEntries[i].binding = i;
    layoutEntries[i].visibility = WGPUShaderStage_Fragment;
    layoutEntries[i].sampler.type = WGPUSamplerBindingType_Filtering;
  }
  WGPUBindGroupLayoutDescriptor layout{};
  layout.entryCount = kEntries;
  layout.entries = layoutEntries.data();
  g_layout = easel::webgpu::BindGroupLayout::adopt(
      wgpuDeviceCreateBindGroupLayout(easel::webgpu::g_device.get(), &layout));
  WGPUSamplerDescriptor sampler{};
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler.magFilter = sampler.minFilter = WGPUFilterMode_Linear;
  sampler.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sampler.lodMaxClamp = 32.0f;
  sampler.maxAnisotropy = 1;
  g_sampler = easel::webgpu::Sampler::adopt(wgpuDeviceCreateSampler(easel::webgpu::g_device.get(), &sampler));
  // Clears the padding after each binding number along with the fields, so the bytes copied into
  // g_bytes below are all determined.
  std::memset(g_entries.data(), 0, sizeof(g_entries));
  for (uint32_t i = 0; i < kEntries; ++i) {
    g_entries[i].binding = i;
    g_entries[i].sampler = g_sampler.get();
  }
  g_descriptor.layout = g_layout.get();
  g_descriptor.entryCount = kEntries;
  g_descriptor.entries = g_entries.data();
  const WGPUBindGroupLayout layoutHandle = g_layout.get();
  const uint64_t count = kEntries;
  // Bytes 0-7 hold the layout handle, 8-15 the count and 16-911 the entries. This is a one-time
  // copy, so it has to follow the loop that fills g_entries.
  std::memcpy(g_bytes.data(), &layoutHandle, 8);
  std::memcpy(g_bytes.data() + 8, &count, 8);
  std::memcpy(g_bytes.data() + 16, g_entries.data(), sizeof(g_entries));
}

// Passes the same descriptor every time and relies on main having looked it up once already;
// otherwise the first call would time the creation of a bind group.
void hit_pass() {
  for (size_t i = 0; i < kCallsPerPass; ++i) {
    benchmark::DoNotOptimize(bind_group_ref(g_descriptor));
  }
}

void hash_pass() {
  for (size_t i = 0; i < kCallsPerPass; ++i) {
    // Makes the compiler assume the bytes may have changed, so it cannot hash once and reuse the
    // result for the whole loop.
    benchmark::DoNotOptimize(g_bytes.data());
    benchmark::DoNotOptimize(XXH3_64bits(g_bytes.data(), g_bytes.size()));
  }
}

void BM_BindGroupHitAgainstXxh3(benchmark::State& state) {
  // The first pass is the numerator: 1.5 means a hit takes one and a half times as long as the
  // hash.
  InterleavedRatio(state, "hit/xxh3", hit_pass, hash_pass);
  g_ratio = state.counters["hit/xxh3"];
  g_rounds = state.iterations();
  // A round runs both passes, hence the 2: 2,000 items a round.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCallsPerPass * 2));
}
BENCHMARK(BM_BindGroupHitAgainstXxh3)->MinTime(SmokeSeconds(2.0));

}  // namespace

int main(int argc, char** argv) {
  // Headless on the CPU device, like the tests.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  // The final 0 keeps a value the environment already sets.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  const RunFolder folder("easel_bind_group_cache_bench");
  EaselInitConfig config{};
  config.appName = "EaselBench";
  config.configPath = folder.c_str();
  config.cachePath = folder.c_str();
  config.basePath = folder.c_str();
  config.windowWidth = 640;
  config.windowHeight = 528;
  config.logLevel = EASEL_LOG_WARNING;
  // Gets no arguments, so the command line is left for benchmark::Initialize.
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  if (result.failed != 0) {
    std::fprintf(stderr, "renderer start-up failed: %s\n", result.error != nullptr ? result.error : "?");
    return 1;
  }
  // Needs g_device, so it can only run once the renderer is up.
  setup_descriptor();
  bind_group_ref(g_descriptor);  // the one miss: every call below is a hit
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stays 0 when a filter leaves the benchmark out, and then no verdict is printed.
  if (g_ratio > 0) {
    std::printf("bind_group_ref hit (16 entries) / XXH3-64 over the same 912 bytes: %.2fx (median of %lld paired "
                "rounds; goal at most 1.5x: %s)\n",
                g_ratio, static_cast<long long>(g_rounds), g_ratio <= 1.5 ? "met" : "missed");
  }
  // Released by hand while the device is still up; as globals they would otherwise be released
  // only after main returns, past easel_shutdown.
  g_layout.reset();
  g_sampler.reset();
  easel_shutdown();
  return 0;
}
