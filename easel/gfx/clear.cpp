// The EFB clear pipeline: one triangle over the whole target whose colour is
// the blend constant and whose depth comes from the clear's uniform block.
#include "easel/gfx/clear.h"

#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

namespace easel::gfx::clear {
namespace {

const Module Log{"easel::gfx"};

// The triangle's corners reach past the clip square: its long edge runs from (-1, -3) to (3, 1)
// and passes exactly through (1, -1), so every pixel is covered without a diagonal seam. The white
// output is there to be multiplied by the blend constant, and frag_depth replaces the position's
// depth of 0.
constexpr std::string_view kClearSource = R"(struct ClearUniform {
  depth: f32,
};
@group(1) @binding(0) var<uniform> ubuf: ClearUniform;

var<private> positions: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
  vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0));

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(positions[index], 0.0, 1.0);
}

struct FragmentOutput {
  @location(0) color: vec4<f32>,
  @builtin(frag_depth) depth: f32,
};

@fragment
fn fs_main() -> FragmentOutput {
  var out: FragmentOutput;
  out.color = vec4<f32>(1.0, 1.0, 1.0, 1.0);
  out.depth = ubuf.depth;
  return out;
}
)";

}  // namespace

std::string_view shader_source() { return kClearSource; }

// Intersects the scissor with the target. Edges are summed in 64 bits, so x + width cannot
// overflow, and clamped separately: x 600 with width 100 on a 640 wide target gives edges 600 and
// 640, hence width 40.
ClearRect clear_rect(const DrawData& clear, WGPUExtent3D targetSize) {
  const int64_t width = targetSize.width;
  const int64_t height = targetSize.height;
  if (!clear.hasScissor) {
    return {true, 0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  }
  const ClipRect& s = clear.scissor;
  const int64_t x0 = std::clamp<int64_t>(s.x, 0, width);
  const int64_t x1 = std::clamp<int64_t>(int64_t{s.x} + s.width, 0, width);
  const int64_t y0 = std::clamp<int64_t>(s.y, 0, height);
  const int64_t y1 = std::clamp<int64_t>(int64_t{s.y} + s.height, 0, height);
  // A scissor wholly beyond an edge clamps to two equal edges, such as 640 and 640, which leaves
  // nothing to clear.
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {true, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
          static_cast<uint32_t>(y1 - y0)};
}

webgpu::RenderPipeline create_pipeline(const PipelineConfig& config) {
  WGPUDevice device = webgpu::g_device.get();
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = WGPUStringView{kClearSource.data(), kClearSource.size()};
  WGPUShaderModuleDescriptor moduleDescriptor{};
  moduleDescriptor.nextInChain = &wgsl.chain;
  moduleDescriptor.label = webgpu::string_view("EFB Clear Module");
  // The module and the layout below are released when this function returns; the finished pipeline
  // keeps what it needs.
  const webgpu::ShaderModule module =
      webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(device, &moduleDescriptor));

  // The order fixes the group indices: the shader reads its depth from group 1, and render() binds
  // the uniform buffer there with a dynamic offset. Group 0 is unused by the shader but holds that
  // index.
  const std::array<WGPUBindGroupLayout, 2> groups{g_staticBindGroupLayout.get(), g_uniformBindGroupLayout.get()};
  WGPUPipelineLayoutDescriptor layoutDescriptor{};
  layoutDescriptor.label = webgpu::string_view("EFB Clear Pipeline Layout");
  layoutDescriptor.bindGroupLayoutCount = groups.size();
  layoutDescriptor.bindGroupLayouts = groups.data();
  const webgpu::PipelineLayout layout =
      webgpu::PipelineLayout::adopt(wgpuDeviceCreatePipelineLayout(device, &layoutDescriptor));

  const webgpu::GraphicsConfig& graphics = webgpu::g_graphicsConfig;
  WGPUDepthStencilState depth{};
  depth.format = graphics.depthFormat;
  depth.depthWriteEnabled = config.clearDepthWrite != 0 ? WGPUOptionalBool_True : WGPUOptionalBool_False;
  // Any stored depth is overwritten, whatever its value, as long as the key enables depth writes;
  // without them the shader's depth is discarded.
  depth.depthCompare = WGPUCompareFunction_Always;
  for (WGPUStencilFaceState* face : {&depth.stencilFront, &depth.stencilBack}) {
    face->compare = WGPUCompareFunction_Always;
    face->failOp = WGPUStencilOperation_Keep;
    face->depthFailOp = WGPUStencilOperation_Keep;
    face->passOp = WGPUStencilOperation_Keep;
  }
  depth.stencilReadMask = 0xFFFFFFFFu;
  depth.stencilWriteMask = 0xFFFFFFFFu;

  // The colour reaching the target is the blend constant.
  const WGPUBlendComponent constant{WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  const WGPUBlendState blend{constant, constant};
  WGPUColorTargetState target{};
  target.format = graphics.surfaceConfiguration.format;
  target.blend = &blend;
  // Colour and alpha are masked separately, so a clear can leave either untouched; with neither
  // flag set the pipeline writes at most depth.
  target.writeMask = WGPUColorWriteMask_None;
  if (config.clearColorWrite != 0) {
    target.writeMask |= WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  }
  if (config.clearAlphaWrite != 0) {
    target.writeMask |= WGPUColorWriteMask_Alpha;
  }
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = webgpu::string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;

  const std::string label = fmt::format("EFB Clear Pipeline (color {}, alpha {}, depth {})",
                                        config.clearColorWrite != 0, config.clearAlphaWrite != 0,
                                        config.clearDepthWrite != 0);
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = WGPUStringView{label.data(), label.size()};
  descriptor.layout = layout.get();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entryPoint = webgpu::string_view("vs_main");
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.frontFace = WGPUFrontFace_CCW;
  descriptor.primitive.cullMode = WGPUCullMode_None;
  descriptor.depthStencil = &depth;
  // Must equal the sample count of the pass that uses the pipeline, which is why it is part of the
  // key.
  descriptor.multisample.count = config.msaaSamples;
  descriptor.multisample.mask = 0xFFFFFFFFu;
  descriptor.fragment = &fragment;
  return webgpu::RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(device, &descriptor));
}

