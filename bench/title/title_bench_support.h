// What the frame benchmarks of the synthetic title share: the renderer
// headless on the CPU device, started as RuntimeMain starts it for the
// game (the registry published, guest writes reported, guest memory
// readable by the renderer, the pipe's sink), the title's video set-up, the
// wait that ends the program's frames, and the raw loops' pieces: the byte
// order of a raw vertex colour, shader modules, textures and the
// presentation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/title/thread_cpu.h"
#include "easel/easel.h"
#include "easel/frame/presenter.h"
#include "easel/frame_worker.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/vi_testing.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_gx_stream.h"

namespace title_bench {

// The renderer and the title's video, with `folder` as its configuration
// and cache folder; false (with the reason on standard error) when the
// renderer does not start.
inline bool StartTitleVideo(const char* appName, const std::string& folder, EaselLogCallback log = nullptr) {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  Memory::Init(Memory::Config::WiiDefaults());
  TranslatedFunctionRegistry::Finalize();
  g_osHooks.GxNotifyGuestRamDmaWrite = &GxNotifyGuestRamDmaWrite;
  DetClock::Enable();  // the title's deterministic timing: no pacing to the retrace clock
  ViTesting::SkipStallWatchdog();
  ViTesting::ResetRetraceClock();
  ViTesting::ResetPresentation();
  GxFifoPipeTesting::Reset();

  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  EaselInitConfig config{};
  config.appName = appName;
  config.msaa = 1;
  config.configPath = folder.c_str();
  config.cachePath = folder.c_str();
  config.basePath = folder.c_str();
  config.windowWidth = synthetic_title::kEfbWidth;
  config.windowHeight = synthetic_title::kEfbHeight;
  config.logLevel = EASEL_LOG_WARNING;
  config.logCallback = log;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  if (result.failed != 0) {
    std::fprintf(stderr, "renderer start-up failed: %s\n", result.error != nullptr ? result.error : "?");
    return false;
  }
  GxGuestWrite::InstallEaselHooks();
  GxBridge::RegisterGuestReadableRanges();
  DisplaySettings::OnFrameBoundary(synthetic_title::kEfbWidth, synthetic_title::kEfbHeight);
  easel_update();
  GxPipe::SetSink(&GxFifoPipe::Sink());
  EnsureEaselFrameActive();
  GX__SetDispCopySrc(0, 0, synthetic_title::kEfbWidth, synthetic_title::kEfbHeight);
  GX__SetDispCopyDst(synthetic_title::kEfbWidth, synthetic_title::kEfbHeight);
  synthetic_title::StoreVideoState();
  return true;
}

inline void StopTitleVideo() {
  GxPipe::SetSink(nullptr);
  easel_shutdown();
}

// The display copy hands the frame to the frame worker, which encodes and
// submits it while the presenter presents the one before: the program's
// frames are done once both are idle, the GPU has finished them and the
// program's threads are asleep again.
inline void FinishProgramFrames() {
  easel::wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  {
    std::lock_guard turn(easel::webgpu::device_thread_lock());
    easel::webgpu::wait_for_queue(10'000'000'000ull);
  }
  WaitUntilOtherThreadsSleep();
}

// An RGBA colour word as the bytes R, G, B, A in memory, whatever the host's
// byte order.
inline uint32_t RawColour(uint32_t rgba) {
  uint32_t out = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&out);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(rgba >> (24 - 8 * i));
  return out;
}

// The raw loops' shader module of WGSL code, on the renderer's device.
inline easel::webgpu::ShaderModule RawShaderModule(std::string_view code) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = WGPUStringView{code.data(), code.size()};
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &wgsl.chain;
  return easel::webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(easel::webgpu::g_device.get(), &descriptor));
}

inline easel::webgpu::Texture MakeTexture(uint32_t width, uint32_t height, WGPUTextureFormat format,
                                          WGPUTextureUsage usage) {
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = usage;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  return easel::webgpu::Texture::adopt(wgpuDeviceCreateTexture(easel::webgpu::g_device.get(), &descriptor));
}

inline easel::webgpu::TextureView ViewOf(const easel::webgpu::Texture& texture) {
  return easel::webgpu::TextureView::adopt(wgpuTextureCreateView(texture.get(), nullptr));
}

// What the display copy and the presenter do with a frame, in raw WebGPU
// calls: the frame's target copied into a texture, which one full-screen
// triangle then samples into a presentation target of the same size.
// A pipeline layout of these bind group layouts, in order.
inline easel::webgpu::PipelineLayout PipelineLayoutOf(std::initializer_list<WGPUBindGroupLayout> groups) {
  WGPUPipelineLayoutDescriptor descriptor{};
  descriptor.bindGroupLayoutCount = groups.size();
  descriptor.bindGroupLayouts = groups.begin();
  return easel::webgpu::PipelineLayout::adopt(
      wgpuDeviceCreatePipelineLayout(easel::webgpu::g_device.get(), &descriptor));
}

