// Generating the WGSL text of a 16-stage lit, fogged, indirect key against
// creating the shader module of that text on the CPU device
// (wgpuDeviceCreateShaderModule, which parses and validates it). Each
// creation gets a text of its own (a numbered comment at the end), made
// before the rounds so that the creation's time holds only the creation,
// and the device cannot hand back a module it made before. Each round times
// one generation and one creation; the median of the rounds' ratios is
// printed at the end (goal: generation at most 0.1x).
#include "bench/easel/run_folder.h"
#include "bench/interleaved_ratio.h"
#include "easel/easel.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/webgpu/gpu.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace easel::gx;

double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

AttrConfig direct(uint8_t count, uint8_t type, uint8_t offset, uint8_t frac) {
  AttrConfig attr;
  attr.attrType = GX_DIRECT;
  attr.compCount = count;
  attr.compType = type;
  attr.offset = offset;
  attr.frac = frac;
  attr.littleEndian = 0;
  attr.indexCount = 1;
  return attr;
}

// Two coordinates, an indirect stage on map 1 offsetting the first two
// stages, sixteen stages over maps 0-6 with every operation, both colour
// channels lit, range fog.
ShaderConfig sixteen_stage_key() {
  ShaderConfig c;
  c.vtxSize = 36;
  c.attrs[GX_VA_POS] = direct(3, GX_F32, 0, 0);
  c.attrs[GX_VA_NRM] = direct(3, GX_F32, 12, 0);
  c.attrs[GX_VA_CLR0] = direct(4, GX_RGBA8, 24, 0);
  c.attrs[GX_VA_TEX0] = direct(2, GX_S16, 28, 8);
  c.attrs[GX_VA_TEX1] = direct(2, GX_S16, 32, 8);
  c.numTexGens = 2;
  for (uint32_t i = 0; i < 2; ++i) {
    c.tcgs[i].type = 1;
    c.tcgs[i].source = 4 + i;
    c.tcgs[i].matrix = 60;
  }
  c.numIndStages = 1;
  c.indStages[0] = {1, 1, 1, 2};
  c.fogType = 4;
  c.shaderFlags = kFogRangeFlag;
  for (uint32_t n = 0; n < 4; ++n) {
    ColorChannelConfig& channel = c.colorChannels[n];
    channel.lightingEnabled = true;
    channel.diffFn = 2;
    channel.attnFn = n % 2;
    channel.matSrc = n < 2 ? 0 : 1;
  }
  c.numTevStages = 16;
  const uint32_t ops[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 0, 1, 0, 0};
  for (uint32_t i = 0; i < 16; ++i) {
    TevStage& stage = c.tevStages[i];
    stage.colorPass = {i % 16, 8, 10, (i + 13) % 16};
    stage.alphaPass = {i % 8, 4, 5, (i + 6) % 8};
    stage.texCoordId = i % 2;
    stage.texMapId = i % 7;
    stage.channelId = i % 2 == 0 ? 4 : 5;
    stage.colorOp.op = ops[i];
    stage.alphaOp.op = ops[(i + 3) % 16];
    stage.colorOp.outReg = i % 4;
    stage.alphaOp.outReg = (i + 1) % 4;
    stage.kcSel = 12 + i % 4;
    stage.kaSel = 16 + i;
    if (i < 2) {
      stage.indTexStage = 0;
      stage.indTexMtxId = 1 + i;
      stage.indTexBiasSel = 7;
      stage.indTexWrapS = 3;
      stage.indTexAddPrev = i == 1;
    }
  }
  return c;
}

void BM_GenerationVersusModuleCreation(benchmark::State& state) {
  const ShaderConfig key = sixteen_stage_key();
  const std::string base = generate_shader(key);
  std::vector<std::string> texts;
  for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) {
    texts.push_back(fmt::format("{}// {}\n", base, i));
  }
  size_t next = 0;
  size_t bytes = 0;
  InterleavedRatio(
      state, "generation/creation",
      [&] {
        const std::string text = generate_shader(key);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
      },
      [&] {
        const std::string& text = texts[next++];
        WGPUShaderSourceWGSL source{};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = WGPUStringView{text.c_str(), WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor{};
        descriptor.nextInChain = &source.chain;
        const easel::webgpu::ShaderModule module = easel::webgpu::ShaderModule::adopt(
            wgpuDeviceCreateShaderModule(easel::webgpu::g_device.get(), &descriptor));
        benchmark::DoNotOptimize(module.get());
      });
  g_ratio = state.counters["generation/creation"];
  g_rounds = state.iterations();
  state.counters["text bytes"] = static_cast<double>(base.size());
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_GenerationVersusModuleCreation)->Iterations(SmokeRounds(200))->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const RunFolder folder("easel_shader_generation_bench");
  EaselInitConfig config{};
  config.appName = "EaselBench";
  config.configPath = folder.c_str();
  config.cachePath = folder.c_str();
  config.basePath = folder.c_str();
  config.windowWidth = 640;
  config.windowHeight = 528;
  config.logLevel = EASEL_LOG_WARNING;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  if (result.failed != 0) {
    std::fprintf(stderr, "renderer start-up failed: %s\n", result.error != nullptr ? result.error : "?");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("text generation / shader module creation: %.3fx (median of %lld paired rounds; goal at most 0.1x: %s)\n",
              g_ratio, static_cast<long long>(g_rounds), g_ratio <= 0.1 ? "met" : "missed");
  easel_shutdown();
  return 0;
}
