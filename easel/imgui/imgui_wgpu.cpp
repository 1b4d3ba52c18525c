/*
 * Encodes ImGui draw data into a render pass the caller has already begun. init only records its
 * settings and attaches to the context; the GPU objects are built by the first new_frame that
 * finds no pipeline, and until then render_draw_data draws nothing. Each draw merges the lists
 * into one vertex and one index array, uploads them to the next buffer set of a ring and encodes
 * one indexed draw per visible command. Texture ids are WGPUTextureView handles, whose bind groups
 * are cached. A changed target format replaces only the pipeline, while invalidation drops all GPU
 * objects but keeps the attachment.
 */
#include "easel/imgui/imgui_wgpu.h"

#include "easel/imgui/imgui_backend.h"

#include "easel/log.h"
#include "easel/webgpu/wgpu_ref.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace easel::imgui::wgpu {
namespace {

const Module Log{"easel::imgui"};

using webgpu::BindGroup;
using webgpu::BindGroupLayout;
using webgpu::Buffer;
using webgpu::PipelineLayout;
using webgpu::RenderPipeline;
using webgpu::Sampler;
using webgpu::ShaderModule;
using webgpu::Texture;
using webgpu::TextureView;

// Group 0 stays the same for all draws of a pass, while group 1 holds the image and is switched
// per command. Bindings and locations must match the layouts and vertex attributes set up below.
// The vertex colour is multiplied by the texel, so solid shapes need a white texel to sample.
constexpr std::string_view kShader = R"(struct Uniforms {
    mvp: mat4x4<f32>,
};
@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var image_sampler: sampler;
@group(1) @binding(0) var image: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) color: vec4<f32>,
    @location(1) uv: vec2<f32>,
};

@vertex
fn vs_main(@location(0) position: vec2<f32>, @location(1) uv: vec2<f32>,
           @location(2) color: vec4<f32>) -> VertexOutput {
    var out: VertexOutput;
    out.position = uniforms.mvp * vec4<f32>(position, 0.0, 1.0);
    out.color = color;
    out.uv = uv;
    return out;
}

@fragment
fn fs_main(input: VertexOutput) -> @location(0) vec4<f32> {
    return input.color * textureSample(image, image_sampler, input.uv);
}
)";

constexpr uint64_t kUniformSize = 64;  // one 4x4 matrix

// One frame in flight's buffers; they grow and never shrink.
struct FrameResources {
  Buffer vertices;
  uint64_t vertexCapacity = 0;  // bytes
  Buffer indices;
  uint64_t indexCapacity = 0;
  // The size is fixed, so the buffer and the bind group that refers to it are made once per set,
  // however much the other two buffers grow.
  Buffer uniforms;
  BindGroup common;  // uniforms and sampler
};

// Lives from init to shutdown. Settings, queue and counters survive invalidate_device_objects; the
// pipeline, layouts, sampler, font and frame buffers do not.
struct State {
  InitInfo info;
  webgpu::Queue queue;
  RenderPipeline pipeline;
  BindGroupLayout commonLayout;
  BindGroupLayout imageLayout;
  Sampler sampler;
  Texture fontTexture;
  TextureView fontView;
  std::vector<FrameResources> frames;
  // Counts draws rather than frames; its remainder by frames.size() picks the buffer set.
  uint64_t frameIndex = 0;
  // Keyed by the raw view handle. Entries stay until invalidate_device_objects clears the map.
  std::unordered_map<WGPUTextureView, BindGroup> imageBindGroups;
  // Both staging arrays are cleared but not freed between draws, so their memory is reused.
  std::vector<ImDrawVert> vertexStaging;
  std::vector<ImDrawIdx> indexStaging;
  DrawCounts counts;
};

State* g_state = nullptr;

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
uint64_t align4(uint64_t bytes) { return (bytes + 3) & ~uint64_t{3}; }

