// The heavy synthetic frame (tests/title/heavy_frame.h) through the real
// frame road at 640x528 on the headless renderer, against a raw WebGPU loop
// doing the same frame's work with the same number of draw calls:
// pipelines, bind groups and textures made once, every draw's uniforms
// written with one wgpuQueueWriteBuffer a frame, the texture copy copied
// into a texture and read back to mapped memory, the display copy copied
// out and presented with one full-screen draw into a presentation target.
// The least a hand-written WebGPU renderer does for this frame.
//
// What is compared is the CPU time per frame of the program's own threads:
// every thread of the process but the driver's rasteriser threads
// ("llvmpipe-N"), read from /proc/self/task/*/schedstat, so the game thread,
// the frame worker, the presenter and the compile workers count on the
// program's side and the one calling thread on the raw side. Steady state:
// pipelines and textures are cached before timing. The program's window
// closes only when its frame worker and presenter are idle and the GPU is
// done, so none of its work lands in the raw window (the CPU other threads
// spend in the raw window is printed: it should read 0.00). The sides run
// in paired rounds, F frames each (bench/title/paired_rounds.h): the figure
// is the median of the rounds' own program / raw ratios, with the lowest and
// the highest. Beside it: the game thread's CPU per draw (the thread the
// game's translated code runs on), also without its waits for the frame
// worker (each 1 ms slice's sleep and wake costs what the machine makes it
// cost), and each program thread's share.
//
// The driver allocates per draw while it executes a frame; glibc would give
// that memory back at the end of every frame and fault it in again in the
// next, which made the raw loop's cost depend on what else was on the heap
// (28-32 ms a frame alone, 9-21 interleaved) and charged the frame worker,
// in a per-thread arena, for unmapping its sub-heaps. The ratio modes keep
// freed memory in one heap for both sides (mallopt); the soak does not, nor
// does --default-heap, which shows what the setting is worth: the program
// runs with glibc's defaults.
//
//   title_heavy_frame_bench                ratios at 500, 1,000, 2,000 and 4,000 draws,
//                                          peak resident memory, then the second-start check
//   title_heavy_frame_bench --raw-vs-raw   the fairness check: both windows the raw loop
//                                          (2,000 draws unless --sizes); reads 1.0 +- 0.15
//   title_heavy_frame_bench --default-heap the ratios with glibc's heap settings as they are
//   title_heavy_frame_bench --soak[=N]     N heavy frames (10,000) with texture and
//                                          pipeline churn: resident memory and cache counts
//   title_heavy_frame_bench --sizes=a,b    only those sizes; --rounds=R (21), --frames=F (10)
//   title_heavy_frame_bench [--sizes=n] --program-only=F (or --raw-only=F)
//                                          F frames of one side alone, for a profiler
//
// Goals: at 2,000 draws at most 2x the raw loop and at most 2 us of game
// thread CPU a draw; the ratio at 4,000 draws within 1.2x of that at 500; a
// second start with the same cache folder at its steady frame time from the
// first heavy frame; the soak's resident memory after frame 1,000 growing by
// at most 5%.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "easel/easel.h"
#include "easel/frame/presenter.h"
#include "easel/frame/submission_worker.h"
#include "easel/frame_worker.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/stats.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/services.h"
#include "easel/gx/texture_cache_testing.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/display_list_call.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/vi_testing.h"
#include "bench/title/paired_rounds.h"
#include "bench/title/thread_cpu.h"
#include "bench/title/title_bench_support.h"
#include "tests/title/heavy_frame.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_gx_stream.h"

