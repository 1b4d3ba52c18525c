/*
 * Expands colour-indexed textures by drawing: one triangle covers the target, and the fragment
 * shader loads an index, then the palette texel in that column. initialize builds three pipelines
 * through create_pipeline; they share a vertex stage and differ in how the loaded red value
 * becomes a column. run picks a pipeline by variant, has refusal check the textures against the
 * fixed layouts, then encodes a bind group and a pass. The pipelines, their layouts and the
 * sampler are file-wide state, so initialize has to come before run, and after shutdown valid
 * variants are skipped until the next initialize.
 */
#include "easel/gfx/tex_palette_conv.h"

#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

namespace easel::gfx::tex_palette_conv {
namespace {

const Module Log{"easel::gfx::tex_palette_conv"};

// One triangle over the target, texture coordinates 0 to 1 across it.
// Binding 1, the index texture, is declared by each variant.
constexpr std::string_view kPreamble = R"(
struct VertexOutput {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
}

@group(0) @binding(0) var palette_sampler: sampler;
@group(0) @binding(2) var palette: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  var positions = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
  var coords = array<vec2f, 3>(vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));
  var out: VertexOutput;
  out.position = vec4f(positions[index], 0.0, 1.0);
  out.uv = coords[index];
  return out;
}
)";

// Builds a fragment stage by joining string literals: type is the WGSL component type of the index
// texture, index an expression over the loaded value. textureLoad reads exact texels, so
// neighbouring indices are never blended into a meaningless one. With source and target both 64
// wide, pixel 10 has its centre at u = 10.5 / 64; times 64 and floored that is texel 10 again.
#define EASEL_PALETTE_FRAGMENT(type, index)                                  \
  "\n@group(0) @binding(1) var indices: texture_2d<" type ">;\n\n"          \
  "@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {\n"       \
  "  let texel = vec2i(floor(in.uv * vec2f(textureDimensions(indices))));\n" \
  "  let value = textureLoad(indices, texel, 0).r;\n"                       \
  "  let idx = " index ";\n"                                                \
  "  return textureLoad(palette, vec2i(idx, 0), 0);\n}\n"

// The loaded integer is the palette column itself, so this needs a signed-integer texture and the
// Sint layout.
constexpr std::string_view kDirect = EASEL_PALETTE_FRAGMENT("i32", "value");
constexpr std::string_view kFromFloat8 = EASEL_PALETTE_FRAGMENT("f32", "i32(value * 255.0)");
// i32() drops the fraction: red 1.0 gives column 15, and 0.5 gives 7.5 and so column 7.
constexpr std::string_view kFromFloat4 = EASEL_PALETTE_FRAGMENT("f32", "i32(value * 15.0)");

#undef EASEL_PALETTE_FRAGMENT

// The layout is kept beside the pipeline because run makes a new bind group against it for each
// pass. An empty pipeline marks the entry as not initialised.
struct PipelineInfo {
  webgpu::RenderPipeline pipeline;
  webgpu::BindGroupLayout layout;
};

// run lists these three in variant order, 0 to 2.
PipelineInfo g_directPipeline;
PipelineInfo g_fromFloat8Pipeline;
PipelineInfo g_fromFloat4Pipeline;
webgpu::Sampler g_sampler;

// Passes pointer and length without copying, so the text needs no terminator but must outlive the
// WebGPU call that reads it.
WGPUStringView text_view(std::string_view text) { return {text.data(), text.size()}; }