// CopyDst is added for every caller because these buffers are filled through queue writes. The
// result is empty when creation failed, which ensure_frame_resources tests for.
Buffer create_buffer(const char* label, WGPUBufferUsage usage, uint64_t size) {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  descriptor.usage = usage | WGPUBufferUsage_CopyDst;
  descriptor.size = size;
  return Buffer::adopt(wgpuDeviceCreateBuffer(g_state->info.device, &descriptor));
}

bool create_pipeline_with_layouts(const ShaderModule& module);

// The layouts outlive pipeline rebuilds: the frames' bind groups use them.
bool create_pipeline() {
  State& s = *g_state;
  // The WGSL source is chained to the module descriptor, so both have to live until the create
  // call below.
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = WGPUStringView{kShader.data(), kShader.size()};
  WGPUShaderModuleDescriptor moduleDescriptor{};
  moduleDescriptor.nextInChain = &wgsl.chain;
  moduleDescriptor.label = webgpu::string_view("Dear ImGui shader");
  const ShaderModule module = ShaderModule::adopt(wgpuDeviceCreateShaderModule(s.info.device, &moduleDescriptor));

  // Taken when set_render_target_format has dropped only the pipeline. After
  // invalidate_device_objects both layouts are gone and are made again below.
  if (s.commonLayout && s.imageLayout) {
    return create_pipeline_with_layouts(module);
  }
  WGPUBindGroupLayoutEntry common[2]{};
  common[0].binding = 0;
  common[0].visibility = WGPUShaderStage_Vertex;
  common[0].buffer.type = WGPUBufferBindingType_Uniform;
  // Stating the size lets WebGPU check it when the bind group is created instead of at each draw.
  common[0].buffer.minBindingSize = kUniformSize;
  common[1].binding = 1;
  common[1].visibility = WGPUShaderStage_Fragment;
  common[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor commonDescriptor{};
  commonDescriptor.label = webgpu::string_view("Dear ImGui common layout");
  commonDescriptor.entryCount = 2;
  commonDescriptor.entries = common;
  s.commonLayout = BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(s.info.device, &commonDescriptor));

  WGPUBindGroupLayoutEntry image{};
  image.binding = 0;
  image.visibility = WGPUShaderStage_Fragment;
  // Float means filterable here, as the filtering sampler requires, so a view used as a texture id
  // must have a filterable format.
  image.texture.sampleType = WGPUTextureSampleType_Float;
  image.texture.viewDimension = WGPUTextureViewDimension_2D;
  WGPUBindGroupLayoutDescriptor imageDescriptor{};
  imageDescriptor.label = webgpu::string_view("Dear ImGui image layout");
  imageDescriptor.entryCount = 1;
  imageDescriptor.entries = &image;
  s.imageLayout = BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(s.info.device, &imageDescriptor));

  return create_pipeline_with_layouts(module);
}