namespace {

using namespace easel::webgpu;
namespace title = synthetic_title;
namespace heavy = synthetic_title::heavy;

constexpr uint64_t kWaitNanos = 10'000'000'000ull;

using title_bench::Between;
using title_bench::kGame;
using title_bench::kGroupCount;
using title_bench::kGroupNames;
using title_bench::kRasteriser;
using title_bench::ReadThreadTimes;
using title_bench::ThreadTime;

// ---- The game thread's CPU inside the renderer's wait for the frame worker
// to seal the last frame (1 ms slices while the worker is a frame behind):
// the service the GX FIFO drain calls, wrapped. What each slice's sleep and
// wake cost the thread depends on the machine more than on the program.
uint64_t (*g_sealedWait)() = nullptr;
uint64_t g_gameWaitingNanos = 0;

uint64_t ThreadCpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t TimedSealedWait() {
  // Most calls find the frame sealed and return at once: the clock, a
  // system call, is read only around a wait.
  if (easel::wait_for_frame_worker_private_for(easel::FrameWorkerPhase::Sealed, 0)) return g_sealedWait();
  const uint64_t start = ThreadCpuNanos();
  const uint64_t waited = g_sealedWait();
  g_gameWaitingNanos += ThreadCpuNanos() - start;
  return waited;
}

void TimeTheSealedWait() {
  if (easel::gx::g_gxServices.wait_for_frame_worker_sealed == &TimedSealedWait) return;
  g_sealedWait = easel::gx::g_gxServices.wait_for_frame_worker_sealed;
  easel::gx::g_gxServices.wait_for_frame_worker_sealed = &TimedSealedWait;
}

// What the threads spent in a window, in seconds a frame by group.
struct WindowCpu : title_bench::ThreadCpu {
  double gameWaiting = 0;  // of group[kGame], inside the sealed wait
};

// The calling thread's and the counted threads' CPU time so far, for the
// single-frame figures.
struct CpuTimes {
  double program = 0;  // every thread but the rasteriser's
  double game = 0;     // the calling thread
};
CpuTimes ReadCpuTimes() {
  const title_bench::ThreadCpu all = Between({}, ReadThreadTimes(), 1);
  return {all.counted(), all.group[kGame]};
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  in >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double LoadAverage() {
  double load[3] = {};
  return getloadavg(load, 3) > 0 ? load[0] : -1.0;
}

// ---- Renderer log lines at warning level or above.
std::atomic<uint32_t> g_warnings{0};
void CountingLog(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
  if (level >= EASEL_LOG_WARNING) g_warnings.fetch_add(1);
  std::fprintf(stderr, "[easel] [%d] [%s] %.*s\n", static_cast<int>(level), module, static_cast<int>(length), message);
}

// ---- The program's side: the heavy frame through the guest road.
CpuContext* g_ctx = nullptr;

void ProgramFrame(heavy::HeavyFrame& frame, uint32_t index, bool churn) {
  if (churn) frame.Churn(g_ctx, index);
  frame.StoreFrame(g_ctx, index);
}

using title_bench::FinishProgramFrames;

// ---- The raw side.
struct RawVertex {
  float position[3];
  float normal[3];
  uint32_t colour;  // RGBA bytes in memory order
  float uv[2];
};

// One draw's uniform block: the position matrix's rows, the normal
// matrix's rows and the material colour.
struct RawUniform {
  float position[12];
  float normal[12];
  float colour[4];
  float pad[4];
};
static_assert(sizeof(RawUniform) == 128);

std::string RawShader(uint32_t stages, bool lit) {
  const std::array<float, 6> p = heavy::Perspective();
  std::string s = R"(
struct Draw { m0: vec4f, m1: vec4f, m2: vec4f, n0: vec4f, n1: vec4f, n2: vec4f, colour: vec4f, pad: vec4f };
@group(1) @binding(0) var<uniform> draw: Draw;
@group(0) @binding(0) var smp: sampler;
@group(0) @binding(1) var t0: texture_2d<f32>;
@group(0) @binding(2) var t1: texture_2d<f32>;
@group(0) @binding(3) var t2: texture_2d<f32>;
@group(0) @binding(4) var t3: texture_2d<f32>;
struct Out {
  @builtin(position) position: vec4f,
  @location(0) colour: vec4f,
  @location(1) uv: vec2f,
  @location(2) fog: f32,
};
@vertex fn vs(@location(0) p: vec3f, @location(1) n: vec3f, @location(2) c: vec4f, @location(3) uv: vec2f) -> Out {
  let q = vec4f(p, 1.0);
  let v = vec3f(dot(draw.m0, q), dot(draw.m1, q), dot(draw.m2, q));
  var out: Out;
)";
  s += "  out.position = vec4f(" + std::to_string(p[0]) + " * v.x, " + std::to_string(p[2]) + " * v.y, " +
       std::to_string(p[4]) + " * v.z + " + std::to_string(p[5]) + " - v.z, -v.z);\n";
  if (lit) {
    s += R"(  let nn = normalize(vec3f(dot(draw.n0.xyz, n), dot(draw.n1.xyz, n), dot(draw.n2.xyz, n)));
  let l0 = clamp(dot(nn, normalize(vec3f(-20.0, 20.0, 10.0) - v)), 0.0, 1.0) * vec3f(1.0, 0.88, 0.75);
  let l1 = clamp(dot(nn, normalize(vec3f(30.0, 20.0, 10.0) - v)), 0.0, 1.0) * vec3f(0.38, 0.5, 1.0);
  out.colour = vec4f(c.rgb * clamp(vec3f(0.25) + l0 + l1, vec3f(0.0), vec3f(1.0)), c.a);
)";
  } else {
    s += "  out.colour = c;\n";
  }
  s += R"(  out.uv = uv;
  out.fog = clamp((-v.z - 8.0) / 22.0, 0.0, 1.0);
  return out;
}
@fragment fn fs(in: Out) -> @location(0) vec4f {
  var c = in.colour * textureSample(t0, smp, in.uv);
)";
  const char* textures[4] = {"t0", "t1", "t2", "t3"};
  for (uint32_t i = 1; i < stages; ++i) {
    s += std::string("  c = mix(c, textureSample(") + textures[i] + ", smp, in.uv), draw.colour);\n";
  }
  s += "  return vec4f(mix(c.rgb, vec3f(0.5, 0.56, 0.63), in.fog), c.a);\n}\n";
  return s;
}

// The marker and the copy's quad, in EFB pixels.
constexpr std::string_view kFlatShader = R"(
@group(0) @binding(0) var smp: sampler;
@group(0) @binding(1) var t0: texture_2d<f32>;
struct Out {
  @builtin(position) position: vec4f,
  @location(0) colour: vec4f,
  @location(1) uv: vec2f,
};
@vertex fn vs(@location(0) p: vec3f, @location(1) n: vec3f, @location(2) c: vec4f, @location(3) uv: vec2f) -> Out {
  var out: Out;
  out.position = vec4f(p.x / 320.0 - 1.0, 1.0 - p.y / 264.0, 0.5, 1.0);
  out.colour = c;
  out.uv = uv;
  return out;
}
@fragment fn colour(in: Out) -> @location(0) vec4f { return in.colour; }
@fragment fn sampled(in: Out) -> @location(0) vec4f { return textureSample(t0, smp, in.uv); }
)";

using title_bench::MakeTexture;
using title_bench::ViewOf;

Buffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
  WGPUBufferDescriptor descriptor{};
  descriptor.usage = usage | WGPUBufferUsage_CopyDst;
  descriptor.size = (size + 3) & ~uint64_t{3};
  return Buffer::adopt(wgpuDeviceCreateBuffer(g_device.get(), &descriptor));
}

// A pass's draw: its index range and uniform slot.
struct RawDraw {
  uint32_t firstIndex = 0;
  uint32_t indexCount = 0;
};

class RawScene {
 public:
  explicit RawScene(const heavy::HeavyFrame& frame) : frame_(frame), plan_(frame.plan()) {
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    WGPULimits limits{};
    wgpuDeviceGetLimits(g_device.get(), &limits);
    stride_ = std::max<uint32_t>(sizeof(RawUniform), limits.minUniformBufferOffsetAlignment);
    MakeTargets();
    MakeGeometry();
    MakeLayouts();
    MakeTextures();
    MakePipelines();
    MakeBindGroups();
    uniforms_.resize(static_cast<size_t>(stride_) * plan_.drawCount / sizeof(float));
  }

