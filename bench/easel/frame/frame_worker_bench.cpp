// 200 renderer frames through easel_begin_frame and easel_end_frame with the
// frame-submission worker and the presenter, headless at 640x528, against
// the raw loop of the same size (clear, submit, present through the present
// pipeline, wait for the queue) in the same process on the same device.
// Each round times one pass of each, and each pass waits until its last
// frame is on the screen and the queue is idle, so that no work of one side
// runs into the other's time. The median of the rounds' ratios is printed
// (goal: 1.3x at most).
#include "bench/easel/run_folder.h"
#include "bench/interleaved_ratio.h"
#include "easel/easel.h"
#include "easel/frame/presenter.h"
#include "easel/gx/gx_state.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace easel::webgpu;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 528;
constexpr int kFrames = 200;
constexpr WGPUColor kClear{0.2, 0.4, 0.8, 1.0};

double g_ratio = 0;
benchmark::IterationCount g_rounds = 0;

void worker_frames() {
  for (int frame = 0; frame < kFrames; ++frame) {
    if (!easel_begin_frame()) {
      std::fprintf(stderr, "frame %d did not begin\n", frame);
      std::abort();
    }
    easel_end_frame();
  }
  // The last frame is done when its successor was begun and everything is
  // on the screen.
  easel_begin_frame();
  easel_wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  std::lock_guard turn(device_thread_lock());
  wait_for_queue(5'000'000'000ull);
}

void raw_frames() {
  for (int frame = 0; frame < kFrames; ++frame) {
    std::lock_guard turn(device_thread_lock());
    PresentImage image;
    if (!acquire_present_image(image)) {
      std::fprintf(stderr, "no presentation image\n");
      std::abort();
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
  }
}

void BM_WorkerFramesVsRawLoop(benchmark::State& state) {
  easel::gx::g_gxState.clearColor = {0.2f, 0.4f, 0.8f, 1.0f};
  InterleavedRatio(state, "worker/raw", worker_frames, raw_frames);
  g_ratio = state.counters["worker/raw"];
  g_rounds = state.iterations();
}

BENCHMARK(BM_WorkerFramesVsRawLoop)->Unit(benchmark::kMillisecond)->Iterations(SmokeRounds(15));

}  // namespace

int main(int argc, char** argv) {
  // Headless on the CPU device, like the tests: EGL's surfaceless platform,
  // SDL's offscreen window, few llvmpipe threads for small frames.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  const RunFolder folder("easel_frame_worker_bench");
  EaselInitConfig config{};
  config.appName = "EaselFrameWorkerBench";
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ratio > 0) {
    std::printf("%d frames with the worker and presenter / raw clear, submit and present loop: %.2fx (median of %lld "
                "paired rounds; goal at most 1.3x: %s)\n",
                kFrames, g_ratio, static_cast<long long>(g_rounds), g_ratio <= 1.3 ? "met" : "missed");
  }
  easel_shutdown();
  return 0;
}