// Expects both bind group layouts to exist. Also runs for a format change, so it reads the target
// format from the stored settings.
bool create_pipeline_with_layouts(const ShaderModule& module) {
  State& s = *g_state;
  // The position in this array is the group number: 0 for uniforms and sampler, 1 for the image.
  const WGPUBindGroupLayout layouts[] = {s.commonLayout.get(), s.imageLayout.get()};
  WGPUPipelineLayoutDescriptor layoutDescriptor{};
  layoutDescriptor.label = webgpu::string_view("Dear ImGui pipeline layout");
  layoutDescriptor.bindGroupLayoutCount = 2;
  layoutDescriptor.bindGroupLayouts = layouts;
  const PipelineLayout layout = PipelineLayout::adopt(wgpuDeviceCreatePipelineLayout(s.info.device, &layoutDescriptor));

  WGPUVertexAttribute attributes[3]{};
  attributes[0].format = WGPUVertexFormat_Float32x2;
  attributes[0].offset = offsetof(ImDrawVert, pos);
  attributes[0].shaderLocation = 0;
  attributes[1].format = WGPUVertexFormat_Float32x2;
  attributes[1].offset = offsetof(ImDrawVert, uv);
  attributes[1].shaderLocation = 1;
  // The four colour bytes reach the shader as floats from 0 to 1, so 255 arrives as 1.0.
  attributes[2].format = WGPUVertexFormat_Unorm8x4;
  attributes[2].offset = offsetof(ImDrawVert, col);
  attributes[2].shaderLocation = 2;
  WGPUVertexBufferLayout vertexLayout{};
  vertexLayout.stepMode = WGPUVertexStepMode_Vertex;
  vertexLayout.arrayStride = sizeof(ImDrawVert);
  vertexLayout.attributeCount = 3;
  vertexLayout.attributes = attributes;

  WGPUBlendState blend{};
  // Colours are not premultiplied, so the source is weighted by its alpha here.
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  // Alpha adds up as coverage: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, and an opaque target
  // stays at 1. Weighting the source by its own alpha would make an opaque target partly
  // transparent.
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target{};
  target.format = s.info.renderTargetFormat;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = webgpu::string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;

  // A pipeline has to declare the depth format of the pass it is used in. Always passing and not
  // writing depth keeps the interface visible over everything and leaves the depth values
  // unchanged.
  WGPUDepthStencilState depth{};
  depth.format = s.info.depthStencilFormat;
  depth.depthWriteEnabled = WGPUOptionalBool_False;
  depth.depthCompare = WGPUCompareFunction_Always;
  depth.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                        WGPUStencilOperation_Keep};
  depth.stencilBack = depth.stencilFront;
  depth.stencilReadMask = 0xFFFFFFFFu;
  depth.stencilWriteMask = 0xFFFFFFFFu;

  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Dear ImGui pipeline");
  descriptor.layout = layout.get();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entryPoint = webgpu::string_view("vs_main");
  descriptor.vertex.bufferCount = 1;
  descriptor.vertex.buffers = &vertexLayout;
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  descriptor.primitive.frontFace = WGPUFrontFace_CW;
  descriptor.primitive.cullMode = WGPUCullMode_None;
  // With an undefined depth format the pipeline fits only passes without a depth attachment.
  descriptor.depthStencil = s.info.depthStencilFormat != WGPUTextureFormat_Undefined ? &depth : nullptr;
  descriptor.multisample = s.info.multisample;
  // The settings are kept for later rebuilds, when a structure the caller had chained here may no
  // longer exist.
  descriptor.multisample.nextInChain = nullptr;
  descriptor.fragment = &fragment;
  s.pipeline = RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(s.info.device, &descriptor));
  return static_cast<bool>(s.pipeline);
}

// Uploads the atlas and publishes its view as the font's texture id. The pixels belong to the
// atlas and are not freed here.
bool create_fonts_texture() {
  State& s = *g_state;
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels == nullptr || width <= 0 || height <= 0) {
    Log.error("The Dear ImGui font atlas has no pixels");
    return false;
  }
  WGPUTextureDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Dear ImGui font texture");
  descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  s.fontTexture = Texture::adopt(wgpuDeviceCreateTexture(s.info.device, &descriptor));
  WGPUTextureViewDescriptor viewDescriptor{};
  viewDescriptor.label = webgpu::string_view("Dear ImGui font view");
  viewDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
  viewDescriptor.dimension = WGPUTextureViewDimension_2D;
  viewDescriptor.mipLevelCount = 1;
  viewDescriptor.arrayLayerCount = 1;
  viewDescriptor.aspect = WGPUTextureAspect_All;
  s.fontView = TextureView::adopt(wgpuTextureCreateView(s.fontTexture.get(), &viewDescriptor));

  WGPUTexelCopyTextureInfo destination{};
  destination.texture = s.fontTexture.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // Rows are tightly packed: a 100 pixel wide atlas gives 400 bytes. The 256-byte row alignment of
  // buffer-to-texture copies does not apply to queue writes.
  layout.bytesPerRow = static_cast<uint32_t>(width) * 4;
  layout.rowsPerImage = static_cast<uint32_t>(height);
  const WGPUExtent3D size{static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  wgpuQueueWriteTexture(s.queue.get(), &destination, pixels, bytes, &layout, &size);
  // The atlas holds just the raw handle; fontView owns the reference, so the id has to be cleared
  // before the view is released.
  io.Fonts->SetTexID(static_cast<ImTextureID>(s.fontView.get()));
  return true;
}