  void Frame(uint32_t index) {
    FillUniforms(index);
    {
      std::lock_guard gpu(easel::renderer_gpu_mutex());
      const CommandEncoder encoder =
          CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
      WGPURenderPassEncoder pass = BeginPass(encoder.get(), true);
      for (uint32_t b = 0; b <= plan_.copyAfterBatch && b < plan_.batches.size(); ++b) DrawBatch(pass, b);
      DrawFlat(pass, flatColour_.get(), bindCopy_.get(), 0);
      wgpuRenderPassEncoderEnd(pass);
      wgpuRenderPassEncoderRelease(pass);
      CopyRegion(encoder.get(), copy_.get(), heavy::kCopySize, heavy::kCopySize);
      CopyToReadback(encoder.get());
      pass = BeginPass(encoder.get(), false);
      for (uint32_t b = plan_.copyAfterBatch + 1; b < plan_.batches.size(); ++b) DrawBatch(pass, b);
      DrawFlat(pass, flatSampled_.get(), bindCopy_.get(), 6);
      wgpuRenderPassEncoderEnd(pass);
      wgpuRenderPassEncoderRelease(pass);
      presentation_->Encode(encoder.get(), target_.get());
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder.get(), nullptr);
      {
        std::lock_guard submit(easel::g_queueSubmitMutex);
        wgpuQueueWriteBuffer(g_queue.get(), uniformBuffer_.get(), 0, uniforms_.data(),
                             uniforms_.size() * sizeof(float));
        wgpuQueueSubmit(g_queue.get(), 1, &commands);
      }
      wgpuCommandBufferRelease(commands);
    }
    // The wait may need Dawn's context, which moves with the device turn.
    std::lock_guard turn(device_thread_lock());
    ReadBack();
  }

  // The texture copy's texels as the last frame read them back.
  const std::vector<uint8_t>& readBack() const { return readBackTexels_; }

 private:
  void MakeTargets() {
    target_ = MakeTexture(title::kEfbWidth, title::kEfbHeight, WGPUTextureFormat_RGBA8Unorm,
                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    targetView_ = ViewOf(target_);
    depth_ = MakeTexture(title::kEfbWidth, title::kEfbHeight, WGPUTextureFormat_Depth24Plus,
                         WGPUTextureUsage_RenderAttachment);
    depthView_ = ViewOf(depth_);
    copy_ = MakeTexture(heavy::kCopySize, heavy::kCopySize, WGPUTextureFormat_RGBA8Unorm,
                        WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
    copyView_ = ViewOf(copy_);
    presentation_.emplace(title::kEfbWidth, title::kEfbHeight);
    WGPUBufferDescriptor readback{};
    readback.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readback.size = kReadBackBytes;
    readBack_ = Buffer::adopt(wgpuDeviceCreateBuffer(g_device.get(), &readback));
    readBackTexels_.resize(kReadBackBytes);
  }

  // The pool's vertices, then the marker's and the copy quad's; every
  // primitive as a triangle list over them.
  void MakeGeometry() {
    std::vector<RawVertex> vertices;
    for (uint32_t i = 0; i < heavy::kPoolVertices; ++i) {
      const heavy::Vec3 p = heavy::PoolPosition(i);
      const heavy::Vec3 n = heavy::PoolNormal(i);
      const auto uv = heavy::PoolTexCoord(i);
      vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}, title_bench::RawColour(heavy::PoolColour(i % heavy::kColourCount)),
                          {uv[0], uv[1]}});
    }
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float size = heavy::kCopySize;
    const float origins[2][2] = {{0, 0}, {static_cast<float>(heavy::kHudLeft), static_cast<float>(heavy::kHudTop)}};
    for (const auto& origin : origins) {
      for (const auto& corner : corners) {
        vertices.push_back({{origin[0] + corner[0] * size, origin[1] + corner[1] * size, 0},
                            {0, 0, 1},
                            title_bench::RawColour(heavy::kMarkerColour),
                            {corner[0], corner[1]}});
      }
    }
    std::vector<uint16_t> indices;
    for (const heavy::Draw& draw : plan_.draws) {
      RawDraw raw;
      raw.firstIndex = static_cast<uint32_t>(indices.size());
      const auto at = [&](uint32_t k) { indices.push_back(static_cast<uint16_t>(draw.first + k)); };
      const uint32_t n = draw.count;
      switch (draw.opcode) {
        case heavy::kQuads:
          for (uint32_t q = 0; q + 4 <= n; q += 4) {
            for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) at(q + k);
          }
          break;
        case heavy::kTriangles:
          for (uint32_t k = 0; k + 3 <= n; k += 3) {
            at(k), at(k + 1), at(k + 2);
          }
          break;
        case heavy::kFan:
          for (uint32_t k = 1; k + 1 < n; ++k) at(0), at(k), at(k + 1);
          break;
        default:
          for (uint32_t k = 0; k + 2 < n; ++k) {
            if (k % 2 == 0) {
              at(k), at(k + 1), at(k + 2);
            } else {
              at(k + 1), at(k), at(k + 2);
            }
          }
          break;
      }
      raw.indexCount = static_cast<uint32_t>(indices.size()) - raw.firstIndex;
      draws_.push_back(raw);
    }
    flatFirstIndex_ = static_cast<uint32_t>(indices.size());
    for (uint32_t quad = 0; quad < 2; ++quad) {
      for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
        indices.push_back(static_cast<uint16_t>(heavy::kPoolVertices + 4 * quad + k));
      }
    }
    if (indices.size() % 2 != 0) indices.push_back(0);
    vertexBytes_ = vertices.size() * sizeof(RawVertex);
    indexBytes_ = indices.size() * sizeof(uint16_t);
    vertexBuffer_ = MakeBuffer(vertexBytes_, WGPUBufferUsage_Vertex);
    indexBuffer_ = MakeBuffer(indexBytes_, WGPUBufferUsage_Index);
    std::lock_guard submit(easel::g_queueSubmitMutex);
    wgpuQueueWriteBuffer(g_queue.get(), vertexBuffer_.get(), 0, vertices.data(), vertexBytes_);
    wgpuQueueWriteBuffer(g_queue.get(), indexBuffer_.get(), 0, indices.data(), indexBytes_);
  }

  void MakeLayouts() {
    WGPUBindGroupLayoutEntry textures[5]{};
    textures[0].binding = 0;
    textures[0].visibility = WGPUShaderStage_Fragment;
    textures[0].sampler.type = WGPUSamplerBindingType_Filtering;
    for (uint32_t i = 1; i < 5; ++i) {
      textures[i].binding = i;
      textures[i].visibility = WGPUShaderStage_Fragment;
      textures[i].texture.sampleType = WGPUTextureSampleType_Float;
      textures[i].texture.viewDimension = WGPUTextureViewDimension_2D;
    }
    WGPUBindGroupLayoutDescriptor textureLayout{};
    textureLayout.entryCount = 5;
    textureLayout.entries = textures;
    textureLayout_ = BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(g_device.get(), &textureLayout));
    flatLayout_ = [&] {
      WGPUBindGroupLayoutDescriptor flat{};
      flat.entryCount = 2;
      flat.entries = textures;
      return BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(g_device.get(), &flat));
    }();
    WGPUBindGroupLayoutEntry uniform{};
    uniform.binding = 0;
    uniform.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    uniform.buffer.type = WGPUBufferBindingType_Uniform;
    uniform.buffer.hasDynamicOffset = 1;
    uniform.buffer.minBindingSize = sizeof(RawUniform);
    WGPUBindGroupLayoutDescriptor uniformLayout{};
    uniformLayout.entryCount = 1;
    uniformLayout.entries = &uniform;
    uniformLayout_ = BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(g_device.get(), &uniformLayout));
    pipelineLayout_ = title_bench::PipelineLayoutOf({textureLayout_.get(), uniformLayout_.get()});
    flatPipelineLayout_ = title_bench::PipelineLayoutOf({flatLayout_.get()});
  }

  void MakeTextures() {
    for (uint32_t t = 0; t < heavy::kTextureCount; ++t) {
      const uint32_t width = heavy::TextureWidth(t);
      const uint32_t height = heavy::TextureHeight(t);
      textures_.push_back(MakeTexture(width, height, WGPUTextureFormat_RGBA8Unorm,
                                      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst));
      views_.push_back(ViewOf(textures_.back()));
      std::vector<uint8_t> texels(4 * width * height);
      for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = heavy::TextureByte(t, 0, i);
      WGPUTexelCopyTextureInfo destination{};
      destination.texture = textures_.back().get();
      destination.aspect = WGPUTextureAspect_All;
      WGPUTexelCopyBufferLayout layout{};
      layout.bytesPerRow = 4 * width;
      layout.rowsPerImage = height;
      const WGPUExtent3D extent{width, height, 1};
      std::lock_guard submit(easel::g_queueSubmitMutex);
      wgpuQueueWriteTexture(g_queue.get(), &destination, texels.data(), texels.size(), &layout, &extent);
    }
    sampler_ = title_bench::LinearSampler(WGPUAddressMode_Repeat);
  }

  RenderPipeline MakePipeline(WGPUShaderModule module, WGPUPipelineLayout layout, const char* fragmentEntry,
                              bool blended, bool depthTest, bool depthWrite) {
    WGPUVertexAttribute attributes[4]{};
    const WGPUVertexFormat formats[4] = {WGPUVertexFormat_Float32x3, WGPUVertexFormat_Float32x3,
                                         WGPUVertexFormat_Unorm8x4, WGPUVertexFormat_Float32x2};
    const uint64_t offsets[4] = {offsetof(RawVertex, position), offsetof(RawVertex, normal),
                                 offsetof(RawVertex, colour), offsetof(RawVertex, uv)};
    for (uint32_t i = 0; i < 4; ++i) {
      attributes[i].format = formats[i];
      attributes[i].offset = offsets[i];
      attributes[i].shaderLocation = i;
    }
    WGPUVertexBufferLayout vertexLayout{};
    vertexLayout.stepMode = WGPUVertexStepMode_Vertex;
    vertexLayout.arrayStride = sizeof(RawVertex);
    vertexLayout.attributeCount = 4;
    vertexLayout.attributes = attributes;
    WGPUBlendState blend{};
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    WGPUDepthStencilState depth{};
    depth.format = WGPUTextureFormat_Depth24Plus;
    depth.depthWriteEnabled = depthWrite ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthCompare = depthTest ? WGPUCompareFunction_LessEqual : WGPUCompareFunction_Always;
    depth.stencilFront.compare = WGPUCompareFunction_Always;
    depth.stencilBack.compare = WGPUCompareFunction_Always;
    depth.stencilReadMask = 0xFFFFFFFFu;
    depth.stencilWriteMask = 0xFFFFFFFFu;
    return title_bench::RawPipeline(module, layout, &vertexLayout, fragmentEntry, blended ? &blend : nullptr, &depth);
  }

  void MakePipelines() {
    for (uint32_t m = 0; m < heavy::kMaterialCount; ++m) {
      const heavy::Material material = heavy::MaterialOf(m, frame_.variant(m));
      const ShaderModule module = title_bench::RawShaderModule(RawShader(material.stages, material.lit));
      pipelines_.push_back(
          MakePipeline(module.get(), pipelineLayout_.get(), "fs", material.blended, true, !material.blended));
    }
    const ShaderModule flat = title_bench::RawShaderModule(kFlatShader);
    flatColour_ = MakePipeline(flat.get(), flatPipelineLayout_.get(), "colour", false, false, false);
    flatSampled_ = MakePipeline(flat.get(), flatPipelineLayout_.get(), "sampled", false, false, false);
  }

  BindGroup MakeTextureGroup(WGPUBindGroupLayout layout, std::initializer_list<WGPUTextureView> views) {
    std::array<WGPUBindGroupEntry, 5> entries{};
    entries[0].binding = 0;
    entries[0].sampler = sampler_.get();
    uint32_t i = 1;
    for (WGPUTextureView view : views) {
      if (i == entries.size()) break;
      entries[i].binding = i;
      entries[i].textureView = view;
      ++i;
    }
    WGPUBindGroupDescriptor descriptor{};
    descriptor.layout = layout;
    descriptor.entryCount = i;
    descriptor.entries = entries.data();
    return BindGroup::adopt(wgpuDeviceCreateBindGroup(g_device.get(), &descriptor));
  }

  void MakeBindGroups() {
    for (const heavy::Batch& batch : plan_.batches) {
      const uint32_t stages = heavy::MaterialOf(batch.material, 0).stages;
      WGPUTextureView views[4];
      for (uint32_t i = 0; i < 4; ++i) views[i] = views_[batch.textures[std::min(i, stages - 1)]].get();
      batchGroups_.push_back(MakeTextureGroup(textureLayout_.get(), {views[0], views[1], views[2], views[3]}));
    }
    bindCopy_ = MakeTextureGroup(flatLayout_.get(), {copyView_.get()});
    uniformBuffer_ = MakeBuffer(static_cast<uint64_t>(stride_) * plan_.drawCount + 4096, WGPUBufferUsage_Uniform);
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.buffer = uniformBuffer_.get();
    entry.size = sizeof(RawUniform);
    WGPUBindGroupDescriptor descriptor{};
    descriptor.layout = uniformLayout_.get();
    descriptor.entryCount = 1;
    descriptor.entries = &entry;
    uniformGroup_ = BindGroup::adopt(wgpuDeviceCreateBindGroup(g_device.get(), &descriptor));
  }

  void FillUniforms(uint32_t index) {
    for (const heavy::Batch& batch : plan_.batches) {
      const heavy::Material material = heavy::MaterialOf(batch.material, 0);
      const uint32_t frame = heavy::Animated(batch) ? index : 0;
      for (uint32_t d = batch.firstDraw; d < batch.firstDraw + batch.drawCount; ++d) {
        auto* block = reinterpret_cast<RawUniform*>(reinterpret_cast<uint8_t*>(uniforms_.data()) +
                                                    static_cast<size_t>(stride_) * d);
        const heavy::DrawMatrices m = heavy::MatricesOf(d, plan_.drawCount, frame);
        std::memcpy(block->position, m.position, sizeof m.position);
        for (int row = 0; row < 3; ++row) {
          for (int column = 0; column < 3; ++column) block->normal[4 * row + column] = m.normal[3 * row + column];
          block->normal[4 * row + 3] = 0;
        }
        for (int k = 0; k < 4; ++k) {
          block->colour[k] = static_cast<float>((material.colour >> (24 - 8 * k)) & 0xFF) / 255.0f;
        }
      }
    }
  }

  WGPURenderPassEncoder BeginPass(WGPUCommandEncoder encoder, bool clear) {
    WGPURenderPassColorAttachment colour{};
    colour.view = targetView_.get();
    colour.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    colour.loadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    colour.storeOp = WGPUStoreOp_Store;
    colour.clearValue = {0x20 / 255.0, 0x30 / 255.0, 0x80 / 255.0, 1.0};
    WGPURenderPassDepthStencilAttachment depth{};
    depth.view = depthView_.get();
    depth.depthLoadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = 1.0f;
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &colour;
    descriptor.depthStencilAttachment = &depth;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vertexBuffer_.get(), 0, vertexBytes_);
    wgpuRenderPassEncoderSetIndexBuffer(pass, indexBuffer_.get(), WGPUIndexFormat_Uint16, 0, indexBytes_);
    return pass;
  }

  void DrawBatch(WGPURenderPassEncoder pass, uint32_t b) {
    const heavy::Batch& batch = plan_.batches[b];
    wgpuRenderPassEncoderSetPipeline(pass, pipelines_[batch.material].get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, batchGroups_[b].get(), 0, nullptr);
    for (uint32_t d = batch.firstDraw; d < batch.firstDraw + batch.drawCount; ++d) {
      const uint32_t offset = stride_ * d;
      wgpuRenderPassEncoderSetBindGroup(pass, 1, uniformGroup_.get(), 1, &offset);
      wgpuRenderPassEncoderDrawIndexed(pass, draws_[d].indexCount, 1, draws_[d].firstIndex, 0, 0);
    }
  }

  void DrawFlat(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group, uint32_t first) {
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, flatFirstIndex_ + first, 0, 0);
  }

  void CopyRegion(WGPUCommandEncoder encoder, WGPUTexture destination, uint32_t width, uint32_t height) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = target_.get();
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = destination;
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
  }

  // The texture copy's top-left square, to a buffer the CPU maps.
  void CopyToReadback(WGPUCommandEncoder encoder) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = target_.get();
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo to{};
    to.buffer = readBack_.get();
    to.layout.bytesPerRow = kReadBackRowBytes;
    to.layout.rowsPerImage = heavy::kCopySize;
    const WGPUExtent3D extent{heavy::kCopySize, heavy::kCopySize, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
  }

  // Maps the read-back buffer (which waits for the frame's GPU work: the
  // copy is in the frame's only submission) and keeps its texels. With the
  // device turn held. Nothing is allocated: the callback writes a member.
  void ReadBack() {
    mapped_ = false;
    WGPUBufferMapCallbackInfo info{};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
      *static_cast<bool*>(userdata1) = status == WGPUMapAsyncStatus_Success;
    };
    info.userdata1 = &mapped_;
    const WGPUFuture future = wgpuBufferMapAsync(readBack_.get(), WGPUMapMode_Read, 0, kReadBackBytes, info);
    if (wait_for(future, kWaitNanos) != WGPUWaitStatus_Success || !mapped_) {
      std::fprintf(stderr, "the raw loop's read-back did not map\n");
      std::abort();
    }
    const auto* texels = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readBack_.get(), 0, kReadBackBytes));
    std::memcpy(readBackTexels_.data(), texels, kReadBackBytes);
    wgpuBufferUnmap(readBack_.get());
  }

  static constexpr uint32_t kReadBackRowBytes = heavy::kCopySize * 4;
  static constexpr size_t kReadBackBytes = size_t{kReadBackRowBytes} * heavy::kCopySize;
  static_assert(kReadBackRowBytes % 256 == 0, "a copy's rows are 256-byte aligned");

  const heavy::HeavyFrame& frame_;
  const heavy::Plan& plan_;
  uint32_t stride_ = 256;
  Texture target_, depth_, copy_;
  TextureView targetView_, depthView_, copyView_;
  std::optional<title_bench::RawPresentation> presentation_;
  Buffer readBack_;
  std::vector<uint8_t> readBackTexels_;
  bool mapped_ = false;
  Buffer vertexBuffer_, indexBuffer_, uniformBuffer_;
  uint64_t vertexBytes_ = 0, indexBytes_ = 0;
  std::vector<RawDraw> draws_;
  uint32_t flatFirstIndex_ = 0;
  BindGroupLayout textureLayout_, flatLayout_, uniformLayout_;
  PipelineLayout pipelineLayout_, flatPipelineLayout_;
  std::vector<Texture> textures_;
  std::vector<TextureView> views_;
  Sampler sampler_;
  std::vector<RenderPipeline> pipelines_;
  RenderPipeline flatColour_, flatSampled_;
  std::vector<BindGroup> batchGroups_;
  BindGroup bindCopy_, uniformGroup_;
  std::vector<float> uniforms_;
};

