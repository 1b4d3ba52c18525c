// GX render pipelines with their shader-module cache, and the encoding of
// recorded GX draws.
#include "easel/gx/pipeline.h"

#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace easel::gx {
namespace {

// Turns a GX pipeline key into a WebGPU render pipeline and encodes recorded draws that use such
// pipelines. Building takes the shader module for the key's shader part from a mutex-guarded
// cache, translates the remaining GX state into WebGPU enums and passes both to the device.
// Encoding first checks a draw's ranges, then binds its pipeline, and after that sets bind groups,
// blend constant and index buffer, skipping what the pass state says is already bound. The two
// halves meet in the destination alpha: the pipeline selects the blend constant as its alpha
// factor, and the encoder must supply the value.
const Module Log{"easel::gx"};

// Held through shared_ptr because a condition variable cannot be moved when the flat map rehashes,
// and because waiters and the builder must keep the entry alive if the cache is cleared meanwhile.
struct CachedShaderModule {
  std::condition_variable cv;
  webgpu::ShaderModule module;
  // From insertion until the module is built; requesters of the key wait.
  bool pending = true;
};

// Hash and equality both work on the raw bytes, padding included. Two keys with the same settings
// but different padding bytes would count as different and build two modules, so keys must be
// filled in with deterministic bytes.
struct ShaderConfigHash {
  size_t operator()(const ShaderConfig& config) const { return XXH3_64bits(&config, sizeof(config)); }
};
struct ShaderConfigEqual {
  bool operator()(const ShaderConfig& a, const ShaderConfig& b) const {
    return std::memcmp(&a, &b, sizeof(ShaderConfig)) == 0;
  }
};

// Guards the map and also the module and pending fields of its entries.
std::mutex sShaderModuleCacheMutex;
absl::flat_hash_map<ShaderConfig, std::shared_ptr<CachedShaderModule>, ShaderConfigHash, ShaderConfigEqual>
    sShaderModuleCache;
std::atomic<uint64_t> g_moduleBuilds{0};

webgpu::ShaderModule shader_module(const ShaderConfig& config) {
  std::unique_lock lock(sShaderModuleCacheMutex);
  if (const auto it = sShaderModuleCache.find(config); it != sShaderModuleCache.end()) {
    // The copy of the pointer matters: the wait releases the mutex, so another thread may insert
    // or clear and invalidate the iterator.
    const std::shared_ptr<CachedShaderModule> entry = it->second;
    entry->cv.wait(lock, [&entry] { return !entry->pending; });
    return entry->module;
  }
  const auto entry = std::make_shared<CachedShaderModule>();
  // The pending entry goes in before the mutex is released, so a second requester of this key
  // finds it and waits instead of building as well.
  sShaderModuleCache.emplace(config, entry);
  // Generating the shader without the mutex lets other keys be looked up and built at the same
  // time.
  lock.unlock();
  g_moduleBuilds.fetch_add(1);
  webgpu::ShaderModule module = build_shader(config);
  lock.lock();
  entry->module = module;
  entry->pending = false;
  lock.unlock();
  entry->cv.notify_all();
  return module;
}

// GX comparisons mirrored for the reversed depth buffer (1 near, 0 far).
constexpr WGPUCompareFunction kDepthCompare[8]{
    // Indexed by the GX function. Less, at index 1, becomes Greater because a nearer fragment
    // holds the larger depth; equal, not-equal, never and always have no direction and stay as
    // they are.
    WGPUCompareFunction_Never,     WGPUCompareFunction_Greater,  WGPUCompareFunction_Equal,
    WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Less, WGPUCompareFunction_NotEqual,
    WGPUCompareFunction_LessEqual, WGPUCompareFunction_Always,
};

// Factors 2 and 3 mean the other operand's colour: the destination in this source table, the
// source in the destination table below.
constexpr WGPUBlendFactor kColorSource[8]{
    WGPUBlendFactor_Zero,     WGPUBlendFactor_One,          WGPUBlendFactor_Dst,
    WGPUBlendFactor_OneMinusDst, WGPUBlendFactor_SrcAlpha,  WGPUBlendFactor_OneMinusSrcAlpha,
    WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha,
};
constexpr WGPUBlendFactor kColorDestination[8]{
    WGPUBlendFactor_Zero,     WGPUBlendFactor_One,          WGPUBlendFactor_Src,
    WGPUBlendFactor_OneMinusSrc, WGPUBlendFactor_SrcAlpha,  WGPUBlendFactor_OneMinusSrcAlpha,
    WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha,
};
// The alpha tables use alpha in place of the colour factors, so here entries 2 and 3 equal entries
// 6 and 7.
constexpr WGPUBlendFactor kAlphaSource[8]{
    WGPUBlendFactor_Zero,     WGPUBlendFactor_One,          WGPUBlendFactor_DstAlpha,
    WGPUBlendFactor_OneMinusDstAlpha, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha,
    WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha,
};
constexpr WGPUBlendFactor kAlphaDestination[8]{
    WGPUBlendFactor_Zero,     WGPUBlendFactor_One,          WGPUBlendFactor_SrcAlpha,
    WGPUBlendFactor_OneMinusSrcAlpha, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha,
    WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha,
};

constexpr WGPUBlendComponent kReplace{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};

// Logic ops are imitated with blend arithmetic, which matches bitwise results for channels of all
// zeros or all ones but not in general. For "or", source 0x0F over destination 0xF0 gives the
// maximum, 0xF0, where the bitwise result is 0xFF.
WGPUBlendComponent logic_op_component(uint32_t op) {
  switch (op) {
    case 0:  // clear
      return {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_Zero};
    case 4:  // inverted and
      return {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_OneMinusSrc};
    case 5:  // no-op
      return {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_One};
    case 7:  // or
      return {WGPUBlendOperation_Max, WGPUBlendFactor_One, WGPUBlendFactor_One};
    default:  // and, reverse and, copy, xor and 8-15 draw the source
      return kReplace;
  }
}

WGPUBlendState blend_state(const PipelineConfig& config) {
  if (config.blendMode >= 4) {
    Log.fatal("unsupported blend mode {}", config.blendMode);
  }
  WGPUBlendState blend{};
  switch (config.blendMode) {
    case 0:
      blend.color = kReplace;
      blend.alpha = blend.color;
      break;
    case 1: {
      uint32_t src = config.blendFacSrc;
      uint32_t dst = config.blendFacDst;
      if (config.dstFormat != 1) {
        // Without alpha in the EFB its alpha reads as one.
        const auto remap = [](uint32_t factor) { return factor == 6 ? 1u : factor == 7 ? 0u : factor; };
        src = remap(src);
        dst = remap(dst);
      }
      // Checked after the remap, which passes values above 7 through unchanged; a larger one would
      // index past the factor tables.
      if (src >= 8) {
        Log.fatal("invalid blend factor {}", src);
      }
      if (dst >= 8) {
        Log.fatal("invalid blend factor {}", dst);
      }
      blend.color = {WGPUBlendOperation_Add, kColorSource[src], kColorDestination[dst]};
      blend.alpha = {WGPUBlendOperation_Add, kAlphaSource[src], kAlphaDestination[dst]};
      break;
    }
    case 2:
      blend.color = logic_op_component(config.logicOp);
      blend.alpha = blend.color;
      break;
    default:  // 3: destination minus source
      // ReverseSubtract computes destination minus source, so 0.75 in the target and 0.25 drawn
      // leave 0.5. The key's blend factors are ignored in this mode.
      blend.color = {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One};
      blend.alpha = blend.color;
      break;
  }
  // Must follow the switch, since it overrides the alpha half of whichever mode was chosen and
  // leaves the colour half alone.
  if (config.dstAlpha != 0xFFFFFFFFu) {
    // The draw encoder sets the blend constant to the destination alpha.
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  }
  return blend;
}

WGPUCullMode cull_mode(uint32_t mode) {
  switch (mode) {
    case 0:
      return WGPUCullMode_None;
    case 1:
    case 3:  // all: the command processor records no such triangles
      return WGPUCullMode_Front;
    case 2:
      return WGPUCullMode_Back;
    default:
      Log.fatal("unsupported cull mode {}", mode);
  }
}

// Subtracts instead of adding so that a huge size cannot wrap the sum; the first test keeps the
// subtraction from going below zero. With offset 90, size 20 and limit 100, 20 exceeds the
// remaining 10 and the range is refused.
bool inside(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

}  // namespace

FixedFunctionState fixed_function_state(const PipelineConfig& config) {
  FixedFunctionState state;
  state.cullMode = cull_mode(config.cullMode);
  // With the comparison off, the state keeps its default of Always and depthFunc is not examined.
  if (config.depthCompare != 0) {
    if (config.depthFunc >= 8) {
      Log.fatal("invalid depth fn {}", config.depthFunc);
    }
    state.depthCompare = kDepthCompare[config.depthFunc];
  }
  state.depthWrite = config.depthUpdate != 0;
  state.blend = blend_state(config);
  if (config.colorUpdate != 0) {
    state.writeMask |= WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  }
  if (config.alphaUpdate != 0) {
    state.writeMask |= WGPUColorWriteMask_Alpha;
  }
  state.sampleCount = config.msaaSamples;
  return state;
}

webgpu::RenderPipeline build_pipeline(const PipelineConfig& config, std::span<const WGPUVertexBufferLayout> buffers,
                                      const webgpu::ShaderModule& module, std::string_view label) {
  // The descriptor holds pointers into this local and the ones below, such as the blend state, so
  // they must all live until the create call returns.
  const FixedFunctionState state = fixed_function_state(config);
  const webgpu::GraphicsConfig& graphics = webgpu::g_graphicsConfig;

  WGPUDepthStencilState depth{};
  depth.format = graphics.depthFormat;
  depth.depthWriteEnabled = state.depthWrite ? WGPUOptionalBool_True : WGPUOptionalBool_False;
  depth.depthCompare = state.depthCompare;
  // Always with Keep on both faces makes the stencil test pass and change nothing.
  for (WGPUStencilFaceState* face : {&depth.stencilFront, &depth.stencilBack}) {
    face->compare = WGPUCompareFunction_Always;
    face->failOp = WGPUStencilOperation_Keep;
    face->depthFailOp = WGPUStencilOperation_Keep;
    face->passOp = WGPUStencilOperation_Keep;
  }
  depth.stencilReadMask = 0xFFFFFFFFu;
  depth.stencilWriteMask = 0xFFFFFFFFu;

  WGPUColorTargetState target{};
  target.format = graphics.surfaceConfiguration.format;
  target.blend = &state.blend;
  target.writeMask = state.writeMask;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = webgpu::string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = WGPUStringView{label.data(), label.size()};
  // The layout does not depend on the key, so bind groups set by one draw stay valid after a
  // switch to another GX pipeline; render relies on this when it skips rebinding textures.
  descriptor.layout = pipeline_layout();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entryPoint = webgpu::string_view("vs_main");
  descriptor.vertex.bufferCount = buffers.size();
  descriptor.vertex.buffers = buffers.data();
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  descriptor.primitive.frontFace = WGPUFrontFace_CW;
  descriptor.primitive.cullMode = state.cullMode;
  descriptor.primitive.unclippedDepth = 0;
  descriptor.depthStencil = &depth;
  descriptor.multisample.count = state.sampleCount;
  descriptor.multisample.mask = 0xFFFFFFFFu;
  descriptor.multisample.alphaToCoverageEnabled = 0;
  descriptor.fragment = &fragment;
  return webgpu::RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(webgpu::g_device.get(), &descriptor));
}

