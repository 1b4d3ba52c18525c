// The synthetic title's frame loop at 640x528 on the headless renderer:
// each frame stores the title's triangle into the write-gather pipe (the
// bridge decodes it and the recorder records the draw) and ends with the
// display copy, which presents the frame and begins the next; against a
// loop of raw WebGPU calls drawing the same triangle into a target of the
// same size (a minimal pipeline, a vertex-buffer write, one draw, a submit).
// Both sides wait for the GPU each frame, as the display copy waits for the
// frame worker.
//
// What is compared is the calling thread's CPU time per frame: llvmpipe
// rasterises on other threads, and the renderer's frame worker encodes on
// its own, so neither shows here. The two loops alternate, 30 frames each
// (the title's frame count), and the fastest batch of each side counts.
// The ratio is printed at the end (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "easel/easel.h"
#include "easel/frame_worker.h"
#include "easel/gx/fifo/stats.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/vi_testing.h"
#include "bench/title/title_bench_support.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_gx_stream.h"

namespace {

using namespace easel::webgpu;
namespace title = synthetic_title;

constexpr uint64_t kWaitNanos = 5'000'000'000ull;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double g_titleBest = 0;
double g_rawBest = 0;
uint64_t g_titleDraws = 0;

// ---- The title's side: its per-frame stores and its display copy.
void TitleFrame(uint32_t frame) {
  title::StoreTriangle(frame);
  GX__CopyDisp(title::kFrameBuffer, 1);
}

// ---- The raw side: the same triangle, in EFB pixels, through a vertex buffer.
constexpr std::string_view kRawShader = R"(
struct Out {
  @builtin(position) position: vec4f,
  @location(0) colour: vec4f,
};
@vertex fn vs(@location(0) position: vec3f, @location(1) colour: vec4f) -> Out {
  var out: Out;
  out.position = vec4f(position.x / 320.0 - 1.0, 1.0 - position.y / 264.0, 0.5, 1.0);
  out.colour = colour;
  return out;
}
@fragment fn fs(in: Out) -> @location(0) vec4f { return in.colour; }
)";
static_assert(title::kEfbWidth == 640 && title::kEfbHeight == 528, "the raw shader's projection");

struct RawVertex {
  float position[3];
  uint32_t colour;  // RGBA bytes in memory order
};

struct RawLoop {
  Texture target;
  TextureView view;
  Buffer vertices;
  RenderPipeline pipeline;
};

RawLoop MakeRawLoop() {
  WGPUDevice device = g_device.get();
  RawLoop raw;
  WGPUTextureDescriptor texture{};
  texture.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture.dimension = WGPUTextureDimension_2D;
  texture.size = {title::kEfbWidth, title::kEfbHeight, 1};
  texture.format = WGPUTextureFormat_RGBA8Unorm;
  texture.mipLevelCount = 1;
  texture.sampleCount = 1;
  raw.target = Texture::adopt(wgpuDeviceCreateTexture(device, &texture));
  raw.view = TextureView::adopt(wgpuTextureCreateView(raw.target.get(), nullptr));

  WGPUBufferDescriptor buffer{};
  buffer.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
  buffer.size = 3 * sizeof(RawVertex);
  raw.vertices = Buffer::adopt(wgpuDeviceCreateBuffer(device, &buffer));

  const ShaderModule module = title_bench::RawShaderModule(kRawShader);

  WGPUVertexAttribute attributes[2]{};
  attributes[0].format = WGPUVertexFormat_Float32x3;
  attributes[0].offset = 0;
  attributes[0].shaderLocation = 0;
  attributes[1].format = WGPUVertexFormat_Unorm8x4;
  attributes[1].offset = offsetof(RawVertex, colour);
  attributes[1].shaderLocation = 1;
  WGPUVertexBufferLayout layout{};
  layout.stepMode = WGPUVertexStepMode_Vertex;
  layout.arrayStride = sizeof(RawVertex);
  layout.attributeCount = 2;
  layout.attributes = attributes;
  WGPUColorTargetState colourTarget{};
  colourTarget.format = WGPUTextureFormat_RGBA8Unorm;
  colourTarget.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = WGPUStringView{"fs", 2};
  fragment.targetCount = 1;
  fragment.targets = &colourTarget;
  WGPURenderPipelineDescriptor pipeline{};
  pipeline.vertex.module = module.get();
  pipeline.vertex.entryPoint = WGPUStringView{"vs", 2};
  pipeline.vertex.bufferCount = 1;
  pipeline.vertex.buffers = &layout;
  pipeline.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline.primitive.frontFace = WGPUFrontFace_CCW;
  pipeline.primitive.cullMode = WGPUCullMode_None;
  pipeline.multisample.count = 1;
  pipeline.multisample.mask = ~0u;
  pipeline.fragment = &fragment;
  raw.pipeline = RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(device, &pipeline));
  return raw;
}

