/*
 * Turns a colour or depth source into the RGBA8 texels that stand for a GX copy format, by drawing
 * one triangle with a fragment shader chosen by format. initialize() joins shared WGSL preambles
 * with short fragments, builds a pipeline for each table row and has to come before the passes.
 * run() finds its pipeline by GX format, blit() by destination format; both check the destination
 * and the uniform range, then execute() binds the source and records the pass. Depth first travels
 * through a scratch buffer and texture. The pipelines, layouts, samplers and scratch are unlocked
 * globals, so calls must not overlap.
 */
#include "easel/gfx/tex_copy_conv.h"

#include "easel/common.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace easel::gfx::tex_copy_conv {
namespace {

const Module Log{"easel::gfx::tex_copy_conv"};

// Both preambles: the UVTransform block and one triangle that covers the
// target, its texture coordinates running from offset to offset + scale
// over the target.
constexpr std::string_view kTransformAndVertex = R"(
struct UVTransform {
  offset: vec2f,
  scale: vec2f,
  copy_filter: vec4f,
  flags: vec4f,
}

struct VertexOutput {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
}

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  var positions = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
  var coords = array<vec2f, 3>(vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));
  var out: VertexOutput;
  out.position = vec4f(positions[index], 0.0, 1.0);
  out.uv = coords[index] * xf.scale + xf.offset;
  return out;
}
)";

// The sampler is binding 0, the source 1 and the uniforms 2. source_at clamps each row to
// flags.z..flags.w, so the filter's neighbours cannot bring in rows outside that span.
// copy_filter.w at 0 switches the three-row filter off; otherwise the weights count in 64ths, so
// 16, 32, 16 keeps the brightness. White gives an intensity of 0.859 + 16/255, about 235/255.
// quantize4 maps 0.5 to 8/15, and 1.0 to 16/15, which the unorm target clamps to 1.
constexpr std::string_view kColorPreamble = R"(
@group(0) @binding(0) var copy_sampler: sampler;
@group(0) @binding(1) var copy_source: texture_2d<f32>;
@group(0) @binding(2) var<uniform> xf: UVTransform;

// BT.601 luma weights with the video black level.
fn intensity(rgb: vec3f) -> f32 {
  return dot(rgb, vec3f(0.257, 0.504, 0.098)) + 16.0 / 255.0;
}

fn quantize4(v: f32) -> f32 {
  return floor(v * 16.0) / 15.0;
}

fn opaque_alpha(c: vec4f) -> vec4f {
  if (xf.flags.x != 0.0) {
    return vec4f(c.rgb, 1.0);
  }
  return c;
}

fn source_at(u: f32, v: f32) -> vec4f {
  return textureSampleLevel(copy_source, copy_sampler, vec2f(u, clamp(v, xf.flags.z, xf.flags.w)), 0.0);
}

fn sample_copy(uv: vec2f) -> vec4f {
  let v = clamp(uv.y, xf.flags.z, xf.flags.w);
  let current = source_at(uv.x, v);
  if (xf.copy_filter.w == 0.0) {
    return opaque_alpha(current);
  }
  let step = (1.0 / f32(textureDimensions(copy_source).y)) * max(xf.flags.y, 1.0);
  let prev = source_at(uv.x, v - step);
  let next = source_at(uv.x, v + step);
  // The filter works on the bytes the console would hold.
  let p = floor(prev.rgb * 255.0 + 0.5);
  let q = floor(current.rgb * 255.0 + 0.5);
  let n = floor(next.rgb * 255.0 + 0.5);
  let sum = p * xf.copy_filter.x + q * xf.copy_filter.y + n * xf.copy_filter.z;
  let filtered = min(floor(sum / 64.0), vec3f(255.0)) / 255.0;
  return opaque_alpha(vec4f(filtered, current.a));
}
)";

// The depth arrives as an R32Float copy of the depth texture (see the
// header): loaded, never sampled.
constexpr std::string_view kDepthPreamble = R"(
@group(0) @binding(0) var depth_source: texture_2d<f32>;
@group(0) @binding(1) var<uniform> xf: UVTransform;

// Host depth d stands for the GX depth 1 - d, in 24 bits.
fn gx_z24_at_coord(coord: vec2i) -> u32 {
  let size = vec2i(textureDimensions(depth_source));
  let texel = clamp(coord, vec2i(0, 0), size - vec2i(1, 1));
  let d = textureLoad(depth_source, texel, 0).r;
  let z = clamp(1.0 - d, 0.0, 1.0);
  return min(u32(z * 16777215.0 + 0.5), 0xFFFFFFu);
}