webgpu::RenderPipeline create_pipeline(const PipelineConfig& config) {
  const webgpu::ShaderModule module = shader_module(config.shaderConfig);
  return build_pipeline(config, {}, module, "GX Pipeline");
}

void clear_shader_module_cache() {
  std::lock_guard lock(sShaderModuleCacheMutex);
  // A build in progress still finishes and wakes its waiters through their own pointers to the
  // entry, but a later request for that key builds a new module.
  sShaderModuleCache.clear();
}

void render(const DrawData& draw, WGPURenderPassEncoder pass, DrawEncodeState& state, bool persistentPass,
            const gfx::Range* slotUniforms) {
  const gfx::Range uniforms = slotUniforms != nullptr ? *slotUniforms : draw.uniformRange;
  // WebGPU refuses these inside the pass, where a refusal hangs this
  // device: check them first and leave the draw out.
  const uint64_t uniformAlignment = gfx::g_cachedLimits.minUniformBufferOffsetAlignment;
  // Converts bytes to 16-bit indices: byte offset 4096 is index 2048. An odd offset would be
  // rounded down here, so the test below rejects it.
  const uint64_t firstIndex = draw.indexRange.offset / 2;
  // An alignment of 0 skips the modulo, which would divide by zero. The whole uniform binding size
  // must fit after the offset, not just the draw's own block. The index count is widened before
  // doubling, as 0x80000000 indices would wrap to 0 bytes in 32 bits.
  if ((uniformAlignment != 0 && uniforms.offset % uniformAlignment != 0) ||
      !inside(uniforms.offset, gfx::kUniformBindingSize, gfx::kStagingRegionSizes[gfx::kUniformStream]) ||
      draw.indexRange.offset % 2 != 0 ||
      !inside(firstIndex * 2, uint64_t{draw.indexCount} * 2, gfx::kStagingRegionSizes[gfx::kIndexStream])) {
    Log.warn("Dropping GX draw: uniforms at {} or {} indices at {} lie outside the shared buffers", uniforms.offset,
             draw.indexCount, draw.indexRange.offset);
    return;
  }
  if (!gfx::bind_pipeline(draw.pipeline, pass, state.lastPipeline, persistentPass)) {
    return;
  }
  const uint32_t dynamicOffset = uniforms.offset;
  // Set for each draw because the dynamic offset selects its uniform block.
  wgpuRenderPassEncoderSetBindGroup(pass, 1, gfx::g_uniformBindGroup.get(), 1, &dynamicOffset);
  // A draw without textures leaves the previous group bound, so the remembered pointer stays
  // correct for the next textured draw.
  if (draw.textureBindGroup != nullptr && draw.textureBindGroup != state.lastTextureBindGroup) {
    wgpuRenderPassEncoderSetBindGroup(pass, 2, draw.textureBindGroup, 0, nullptr);
    state.lastTextureBindGroup = draw.textureBindGroup;
  }
  if (draw.dstAlpha != 0xFFFFFFFFu) {
    // Scales 0-255 to 0-1, so 128 becomes about 0.502. Red, green and blue can be zero because
    // blend_state uses the constant for alpha alone.
    const WGPUColor constant{0.0, 0.0, 0.0, static_cast<double>(static_cast<float>(draw.dstAlpha) * (1.0f / 255.0f))};
    wgpuRenderPassEncoderSetBlendConstant(pass, &constant);
  }
  // The whole buffer is bound once per pass state; draws then differ in their first index.
  if (!state.indexBufferSet) {
    wgpuRenderPassEncoderSetIndexBuffer(pass, gfx::g_indexBuffer.get(), WGPUIndexFormat_Uint16, 0,
                                        wgpuBufferGetSize(gfx::g_indexBuffer.get()));
    state.indexBufferSet = true;
  }
  wgpuRenderPassEncoderDrawIndexed(pass, draw.indexCount, draw.instanceCount, static_cast<uint32_t>(firstIndex), 0,
                                   0);
}

uint64_t shader_module_builds_for_testing() { return g_moduleBuilds.load(); }
// Counts entries whose module is still being built too.
size_t cached_shader_module_count_for_testing() {
  std::lock_guard lock(sShaderModuleCacheMutex);
  return sShaderModuleCache.size();
}

}  // namespace easel::gx
