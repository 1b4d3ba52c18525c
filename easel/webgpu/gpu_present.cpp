// Copy and present pipelines, the present source and the letterbox viewport.
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace easel::webgpu {
namespace {


// A full-screen triangle sampling the source picture; the variant's
// fragment tail returns the output colour.
constexpr std::string_view kCopyModuleHead = R"(@group(0) @binding(0) var efb_sampler: sampler;
@group(0) @binding(1) var efb_texture: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

var<private> positions: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(-1.0, 1.0),
    vec2<f32>(-1.0, -3.0),
    vec2<f32>(3.0, 1.0),
);

var<private> uvs: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(0.0, 0.0),
    vec2<f32>(0.0, 2.0),
    vec2<f32>(2.0, 0.0),
);

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(positions[vertex_index], 0.0, 1.0);
    out.uv = uvs[vertex_index];
    return out;
}

@fragment
fn fs_main(input: VertexOutput) -> @location(0) vec4<f32> {
    let color = textureSample(efb_texture, efb_sampler, input.uv);
)";

// The override is active only while this flag is set and the bind group below is non-null. The
// five values change together in set_present_source_override and clear_present_source_override.
bool g_presentSourceOverrideActive = false;
BindGroup g_presentSourceOverrideBindGroup;
Texture g_presentSourceOverrideTexture;
WGPUExtent3D g_presentSourceOverrideSize{0, 1, 1};
WGPUTextureFormat g_presentSourceOverrideFormat = WGPUTextureFormat_Undefined;

// Halves round away from zero and the result stays within 1 to 0xFFFFFFFF, so 0.4 gives 1. The
// bound is applied before the cast, because converting an out-of-range double to uint32_t is
// undefined.
uint32_t round_dimension(double value) {
  const double rounded = std::round(value);
  // Written as a negated comparison so that NaN, for which each comparison is false, also ends up
  // as 1.
  if (!(rounded >= 1.0)) {
    return 1;
  }
  return rounded >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
}

}  // namespace

// Created by the first create_copy_pipeline call and shared by the later ones, so one bind group
// fits both the copy and the present pipeline. It must exist before create_copy_bind_group runs.
BindGroupLayout g_CopyBindGroupLayout;
RenderPipeline g_CopyPipeline;
// Holds the same pipeline as g_CopyPipeline in SDR. With HDR active it is a separate one that
// targets RGBA16Float.
RenderPipeline g_PresentPipeline;
BindGroup g_CopyBindGroup;

// The tail is pasted into the open body of fs_main, where the sampled `color` is in scope. It has
// to return a vec4<f32>; the closing brace is added here.
std::string copy_module_source(std::string_view fragmentTail) {
  std::string source(kCopyModuleHead);
  source += fragmentTail;
  source += "\n}\n";
  return source;
}

// Builds a tail that linearises the colour with a 2.2 power and lifts highlights towards the peak.
// With paper white 200 and peak 1000, boost is 4 and scale is 2.5: full white becomes 1 * (1 + 4)
// * 2.5 = 12.5, which is 1000 nits in scRGB, where 1.0 stands for 80 nits. At luminance 0.5 the
// fourth power leaves a factor of just 1.25, so midtones stay near paper white. paperWhiteNits
// must not be zero.
std::string hdr_fragment_tail(float paperWhiteNits, float peakNits) {
  const double boost = static_cast<double>(peakNits / paperWhiteNits - 1.0f);
  const double scale = static_cast<double>(paperWhiteNits * 0.0125f);
  std::string tail;
  tail += "    let sdr = pow(max(color.rgb, vec3(0.0)), vec3(2.2));\n";
  tail += "    let lum = dot(sdr, vec3(0.2126, 0.7152, 0.0722));\n";
  tail += fmt::format("    let boost = 1.0 + {:.6f} * pow(lum, 4.0);\n", boost);
  tail += fmt::format("    return vec4(sdr * boost * {:.6f}, 1.0);", scale);
  return tail;
}