// Returns a handle that the cache owns, so callers must not release it. It stays valid until the
// cache is cleared.
WGPUBindGroup image_bind_group(WGPUTextureView view) {
  State& s = *g_state;
  auto found = s.imageBindGroups.find(view);
  if (found != s.imageBindGroups.end()) {
    return found->second.get();
  }
  WGPUBindGroupEntry entry{};
  entry.binding = 0;
  entry.textureView = view;
  WGPUBindGroupDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Dear ImGui image bind group");
  descriptor.layout = s.imageLayout.get();
  descriptor.entryCount = 1;
  descriptor.entries = &entry;
  BindGroup group = BindGroup::adopt(wgpuDeviceCreateBindGroup(s.info.device, &descriptor));
  // Read before the move below, which hands the group over to the map.
  const WGPUBindGroup handle = group.get();
  s.imageBindGroups.emplace(view, std::move(group));
  return handle;
}

// Makes sure the set can hold this draw and reports whether all its parts exist. Vertex and index
// buffers are not part of a bind group, so replacing them leaves the common group valid.
bool ensure_frame_resources(FrameResources& frame, uint64_t vertexBytes, uint64_t indexBytes) {
  State& s = *g_state;
  if (!frame.uniforms) {
    frame.uniforms = create_buffer("Dear ImGui uniforms", WGPUBufferUsage_Uniform, kUniformSize);
    WGPUBindGroupEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].buffer = frame.uniforms.get();
    entries[0].size = kUniformSize;
    entries[1].binding = 1;
    entries[1].sampler = s.sampler.get();
    WGPUBindGroupDescriptor descriptor{};
    descriptor.label = webgpu::string_view("Dear ImGui common bind group");
    descriptor.layout = s.commonLayout.get();
    descriptor.entryCount = 2;
    descriptor.entries = entries;
    frame.common = BindGroup::adopt(wgpuDeviceCreateBindGroup(s.info.device, &descriptor));
  }
  if (frame.vertexCapacity < vertexBytes) {
    // Room for some growth, so a window opening does not rebuild it each frame.
    frame.vertexCapacity = align4(vertexBytes + 5000 * sizeof(ImDrawVert));
    // With 20-byte vertices, 1000 of them need 20000 bytes and get 120000. The old content is not
    // copied, because each draw uploads its data from offset 0.
    frame.vertices = create_buffer("Dear ImGui vertices", WGPUBufferUsage_Vertex, frame.vertexCapacity);
  }
  if (frame.indexCapacity < indexBytes) {
    // Rounding matters with 16-bit indices, where an odd count would not end on a whole word.
    frame.indexCapacity = align4(indexBytes + 10000 * sizeof(ImDrawIdx));
    frame.indices = create_buffer("Dear ImGui indices", WGPUBufferUsage_Index, frame.indexCapacity);
  }
  return frame.uniforms && frame.common && frame.vertices && frame.indices;
}

// Sets what all draws share. Scissor and image group are left out, since each drawn command sets
// its own. It runs again when a draw list asks for a state reset.
void setup_render_state(WGPURenderPassEncoder pass, const FrameResources& frame,
                        uint64_t vertexBytes, uint64_t indexBytes, uint32_t width, uint32_t height) {
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f);
  wgpuRenderPassEncoderSetPipeline(pass, g_state->pipeline.get());
  // Binds the bytes uploaded for this draw, not the whole capacity, so stale data behind them is
  // out of range.
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, frame.vertices.get(), 0, vertexBytes);
  wgpuRenderPassEncoderSetIndexBuffer(pass, frame.indices.get(),
                                      sizeof(ImDrawIdx) == 2 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32, 0,
                                      indexBytes);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, frame.common.get(), 0, nullptr);
}

}  // namespace