// High, middle and low byte.
fn gx_depth_bytes(z24: u32) -> vec3u {
  return vec3u(z24 >> 16u, (z24 >> 8u) & 0xFFu, z24 & 0xFFu);
}

fn depth_bytes_at(x: i32, y: i32) -> vec3u {
  return gx_depth_bytes(gx_z24_at_coord(vec2i(x, y)));
}

fn sample_depth_copy(uv: vec2f) -> vec4u {
  let size = vec2f(textureDimensions(depth_source));
  let top = i32(floor(xf.flags.z * size.y));
  let bottom = i32(floor(xf.flags.w * size.y));
  let x = i32(floor(uv.x * size.x));
  let y = clamp(i32(floor(uv.y * size.y)), top, bottom);
  let current = depth_bytes_at(x, y);
  if (xf.copy_filter.w == 0.0) {
    return vec4u(current, 255u);
  }
  let stride = max(i32(round(xf.flags.y)), 1);
  let prev = depth_bytes_at(x, clamp(y - stride, top, bottom));
  let next = depth_bytes_at(x, clamp(y + stride, top, bottom));
  let weights = vec3u(u32(xf.copy_filter.x), u32(xf.copy_filter.y), u32(xf.copy_filter.z));
  var filtered = (prev * weights.x + current * weights.y + next * weights.z) >> vec3u(6u);
  // The console's filter accumulator wraps to nine bits.
  if (weights.x + weights.y + weights.z >= 128u) {
    filtered = filtered & vec3u(0x1FFu);
  }
  return vec4u(min(filtered, vec3u(255u)), 255u);
}
)";

// WGSL lets module-scope declarations come in any order, so the preamble may use UVTransform
// before the shared text defines it.
const std::string ShaderPreamble = std::string(kColorPreamble) + std::string(kTransformAndVertex);
// Here xf sits at binding 1 instead of 2, because loading needs no sampler. That is why each
// preamble declares xf itself and the shared vertex text only uses it.
const std::string DepthShaderPreamble = std::string(kDepthPreamble) + std::string(kTransformAndVertex);

// Hands the sample on as it is, but sample_copy still applies the vertical filter and the
// opaque-alpha flag, so a blit obeys the same uniforms as a conversion.
constexpr std::string_view FragPassthrough = R"(
@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {
  return sample_copy(in.uv);
})";

// The body must be a string literal, since neighbouring literals are joined at compile time. It
// sees the sampled colour as c and has to return a vec4f.
#define EASEL_COLOR_FRAGMENT(body)                        \
  "\n@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {\n" \
  "  let c = sample_copy(in.uv);\n" body "\n}\n"
// Here b holds integers from 0 to 255, the high, middle and low depth byte in x, y and z, so
// bodies convert with f32 before dividing. Host depth 0.0 is GX depth 0xFFFFFF and makes all three
// 255; host depth 1.0 makes them 0.
#define EASEL_DEPTH_FRAGMENT(body)                        \
  "\n@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {\n" \
  "  let b = sample_depth_copy(in.uv);\n" body "\n}\n"