RenderPipeline create_copy_pipeline(WGPUTextureFormat format, std::string_view fragmentTail) {
  const std::string source = copy_module_source(fragmentTail);
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  // The descriptor points into `source` without copying it, so the string has to stay alive until
  // the shader module has been created.
  wgsl.code = WGPUStringView{source.data(), source.size()};
  WGPUShaderModuleDescriptor moduleDescriptor{};
  moduleDescriptor.nextInChain = &wgsl.chain;
  moduleDescriptor.label = string_view("XFB Copy Module");
  ShaderModule module = ShaderModule::adopt(wgpuDeviceCreateShaderModule(g_device.get(), &moduleDescriptor));

  if (!g_CopyBindGroupLayout) {
    WGPUBindGroupLayoutEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].visibility = WGPUShaderStage_Fragment;
    entries[0].sampler.type = WGPUSamplerBindingType_Filtering;
    entries[1].binding = 1;
    entries[1].visibility = WGPUShaderStage_Fragment;
    entries[1].texture.sampleType = WGPUTextureSampleType_Float;
    entries[1].texture.viewDimension = WGPUTextureViewDimension_2D;
    // Multisampled textures cannot be bound through this layout, which is why present_source picks
    // the resolved picture when MSAA is on.
    entries[1].texture.multisampled = 0;
    WGPUBindGroupLayoutDescriptor layoutDescriptor{};
    layoutDescriptor.label = no_label();
    layoutDescriptor.entryCount = 2;
    layoutDescriptor.entries = entries;
    g_CopyBindGroupLayout =
        BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(g_device.get(), &layoutDescriptor));
  }
  // An explicit layout is used because bind groups made for an automatically derived layout would
  // work with that one pipeline alone.
  WGPUBindGroupLayout layouts[] = {g_CopyBindGroupLayout.get()};
  WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor{};
  pipelineLayoutDescriptor.label = no_label();
  pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
  pipelineLayoutDescriptor.bindGroupLayouts = layouts;
  PipelineLayout pipelineLayout =
      PipelineLayout::adopt(wgpuDeviceCreatePipelineLayout(g_device.get(), &pipelineLayoutDescriptor));

  WGPUColorTargetState target{};
  target.format = format;
  // No blending: the sampled picture replaces what the target holds.
  target.blend = nullptr;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = no_label();
  descriptor.layout = pipelineLayout.get();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entryPoint = string_view("vs_main");
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  descriptor.primitive.frontFace = WGPUFrontFace_CCW;
  descriptor.primitive.cullMode = WGPUCullMode_None;
  // The pipeline has one sample and no depth state, so it fits passes with a single-sampled colour
  // attachment and no depth attachment.
  descriptor.multisample.count = 1;
  descriptor.multisample.mask = 0xFFFFFFFFu;
  descriptor.fragment = &fragment;
  return RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(g_device.get(), &descriptor));
}

// Binding numbers must match the layout and the shader: 0 is the sampler, 1 the texture view. The
// bind group refers to this particular view, so it has to be rebuilt when the texture is replaced.
BindGroup create_copy_bind_group(WGPUTextureView view, WGPUSampler sampler) {
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].sampler = sampler;
  entries[0].size = WGPU_WHOLE_SIZE;
  entries[1].binding = 1;
  entries[1].textureView = view;
  entries[1].size = WGPU_WHOLE_SIZE;
  WGPUBindGroupDescriptor descriptor{};
  descriptor.label = no_label();
  descriptor.layout = g_CopyBindGroupLayout.get();
  descriptor.entryCount = 2;
  descriptor.entries = entries;
  return BindGroup::adopt(wgpuDeviceCreateBindGroup(g_device.get(), &descriptor));
}

BindGroup create_copy_bind_group(const TextureWithSampler& texture) {
  return create_copy_bind_group(texture.view.get(), texture.sampler.get());
}

// Returns a reference to the global itself, so its contents change when resize_swapchain replaces
// the render targets.
const TextureWithSampler& present_source() {
  return g_graphicsConfig.msaa > 1 ? g_frameBufferResolved : g_frameBuffer;
}

// Picks the override if it is usable and the frame buffer picture otherwise. Texture, size and
// format come from the same choice as the bind group, so they describe the picture that will be
// drawn.
PresentSource current_present_source() {
  PresentSource source;
  if (g_presentSourceOverrideActive && g_presentSourceOverrideBindGroup) {
    source.bindGroup = g_presentSourceOverrideBindGroup;
    source.texture = g_presentSourceOverrideTexture;
    source.size = g_presentSourceOverrideSize;
    source.format = g_presentSourceOverrideFormat;
    return source;
  }
  const TextureWithSampler& picture = present_source();
  source.bindGroup = g_CopyBindGroup;
  source.texture = picture.texture;
  source.size = picture.size;
  source.format = picture.format;
  return source;
}

