// An empty renderer frame (take the presentation image, clear the frame
// buffer, present it through the present pipeline) against a raw WebGPU
// clear-and-submit of a texture of the same size, in the same process and on
// the same device. Both wait for the queue each frame, so each iteration is
// one frame's full latency. The goal (1.2x) is read from the like-for-like
// pair: the empty frame against a raw clear plus the same present draw (the
// present pipeline, the picture's bind group, the same viewport) into a
// target of the image's size, timed in alternating pairs and printed as the
// median of the pairs' ratios.
#include "bench/interleaved_ratio.h"
#include "easel/easel.h"
#include "easel/webgpu/gpu.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// One empty renderer frame; false when there is no presentation image.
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
  for (auto _ : state) {
    CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
    raw_clear_pass(encoder.get(), view.get());
    raw_submit(encoder.get());
    wait_for_queue(5'000'000'000ull);
  }
}

// The same GPU work as the renderer's frame (clear, then the present draw of
// the picture: the present pipeline, the picture's bind group and the
// viewport the renderer computes) in raw WebGPU calls into a target of the
// presentation image's size: what is left of the ratio against it is the
// renderer's own overhead.
struct RawPresentDraw {
  Texture target;
  TextureView targetView;
  Viewport viewport;

  RawPresentDraw() {
    // The presentation images are made to the surface's configuration.
    const WGPUSurfaceConfiguration& surface = g_graphicsConfig.surfaceConfiguration;
    const uint32_t width = surface.width;
    const uint32_t height = surface.height;
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, 1};
    descriptor.format = surface.format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    target = Texture::adopt(wgpuDeviceCreateTexture(g_device.get(), &descriptor));
    targetView = TextureView::adopt(wgpuTextureCreateView(target.get(), nullptr));
    const TextureWithSampler& picture = present_source();
    viewport = calculate_present_viewport(width, height, picture.size.width, picture.size.height);
  }

  void frame() const {
    CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
    raw_clear_pass(encoder.get(), present_source().view.get());
    WGPURenderPassColorAttachment attachment{};
    attachment.view = targetView.get();
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 1.0};
    WGPURenderPassDescriptor pass{};
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass);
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
};

void BM_RawClearAndPresentDraw(benchmark::State& state) {
  const RawPresentDraw raw;
  for (auto _ : state) {
    raw.frame();
  }
}

double g_likeForLike = 0;

// The like-for-like pair, alternating: the median of the pairs' ratios.
void BM_EmptyFrameAgainstRawClearAndPresentDraw(benchmark::State& state) {
  const RawPresentDraw raw;
  InterleavedRatio(state, "empty_over_raw", [] { easel_empty_frame(); }, [&raw] { raw.frame(); });
  g_likeForLike = state.counters["empty_over_raw"];
}

BENCHMARK(BM_EaselEmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RawClearAndSubmit)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RawClearAndPresentDraw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_EmptyFrameAgainstRawClearAndPresentDraw)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Keeps the per-iteration real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations == 0 || run.run_type != Run::RT_Iteration) {
        continue;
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
  const std::string dir = (std::filesystem::temp_directory_path() / "easel_bench").string();
  EaselInitConfig config{};
  config.appName = "EaselBench";
  config.configPath = dir.c_str();
  config.cachePath = dir.c_str();
  config.basePath = dir.c_str();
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
    std::printf("empty frame through the headless target / raw clear-and-submit: %.2fx (goal 1.2x)\n",
                g_easelNs / g_rawNs);
  }
  if (g_easelNs > 0 && g_rawDrawNs > 0) {
    std::printf("empty frame / raw clear plus the same present draw, each side on its own: %.2fx\n",
                g_easelNs / g_rawDrawNs);
  }
  if (g_likeForLike > 0) {
    double load[3] = {};
    const int loads = getloadavg(load, 3);
    std::printf("empty frame / raw clear plus the same present draw, median of paired frames: %.2fx (goal at most "
                "1.2x: %s); load average %.2f\n",
                g_likeForLike, g_likeForLike <= 1.2 ? "met" : "not met", loads > 0 ? load[0] : -1.0);
  }
  easel_shutdown();
  return 0;
}