// The raw loop's device objects go with the device turn held, as their
// release may reach Dawn's context.
void ReleaseScene(std::optional<RawScene>& scene) {
  std::lock_guard turn(device_thread_lock());
  scene.reset();
}

// ---- Start-up: the renderer and the title's video as the title bench has
// them, and a stack for the calls' parameter area.
bool StartRenderer(const std::string& cacheFolder) {
  if (!title_bench::StartTitleVideo("FerrowickHeavyFrameBench", cacheFolder, &CountingLog)) return false;
  g_ctx = GetPersistentCpuContext();
  g_ctx->gpr[1] = 0x816FFF00;
  TimeTheSealedWait();
  return true;
}

void StopRenderer() { title_bench::StopTitleVideo(); }

// The renderer stopped and the run's folder gone, after the renderer's
// warning count and the peak resident memory when asked.
void EndRun(const std::string& folder, bool report) {
  if (report) {
    std::printf("renderer warnings: %u; peak resident memory %.1f MiB; load average %.2f\n", g_warnings.load(),
                PeakResidentMiB(), LoadAverage());
  }
  StopRenderer();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::string FreshFolder(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return folder.string();
}

// ---- The ratio at one size, in paired rounds.
struct SizeResult {
  uint32_t draws = 0;
  uint32_t rounds = 0;
  paired_rounds::Summary ratio;
  paired_rounds::Summary program;           // seconds a frame, counted threads
  paired_rounds::Summary programGroup[kGroupCount];
  paired_rounds::Summary gameOutsideWaits;  // the game thread's, its sealed waits aside
  paired_rounds::Summary raw;
  paired_rounds::Summary rawGame;           // the raw loop's own thread
  paired_rounds::Summary rawOthers;         // other threads inside the raw window
  paired_rounds::Summary rawRasteriser;
  uint64_t recorded = 0;  // draws the recorder counted a frame
  easel::gfx::Stats last{};  // the renderer's record of the last frame's batch
};

// Both windows the raw loop (the fairness check) or the program's against
// the raw loop's.
enum class Pairing { kProgramAgainstRaw, kRawAgainstRaw };

SizeResult MeasureSize(uint32_t drawCount, uint32_t rounds, uint32_t frames, Pairing pairing) {
  heavy::HeavyFrame frame(drawCount);
  frame.SetUp(g_ctx);
  std::optional<RawScene> scene(std::in_place, frame);
  RawScene& raw = *scene;
  uint32_t index = 0;
  for (uint32_t warm = 0; warm < 8; ++warm) ProgramFrame(frame, index++, false);
  FinishProgramFrames();
  for (uint32_t warm = 0; warm < 3; ++warm) raw.Frame(warm);
  uint64_t discard[3] = {};
  EaselTakeGxStats(&discard[0], &discard[1], &discard[2]);
  // The program's window closes when its frames are done; the same closing
  // wait ends the first window of the fairness check, so the two checks
  // differ in what the window runs only.
  const auto window = [&](bool program) {
    const std::vector<ThreadTime> start = ReadThreadTimes();
    const uint64_t waitingBefore = g_gameWaitingNanos;
    const uint32_t first = index;
    if (program && pairing == Pairing::kProgramAgainstRaw) {
      for (uint32_t f = 0; f < frames; ++f) ProgramFrame(frame, index++, false);
    } else {
      for (uint32_t f = 0; f < frames; ++f) raw.Frame(first + f);
    }
    if (program) FinishProgramFrames();
    WindowCpu cpu{Between(start, ReadThreadTimes(), frames)};
    cpu.gameWaiting = static_cast<double>(g_gameWaitingNanos - waitingBefore) * 1e-9 / frames;
    return cpu;
  };
  const auto measured = paired_rounds::Run(rounds, window);
  uint64_t stats[3] = {};
  EaselTakeGxStats(&stats[0], &stats[1], &stats[2]);
  const easel::gfx::Stats last = *easel_get_stats();
  ReleaseScene(scene);

  SizeResult r;
  r.draws = drawCount;
  r.rounds = rounds;
  const auto counted = [](const WindowCpu& w) { return w.counted(); };
  r.ratio = paired_rounds::SummariseRatios(measured, counted);
  r.program = paired_rounds::SummariseSide(measured, true, counted);
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    r.programGroup[g] = paired_rounds::SummariseSide(measured, true, [g](const WindowCpu& w) { return w.group[g]; });
  }
  r.gameOutsideWaits = paired_rounds::SummariseSide(measured, true,
                                                     [](const WindowCpu& w) { return w.group[kGame] - w.gameWaiting; });
  r.raw = paired_rounds::SummariseSide(measured, false, counted);
  r.rawGame = paired_rounds::SummariseSide(measured, false, [](const WindowCpu& w) { return w.group[kGame]; });
  r.rawOthers = paired_rounds::SummariseSide(measured, false, [](const WindowCpu& w) { return w.others(); });
  r.rawRasteriser =
      paired_rounds::SummariseSide(measured, false, [](const WindowCpu& w) { return w.group[kRasteriser]; });
  r.recorded = stats[2] / (uint64_t{rounds} * frames);
  r.last = last;
  return r;
}

