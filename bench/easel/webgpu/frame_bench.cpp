// An empty renderer frame (take the presentation image, clear the frame
// buffer, present it through the present pipeline) against a raw WebGPU
// clear-and-submit of a texture of the same size, in the same process and on
// the same device. Both wait for the queue each frame, so each pass is one
// frame's full latency and leaves no work for the other side's time. The
// frames are timed in paired rounds, one of each side a round, and the
// median of the rounds' ratios is printed at the end. The goal (1.2x) is
// read against a raw clear plus the same present draw, the side that does
// the frame's work; the ratio against the bare clear-and-submit, which
// draws nothing, is printed for reference. The three frames also run on
// their own, and the ratios of those runs are printed for reference.
#include "bench/easel/run_folder.h"
#include "bench/interleaved_ratio.h"
#include "easel/easel.h"
#include "easel/webgpu/gpu.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace easel::webgpu;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 528;
constexpr WGPUColor kClear{0.2, 0.4, 0.8, 1.0};

double g_easelNs = 0;
double g_rawNs = 0;
double g_rawDrawNs = 0;

// The baselines call WebGPU directly, not through the renderer's helpers.
void raw_clear_pass(WGPUCommandEncoder encoder, WGPUTextureView view) {
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = kClear;
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

void raw_submit(WGPUCommandEncoder encoder) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(g_queue.get(), 1, &commands);
  wgpuCommandBufferRelease(commands);
}

// A single-sample RGBA8 texture of the frame's size to render into.
Texture make_target() {
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {kWidth, kHeight, 1};
  descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  return Texture::adopt(wgpuDeviceCreateTexture(g_device.get(), &descriptor));
}