// The device is shared with the renderer's worker threads: the WebGPU calls
// go under the renderer's locks, in its order.
void EncodeRawFrame(const RawLoop& raw, const RawVertex (&vertices)[3]) {
  std::lock_guard gpu(easel::renderer_gpu_mutex());
  const CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  WGPURenderPassColorAttachment attachment{};
  attachment.view = raw.view.get();
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0x20 / 255.0, 0x30 / 255.0, 0x80 / 255.0, 1.0};
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor);
  wgpuRenderPassEncoderSetPipeline(pass, raw.pipeline.get());
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, raw.vertices.get(), 0, sizeof vertices);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder.get(), nullptr);
  {
    std::lock_guard submit(easel::g_queueSubmitMutex);
    wgpuQueueWriteBuffer(g_queue.get(), raw.vertices.get(), 0, vertices, sizeof vertices);
    wgpuQueueSubmit(g_queue.get(), 1, &commands);
  }
  wgpuCommandBufferRelease(commands);
}

void RawFrame(const RawLoop& raw, uint32_t frame) {
  const title::TriangleCorners corners = title::TriangleAt(frame);
  RawVertex vertices[3];
  for (int i = 0; i < 3; ++i) {
    vertices[i] = {{corners.x[i], corners.y[i], title::kTriangleZ}, title_bench::RawColour(title::kTriangleColour)};
  }
  EncodeRawFrame(raw, vertices);
  // The wait may need Dawn's context, which moves with the device turn.
  std::lock_guard turn(device_thread_lock());
  wait_for_queue(kWaitNanos);
}

void BM_TitleFramesAgainstRawWebGpu(benchmark::State& state) {
  const RawLoop raw = MakeRawLoop();
  uint64_t discard[3] = {};
  EaselTakeGxStats(&discard[0], &discard[1], &discard[2]);
  double bestTitle = 1e300;
  double bestRaw = 1e300;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    for (uint32_t frame = 0; frame < title::kFrames; ++frame) TitleFrame(frame);
    const double middle = ThreadCpuSeconds();
    for (uint32_t frame = 0; frame < title::kFrames; ++frame) RawFrame(raw, frame);
    const double end = ThreadCpuSeconds();
    bestTitle = std::min(bestTitle, (middle - start) / title::kFrames);
    bestRaw = std::min(bestRaw, (end - middle) / title::kFrames);
  }
  uint64_t stats[3] = {};
  EaselTakeGxStats(&stats[0], &stats[1], &stats[2]);
  g_titleDraws = stats[2];
  g_titleBest = bestTitle;
  g_rawBest = bestRaw;
  state.counters["title_us"] = bestTitle * 1e6;
  state.counters["raw_us"] = bestRaw * 1e6;
  state.counters["title/raw"] = bestTitle / bestRaw;
  if (g_titleDraws == 0) state.SkipWithError("no title draw reached the renderer");
}
BENCHMARK(BM_TitleFramesAgainstRawWebGpu)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  static const std::string folder = (std::filesystem::temp_directory_path() / "ferrowick_title_bench").string();
  if (!title_bench::StartTitleVideo("FerrowickTitleBench", folder)) return 1;
  std::printf("adapter: %s, headless %d\n", easel::webgpu::adapter_name(), headless() ? 1 : 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_titleBest > 0 && g_rawBest > 0) {
    const double ratio = g_titleBest / g_rawBest;
    double load[3] = {};
    const int loads = getloadavg(load, 3);
    std::printf(
        "title frame (pipe stores, decoder, recorder, display copy) %.1f us / raw WebGPU frame %.1f us of "
        "thread CPU time: %.2fx (goal at most 3x: %s); %llu draws recorded; load average %.2f\n",
        g_titleBest * 1e6, g_rawBest * 1e6, ratio, ratio <= 3.0 ? "met" : "not met",
        static_cast<unsigned long long>(g_titleDraws), loads > 0 ? load[0] : -1.0);
  }
  title_bench::StopTitleVideo();
  return 0;
}