// Refuses a second start, a missing device, format or context, and a context that already has a
// renderer. Nothing has been changed when it returns false.
bool init(const InitInfo& info) {
  if (g_state != nullptr || info.device == nullptr || info.renderTargetFormat == WGPUTextureFormat_Undefined ||
      ImGui::GetCurrentContext() == nullptr) {
    return false;
  }
  ImGuiIO& io = ImGui::GetIO();
  if (io.BackendRendererUserData != nullptr) {
    return false;
  }
  g_state = new State;
  g_state->info = info;
  // At least one set is needed, since render_draw_data takes a remainder by the number of sets.
  g_state->info.framesInFlight = std::max(info.framesInFlight, 1u);
  // wgpuDeviceGetQueue returns a new reference, which the adopting wrapper releases with the
  // state.
  g_state->queue = webgpu::Queue::adopt(wgpuDeviceGetQueue(info.device));
  g_state->frames.resize(g_state->info.framesInFlight);
  attach_renderer_backend(g_state, "easel_webgpu");
  return true;
}

void shutdown() {
  if (g_state == nullptr) {
    return;
  }
  // Must come first: it works on g_state and clears the atlas id while the view is still known.
  // The state is deleted only after the context has let go of it.
  invalidate_device_objects();
  detach_renderer_backend();
  delete g_state;
  g_state = nullptr;
}

bool initialized() { return g_state != nullptr; }

// Builds everything from scratch, dropping what existed before. A failure leaves nothing half
// built, so the missing pipeline makes the next new_frame try again.
bool create_device_objects() {
  if (g_state == nullptr) {
    return false;
  }
  invalidate_device_objects();
  State& s = *g_state;
  WGPUSamplerDescriptor sampler{};
  sampler.label = webgpu::string_view("Dear ImGui sampler");
  sampler.addressModeU = WGPUAddressMode_ClampToEdge;
  sampler.addressModeV = WGPUAddressMode_ClampToEdge;
  sampler.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler.magFilter = WGPUFilterMode_Linear;
  sampler.minFilter = WGPUFilterMode_Linear;
  sampler.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sampler.lodMinClamp = 0.0f;
  sampler.lodMaxClamp = 32.0f;
  sampler.maxAnisotropy = 1;
  s.sampler = Sampler::adopt(wgpuDeviceCreateSampler(s.info.device, &sampler));
  if (!create_pipeline() || !s.sampler) {
    Log.error("Failed to create the Dear ImGui pipeline");
    invalidate_device_objects();
    return false;
  }
  // The pipeline is dropped as well, because new_frame takes its presence to mean that the font is
  // ready too.
  if (!create_fonts_texture()) {
    invalidate_device_objects();
    return false;
  }
  return true;
}

// Can be called repeatedly and on a partly built state. Image bind groups come back on demand, but
// the pipeline and font need create_device_objects.
void invalidate_device_objects() {
  if (g_state == nullptr) {
    return;
  }
  State& s = *g_state;
  s.pipeline.reset();
  s.commonLayout.reset();
  s.imageLayout.reset();
  s.sampler.reset();
  s.imageBindGroups.clear();
  for (FrameResources& frame : s.frames) {
    // Also sets the capacities back to 0; otherwise ensure_frame_resources would take the released
    // buffers for large enough.
    frame = FrameResources{};
  }
  if (s.fontView && ImGui::GetCurrentContext() != nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    // Compared before the view is released, and cleared only if the atlas still refers to it, so
    // an id set elsewhere is kept.
    if (io.Fonts->TexID == static_cast<ImTextureID>(s.fontView.get())) {
      io.Fonts->SetTexID(nullptr);
    }
  }
  s.fontView.reset();
  s.fontTexture.reset();
}

// Returns true as well when no pipeline exists yet; the format is then only stored, and the next
// new_frame builds with it.
bool set_render_target_format(WGPUTextureFormat format) {
  if (g_state == nullptr || format == WGPUTextureFormat_Undefined) {
    return false;
  }
  if (format == g_state->info.renderTargetFormat) {
    return true;
  }
  g_state->info.renderTargetFormat = format;
  if (!g_state->pipeline) {
    return true;
  }
  g_state->pipeline.reset();
  // The font, buffers and cached bind groups stay in use. If this fails, drawing stops until the
  // next new_frame rebuilds everything.
  return create_pipeline();
}