// Compiles preamble and fragment as one module holding both entry points, then builds the bind
// group layout, the pipeline layout and the pipeline. sampleType has to agree with the type the
// fragment declares for binding 1: Sint with i32, a float kind with f32. A mismatch fails pipeline
// validation.
PipelineInfo create_pipeline(std::string_view fragment, WGPUTextureSampleType sampleType, const char* label) {
  const std::string source = std::string(kPreamble) + std::string(fragment);
  WGPUShaderSourceWGSL wgsl{};
  // WGSL text reaches WebGPU as a chained struct, recognised by this sType. Both it and source
  // must stay alive until the module is created.
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = text_view(source);
  WGPUShaderModuleDescriptor moduleDescriptor{};
  moduleDescriptor.nextInChain = &wgsl.chain;
  moduleDescriptor.label = webgpu::string_view(label);
  const webgpu::ShaderModule module =
      webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(webgpu::g_device.get(), &moduleDescriptor));

  std::array<WGPUBindGroupLayoutEntry, 3> entries{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  // A non-filtering slot accepts a sampler only if its filters are all nearest, so changing the
  // filters in initialize means changing this too.
  entries[0].sampler.type = WGPUSamplerBindingType_NonFiltering;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  // UnfilterableFloat, used by the float variants, also admits 32-bit float textures such as
  // R32Float, which a Float slot would refuse.
  entries[1].texture.sampleType = sampleType;
  entries[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[1].texture.multisampled = 0;
  entries[2].binding = 2;
  entries[2].visibility = WGPUShaderStage_Fragment;
  // Float demands a filterable format, which is why refusal turns away 32-bit float palettes
  // although they pass is_float.
  entries[2].texture.sampleType = WGPUTextureSampleType_Float;
  entries[2].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[2].texture.multisampled = 0;
  const std::string layoutLabel = fmt::format("{} Bind Group Layout", label);
  WGPUBindGroupLayoutDescriptor layoutDescriptor{};
  layoutDescriptor.label = text_view(layoutLabel);
  layoutDescriptor.entryCount = entries.size();
  layoutDescriptor.entries = entries.data();
  PipelineInfo info;
  info.layout =
      webgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(webgpu::g_device.get(), &layoutDescriptor));

  // The descriptor takes a pointer to an array of handles; this local serves as that array of one.
  WGPUBindGroupLayout layout = info.layout.get();
  WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor{};
  pipelineLayoutDescriptor.label = webgpu::string_view(label);
  pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
  pipelineLayoutDescriptor.bindGroupLayouts = &layout;
  const webgpu::PipelineLayout pipelineLayout = webgpu::PipelineLayout::adopt(
      wgpuDeviceCreatePipelineLayout(webgpu::g_device.get(), &pipelineLayoutDescriptor));

  WGPUColorTargetState target{};
  // Fixed when the pipeline is made, so refusal holds destinations to the same format. With no
  // blending, the palette entry's four channels are written as they are.
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.blend = nullptr;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragmentState{};
  fragmentState.module = module.get();
  fragmentState.entryPoint = webgpu::string_view("fs_main");
  fragmentState.targetCount = 1;
  fragmentState.targets = &target;
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  descriptor.layout = pipelineLayout.get();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entryPoint = webgpu::string_view("vs_main");
  // The corners (-1, 1), (-1, -3) and (3, 1) reach past the clip square, so one triangle covers
  // the whole target. Inside it u runs from 0 at the left to 1 at the right, and v from 0 at the
  // top to 1 at the bottom.
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  descriptor.primitive.frontFace = WGPUFrontFace_CCW;
  descriptor.primitive.cullMode = WGPUCullMode_None;
  descriptor.depthStencil = nullptr;
  descriptor.multisample.count = 1;
  descriptor.multisample.mask = 0xFFFFFFFFu;
  descriptor.fragment = &fragmentState;
  info.pipeline =
      webgpu::RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(webgpu::g_device.get(), &descriptor));
  // The module and pipeline layout handles are released on return; the pipeline holds its own
  // references to what it needs.
  return info;
}

bool is_sint(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Sint:
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_R32Sint:
    case WGPUTextureFormat_RG8Sint:
    case WGPUTextureFormat_RG16Sint:
    case WGPUTextureFormat_RG32Sint:
    case WGPUTextureFormat_RGBA8Sint:
    case WGPUTextureFormat_RGBA16Sint:
    case WGPUTextureFormat_RGBA32Sint:
      return true;
    default:
      return false;
  }
}

// Integer and depth formats cannot be read as floats.
bool is_float(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_Undefined:
    case WGPUTextureFormat_R8Uint:
    case WGPUTextureFormat_R16Uint:
    case WGPUTextureFormat_R32Uint:
    case WGPUTextureFormat_RG8Uint:
    case WGPUTextureFormat_RG16Uint:
    case WGPUTextureFormat_RG32Uint:
    case WGPUTextureFormat_RGBA8Uint:
    case WGPUTextureFormat_RGBA16Uint:
    case WGPUTextureFormat_RGBA32Uint:
    case WGPUTextureFormat_RGB10A2Uint:
    case WGPUTextureFormat_Stencil8:
    case WGPUTextureFormat_Depth16Unorm:
    case WGPUTextureFormat_Depth24Plus:
    case WGPUTextureFormat_Depth24PlusStencil8:
    case WGPUTextureFormat_Depth32Float:
    case WGPUTextureFormat_Depth32FloatStencil8:
      return false;
    default:
      // Formats not listed above count as float unless is_sint knows them, so a further integer or
      // depth format has to be added to one of the two lists.
      return !is_sint(format);
  }
}

// Why WebGPU would refuse the request inside its pass; null when it would
// not.
const char* refusal(const ConvRequest& request) {
  // Each pointer is tested before its view, and the short circuit keeps a null one from being
  // dereferenced. Textures from new_dynamic_texture_2d have no attachmentView, so they are refused
  // as destinations.
  if (!request.source || !request.source->view || !request.palette || !request.palette->view ||
      !request.destination || !request.destination->attachmentView) {
    return "a texture or view is missing";
  }
  if (request.destination->format != WGPUTextureFormat_RGBA8Unorm) {
    return "the destination is not RGBA8Unorm";
  }
  // The test follows the layout of the chosen pipeline: an R16Sint source passes with variant 0
  // and is refused with 1 or 2, while an R8Unorm source is the reverse.
  const bool indexKind = request.variant == 0 ? is_sint(request.source->format) : is_float(request.source->format);
  if (!indexKind) {
    return request.variant == 0 ? "the Direct variant needs signed-integer indices"
                                : "the float variants need float indices";
  }
  // These three load as floats but are not filterable in core WebGPU, so they would not fit the
  // palette's Float slot.
  if (!is_float(request.palette->format) || request.palette->format == WGPUTextureFormat_R32Float ||
      request.palette->format == WGPUTextureFormat_RG32Float ||
      request.palette->format == WGPUTextureFormat_RGBA32Float) {
    return "the palette is not a filterable float texture";
  }
  // The reasons are string literals, so the caller may keep the pointer.
  return nullptr;
}

}  // namespace