// Passing a null bind group sets the flag but has no visible effect, because
// current_present_source then falls back to the frame buffer.
void set_present_source_override(BindGroup bindGroup, Texture texture, WGPUExtent3D size, WGPUTextureFormat format) {
  g_presentSourceOverrideBindGroup = std::move(bindGroup);
  g_presentSourceOverrideTexture = std::move(texture);
  g_presentSourceOverrideSize = size;
  g_presentSourceOverrideFormat = format;
  g_presentSourceOverrideActive = true;
}

// Also called from resize_swapchain when the surface or target size changes, so an override has to
// be set again after a resize.
void clear_present_source_override() {
  g_presentSourceOverrideActive = false;
  g_presentSourceOverrideBindGroup.reset();
  g_presentSourceOverrideTexture.reset();
  g_presentSourceOverrideSize = {0, 1, 1};
  g_presentSourceOverrideFormat = WGPUTextureFormat_Undefined;
}

// Fits the aspect inside width x height and centres it. A 1280x1024 target at 16:9 has a fitted
// height of 720, giving bars of 152 above and below. A 1920x1080 target at 4:3 would need a height
// of 1440, so the width becomes 1440 with bars of 240 at the sides.
Viewport calculate_present_viewport_for_aspect(uint32_t width, uint32_t height, float aspect) {
  if (width == 0 || height == 0 || !(aspect > 0.0f)) {
    return Viewport{};
  }
  const float inverse = 1.0f / aspect;
  const uint32_t fitHeight = round_dimension(static_cast<double>(width) * static_cast<double>(inverse));
  uint32_t viewportWidth = width;
  uint32_t viewportHeight = height;
  if (fitHeight < height) {
    viewportHeight = fitHeight;
  } else {
    // The limit matters because both roundings can go up: for 3x2 at aspect 1.75 the fitted height
    // rounds to 2, and the width 3.5 rounds to 4. Without it, the unsigned subtraction below would
    // wrap.
    viewportWidth = std::min(round_dimension(static_cast<double>(aspect) * height), width);
  }
  Viewport viewport;
  // Integer division keeps the offset on whole pixels; an odd leftover pixel goes to the right or
  // bottom bar.
  viewport.left = static_cast<float>((width - viewportWidth) / 2);
  viewport.top = static_cast<float>((height - viewportHeight) / 2);
  viewport.width = static_cast<float>(viewportWidth);
  viewport.height = static_cast<float>(viewportHeight);
  viewport.znear = 0.0f;
  viewport.zfar = 1.0f;
  return viewport;
}

Viewport calculate_present_viewport(uint32_t width, uint32_t height, uint32_t sourceWidth, uint32_t sourceHeight) {
  // The source size is checked here because its height is the divisor below.
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) {
    return Viewport{};
  }
  return calculate_present_viewport_for_aspect(width, height,
                                               static_cast<float>(sourceWidth) / static_cast<float>(sourceHeight));
}

void encode_present(WGPUCommandEncoder encoder, const PresentImage& image, WGPUBindGroup source,
                    const Viewport& viewport) {
  WGPURenderPassColorAttachment attachment{};
  attachment.view = image.view.get();
  // Views that are not 3D require the undefined value; the zero from the initialiser would name a
  // slice.
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // The clear covers the whole attachment regardless of the viewport, which is what paints the
  // black bars.
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 1.0};
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = string_view("Present pass");
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  RenderPassEncoder pass = RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
  // Without a source or a usable viewport the pass still runs, so the image comes out black
  // instead of keeping old contents.
  if (viewport.width > 0.0f && viewport.height > 0.0f && source != nullptr) {
    wgpuRenderPassEncoderSetPipeline(pass.get(), g_PresentPipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, source, 0, nullptr);
    wgpuRenderPassEncoderSetViewport(pass.get(), viewport.left, viewport.top, viewport.width, viewport.height,
                                     viewport.znear, viewport.zfar);
    // Three vertices come from the shader's own arrays, with no vertex buffer. The triangle
    // reaches past the viewport and is clipped, leaving texture coordinates 0 to 1 across the
    // visible part.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  }
  wgpuRenderPassEncoderEnd(pass.get());
}

// The pass draws nothing: its load operation does the clearing.
void encode_clear(WGPUCommandEncoder encoder, WGPUTextureView view, WGPUColor color) {
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = color;
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  RenderPassEncoder pass = RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
  wgpuRenderPassEncoderEnd(pass.get());
}

// Finishing ends the encoder's use, so no commands can be recorded on it afterwards. The call does
// not wait for the GPU; wait_for_queue does that.
void submit(WGPUCommandEncoder encoder) {
  CommandBuffer commands = CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder, nullptr));
  WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(g_queue.get(), 1, list);
}

}  // namespace easel::webgpu