void render(const DrawData& clear, WGPURenderPassEncoder pass, WGPUExtent3D targetSize, uint64_t& boundPipeline) {
  // WebGPU refuses a misplaced dynamic offset inside the pass, where a
  // refusal hangs this device: check it first.
  const uint64_t alignment = g_cachedLimits.minUniformBufferOffsetAlignment;
  const uint64_t offset = clear.uniformRange.offset;
  // With an alignment of 256, offset 512 passes the first test and 300 is dropped; an alignment of
  // 0 skips that test. The sum is taken in 64 bits, so a large 32-bit offset cannot wrap past the
  // size check.
  if ((alignment != 0 && offset % alignment != 0) ||
      offset + kUniformBindingSize > kStagingRegionSizes[kUniformStream]) {
    Log.warn("Dropping EFB clear: uniforms at {} lie outside the shared buffer", offset);
    return;
  }
  if (!bind_pipeline(clear.pipeline, pass, boundPipeline, false)) {
    return;
  }
  const uint32_t dynamicOffset = clear.uniformRange.offset;
  wgpuRenderPassEncoderSetBindGroup(pass, 1, g_uniformBindGroup.get(), 1, &dynamicOffset);
  const WGPUColor color{clear.color[0], clear.color[1], clear.color[2], clear.color[3]};
  wgpuRenderPassEncoderSetBlendConstant(pass, &color);
  // The viewport spans the whole target even for a scissored clear; shrinking it would rescale the
  // triangle, not cut it. The scissor rectangle does the cutting.
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(targetSize.width),
                                   static_cast<float>(targetSize.height), 0.0f, 1.0f);
  const ClearRect rect = clear_rect(clear, targetSize);
  if (!rect.draw) {
    return;
  }
  // Set for unscissored clears too, since the pass keeps the last rectangle set and an earlier
  // draw's would cut this clear short.
  wgpuRenderPassEncoderSetScissorRect(pass, rect.x, rect.y, rect.width, rect.height);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

}  // namespace easel::gfx::clear