// The output of a row has to equal host_format() of its key, which initialize() checks. A8 cuts
// alpha to six bits and widens it again by repeating the top two: 0.5 becomes 32, then 32 * 4 + 2
// = 130, written as 130/255. The array size must equal the number of rows, because a spare slot
// would send an empty fragment to create_pipeline().
constexpr std::array<ConvPipeline, 14> ConvPipelines{{
    {GX_TF_I4, EASEL_COLOR_FRAGMENT("  let i = quantize4(intensity(c.rgb));\n  return vec4f(i, i, i, i);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv I4"},
    {GX_TF_I8, EASEL_COLOR_FRAGMENT("  let i = intensity(c.rgb);\n  return vec4f(i, i, i, i);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv I8"},
    {GX_TF_IA4,
     EASEL_COLOR_FRAGMENT("  let i = quantize4(intensity(c.rgb));\n  return vec4f(i, i, i, quantize4(c.a));"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv IA4"},
    {GX_TF_IA8, EASEL_COLOR_FRAGMENT("  let i = intensity(c.rgb);\n  return vec4f(i, i, i, c.a);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv IA8"},
    {GX_TF_RGB565, EASEL_COLOR_FRAGMENT("  return vec4f(c.r, c.g, c.b, 1.0);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv RGB565"},
    {GX_CTF_R4, EASEL_COLOR_FRAGMENT("  let r = quantize4(c.r);\n  return vec4f(r, r, r, r);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv R4"},
    {GX_CTF_RA4, EASEL_COLOR_FRAGMENT("  let r = quantize4(c.r);\n  return vec4f(r, r, r, quantize4(c.a));"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv RA4"},
    {GX_CTF_RA8, EASEL_COLOR_FRAGMENT("  return vec4f(c.r, c.r, c.r, c.a);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv RA8"},
    {GX_CTF_A8,
     EASEL_COLOR_FRAGMENT("  let a6 = floor(c.a * 63.0 + 0.5);\n"
                          "  let a = (a6 * 4.0 + floor(a6 / 16.0)) / 255.0;\n"
                          "  return vec4f(a, a, a, a);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv A8"},
    {GX_CTF_R8, EASEL_COLOR_FRAGMENT("  return vec4f(c.r, c.r, c.r, c.r);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv R8"},
    {GX_CTF_G8, EASEL_COLOR_FRAGMENT("  return vec4f(c.g, c.g, c.g, c.g);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv G8"},
    {GX_CTF_B8, EASEL_COLOR_FRAGMENT("  return vec4f(c.b, c.b, c.b, c.b);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv B8"},
    {GX_CTF_RG8, EASEL_COLOR_FRAGMENT("  return vec4f(c.r, c.r, c.r, c.g);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv RG8"},
    {GX_CTF_GB8, EASEL_COLOR_FRAGMENT("  return vec4f(c.g, c.g, c.g, c.b);"), WGPUTextureFormat_RGBA8Unorm,
     "TexCopyConv GB8"},
}};

// Z4, Z8M, Z8L and Z16L follow the others: Z4 keeps the top four bits of
// the depth, Z8M and Z8L one byte like Z8, Z16L the low 16 bits as an
// intensity-alpha pair (low byte as intensity, middle byte as alpha, the
// order in which a 16-bit copy stores them).
constexpr std::array<ConvPipeline, 7> DepthConvPipelines{{
    {GX_TF_Z8, EASEL_DEPTH_FRAGMENT("  let z = f32(b.x) / 255.0;\n  return vec4f(z, z, z, z);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z8"},
    {GX_TF_Z16, EASEL_DEPTH_FRAGMENT("  let i = f32(b.x) / 255.0;\n  return vec4f(i, i, i, 1.0);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z16"},
    {GX_TF_Z24X8,
     EASEL_DEPTH_FRAGMENT("  return vec4f(f32(b.x) / 255.0, f32(b.y) / 255.0, f32(b.z) / 255.0, 1.0);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z24X8"},
    {GX_CTF_Z4, EASEL_DEPTH_FRAGMENT("  let z = f32(b.x >> 4u) / 15.0;\n  return vec4f(z, z, z, z);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z4"},
    {GX_CTF_Z8M, EASEL_DEPTH_FRAGMENT("  let z = f32(b.y) / 255.0;\n  return vec4f(z, z, z, z);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z8M"},
    {GX_CTF_Z8L, EASEL_DEPTH_FRAGMENT("  let z = f32(b.z) / 255.0;\n  return vec4f(z, z, z, z);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z8L"},
    {GX_CTF_Z16L, EASEL_DEPTH_FRAGMENT("  let l = f32(b.z) / 255.0;\n  return vec4f(l, l, l, f32(b.y) / 255.0);"),
     WGPUTextureFormat_RGBA8Unorm, "TexCopyConv Z16L"},
}};

#undef EASEL_COLOR_FRAGMENT
#undef EASEL_DEPTH_FRAGMENT

struct FormatName {
  GXTexFmt format;
  const char* name;
};

constexpr std::array<FormatName, 27> kFormatNames{{
    {GX_TF_I4, "GX_TF_I4"},          {GX_TF_I8, "GX_TF_I8"},         {GX_TF_IA4, "GX_TF_IA4"},
    {GX_TF_IA8, "GX_TF_IA8"},        {GX_TF_RGB565, "GX_TF_RGB565"}, {GX_TF_RGB5A3, "GX_TF_RGB5A3"},
    {GX_TF_RGBA8, "GX_TF_RGBA8"},    {GX_TF_CMPR, "GX_TF_CMPR"},     {GX_TF_Z8, "GX_TF_Z8"},
    {GX_TF_Z16, "GX_TF_Z16"},        {GX_TF_Z24X8, "GX_TF_Z24X8"},   {GX_CTF_R4, "GX_CTF_R4"},
    {GX_CTF_RA4, "GX_CTF_RA4"},      {GX_CTF_RA8, "GX_CTF_RA8"},     {GX_CTF_YUVA8, "GX_CTF_YUVA8"},
    {GX_CTF_A8, "GX_CTF_A8"},        {GX_CTF_R8, "GX_CTF_R8"},       {GX_CTF_G8, "GX_CTF_G8"},
    {GX_CTF_B8, "GX_CTF_B8"},        {GX_CTF_RG8, "GX_CTF_RG8"},     {GX_CTF_GB8, "GX_CTF_GB8"},
    {GX_CTF_Z4, "GX_CTF_Z4"},        {GX_CTF_Z8M, "GX_CTF_Z8M"},     {GX_CTF_Z8L, "GX_CTF_Z8L"},
    {GX_CTF_Z16L, "GX_CTF_Z16L"},    {GX_TF_R8_PC, "GX_TF_R8_PC"},   {GX_TF_RGBA8_PC, "GX_TF_RGBA8_PC"},
}};

webgpu::BindGroupLayout g_bindGroupLayout;
webgpu::BindGroupLayout g_depthBindGroupLayout;
webgpu::Sampler g_nearestSampler;
webgpu::Sampler g_linearSampler;
// Colour and depth conversions share this map although their layouts differ, so the choice
// execute() makes with is_depth_format() must agree with the table a format came from.
absl::flat_hash_map<GXTexFmt, webgpu::RenderPipeline> g_pipelines;
absl::flat_hash_map<WGPUTextureFormat, webgpu::RenderPipeline> g_blitPipelines;

// Where a depth pass's depth goes on its way to the shader: a buffer with
// rows 256-byte aligned and an R32Float texture, both of the source's size
// and kept until another size comes.
struct DepthScratch {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 0;
  webgpu::Buffer buffer;
  webgpu::Texture texture;
  webgpu::TextureView view;
};
// One scratch serves all depth passes. Commands of an encoder run in recorded order, so a later
// pass of the same size may overwrite it after the earlier draw has read it.
DepthScratch g_depthScratch;

// One warning per depth format asked to be blitted.
std::array<std::atomic<bool>, 0x40> g_depthBlitWarned{};

// Only points at the text, which must stay alive until the WebGPU call that takes the view
// returns. The length travels along, so no terminating zero is needed.
WGPUStringView label_view(std::string_view text) { return {text.data(), text.size()}; }

// Compiles preamble and fragment into one module that supplies both shader stages, then builds a
// pipeline with a single bind group. Preamble and layout must be a matching pair, since WebGPU
// checks the bindings in the WGSL against the layout.
webgpu::RenderPipeline create_pipeline(const ConvPipeline& entry, std::string_view preamble,
                                       WGPUBindGroupLayout layout) {
  const std::string source = std::string(preamble) + std::string(entry.fragment);
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = label_view(source);
  WGPUShaderModuleDescriptor moduleDescriptor{};
  moduleDescriptor.nextInChain = &wgsl.chain;
  moduleDescriptor.label = webgpu::string_view(entry.label);
  const webgpu::ShaderModule module =
      webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(webgpu::g_device.get(), &moduleDescriptor));

  WGPUPipelineLayoutDescriptor layoutDescriptor{};
  layoutDescriptor.label = webgpu::string_view(entry.label);
  layoutDescriptor.bindGroupLayoutCount = 1;
  layoutDescriptor.bindGroupLayouts = &layout;
  const webgpu::PipelineLayout pipelineLayout =
      webgpu::PipelineLayout::adopt(wgpuDeviceCreatePipelineLayout(webgpu::g_device.get(), &layoutDescriptor));

  WGPUColorTargetState target{};
  target.format = entry.output;
  // Without blending the shader's four values replace the target's. This matters because alpha
  // carries data here, for example the intensity in I8.
  target.blend = nullptr;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = webgpu::string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = webgpu::string_view(entry.label);
  descriptor.layout = pipelineLayout.get();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entryPoint = webgpu::string_view("vs_main");
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  descriptor.primitive.frontFace = WGPUFrontFace_CCW;
  descriptor.primitive.cullMode = WGPUCullMode_None;
  // Has to match the pass in execute(), which attaches no depth or stencil.
  descriptor.depthStencil = nullptr;
  descriptor.multisample.count = 1;
  descriptor.multisample.mask = 0xFFFFFFFFu;
  descriptor.fragment = &fragment;
  return webgpu::RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(webgpu::g_device.get(), &descriptor));
}

webgpu::BindGroupLayout create_layout(const char* label, const WGPUBindGroupLayoutEntry* entries, size_t count) {
  WGPUBindGroupLayoutDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  descriptor.entryCount = count;
  descriptor.entries = entries;
  return webgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(webgpu::g_device.get(), &descriptor));
}

// The binding numbers and kinds mirror the @binding declarations in the two preambles; change both
// together, or pipeline creation fails.
void create_layouts() {
  std::array<WGPUBindGroupLayoutEntry, 3> color{};
  color[0].binding = 0;
  color[0].visibility = WGPUShaderStage_Fragment;
  // A filtering slot also accepts a nearest sampler, so one layout serves both samplers.
  color[0].sampler.type = WGPUSamplerBindingType_Filtering;
  color[1].binding = 1;
  color[1].visibility = WGPUShaderStage_Fragment;
  color[1].texture.sampleType = WGPUTextureSampleType_Float;
  color[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  color[1].texture.multisampled = 0;
  color[2].binding = 2;
  // The vertex stage reads offset and scale, the fragment stage the filter and the flags.
  color[2].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  color[2].buffer.type = WGPUBufferBindingType_Uniform;
  color[2].buffer.hasDynamicOffset = 0;
  color[2].buffer.minBindingSize = sizeof(UVTransform);
  g_bindGroupLayout = create_layout("TexCopyConv Bind Group Layout", color.data(), color.size());

  // Binding 0 holds the R32Float copy of the depth, which is not filterable.
  std::array<WGPUBindGroupLayoutEntry, 2> depth{};
  depth[0].binding = 0;
  depth[0].visibility = WGPUShaderStage_Fragment;
  depth[0].texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
  depth[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  depth[0].texture.multisampled = 0;
  depth[1].binding = 1;
  depth[1].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  depth[1].buffer.type = WGPUBufferBindingType_Uniform;
  depth[1].buffer.hasDynamicOffset = 0;
  depth[1].buffer.minBindingSize = sizeof(UVTransform);
  g_depthBindGroupLayout = create_layout("TexCopyConv Depth Bind Group Layout", depth.data(), depth.size());
}

webgpu::Sampler create_sampler(const char* label, WGPUFilterMode filter) {
  WGPUSamplerDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  // The shader clamps v to its row limits but leaves u alone, so the clamp at the left and right
  // edge comes from the sampler.
  descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
  descriptor.magFilter = filter;
  descriptor.minFilter = filter;
  descriptor.mipmapFilter = WGPUMipmapFilterMode_Undefined;
  descriptor.lodMinClamp = 0.0f;
  descriptor.lodMaxClamp = 32.0f;
  descriptor.compare = WGPUCompareFunction_Undefined;
  descriptor.maxAnisotropy = 1;
  return webgpu::Sampler::adopt(wgpuDeviceCreateSampler(webgpu::g_device.get(), &descriptor));
}

// A range the pass can bind as its UVTransform: WebGPU would refuse any
// other inside the pass, which this Dawn build answers by hanging.
bool usable_uniforms(const Range& range) {
  if (!g_uniformBuffer) {
    Log.warn("Skipping copy pass: there is no uniform buffer");
    return false;
  }
  // 256 is WebGPU's default for this limit; using it when the cached value is 0 also avoids a
  // modulo by zero below.
  const uint64_t alignment = g_cachedLimits.minUniformBufferOffsetAlignment == 0
                                 ? 256
                                 : g_cachedLimits.minUniformBufferOffsetAlignment;
  const uint64_t bufferSize = wgpuBufferGetSize(g_uniformBuffer.get());
  // The end is added in 64 bits so that a large offset cannot wrap round and pass. With an
  // alignment of 256, offset 512 is accepted and 520 refused; 256 bytes at 25165568 end exactly at
  // the end of a 24 MiB buffer and still pass.
  if (range.size < sizeof(UVTransform) || range.offset % alignment != 0 ||
      uint64_t{range.offset} + range.size > bufferSize) {
    Log.warn("Skipping copy pass: uniform range {}+{} does not hold a copy block in a buffer of {} bytes "
             "aligned to {}",
             range.offset, range.size, bufferSize, alignment);
    return false;
  }
  return true;
}

// Tests in advance what WebGPU would reject when the pass begins or the pipeline is set: a missing
// view, a target that cannot be rendered to, a sample count or format unlike the pipeline's. Each
// failure logs a warning and makes the caller skip the pass, leaving the destination as it was.
bool usable_destination(const ConvRequest& request, WGPUTextureFormat output) {
  if (!request.destination || !request.destination->attachmentView) {
    Log.warn("Skipping copy pass for {}: no destination to draw into", format_as(request.format));
    return false;
  }
  // May be null; usage and sample count then go unchecked, and only the recorded format is
  // compared.
  const WGPUTexture texture = request.destination->texture.get();
  if (texture != nullptr && ((wgpuTextureGetUsage(texture) & WGPUTextureUsage_RenderAttachment) == 0 ||
                             wgpuTextureGetSampleCount(texture) != 1)) {
    Log.warn("Skipping copy pass for {}: its destination is not a single-sampled render target",
             format_as(request.format));
    return false;
  }
  // run() passes RGBA8Unorm, so a BGRA8Unorm destination stops here. blit() passes the
  // destination's own format, so there this test cannot fail.
  if (request.destination->format != output) {
    Log.warn("Skipping copy pass for {}: destination format {} is not the pipeline's {}", format_as(request.format),
             static_cast<uint32_t>(request.destination->format), static_cast<uint32_t>(output));
    return false;
  }
  return true;
}

webgpu::BindGroup create_bind_group(WGPUBindGroupLayout layout, const WGPUBindGroupEntry* entries, size_t count) {
  WGPUBindGroupDescriptor descriptor{};
  descriptor.label = webgpu::string_view("TexCopyConv Bind Group");
  descriptor.layout = layout;
  descriptor.entryCount = count;
  descriptor.entries = entries;
  return webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(webgpu::g_device.get(), &descriptor));
}

// Binds the range unchecked, relying on the usable_uniforms() call that run() and blit() make
// before execute().
WGPUBindGroupEntry uniform_entry(uint32_t binding, const Range& range) {
  WGPUBindGroupEntry entry{};
  entry.binding = binding;
  entry.buffer = g_uniformBuffer.get();
  entry.offset = range.offset;
  entry.size = range.size;
  return entry;
}

// Only the last size is kept: passes of equal size reuse the objects, while sources that alternate
// between two sizes recreate them each time.
void ensure_depth_scratch(uint32_t width, uint32_t height) {
  if (g_depthScratch.texture && g_depthScratch.width == width && g_depthScratch.height == height) {
    return;
  }
  g_depthScratch = DepthScratch{};
  // WebGPU wants the row pitch of buffer-texture copies in multiples of 256 bytes. A width of 100
  // needs 400 bytes and gets 512; a width of 640 keeps its 2560.
  const uint32_t bytesPerRow = static_cast<uint32_t>(align_up(uint64_t{width} * 4, 256));
  WGPUBufferDescriptor bufferDescriptor{};
  bufferDescriptor.label = webgpu::string_view("TexCopyConv Depth Buffer");
  bufferDescriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
  bufferDescriptor.size = uint64_t{bytesPerRow} * height;
  g_depthScratch.buffer =
      webgpu::Buffer::adopt(wgpuDeviceCreateBuffer(webgpu::g_device.get(), &bufferDescriptor));

  WGPUTextureDescriptor textureDescriptor{};
  textureDescriptor.label = webgpu::string_view("TexCopyConv Depth Texture");
  textureDescriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  textureDescriptor.dimension = WGPUTextureDimension_2D;
  textureDescriptor.size = {width, height, 1};
  // Four bytes a texel like Depth32Float, so the depth bits pass through the buffer unconverted.
  textureDescriptor.format = WGPUTextureFormat_R32Float;
  textureDescriptor.mipLevelCount = 1;
  textureDescriptor.sampleCount = 1;
  g_depthScratch.texture =
      webgpu::Texture::adopt(wgpuDeviceCreateTexture(webgpu::g_device.get(), &textureDescriptor));
  WGPUTextureViewDescriptor viewDescriptor{};
  viewDescriptor.label = webgpu::string_view("TexCopyConv Depth Texture view");
  viewDescriptor.format = WGPUTextureFormat_R32Float;
  viewDescriptor.dimension = WGPUTextureViewDimension_2D;
  viewDescriptor.mipLevelCount = 1;
  viewDescriptor.arrayLayerCount = 1;
  viewDescriptor.aspect = WGPUTextureAspect_All;
  g_depthScratch.view =
      webgpu::TextureView::adopt(wgpuTextureCreateView(g_depthScratch.texture.get(), &viewDescriptor));
  g_depthScratch.width = width;
  g_depthScratch.height = height;
  g_depthScratch.bytesPerRow = bytesPerRow;
}

// Records the copy of the source's depth into the R32Float scratch texture
// and returns its view; null (with a warning) when the depth cannot be
// copied.
WGPUTextureView stage_depth(WGPUCommandEncoder encoder, const ConvRequest& request) {
  // The request's own texture comes first. Without it, only g_depthBuffer can be recognised, by
  // comparing views, since WebGPU offers no way from a view back to its texture.
  WGPUTexture depth = request.sourceTexture.get();
  if (depth == nullptr && request.source && request.source.get() == webgpu::g_depthBuffer.view.get()) {
    depth = webgpu::g_depthBuffer.texture.get();
  }
  if (depth == nullptr) {
    Log.warn("Skipping depth copy {}: the texture behind its depth view is unknown", format_as(request.format));
    return nullptr;
  }
  const WGPUTextureFormat format = wgpuTextureGetFormat(depth);
  const uint32_t samples = wgpuTextureGetSampleCount(depth);
  // WebGPU does not copy multisampled textures to a buffer, and the scratch layout assumes
  // four-byte float depth.
  if (format != WGPUTextureFormat_Depth32Float || samples != 1) {
    Log.warn("Skipping depth copy {}: only single-sampled Depth32Float can be read (format {}, {} samples)",
             format_as(request.format), static_cast<uint32_t>(format), samples);
    return nullptr;
  }
  const uint32_t width = wgpuTextureGetWidth(depth);
  const uint32_t height = wgpuTextureGetHeight(depth);
  ensure_depth_scratch(width, height);

  WGPUTexelCopyTextureInfo depthTexel{};
  depthTexel.texture = depth;
  depthTexel.mipLevel = 0;
  depthTexel.aspect = WGPUTextureAspect_DepthOnly;
  WGPUTexelCopyBufferInfo bufferTexel{};
  bufferTexel.buffer = g_depthScratch.buffer.get();
  bufferTexel.layout.offset = 0;
  bufferTexel.layout.bytesPerRow = g_depthScratch.bytesPerRow;
  bufferTexel.layout.rowsPerImage = height;
  // WebGPU copies a depth texture only as a whole, so the extent is the full size even when the
  // pass reads just a few rows.
  const WGPUExtent3D extent{width, height, 1};
  // The detour through a buffer is needed because WebGPU does not copy directly between textures
  // of such different formats. Both copies must be recorded while no pass is open on the encoder.
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &depthTexel, &bufferTexel, &extent);
  WGPUTexelCopyTextureInfo floatTexel{};
  floatTexel.texture = g_depthScratch.texture.get();
  floatTexel.mipLevel = 0;
  floatTexel.aspect = WGPUTextureAspect_All;
  wgpuCommandEncoderCopyBufferToTexture(encoder, &bufferTexel, &floatTexel, &extent);
  return g_depthScratch.view.get();
}

// One pass: bind group, render pass into the destination, one triangle.
void execute(WGPUCommandEncoder encoder, const ConvRequest& request, WGPURenderPipeline pipeline) {
  webgpu::BindGroup bindGroup;
  if (is_depth_format(request.format)) {
    // Records its copies now, because they cannot be recorded once the render pass below has
    // begun.
    const WGPUTextureView depth = stage_depth(encoder, request);
    if (depth == nullptr) {
      // Nothing has been drawn or cleared yet, so the destination keeps its old contents.
      return;
    }
    std::array<WGPUBindGroupEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].textureView = depth;
    entries[0].size = WGPU_WHOLE_SIZE;
    entries[1] = uniform_entry(1, request.uniforms);
    bindGroup = create_bind_group(g_depthBindGroupLayout.get(), entries.data(), entries.size());
  } else {
    if (!request.source) {
      Log.warn("Skipping copy pass for {}: no source view", format_as(request.format));
      return;
    }
    std::array<WGPUBindGroupEntry, 3> entries{};
    entries[0].binding = 0;
    // The linear flag affects colour only; the depth branch loads texels and binds no sampler.
    entries[0].sampler = request.linear ? g_linearSampler.get() : g_nearestSampler.get();
    entries[0].size = WGPU_WHOLE_SIZE;
    entries[1].binding = 1;
    entries[1].textureView = request.source.get();
    entries[1].size = WGPU_WHOLE_SIZE;
    entries[2] = uniform_entry(2, request.uniforms);
    bindGroup = create_bind_group(g_bindGroupLayout.get(), entries.data(), entries.size());
  }

  WGPURenderPassColorAttachment color{};
  color.view = request.destination->attachmentView.get();
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.resolveTarget = nullptr;
  // The triangle covers every pixel, so the clear colour never shows; clearing spares loading
  // contents that are overwritten anyway.
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = WGPUColor{0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = webgpu::string_view("TexCopyConv Pass");
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  descriptor.depthStencilAttachment = nullptr;
  const webgpu::RenderPassEncoder pass =
      webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup.get(), 0, nullptr);
  // No vertex buffer is bound: vs_main looks its corners up by index. They reach to -3 and 3, so
  // the target's square from -1 to 1 lies within the one triangle. At the bottom right corner (1,
  // -1) the interpolated coordinate is (1, 1), which gives uv = offset + scale.
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace

// Starts with shutdown(), so a second call rebuilds everything instead of mixing old and new
// objects. The layouts must exist before the pipelines that are created from them.
void initialize() {
  shutdown();
  create_layouts();

  for (const WGPUTextureFormat output : {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_BGRA8Unorm}) {
    // The GX format is a filler here: create_pipeline() reads only the fragment, output and label,
    // and the map is keyed by output.
    const ConvPipeline blit{GX_TF_RGBA8, FragPassthrough, output, "TexCopyConv Blit"};
    g_blitPipelines[output] = create_pipeline(blit, ShaderPreamble, g_bindGroupLayout.get());
  }
  for (const ConvPipeline& entry : ConvPipelines) {
    g_pipelines[entry.format] = create_pipeline(entry, ShaderPreamble, g_bindGroupLayout.get());
    // Destinations of another format would be turned away by usable_destination() on each copy, so
    // a disagreement between table and host_format() is reported at start-up instead.
    if (entry.output != host_format(entry.format)) {
      Log.fatal("Output format mismatch for {}", format_as(entry.format));
    }
  }
  for (const ConvPipeline& entry : DepthConvPipelines) {
    g_pipelines[entry.format] = create_pipeline(entry, DepthShaderPreamble, g_depthBindGroupLayout.get());
  }

  g_nearestSampler = create_sampler("TexCopyConv Nearest Sampler", WGPUFilterMode_Nearest);
  g_linearSampler = create_sampler("TexCopyConv Linear Sampler", WGPUFilterMode_Linear);
}

// Also works when nothing has been created, as on the first initialize(). The flags in
// g_depthBlitWarned are kept, so a depth format is reported once per process and not once per
// initialisation.
void shutdown() {
  g_pipelines.clear();
  g_blitPipelines.clear();
  g_bindGroupLayout.reset();
  g_depthBindGroupLayout.reset();
  g_nearestSampler.reset();
  g_linearSampler.reset();
  g_depthScratch = DepthScratch{};
}

// Answers from the pipelines that exist, so it is false for every format before initialize() and
// after shutdown(). Formats that give false here, such as GX_TF_RGBA8, are fatal in run().
bool needs_conversion(GXTexFmt format) { return g_pipelines.contains(format); }

std::string format_as(GXTexFmt format) {
  for (const FormatName& entry : kFormatNames) {
    if (entry.format == format) {
      return entry.name;
    }
  }
  return fmt::format("GXTexFmt({})", static_cast<uint32_t>(format));
}

// The encoder must have no open pass. A format without a pipeline is fatal, whereas an unusable
// destination, source or uniform range only skips the copy with a warning.
void run(WGPUCommandEncoder encoder, const ConvRequest& request) {
  const auto found = g_pipelines.find(request.format);
  if (found == g_pipelines.end()) {
    Log.fatal("No copy conversion pipeline for format {}", static_cast<uint32_t>(request.format));
  }
  if (!usable_destination(request, WGPUTextureFormat_RGBA8Unorm) || !usable_uniforms(request.uniforms)) {
    return;
  }
  execute(encoder, request, found->second.get());
}

// Supports RGBA8Unorm and BGRA8Unorm destinations; another format is fatal. That lookup comes
// before the depth test, so it applies to requests with a depth format too.
void blit(WGPUCommandEncoder encoder, const ConvRequest& request) {
  if (!request.destination) {
    Log.warn("Skipping blit for {}: no destination to draw into", format_as(request.format));
    return;
  }
  const WGPUTextureFormat output = request.destination->format;
  const auto found = g_blitPipelines.find(output);
  if (found == g_blitPipelines.end()) {
    Log.fatal("Unsupported blit destination format {}", static_cast<uint32_t>(output));
  }
  // Its source would be a depth view, which the blit's colour layout cannot take.
  if (is_depth_format(request.format)) {
    // exchange returns the earlier value, so only the first request warns, even when threads race.
    // The mask keeps the index inside the 0x40 flags; formats with the same low six bits share
    // one.
    if (!g_depthBlitWarned[request.format & 0x3F].exchange(true)) {
      Log.warn("Not blitting depth copy format {}: depth copies need their conversion pass",
               format_as(request.format));
    }
    return;
  }
  if (!usable_destination(request, output) || !usable_uniforms(request.uniforms)) {
    return;
  }
  // Depth formats have returned above, so execute() takes its colour branch, whose bind group
  // matches the layout the blit pipelines were built with.
  execute(encoder, request, found->second.get());
}

}  // namespace easel::gfx::tex_copy_conv
