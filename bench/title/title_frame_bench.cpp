// The synthetic title's frame loop at 640x528 on the headless renderer:
// each frame stores the title's triangle into the write-gather pipe (the
// bridge decodes it and the recorder records the draw) and ends with the
// display copy, which hands the frame to the frame worker to encode and
// submit and to the presenter to present; against a loop of raw WebGPU
// calls doing the same frame's work: the same triangle drawn into a target
// of the same size (a minimal pipeline, a vertex-buffer write, one draw),
// the display copy copied out and presented with one full-screen draw into
// a presentation target, one submit. Both sides wait for the GPU each
// frame, as the display copy waits for the frame worker.
//
// What is compared is the CPU time per frame of the program's own threads
// (bench/title/thread_cpu.h): every thread but the driver's rasteriser, so
// the game thread, the frame worker and the presenter count on the
// program's side and the calling thread on the raw side. The program's
// window closes only when its frame worker and presenter are idle and the
// GPU is done, so none of its work lands in the raw window (the CPU other
// threads spend in the raw window is printed: it should read 0.00). The
// sides run in paired rounds of the title's 30 frames each
// (bench/title/paired_rounds.h): the figure is the median of the rounds'
// own program / raw ratios, with the lowest and the highest (goal: at most
// 3x).
//
//   title_title_frame_bench                the ratio, 21 rounds (--rounds=R)
//   title_title_frame_bench --raw-vs-raw   the fairness check: both windows the raw loop;
//                                          reads 1.0 +- 0.15
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "easel/easel.h"
#include "easel/gx/fifo/stats.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "bench/title/paired_rounds.h"
#include "bench/title/thread_cpu.h"
#include "bench/title/title_bench_support.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_gx_stream.h"

namespace {

using namespace easel::webgpu;
namespace title = synthetic_title;

constexpr uint64_t kWaitNanos = 5'000'000'000ull;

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
  std::optional<title_bench::RawPresentation> presentation;
};