void new_frame() {
  if (g_state != nullptr && !g_state->pipeline) {
    create_device_objects();
  }
}

// Works in two passes over the lists: the first merges their data for upload, the second encodes
// the draws. Both must visit the lists in the same order, because the offsets of the second rest
// on the layout made by the first.
void render_draw_data(ImDrawData* drawData, WGPURenderPassEncoder pass, uint32_t width, uint32_t height) {
  // The display sizes are divisors further down; the negated comparisons turn away zero, negative
  // and NaN values.
  if (g_state == nullptr || drawData == nullptr || pass == nullptr || !g_state->pipeline || width == 0 ||
      height == 0 || !(drawData->DisplaySize.x > 0.0f) || !(drawData->DisplaySize.y > 0.0f) ||
      drawData->TotalVtxCount <= 0 || drawData->TotalIdxCount <= 0) {
    return;
  }
  State& s = *g_state;
  // With three sets, successive calls use 0, 1, 2 and then 0 again. Queue writes take effect
  // before any command buffer submitted after them, so two passes sharing a set within one
  // submission would both draw the later data.
  FrameResources& frame = s.frames[s.frameIndex++ % s.frames.size()];

  s.vertexStaging.clear();
  s.indexStaging.clear();
  for (int i = 0; i < drawData->CmdListsCount; ++i) {
    const ImDrawList* list = drawData->CmdLists[i];
    // Indices are copied unchanged and still count from their own list's first vertex; the base
    // vertex of each draw makes up for that.
    s.vertexStaging.insert(s.vertexStaging.end(), list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size);
    s.indexStaging.insert(s.indexStaging.end(), list->IdxBuffer.Data, list->IdxBuffer.Data + list->IdxBuffer.Size);
  }
  // Queue writes come in whole words.
  while ((s.indexStaging.size() * sizeof(ImDrawIdx)) % 4 != 0) {
    // Three 16-bit indices take 6 bytes, so one zero is added to reach 8.
    s.indexStaging.push_back(0);
  }
  const uint64_t vertexBytes = s.vertexStaging.size() * sizeof(ImDrawVert);
  const uint64_t indexBytes = s.indexStaging.size() * sizeof(ImDrawIdx);
  if (!ensure_frame_resources(frame, vertexBytes, indexBytes)) {
    Log.error("Failed to create the Dear ImGui buffers");
    return;
  }
  // The queue copies the data during the call, so the staging array is free for the next draw.
  wgpuQueueWriteBuffer(s.queue.get(), frame.vertices.get(), 0, s.vertexStaging.data(), vertexBytes);
  wgpuQueueWriteBuffer(s.queue.get(), frame.indices.get(), 0, s.indexStaging.data(), indexBytes);

  // Display space onto the whole target: x right, y down.
  const float left = drawData->DisplayPos.x;
  const float right = left + drawData->DisplaySize.x;
  const float top = drawData->DisplayPos.y;
  const float bottom = top + drawData->DisplaySize.y;
  // Each row here is a matrix column, as WGSL stores them. For a display of 800 x 600 at the
  // origin, x = 0 maps to -1 and x = 800 to 2 - 1 = 1, while y = 0 maps to 1 and y = 600 to -2 + 1
  // = -1. Depth is always 0.5, inside WebGPU's range of 0 to 1.
  const float mvp[4][4] = {
      {2.0f / (right - left), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (top - bottom), 0.0f, 0.0f},
      {0.0f, 0.0f, 0.5f, 0.0f},
      {(right + left) / (left - right), (top + bottom) / (bottom - top), 0.5f, 1.0f},
  };
  wgpuQueueWriteBuffer(s.queue.get(), frame.uniforms.get(), 0, mvp, sizeof(mvp));

  setup_render_state(pass, frame, vertexBytes, indexBytes, width, height);
  // Clip rectangles are in display space; the target may have more pixels
  // per point than the display (or, after a resize, a different size).
  const ImVec2 origin(left, top);
  // A 1600 pixel wide target for an 800 point display gives 2, so a clip edge at 100 lands on
  // pixel 200.
  const ImVec2 scale(static_cast<float>(width) / drawData->DisplaySize.x,
                     static_cast<float>(height) / drawData->DisplaySize.y);
  const float targetWidth = static_cast<float>(width);
  const float targetHeight = static_cast<float>(height);
  const uint64_t indexCount = s.indexStaging.size();
  // Where the current list's vertices and indices begin in the merged buffers.
  uint64_t globalVertex = 0;
  uint64_t globalIndex = 0;
  for (int i = 0; i < drawData->CmdListsCount; ++i) {
    const ImDrawList* list = drawData->CmdLists[i];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& command = list->CmdBuffer[c];
      if (command.UserCallback != nullptr) {
        if (command.UserCallback == ImDrawCallback_ResetRenderState) {
          setup_render_state(pass, frame, vertexBytes, indexBytes, width, height);
        } else {
          // State that a callback changes stays changed until a reset command follows, except for
          // the scissor and image group set with each draw.
          command.UserCallback(list, &command);
        }
        continue;
      }
      const auto view = static_cast<WGPUTextureView>(command.GetTexID());
      const ClipBox box = clip_in_target(command.ClipRect, origin, scale, targetWidth, targetHeight);
      // The sum is made in 64 bits, so large offsets cannot wrap around and slip past the range
      // check below.
      const uint64_t firstIndex = globalIndex + command.IdxOffset;
      if (view == nullptr || box.empty() || command.ElemCount == 0 || firstIndex + command.ElemCount > indexCount) {
        ++s.counts.skipped;
        continue;
      }
      // The left and top edges round down and the right and bottom edges up, so partly covered
      // pixels are included: 10.4 to 20.2 starts at 10 and is 21 - 10 = 11 wide. As the box is not
      // empty, the subtraction cannot go below zero. WebGPU rejects a scissor that reaches outside
      // the target, hence the limit to width and height.
      const auto sx = static_cast<uint32_t>(box.x0);
      const auto sy = static_cast<uint32_t>(box.y0);
      const uint32_t sw = std::min(static_cast<uint32_t>(std::ceil(box.x1)), width) - sx;
      const uint32_t sh = std::min(static_cast<uint32_t>(std::ceil(box.y1)), height) - sy;
      if (sw == 0 || sh == 0) {
        ++s.counts.skipped;
        continue;
      }
      wgpuRenderPassEncoderSetBindGroup(pass, 1, image_bind_group(view), 0, nullptr);
      wgpuRenderPassEncoderSetScissorRect(pass, sx, sy, sw, sh);
      // The base vertex is added to every index. If the first list had 100 vertices, index 3 of
      // the second list with VtxOffset 0 reads vertex 103. This also lets 16-bit indices reach
      // beyond vertex 65535 of the merged buffer.
      wgpuRenderPassEncoderDrawIndexed(pass, command.ElemCount, 1, static_cast<uint32_t>(firstIndex),
                                       static_cast<int32_t>(globalVertex + command.VtxOffset), 0);
      ++s.counts.drawn;
    }
    // Advances by the whole list, whatever was skipped or handled by callbacks, to match the
    // merged layout.
    globalVertex += static_cast<uint64_t>(list->VtxBuffer.Size);
    globalIndex += static_cast<uint64_t>(list->IdxBuffer.Size);
  }
  // What follows in the pass draws over the whole target again.
  wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, width, height);
}

// Totals since init, not per frame; callbacks count neither as drawn nor as skipped. Without a
// state both are those of a fresh DrawCounts.
DrawCounts draw_counts_for_testing() { return g_state != nullptr ? g_state->counts : DrawCounts{}; }

}  // namespace easel::imgui::wgpu