// The renderer's empty frame; false when no presentation image came.
bool easel_empty_frame() {
  PresentImage image;
  if (!acquire_present_image(image)) {
    return false;
  }
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  const TextureWithSampler& picture = present_source();
  encode_clear(encoder.get(), picture.view.get(), kClear);
  const PresentSource source = current_present_source();
  encode_present(encoder.get(), image, source.bindGroup.get(),
                 calculate_present_viewport(image.width, image.height, picture.size.width, picture.size.height));
  submit(encoder.get());
  present_image();
  wait_for_queue(5'000'000'000ull);
  return true;
}

void raw_clear_frame(WGPUTextureView view) {
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  raw_clear_pass(encoder.get(), view);
  raw_submit(encoder.get());
  wait_for_queue(5'000'000'000ull);
}

// The same GPU work as the renderer's frame (clear, then the present draw of
// the picture: the present pipeline, the picture's bind group and the
// viewport the renderer computes) in raw WebGPU calls, into a target of the
// presentation image's size and format instead of the presentation target:
// what is left of the ratio against it is the renderer's own overhead.
struct PresentDrawTarget {
  Texture texture;
  TextureView view;
  Viewport viewport;
};

PresentDrawTarget make_present_draw_target() {
  // The presentation images are made to the surface's configuration.
  const WGPUSurfaceConfiguration& surface = g_graphicsConfig.surfaceConfiguration;
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {surface.width, surface.height, 1};
  descriptor.format = surface.format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  PresentDrawTarget target;
  target.texture = Texture::adopt(wgpuDeviceCreateTexture(g_device.get(), &descriptor));
  target.view = TextureView::adopt(wgpuTextureCreateView(target.texture.get(), nullptr));
  const TextureWithSampler& picture = present_source();
  target.viewport =
      calculate_present_viewport(surface.width, surface.height, picture.size.width, picture.size.height);
  return target;
}

void raw_present_draw_frame(const PresentDrawTarget& target) {
  const TextureWithSampler& picture = present_source();
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  raw_clear_pass(encoder.get(), picture.view.get());
  WGPURenderPassColorAttachment attachment{};
  attachment.view = target.view.get();
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 1.0};
  WGPURenderPassDescriptor pass{};
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &attachment;
  WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass);
  const Viewport& viewport = target.viewport;
  wgpuRenderPassEncoderSetPipeline(encoderPass, g_PresentPipeline.get());
  wgpuRenderPassEncoderSetBindGroup(encoderPass, 0, current_present_source().bindGroup.get(), 0, nullptr);
  wgpuRenderPassEncoderSetViewport(encoderPass, viewport.left, viewport.top, viewport.width, viewport.height,
                                   viewport.znear, viewport.zfar);
  wgpuRenderPassEncoderDraw(encoderPass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(encoderPass);
  wgpuRenderPassEncoderRelease(encoderPass);
  raw_submit(encoder.get());
  wait_for_queue(5'000'000'000ull);
}

// An interleaved pass cannot skip its round: no image ends the program.
void easel_empty_frame_or_abort() {
  if (!easel_empty_frame()) {
    std::fprintf(stderr, "no presentation image\n");
    std::abort();
  }
}

void BM_EaselEmptyFrame(benchmark::State& state) {
  for (auto _ : state) {
    if (!easel_empty_frame()) {
      state.SkipWithError("no presentation image");
      break;
    }
  }
}

void BM_RawClearAndSubmit(benchmark::State& state) {
  Texture texture = make_target();
  TextureView view = TextureView::adopt(wgpuTextureCreateView(texture.get(), nullptr));
  for (auto _ : state) raw_clear_frame(view.get());
}

void BM_RawClearAndPresentDraw(benchmark::State& state) {
  const PresentDrawTarget target = make_present_draw_target();
  for (auto _ : state) raw_present_draw_frame(target);
}

void BM_EaselFrameOverRawClear(benchmark::State& state) {
  Texture texture = make_target();
  TextureView view = TextureView::adopt(wgpuTextureCreateView(texture.get(), nullptr));
  InterleavedRatio(state, "easel/raw", easel_empty_frame_or_abort, [&view] { raw_clear_frame(view.get()); });
}

void BM_EaselFrameOverRawPresentDraw(benchmark::State& state) {
  const PresentDrawTarget target = make_present_draw_target();
  InterleavedRatio(state, "easel/raw_draw", easel_empty_frame_or_abort,
                   [&target] { raw_present_draw_frame(target); });
}

BENCHMARK(BM_EaselEmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(SmokeSeconds(2.0));
BENCHMARK(BM_RawClearAndSubmit)->Unit(benchmark::kMicrosecond)->MinTime(SmokeSeconds(2.0));
BENCHMARK(BM_RawClearAndPresentDraw)->Unit(benchmark::kMicrosecond)->MinTime(SmokeSeconds(2.0));
BENCHMARK(BM_EaselFrameOverRawClear)->Unit(benchmark::kMicrosecond)->MinTime(SmokeSeconds(2.0));
BENCHMARK(BM_EaselFrameOverRawPresentDraw)->Unit(benchmark::kMicrosecond)->MinTime(SmokeSeconds(2.0));

// An interleaved run's median ratio and its number of rounds.
struct Interleaved {
  double ratio = 0;
  long long rounds = 0;
};
Interleaved g_overRaw;
Interleaved g_overRawDraw;

// Keeps the per-iteration real time of each separate benchmark and the
// interleaved runs' ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations == 0 || run.run_type != Run::RT_Iteration) {
        continue;
      }
      const long long rounds = static_cast<long long>(run.iterations);
      if (const auto it = run.counters.find("easel/raw"); it != run.counters.end()) {
        g_overRaw = {it->second.value, rounds};
      }
      if (const auto it = run.counters.find("easel/raw_draw"); it != run.counters.end()) {
        g_overRawDraw = {it->second.value, rounds};
      }
      const double ns = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
      if (run.benchmark_name().find("BM_EaselEmptyFrame") == 0) g_easelNs = ns;
      if (run.benchmark_name().find("BM_RawClearAndSubmit") == 0) g_rawNs = ns;
      if (run.benchmark_name().find("BM_RawClearAndPresentDraw") == 0) g_rawDrawNs = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Headless on the CPU device, like the tests: EGL's surfaceless platform,
  // SDL's offscreen window, few llvmpipe threads for small frames.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  const RunFolder folder("easel_frame_bench");
  EaselInitConfig config{};
  config.appName = "EaselBench";
  config.configPath = folder.c_str();
  config.cachePath = folder.c_str();
  config.basePath = folder.c_str();
  config.windowWidth = kWidth;
  config.windowHeight = kHeight;
  config.logLevel = EASEL_LOG_WARNING;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  if (result.failed != 0) {
    std::fprintf(stderr, "renderer start-up failed: %s\n", result.error != nullptr ? result.error : "?");
    return 1;
  }
  std::printf("adapter: %s, target %ux%u, headless %d\n", result.adapterName, present_source().size.width,
              present_source().size.height, headless() ? 1 : 0);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_easelNs > 0 && g_rawNs > 0) {
    std::printf("empty frame / raw clear-and-submit: %.2fx (separate runs, for reference)\n", g_easelNs / g_rawNs);
  }
  if (g_easelNs > 0 && g_rawDrawNs > 0) {
    std::printf("empty frame / raw clear plus the same present draw: %.2fx (separate runs, for reference)\n",
                g_easelNs / g_rawDrawNs);
  }
  if (g_overRawDraw.ratio > 0) {
    std::printf("empty frame / raw clear plus the same present draw: %.2fx (median of %lld paired rounds; goal at "
                "most 1.2x: %s)\n",
                g_overRawDraw.ratio, g_overRawDraw.rounds, g_overRawDraw.ratio <= 1.2 ? "met" : "missed");
  }
  if (g_overRaw.ratio > 0) {
    std::printf("empty frame through the headless target / raw clear-and-submit: %.2fx (median of %lld paired "
                "rounds; the raw side draws nothing, for reference)\n",
                g_overRaw.ratio, g_overRaw.rounds);
  }
  easel_shutdown();
  return 0;
}