RawLoop MakeRawLoop() {
  std::lock_guard gpu(easel::renderer_gpu_mutex());
  WGPUDevice device = g_device.get();
  RawLoop raw;
  raw.target = title_bench::MakeTexture(title::kEfbWidth, title::kEfbHeight, WGPUTextureFormat_RGBA8Unorm,
                                        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  raw.view = title_bench::ViewOf(raw.target);
  raw.presentation.emplace(title::kEfbWidth, title::kEfbHeight);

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
  raw.pipeline = title_bench::RawPipeline(module.get(), nullptr, &layout);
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
  raw.presentation->Encode(encoder.get(), raw.target.get());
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

// The raw loop's device objects go with the device turn held, as their
// release may reach Dawn's context.
void ReleaseRawLoop(std::optional<RawLoop>& raw) {
  std::lock_guard turn(device_thread_lock());
  raw.reset();
}

double LoadAverage() {
  double load[3] = {};
  return getloadavg(load, 3) > 0 ? load[0] : -1.0;
}

// Both windows the raw loop (the fairness check) or the title's against the
// raw loop's.
enum class Pairing { kTitleAgainstRaw, kRawAgainstRaw };

int Run(uint32_t rounds, Pairing pairing) {
  std::optional<RawLoop> raw(MakeRawLoop());
  // Warm: the title's pipelines and the raw loop's, then an idle renderer.
  for (uint32_t frame = 0; frame < title::kFrames; ++frame) TitleFrame(frame);
  title_bench::FinishProgramFrames();
  for (uint32_t frame = 0; frame < title::kFrames; ++frame) RawFrame(*raw, frame);
  uint64_t discard[3] = {};
  EaselTakeGxStats(&discard[0], &discard[1], &discard[2]);
  // The title's window closes when its frames are done; the same closing
  // wait ends the first window of the fairness check, so the two checks
  // differ in what the window runs only.
  const auto window = [&](bool program) {
    const std::vector<title_bench::ThreadTime> start = title_bench::ReadThreadTimes();
    for (uint32_t frame = 0; frame < title::kFrames; ++frame) {
      if (program && pairing == Pairing::kTitleAgainstRaw) {
        TitleFrame(frame);
      } else {
        RawFrame(*raw, frame);
      }
    }
    if (program) title_bench::FinishProgramFrames();
    return title_bench::Between(start, title_bench::ReadThreadTimes(), title::kFrames);
  };
  const auto measured = paired_rounds::Run(rounds, window);
  uint64_t stats[3] = {};
  EaselTakeGxStats(&stats[0], &stats[1], &stats[2]);
  ReleaseRawLoop(raw);

  using title_bench::ThreadCpu;
  const auto counted = [](const ThreadCpu& w) { return w.counted(); };
  const paired_rounds::Summary ratio = paired_rounds::SummariseRatios(measured, counted);
  const paired_rounds::Summary program = paired_rounds::SummariseSide(measured, true, counted);
  const paired_rounds::Summary rawCpu = paired_rounds::SummariseSide(measured, false, counted);
  const paired_rounds::Summary rawOthers =
      paired_rounds::SummariseSide(measured, false, [](const ThreadCpu& w) { return w.others(); });
  const char* first = pairing == Pairing::kTitleAgainstRaw ? "title frame" : "raw loop (first window)";
  std::printf("  %s %.1f us of CPU a frame:", first, program.median * 1e6);
  for (uint32_t g = 0; g < title_bench::kRasteriser; ++g) {
    const double us =
        paired_rounds::SummariseSide(measured, true, [g](const ThreadCpu& w) { return w.group[g]; }).median * 1e6;
    if (us >= 0.05) std::printf(" %s %.1f us;", title_bench::kGroupNames[g], us);
  }
  std::printf(" raw WebGPU %.1f us (other threads inside its window %.2f us, highest %.2f)\n", rawCpu.median * 1e6,
              rawOthers.median * 1e6, rawOthers.highest * 1e6);
  if (pairing == Pairing::kRawAgainstRaw) {
    const bool met = std::abs(ratio.median - 1.0) <= 0.15;
    std::printf("raw loop against itself: %.2fx (median of %zu rounds; lowest %.2fx, highest %.2fx; goal 1.0 +- 0.15: "
                "%s); load average %.2f\n",
                ratio.median, ratio.count, ratio.lowest, ratio.highest, met ? "met" : "not met", LoadAverage());
    return 0;
  }
  if (stats[2] == 0) {
    std::fprintf(stderr, "no title draw reached the renderer\n");
    return 1;
  }
  std::printf("title frame (pipe stores, decoder, recorder, frame worker, display copy and presentation) / raw WebGPU "
              "frame: %.2fx (median of %zu paired rounds of %u frames; lowest %.2fx, highest %.2fx) (goal at most "
              "3x: %s); %llu draws recorded; load average %.2f\n",
              ratio.median, ratio.count, title::kFrames, ratio.lowest, ratio.highest,
              ratio.median <= 3.0 ? "met" : "not met", static_cast<unsigned long long>(stats[2]), LoadAverage());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t rounds = 21;
  Pairing pairing = Pairing::kTitleAgainstRaw;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--raw-vs-raw") pairing = Pairing::kRawAgainstRaw;
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1u, static_cast<uint32_t>(std::atoi(argv[i] + 9)));
  }
  static const std::string folder =
      (std::filesystem::temp_directory_path() / ("ferrowick_title_bench_" + std::to_string(getpid()))).string();
  if (!title_bench::StartTitleVideo("FerrowickTitleBench", folder)) return 1;
  std::printf("adapter: %s, headless %d; %u rounds of %u frames a side%s\n", easel::webgpu::adapter_name(),
              headless() ? 1 : 0, rounds, title::kFrames, pairing == Pairing::kRawAgainstRaw ? " (raw loop against itself)" : "");
  const int result = Run(rounds, pairing);
  title_bench::StopTitleVideo();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