void PrintSize(const SizeResult& r, uint32_t frames, Pairing pairing) {
  const char* first = pairing == Pairing::kProgramAgainstRaw ? "program" : "raw loop (first window)";
  std::printf("%u draws, %u rounds of %u frames a side: %s / raw WebGPU %.2fx (median; lowest %.2fx, highest %.2fx)\n",
              r.draws, r.rounds, frames, first, r.ratio.median, r.ratio.lowest, r.ratio.highest);
  std::printf("  %s %.2f ms of CPU a frame (%.2f us a draw):", first, r.program.median * 1e3,
              r.program.median / r.draws * 1e6);
  for (uint32_t g = 0; g < kRasteriser; ++g) {
    const double ms = r.programGroup[g].median * 1e3;
    if (g != kGame && ms < 0.005) continue;
    std::printf(" %s %.2f ms (%.0f%%)%s", kGroupNames[g], ms, r.programGroup[g].median / r.program.median * 100.0,
                g == kGame ? "," : ";");
    if (g == kGame) {
      std::printf(" %.2f us a draw (%.2f without its waits for the frame worker's seal);",
                  r.programGroup[g].median / r.draws * 1e6, r.gameOutsideWaits.median / r.draws * 1e6);
    }
  }
  std::printf(" rasteriser %.2f ms, not counted\n", r.programGroup[kRasteriser].median * 1e3);
  std::printf("  raw WebGPU %.2f ms of CPU a frame (%.2f us a draw): its thread %.2f ms, other threads inside its "
              "window %.2f ms (highest %.2f); rasteriser %.2f ms, not counted\n",
              r.raw.median * 1e3, r.raw.median / r.draws * 1e6, r.rawGame.median * 1e3, r.rawOthers.median * 1e3,
              r.rawOthers.highest * 1e3, r.rawRasteriser.median * 1e3);
  if (pairing == Pairing::kProgramAgainstRaw) {
    // What the frame asks of the GPU, to tell a cheaper road from less work.
    const easel::gfx::Stats& l = r.last;
    std::printf("  %llu draws decoded a frame; the last batch: %u draw calls (%u merged), staging %.1f KiB of "
                "vertices, %.1f of uniforms, %.1f of indices, %.1f of arrays\n",
                static_cast<unsigned long long>(r.recorded), l.drawCallCount, l.mergedDrawCallCount,
                l.lastVertSize / 1024.0, l.lastUniformSize / 1024.0, l.lastIndexSize / 1024.0,
                l.lastStorageSize / 1024.0);
  }
  std::fflush(stdout);
}