// A pipeline of `module`'s "vs" and `fragmentEntry` drawing triangle lists
// into one RGBA8 target, unculled and single-sampled, as every raw loop
// draws; a null `layout` takes the automatic one, null `vertices` no vertex
// buffer.
inline easel::webgpu::RenderPipeline RawPipeline(WGPUShaderModule module, WGPUPipelineLayout layout,
                                                 const WGPUVertexBufferLayout* vertices,
                                                 std::string_view fragmentEntry = "fs",
                                                 const WGPUBlendState* blend = nullptr,
                                                 const WGPUDepthStencilState* depth = nullptr) {
  WGPUColorTargetState colourTarget{};
  colourTarget.format = WGPUTextureFormat_RGBA8Unorm;
  colourTarget.writeMask = WGPUColorWriteMask_All;
  colourTarget.blend = blend;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = WGPUStringView{fragmentEntry.data(), fragmentEntry.size()};
  fragment.targetCount = 1;
  fragment.targets = &colourTarget;
  WGPURenderPipelineDescriptor pipeline{};
  pipeline.layout = layout;
  pipeline.vertex.module = module;
  pipeline.vertex.entryPoint = WGPUStringView{"vs", 2};
  pipeline.vertex.bufferCount = vertices != nullptr ? 1 : 0;
  pipeline.vertex.buffers = vertices;
  pipeline.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline.primitive.frontFace = WGPUFrontFace_CCW;
  pipeline.primitive.cullMode = WGPUCullMode_None;
  pipeline.depthStencil = depth;
  pipeline.multisample.count = 1;
  pipeline.multisample.mask = ~0u;
  pipeline.fragment = &fragment;
  return easel::webgpu::RenderPipeline::adopt(
      wgpuDeviceCreateRenderPipeline(easel::webgpu::g_device.get(), &pipeline));
}

// A linear, unmipmapped sampler addressing every axis by `mode`.
inline easel::webgpu::Sampler LinearSampler(WGPUAddressMode mode) {
  WGPUSamplerDescriptor sampler{};
  sampler.addressModeU = mode;
  sampler.addressModeV = mode;
  sampler.addressModeW = mode;
  sampler.magFilter = WGPUFilterMode_Linear;
  sampler.minFilter = WGPUFilterMode_Linear;
  sampler.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sampler.lodMaxClamp = 32.0f;
  sampler.maxAnisotropy = 1;
  return easel::webgpu::Sampler::adopt(wgpuDeviceCreateSampler(easel::webgpu::g_device.get(), &sampler));
}

class RawPresentation {
 public:
  RawPresentation(uint32_t width, uint32_t height) : width_(width), height_(height) {
    using namespace easel::webgpu;
    display_ = MakeTexture(width, height, WGPUTextureFormat_RGBA8Unorm,
                           WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    displayView_ = ViewOf(display_);
    target_ = MakeTexture(width, height, WGPUTextureFormat_RGBA8Unorm,
                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    targetView_ = ViewOf(target_);
    sampler_ = LinearSampler(WGPUAddressMode_ClampToEdge);
    WGPUBindGroupLayoutEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].visibility = WGPUShaderStage_Fragment;
    entries[0].sampler.type = WGPUSamplerBindingType_Filtering;
    entries[1].binding = 1;
    entries[1].visibility = WGPUShaderStage_Fragment;
    entries[1].texture.sampleType = WGPUTextureSampleType_Float;
    entries[1].texture.viewDimension = WGPUTextureViewDimension_2D;
    WGPUBindGroupLayoutDescriptor layout{};
    layout.entryCount = 2;
    layout.entries = entries;
    const BindGroupLayout groupLayout = BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(g_device.get(), &layout));
    WGPUBindGroupEntry bindings[2]{};
    bindings[0].binding = 0;
    bindings[0].sampler = sampler_.get();
    bindings[1].binding = 1;
    bindings[1].textureView = displayView_.get();
    WGPUBindGroupDescriptor group{};
    group.layout = groupLayout.get();
    group.entryCount = 2;
    group.entries = bindings;
    group_ = BindGroup::adopt(wgpuDeviceCreateBindGroup(g_device.get(), &group));
    const PipelineLayout pipelineLayoutObject = PipelineLayoutOf({groupLayout.get()});
    const ShaderModule module = RawShaderModule(kShader);
    pipeline_ = RawPipeline(module.get(), pipelineLayoutObject.get(), nullptr);
  }

  // Copies `frame` (a texture of the presentation's size) out and presents it.
  void Encode(WGPUCommandEncoder encoder, WGPUTexture frame) const {
    WGPUTexelCopyTextureInfo from{};
    from.texture = frame;
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = display_.get();
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{width_, height_, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
    WGPURenderPassColorAttachment colour{};
    colour.view = targetView_.get();
    colour.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    colour.loadOp = WGPULoadOp_Clear;
    colour.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &colour;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group_.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
  }

 private:
  // A full-screen triangle sampling the display copy.
  static constexpr std::string_view kShader = R"(
@group(0) @binding(0) var smp: sampler;
@group(0) @binding(1) var t0: texture_2d<f32>;
struct Out {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
};
@vertex fn vs(@builtin(vertex_index) i: u32) -> Out {
  let uv = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  var out: Out;
  out.position = vec4f(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  out.uv = uv;
  return out;
}
@fragment fn fs(in: Out) -> @location(0) vec4f { return textureSample(t0, smp, in.uv); }
)";

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  easel::webgpu::Texture display_, target_;
  easel::webgpu::TextureView displayView_, targetView_;
  easel::webgpu::Sampler sampler_;
  easel::webgpu::BindGroup group_;
  easel::webgpu::RenderPipeline pipeline_;
};

}  // namespace title_bench