void initialize() {
  // Drops whatever an earlier call made, so calling this again starts from empty state.
  shutdown();
  g_directPipeline = create_pipeline(kDirect, WGPUTextureSampleType_Sint, "TexPaletteConv Direct");
  g_fromFloat8Pipeline =
      create_pipeline(kFromFloat8, WGPUTextureSampleType_UnfilterableFloat, "TexPaletteConv FromFloat8");
  g_fromFloat4Pipeline =
      create_pipeline(kFromFloat4, WGPUTextureSampleType_UnfilterableFloat, "TexPaletteConv FromFloat4");

  WGPUSamplerDescriptor descriptor{};
  descriptor.label = webgpu::string_view("TexPaletteConv Sampler");
  descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
  descriptor.magFilter = WGPUFilterMode_Nearest;
  descriptor.minFilter = WGPUFilterMode_Nearest;
  // Undefined takes the WebGPU default, nearest, which keeps the sampler valid for the
  // non-filtering slot.
  descriptor.mipmapFilter = WGPUMipmapFilterMode_Undefined;
  descriptor.lodMinClamp = 0.0f;
  descriptor.lodMaxClamp = 32.0f;
  descriptor.compare = WGPUCompareFunction_Undefined;
  descriptor.maxAnisotropy = 1;
  g_sampler = webgpu::Sampler::adopt(wgpuDeviceCreateSampler(webgpu::g_device.get(), &descriptor));
}

void shutdown() {
  // Assigning an empty entry releases both handles and makes run's pipeline check fail, so later
  // requests are skipped.
  g_directPipeline = PipelineInfo{};
  g_fromFloat8Pipeline = PipelineInfo{};
  g_fromFloat4Pipeline = PipelineInfo{};
  g_sampler.reset();
}

void run(WGPUCommandEncoder encoder, const ConvRequest& request) {
  // Has to come first, as the variant indexes the three-entry table below.
  if (request.variant > 2) {
    Log.fatal("invalid palette conv variant {}", request.variant);
  }
  const std::array<const PipelineInfo*, 3> variants{&g_directPipeline, &g_fromFloat8Pipeline,
                                                    &g_fromFloat4Pipeline};
  const PipelineInfo& info = *variants[request.variant];
  if (!info.pipeline) {
    Log.warn("Skipping palette conversion: the passes are not initialised");
    return;
  }
  // Checked before anything is encoded. An invalid command would spoil the whole command encoder
  // and with it the other work recorded there, whereas a skipped request leaves the encoder
  // untouched.
  if (const char* reason = refusal(request)) {
    Log.warn("Skipping palette conversion (variant {}): {}", request.variant, reason);
    return;
  }

  // Binding numbers must match the layout entries in create_pipeline and the declarations in the
  // WGSL.
  std::array<WGPUBindGroupEntry, 3> entries{};
  entries[0].binding = 0;
  entries[0].sampler = g_sampler.get();
  entries[0].size = WGPU_WHOLE_SIZE;
  entries[1].binding = 1;
  entries[1].textureView = request.source->view.get();
  entries[1].size = WGPU_WHOLE_SIZE;
  entries[2].binding = 2;
  entries[2].textureView = request.palette->view.get();
  entries[2].size = WGPU_WHOLE_SIZE;
  WGPUBindGroupDescriptor bindGroupDescriptor{};
  bindGroupDescriptor.label = webgpu::string_view("TexPaletteConv Bind Group");
  bindGroupDescriptor.layout = info.layout.get();
  bindGroupDescriptor.entryCount = entries.size();
  bindGroupDescriptor.entries = entries.data();
  // Made per call because the textures change with the request. The handle goes at return, while
  // the recorded pass keeps the group alive.
  const webgpu::BindGroup bindGroup =
      webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(webgpu::g_device.get(), &bindGroupDescriptor));

  WGPURenderPassColorAttachment color{};
  color.view = request.destination->attachmentView.get();
  // WebGPU requires this value for attachments that are not 3D.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.resolveTarget = nullptr;
  // The triangle overwrites each pixel, so the clear colour does not show; clearing just avoids
  // loading the old contents.
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = WGPUColor{0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = webgpu::string_view("TexPaletteConv Pass");
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  descriptor.depthStencilAttachment = nullptr;
  const webgpu::RenderPassEncoder pass =
      webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
  wgpuRenderPassEncoderSetPipeline(pass.get(), info.pipeline.get());
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup.get(), 0, nullptr);
  // Three vertices with no vertex buffer: vs_main looks up positions by vertex index.
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  // The command encoder accepts no other commands until the pass is ended.
  wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace easel::gfx::tex_palette_conv