// The heap keeps what is freed: see the opening comment. One arena for
// every thread: glibc's per-thread arenas (the frame worker's driver calls
// allocate in one) give whole sub-heaps back whenever they empty, whatever
// the trim threshold, so the worker would pay the unmapping and faulting
// that the raw loop, on the main arena, is spared.
void KeepFreedHeap() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

int RunRatios(const std::vector<uint32_t>& sizes, uint32_t rounds, uint32_t frames, Pairing pairing,
              bool defaultHeap) {
  if (!defaultHeap) KeepFreedHeap();
  const std::string folder = FreshFolder("ferrowick_heavy_bench");
  if (!StartRenderer(folder)) return 1;
  std::vector<SizeResult> results;
  for (uint32_t size : sizes) {
    results.push_back(MeasureSize(size, rounds, frames, pairing));
    PrintSize(results.back(), frames, pairing);
  }
  const auto at = [&](uint32_t draws) -> const SizeResult* {
    for (const SizeResult& r : results) {
      if (r.draws == draws) return &r;
    }
    return nullptr;
  };
  if (pairing == Pairing::kRawAgainstRaw) {
    for (const SizeResult& r : results) {
      const bool met = std::abs(r.ratio.median - 1.0) <= 0.15;
      std::printf("raw loop against itself at %u draws: %.2fx (lowest %.2fx, highest %.2fx; goal 1.0 +- 0.15: %s)\n",
                  r.draws, r.ratio.median, r.ratio.lowest, r.ratio.highest, met ? "met" : "not met");
    }
  }
  if (const SizeResult* r = at(2000); r != nullptr && pairing == Pairing::kProgramAgainstRaw) {
    std::printf("heavy frame at 2,000 draws: %.2fx the raw WebGPU loop, median of %u rounds (lowest %.2fx, highest "
                "%.2fx) (goal at most 2x: %s)\n",
                r->ratio.median, r->rounds, r->ratio.lowest, r->ratio.highest,
                r->ratio.median <= 2.0 ? "met" : "not met");
    const double perDraw = r->programGroup[kGame].median / r->draws * 1e6;
    std::printf("game thread at 2,000 draws: %.2f us of CPU a draw (goal at most 2 us: %s); %.2f us without its "
                "waits for the frame worker's seal\n",
                perDraw, perDraw <= 2.0 ? "met" : "not met", r->gameOutsideWaits.median / r->draws * 1e6);
  }
  if (const SizeResult* small = at(500); const SizeResult* large = at(4000)) {
    if (small != nullptr && large != nullptr && pairing == Pairing::kProgramAgainstRaw) {
      const double growth = large->ratio.median / small->ratio.median;
      std::printf("ratio at 4,000 draws / at 500: %.2fx (goal at most 1.2x: %s); program CPU a draw at 4,000 / at "
                  "500: %.2fx\n",
                  growth, growth <= 1.2 ? "met" : "not met",
                  (large->program.median / large->draws) / (small->program.median / small->draws));
    }
  }
  EndRun(folder, true);
  return 0;
}

// ---- The second start: one child per start, both in the same folder. Each
// boots as the game does, with a few light frames (the title's triangle:
// the frames of its logos and menus, during which the start-up load of the
// pipeline cache is compiled, five pipelines a frame end), then draws heavy
// frames; the first heavy frame is set against the steady ones. Each heavy
// frame is timed until its frame worker and presenter are done with it, so
// a pipeline the worker compiles lands in the frame that needed it.
constexpr uint32_t kBootFrames = 10;

int RunPrewarmChild(const std::string& folder) {
  if (!StartRenderer(folder)) return 1;
  for (uint32_t f = 0; f < kBootFrames; ++f) {
    title::StoreTriangle(f);
    title::Call<heavy::kGXCopyDisp>(g_ctx, heavy::kReturnAddress, title::kFrameBuffer, 1);
  }
  const uint32_t queued = easel::gfx::queued_pipeline_count();
  heavy::HeavyFrame frame(heavy::kDefaultDraws);
  frame.SetUp(g_ctx);
  constexpr uint32_t kFrames = 40;
  std::vector<CpuTimes> cpu;
  std::vector<double> wall;
  for (uint32_t f = 0; f < kFrames; ++f) {
    const CpuTimes start = ReadCpuTimes();
    const double wallStart = WallSeconds();
    ProgramFrame(frame, f, false);
    FinishProgramFrames();
    wall.push_back(WallSeconds() - wallStart);
    const CpuTimes end = ReadCpuTimes();
    cpu.push_back({end.program - start.program, end.game - start.game});
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::vector<double> steadyWall(wall.begin() + 20, wall.end());
  std::vector<double> steadyCpu;
  std::vector<double> steadyGame;
  for (size_t f = 20; f < cpu.size(); ++f) {
    steadyCpu.push_back(cpu[f].program);
    steadyGame.push_back(cpu[f].game);
  }
  std::printf("%u pipelines still queued after %u boot frames; first heavy frame %.1f ms (CPU %.1f ms, game thread "
              "%.1f ms), second %.1f ms (CPU %.1f ms), steady %.1f ms (CPU %.1f ms, game thread %.1f ms)\n",
              queued, kBootFrames, wall[0] * 1e3, cpu[0].program * 1e3, cpu[0].game * 1e3, wall[1] * 1e3,
              cpu[1].program * 1e3, median(steadyWall) * 1e3, median(steadyCpu) * 1e3, median(steadyGame) * 1e3);
  std::fflush(stdout);
  StopRenderer();
  return 0;
}

// The driver keeps its compiled shaders in the same folder, as a player's
// machine keeps them between two starts (the other benchmarks switch that
// cache off).
int RunPrewarm(const char* self) {
  const std::string folder = FreshFolder("ferrowick_heavy_prewarm");
  const std::string driverCache = folder + "/driver_shader_cache";
  int result = 0;
  for (const char* start : {"first start (empty cache folder)", "second start (same folder)"}) {
    std::printf("%s: ", start);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
      setenv("MESA_SHADER_CACHE_DIR", driverCache.c_str(), 1);
      execl(self, self, "--prewarm-child", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // A start that did not run or did not end well fails the check: its
    // figures are missing.
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("failed (status %d)\n", status);
      result = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

// ---- The soak.
struct Counts {
  size_t bindGroups = 0;
  size_t retiredBindGroups = 0;
  size_t samplers = 0;
  size_t textureObjects = 0;
  size_t staticSources = 0;
  size_t paletteSources = 0;
  size_t listRecords = 0;
  uint32_t queuedPipelines = 0;
};

Counts ReadCounts() {
  std::lock_guard gpu(easel::renderer_gpu_mutex());
  Counts counts;
  counts.bindGroups = easel::gfx::test_seams::cached_bind_group_count();
  counts.retiredBindGroups = easel::gfx::test_seams::retired_bind_group_count();
  counts.samplers = easel::gfx::test_seams::cached_sampler_count();
  const auto sizes = easel::gx::test_seams::texture_cache_sizes();
  counts.textureObjects = sizes.textureObjects;
  counts.staticSources = sizes.staticSources;
  counts.paletteSources = sizes.paletteSources;
  counts.listRecords = DisplayListCallTesting::CacheRecords();
  counts.queuedPipelines = easel::gfx::queued_pipeline_count();
  return counts;
}

void PrintCounts(uint32_t frame, const Counts& c) {
  std::printf("frame %5u: resident %.1f MiB; bind groups %zu (retired %zu), samplers %zu, texture objects %zu, "
              "static sources %zu, palette sources %zu, list records %zu, queued pipelines %u\n",
              frame, static_cast<double>(ResidentBytes()) / (1024.0 * 1024.0), c.bindGroups, c.retiredBindGroups,
              c.samplers, c.textureObjects, c.staticSources, c.paletteSources, c.listRecords, c.queuedPipelines);
  std::fflush(stdout);
}

int RunSoak(uint32_t frames) {
  const std::string folder = FreshFolder("ferrowick_heavy_soak");
  if (!StartRenderer(folder)) return 1;
  heavy::HeavyFrame frame(heavy::kDefaultDraws);
  frame.SetUp(g_ctx);
  uint64_t residentAt1000 = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    ProgramFrame(frame, f, true);
    if (f + 1 == 1000) residentAt1000 = ResidentBytes();
    if ((f + 1) % 1000 == 0 || f + 1 == frames) PrintCounts(f + 1, ReadCounts());
  }
  const uint64_t residentEnd = ResidentBytes();
  if (residentAt1000 != 0) {
    const double growth = (static_cast<double>(residentEnd) / static_cast<double>(residentAt1000) - 1.0) * 100.0;
    std::printf("resident memory after frame 1,000 %.1f MiB, at the end %.1f MiB: %+.2f%% (goal at most 5%%: %s)\n",
                static_cast<double>(residentAt1000) / (1024.0 * 1024.0),
                static_cast<double>(residentEnd) / (1024.0 * 1024.0), growth, growth <= 5.0 ? "met" : "not met");
  }
  EndRun(folder, true);
  return 0;
}

// One side alone, for a profiler: frames of the heavy frame after their
// warm-up, through the program or the raw loop, and the CPU time they took.
// HEAVY_CAPTURE names a file for the program's first timed frame.
enum class Side { kProgram, kRaw };

int RunOneSide(Side side, uint32_t drawCount, uint32_t frames) {
  KeepFreedHeap();
  const std::string folder = FreshFolder("ferrowick_heavy_profile");
  if (!StartRenderer(folder)) return 1;
  heavy::HeavyFrame frame(drawCount);
  frame.SetUp(g_ctx);
  std::optional<RawScene> raw;
  if (side == Side::kRaw) raw.emplace(frame);
  const auto draw = [&](uint32_t f) {
    if (raw) {
      raw->Frame(f);
    } else {
      ProgramFrame(frame, f, false);
    }
  };
  constexpr uint32_t kWarmFrames = 8;
  for (uint32_t f = 0; f < kWarmFrames; ++f) draw(f);
  FinishProgramFrames();
  if (const char* capture = std::getenv("HEAVY_CAPTURE"); capture != nullptr && !raw) {
    easel_request_frame_capture(easel::gfx::current_frame() + 1, capture);
  }
  const CpuTimes start = ReadCpuTimes();
  for (uint32_t f = 0; f < frames; ++f) draw(kWarmFrames + f);
  FinishProgramFrames();
  const CpuTimes end = ReadCpuTimes();
  std::printf("%u draws, %u frames: %s %.2f ms of CPU a frame (game thread %.2f ms)\n", drawCount, frames,
              raw ? "raw WebGPU" : "program", (end.program - start.program) / frames * 1e3,
              (end.game - start.game) / frames * 1e3);
  ReleaseScene(raw);
  EndRun(folder, false);
  return 0;
}

std::vector<uint32_t> ParseSizes(const char* text) {
  std::vector<uint32_t> sizes;
  while (*text != 0) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text) break;
    if (value > 0 && value <= 20000) sizes.push_back(static_cast<uint32_t>(value));
    text = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes = {500, 1000, 2000, 4000};
  bool sizesGiven = false;
  bool rawVsRaw = false;
  bool defaultHeap = false;
  uint32_t rounds = 21;
  uint32_t frames = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--prewarm-child" && i + 1 < argc) return RunPrewarmChild(argv[i + 1]);
    if (arg == "--prewarm") return RunPrewarm("/proc/self/exe");
    if (arg.rfind("--soak", 0) == 0) {
      const uint32_t count = arg.size() > 7 ? static_cast<uint32_t>(std::strtoul(argv[i] + 7, nullptr, 10)) : 10000;
      return RunSoak(std::max(count, 1u));
    }
    for (const auto& [prefix, side] : {std::pair{std::string_view("--program-only="), Side::kProgram},
                                       std::pair{std::string_view("--raw-only="), Side::kRaw}}) {
      if (arg.rfind(prefix, 0) == 0) {
        const auto count = static_cast<uint32_t>(std::strtoul(argv[i] + prefix.size(), nullptr, 10));
        return RunOneSide(side, sizes.size() == 1 ? sizes[0] : heavy::kDefaultDraws, std::max(count, 1u));
      }
    }
    if (arg == "--raw-vs-raw") rawVsRaw = true;
    if (arg == "--default-heap") defaultHeap = true;
    if (arg.rfind("--sizes=", 0) == 0) {
      sizes = ParseSizes(argv[i] + 8);
      sizesGiven = true;
    }
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1u, static_cast<uint32_t>(std::atoi(argv[i] + 9)));
    if (arg.rfind("--frames=", 0) == 0) frames = std::max(1u, static_cast<uint32_t>(std::atoi(argv[i] + 9)));
  }
  if (rawVsRaw && !sizesGiven) sizes = {heavy::kDefaultDraws};
  std::printf("heavy frame bench%s%s: %u rounds of %u frames a side; load average %.2f\n",
              rawVsRaw ? " (raw loop against itself)" : "", defaultHeap ? " (glibc's default heap)" : "", rounds,
              frames, LoadAverage());
  const int result = RunRatios(sizes, rounds, frames,
                               rawVsRaw ? Pairing::kRawAgainstRaw : Pairing::kProgramAgainstRaw, defaultHeap);
  if (result != 0 || rawVsRaw) return result;
  return RunPrewarm("/proc/self/exe");
}
