// EFB copy conversion passes on the CPU device: each colour format's texels
// from a small uploaded source, the opaque-alpha switch, blits into both
// blit formats, the vertical filter on both paths, and depth copies from
// depth textures drawn by a test pipeline, read through the buffer route
// that the compatibility level needs. The tests bind a uniform buffer of
// their own as the shared one and read the targets back.
#include "easel/gfx/staging.h"
#include "easel/gfx/tex_copy_conv.h"
#include "easel/gfx/texture.h"
#include "tests/easel/gfx/conv_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace easel::gfx::tex_copy_conv;
using conv_test::LogCapture;
using conv_test::make_texture;
using conv_test::new_encoder;
using conv_test::read_rgba8;
using conv_test::write_texels;
namespace wgpu = easel::webgpu;

// Runs the conversion and blit passes on a WebGPU device and compares the stored bytes with values
// worked out by hand. A test makes a small source texture, builds a ConvRequest whose uniform
// block sits in the fixture's buffer, passes it to run or blit, submits, and reads the destination
// back. WebGPU does not allow uploads into Depth32Float, so depth sources are drawn. The later
// tests cover requests that are left out with a warning and formats that end the program.
constexpr const char* kModule = "easel::gfx::tex_copy_conv";

using Bytes = std::vector<uint8_t>;

// Four source texels: white, black, grey 130 at alpha 128, and an orange
// at alpha 64.
const Bytes kSource = {255, 255, 255, 255, 0, 0, 0, 255, 130, 130, 130, 128, 200, 100, 50, 64};

// The block that changes nothing: the full source rectangle, the opaque switch in flags.x off, and
// a row distance of 1 in flags.y. Filter weights count in 64ths, so 0, 64, 0 stands for the row
// itself.
UVTransform identity() {
  UVTransform xf;
  xf.offset = {0.0f, 0.0f};
  xf.scale = {1.0f, 1.0f};
  xf.copy_filter = {0.0f, 64.0f, 0.0f, 0.0f};
  xf.flags = {0.0f, 1.0f, 0.0f, 1.0f};
  return xf;
}

// Besides the weights, the fourth copy_filter value is 1 here and 0 in identity(). So filtered(0,
// 64, 0) is a different block from identity() that must still give the same picture.
UVTransform filtered(float above, float at, float below, float rowDistance = 1.0f) {
  UVTransform xf = identity();
  xf.copy_filter = {above, at, below, 1.0f};
  xf.flags.y = rowDistance;
  return xf;
}

Bytes repeat(const Bytes& texel, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    out.insert(out.end(), texel.begin(), texel.end());
  }
  return out;
}

// The byte that a float depth becomes in a drawn Depth32Float texture is
// the float itself: 1 - 0x123456 / 2^24 is exact.
constexpr float kDepth123456 = 1.0f - 1193046.0f / 16777216.0f;

class CopyConv : public conv_test::ConvDevice {
 protected:
  void SetUp() override {
    ConvDevice::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be checked
    // here before the device is used.
    if (HasFatalFailure()) {
      return;
    }
    WGPUBufferDescriptor descriptor{};
    descriptor.label = wgpu::string_view("Test copy uniforms");
    descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    // Room for 64 calls of push() in one test. Nothing wraps round: a 65th block would start at
    // 16384, past the end.
    descriptor.size = 64 * 256;
    // The passes read their block from the global g_uniformBuffer, so the global is swapped and
    // the previous buffer kept for TearDown.
    savedUniforms_ = std::exchange(
        g_uniformBuffer, wgpu::Buffer::adopt(wgpuDeviceCreateBuffer(wgpu::g_device.get(), &descriptor)));
  }
  void TearDown() override {
    if (wgpu::g_device) {
      // Submitted work may still use the test's buffer, so the queue is waited for before the
      // assignment below lets it go. Both must happen before the base class tears down.
      wgpu::wait_for_queue(5'000'000'000ull);
      g_uniformBuffer = std::move(savedUniforms_);
    }
    ConvDevice::TearDown();
  }

  // Gives each block its own slot, so requests built in a row before any of them runs keep their
  // own values. Offsets step by 256, WebGPU's default uniform offset alignment, while the returned
  // range has only the block's size. The queue write takes effect before command buffers submitted
  // later.
  Range push(const UVTransform& xf) {
    const uint32_t offset = nextUniform_;
    nextUniform_ += 256;
    wgpuQueueWriteBuffer(wgpu::g_queue.get(), g_uniformBuffer.get(), offset, &xf, sizeof(xf));
    return {offset, sizeof(xf)};
  }

  static std::shared_ptr<TextureRef> color_source(uint32_t width, uint32_t height, const Bytes& texels) {
    auto source = make_texture(width, height, WGPUTextureFormat_RGBA8Unorm,
                               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
    write_texels(*source, texels.data(), 4);
    return source;
  }

  // Names the source's texture as well as its view, because a depth copy from anything but the
  // EFB's depth view needs both. A call uses up one uniform slot, and destination may be null for
  // a request that is meant to be refused.
  ConvRequest request(GXTexFmt format, const TextureRef& source, const UVTransform& xf,
                      std::shared_ptr<TextureRef> destination) {
    ConvRequest r;
    r.format = format;
    r.source = source.view;
    r.uniforms = push(xf);
    r.destination = std::move(destination);
    r.sourceTexture = source.texture;
    return r;
  }

  using Pass = void (*)(WGPUCommandEncoder, const ConvRequest&);
  // The submit must come before the read, since until then the pass is only recorded. The
  // destination must not be null here, unlike in request().
  static Bytes encode_and_read(Pass pass, const ConvRequest& r) {
    const wgpu::CommandEncoder encoder = new_encoder();
    pass(encoder.get(), r);
    wgpu::submit(encoder.get());
    return read_rgba8(*r.destination);
  }

  // One pass of the format from source into a conversion target of the
  // source's size.
  Bytes convert(GXTexFmt format, const TextureRef& source, const UVTransform& xf) {
    // The target has the source's size, so with identity() one target texel covers exactly one
    // source texel.
    auto destination = new_conv_texture(source.size.width, source.size.height, GX_TF_RGBA8, "Copy Conv Texture");
    return encode_and_read(&run, request(format, source, xf, destination));
  }

  // The bytes come back in the order in which the format stores them, so a BGRA8 target shows blue
  // first. CopySrc is there for the read-back.
  Bytes blit_into(WGPUTextureFormat format, const TextureRef& source, const UVTransform& xf) {
    auto destination = make_texture(source.size.width, source.size.height, format,
                                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    return encode_and_read(&blit, request(GX_TF_RGBA8, source, xf, destination));
  }

  // Draws rows[y] (the last value for rows past it) into every texel of
  // row y of a depth texture.
  void draw_depth_rows(WGPUTextureView view, const std::vector<float>& rows) {
    // rows must hold at least one value: for an empty vector, rows.size() - 1 wraps to a huge
    // number and the read runs past the end. With {1, 0}, values[0] is 1 and the other fifteen are
    // 0.
    std::array<float, 16> values{};
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = rows[std::min(i, rows.size() - 1)];
    }
    WGPUBufferDescriptor bufferDescriptor{};
    bufferDescriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    bufferDescriptor.size = sizeof(values);
    const wgpu::Buffer buffer =
        wgpu::Buffer::adopt(wgpuDeviceCreateBuffer(wgpu::g_device.get(), &bufferDescriptor));
    wgpuQueueWriteBuffer(wgpu::g_queue.get(), buffer.get(), 0, values.data(), sizeof(values));

    // The triangle reaches past the clip square on two sides and so covers the whole target
    // without a vertex buffer. The 16 floats are packed into four vec4f because elements of a
    // uniform array lie 16 bytes apart; row 6 reads depth[1][2]. position.y is the pixel centre,
    // 6.5 for row 6, and the cast drops the half. Rows past 15 share the last value.
    static constexpr std::string_view kShader = R"(
struct Rows { depth: array<vec4f, 4> }
@group(0) @binding(0) var<uniform> rows: Rows;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4f {
  var positions = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
  return vec4f(positions[index], 0.5, 1.0);
}

struct FragmentOutput { @builtin(frag_depth) depth: f32 }

@fragment
fn fs_main(@builtin(position) position: vec4f) -> FragmentOutput {
  let row = min(u32(position.y), 15u);
  var out: FragmentOutput;
  out.depth = rows.depth[row / 4u][row % 4u];
  return out;
})";
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = WGPUStringView{kShader.data(), kShader.size()};
    WGPUShaderModuleDescriptor moduleDescriptor{};
    moduleDescriptor.nextInChain = &wgsl.chain;
    const wgpu::ShaderModule module =
        wgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(wgpu::g_device.get(), &moduleDescriptor));

    WGPUBindGroupLayoutEntry entry{};
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Fragment;
    entry.buffer.type = WGPUBufferBindingType_Uniform;
    WGPUBindGroupLayoutDescriptor layoutDescriptor{};
    layoutDescriptor.entryCount = 1;
    layoutDescriptor.entries = &entry;
    const wgpu::BindGroupLayout layout =
        wgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(wgpu::g_device.get(), &layoutDescriptor));
    WGPUBindGroupLayout layouts[] = {layout.get()};
    WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor{};
    pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
    pipelineLayoutDescriptor.bindGroupLayouts = layouts;
    const wgpu::PipelineLayout pipelineLayout = wgpu::PipelineLayout::adopt(
        wgpuDeviceCreatePipelineLayout(wgpu::g_device.get(), &pipelineLayoutDescriptor));

    WGPUDepthStencilState depthState{};
    depthState.format = WGPUTextureFormat_Depth32Float;
    depthState.depthWriteEnabled = WGPUOptionalBool_True;
    // The drawn depth must replace the clear value whatever it is. A Less test against 0.25 would
    // reject rows at 0.5 and 1.0.
    depthState.depthCompare = WGPUCompareFunction_Always;
    for (WGPUStencilFaceState* face : {&depthState.stencilFront, &depthState.stencilBack}) {
      face->compare = WGPUCompareFunction_Always;
      face->failOp = WGPUStencilOperation_Keep;
      face->depthFailOp = WGPUStencilOperation_Keep;
      face->passOp = WGPUStencilOperation_Keep;
    }
    WGPUFragmentState fragment{};
    fragment.module = module.get();
    fragment.entryPoint = wgpu::string_view("fs_main");
    // There is no colour to write, but the fragment stage is still needed because it sets
    // frag_depth.
    fragment.targetCount = 0;
    WGPURenderPipelineDescriptor pipelineDescriptor{};
    pipelineDescriptor.layout = pipelineLayout.get();
    pipelineDescriptor.vertex.module = module.get();
    pipelineDescriptor.vertex.entryPoint = wgpu::string_view("vs_main");
    pipelineDescriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipelineDescriptor.primitive.frontFace = WGPUFrontFace_CCW;
    pipelineDescriptor.primitive.cullMode = WGPUCullMode_None;
    pipelineDescriptor.depthStencil = &depthState;
    pipelineDescriptor.multisample.count = 1;
    pipelineDescriptor.multisample.mask = 0xFFFFFFFFu;
    pipelineDescriptor.fragment = &fragment;
    const wgpu::RenderPipeline pipeline =
        wgpu::RenderPipeline::adopt(wgpuDeviceCreateRenderPipeline(wgpu::g_device.get(), &pipelineDescriptor));

    WGPUBindGroupEntry bindEntry{};
    bindEntry.binding = 0;
    bindEntry.buffer = buffer.get();
    bindEntry.size = sizeof(values);
    WGPUBindGroupDescriptor bindDescriptor{};
    bindDescriptor.layout = layout.get();
    bindDescriptor.entryCount = 1;
    bindDescriptor.entries = &bindEntry;
    const wgpu::BindGroup bindGroup =
        wgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(wgpu::g_device.get(), &bindDescriptor));

    WGPURenderPassDepthStencilAttachment depth{};
    depth.view = view;
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    // No test draws 0.25, so a texel that the triangle missed would give a wrong byte instead of
    // passing by chance.
    depth.depthClearValue = 0.25f;
    // Depth32Float has no stencil part, and WebGPU rejects stencil load and store operations on
    // such a view.
    depth.stencilLoadOp = WGPULoadOp_Undefined;
    depth.stencilStoreOp = WGPUStoreOp_Undefined;
    WGPURenderPassDescriptor passDescriptor{};
    passDescriptor.colorAttachmentCount = 0;
    passDescriptor.depthStencilAttachment = &depth;
    const wgpu::CommandEncoder encoder = new_encoder();
    const wgpu::RenderPassEncoder pass =
        wgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder.get(), &passDescriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    // The buffer, pipeline and bind group are released on return; WebGPU keeps them alive until
    // the submitted work is done.
    wgpu::submit(encoder.get());
  }

  // Makes one row per value, four texels wide. CopySrc is there for the route that copies the
  // depth into a buffer before the pass reads it.
  std::shared_ptr<TextureRef> depth_source(const std::vector<float>& rows) {
    auto depth = make_texture(4, static_cast<uint32_t>(rows.size()), WGPUTextureFormat_Depth32Float,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                                  WGPUTextureUsage_CopySrc);
    draw_depth_rows(depth->view.get(), rows);
    return depth;
  }

 private:
  wgpu::Buffer savedUniforms_;
  uint32_t nextUniform_ = 0;
};

// The answer depends on the pipelines that exist at the time, not on the format alone: after
// shutdown() it is false for the whole table, and initialize() brings the conversions back.
TEST_F(CopyConv, NeedsConversionNamesTheFormatsWithAPipeline) {
  struct Case {
    GXTexFmt format;
    bool converted;
  };
  const Case cases[] = {
      {GX_TF_RGB565, true},   {GX_TF_I4, true},      {GX_TF_I8, true},       {GX_TF_IA4, true},
      {GX_TF_IA8, true},      {GX_CTF_R4, true},     {GX_CTF_RA4, true},     {GX_CTF_RA8, true},
      {GX_CTF_A8, true},      {GX_CTF_R8, true},     {GX_CTF_G8, true},      {GX_CTF_B8, true},
      {GX_CTF_RG8, true},     {GX_CTF_GB8, true},    {GX_TF_Z8, true},       {GX_TF_Z16, true},
      {GX_TF_Z24X8, true},    {GX_CTF_Z4, true},     {GX_CTF_Z8M, true},     {GX_CTF_Z8L, true},
      {GX_CTF_Z16L, true},    {GX_TF_RGB5A3, false}, {GX_TF_RGBA8, false},   {GX_CTF_YUVA8, false},
      {GX_TF_C8, false},      {GX_TF_CMPR, false},   {GX_TF_RGBA8_PC, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_conversion(c.format), c.converted) << format_as(c.format);
  }
  shutdown();
  for (const Case& c : cases) {
    EXPECT_FALSE(needs_conversion(c.format)) << format_as(c.format) << " after shutdown";
  }
  initialize();
  EXPECT_TRUE(needs_conversion(GX_TF_RGB565));
}

// One-channel formats repeat their value in all four channels. Two-channel formats put the first
// in red, green and blue and the second in alpha, so RG8 turns orange into 200, 200, 200, 100.
// RGB565 keeps the 8-bit colours unrounded and only becomes opaque.
TEST_F(CopyConv, EachColourFormatWritesItsChannels) {
  struct Case {
    GXTexFmt format;
    Bytes texels;  // for white, black, grey 130 at alpha 128, (200, 100, 50) at alpha 64
  };
  // Intensity: 0.257 R + 0.504 G + 0.098 B + 16/255 (white 235, black 16,
  // grey 130 gives 127.67, orange 122.7); quantize4(v) = floor(16 v) / 15.
  const Case cases[] = {
      {GX_TF_I8, {235, 235, 235, 235, 16, 16, 16, 16, 128, 128, 128, 128, 123, 123, 123, 123}},
      {GX_TF_I4, {238, 238, 238, 238, 17, 17, 17, 17, 136, 136, 136, 136, 119, 119, 119, 119}},
      {GX_TF_IA4, {238, 238, 238, 255, 17, 17, 17, 255, 136, 136, 136, 136, 119, 119, 119, 68}},
      {GX_TF_IA8, {235, 235, 235, 255, 16, 16, 16, 255, 128, 128, 128, 128, 123, 123, 123, 64}},
      {GX_TF_RGB565, {255, 255, 255, 255, 0, 0, 0, 255, 130, 130, 130, 255, 200, 100, 50, 255}},
      {GX_CTF_R4, {255, 255, 255, 255, 0, 0, 0, 0, 136, 136, 136, 136, 204, 204, 204, 204}},
      {GX_CTF_RA4, {255, 255, 255, 255, 0, 0, 0, 255, 136, 136, 136, 136, 204, 204, 204, 68}},
      {GX_CTF_RA8, {255, 255, 255, 255, 0, 0, 0, 255, 130, 130, 130, 128, 200, 200, 200, 64}},
      // a6 = floor(63 a + 0.5); (4 a6 + a6 / 16) / 255: 255, 255, 130, 65.
      {GX_CTF_A8, {255, 255, 255, 255, 255, 255, 255, 255, 130, 130, 130, 130, 65, 65, 65, 65}},
      {GX_CTF_R8, {255, 255, 255, 255, 0, 0, 0, 0, 130, 130, 130, 130, 200, 200, 200, 200}},
      {GX_CTF_G8, {255, 255, 255, 255, 0, 0, 0, 0, 130, 130, 130, 130, 100, 100, 100, 100}},
      {GX_CTF_B8, {255, 255, 255, 255, 0, 0, 0, 0, 130, 130, 130, 130, 50, 50, 50, 50}},
      {GX_CTF_RG8, {255, 255, 255, 255, 0, 0, 0, 0, 130, 130, 130, 130, 200, 200, 200, 100}},
      {GX_CTF_GB8, {255, 255, 255, 255, 0, 0, 0, 0, 130, 130, 130, 130, 100, 100, 100, 50}},
  };
  const auto source = color_source(4, 1, kSource);
  for (const Case& c : cases) {
    EXPECT_EQ(convert(c.format, *source, identity()), c.texels) << format_as(c.format);
  }
}

TEST_F(CopyConv, TheOpaqueSwitchMakesEveryColourCopyOpaqueTheBlitIncluded) {
  const auto source = color_source(4, 1, kSource);
  UVTransform opaque = identity();
  // The switch changes alpha alone in the formats that also carry colour. A8 carries nothing but
  // alpha, so all four of its channels become 255.
  opaque.flags.x = 1.0f;
  struct Case {
    GXTexFmt format;
    Bytes orange;  // the (200, 100, 50) texel at alpha 64
  };
  const Case cases[] = {
      {GX_TF_IA8, {123, 123, 123, 255}}, {GX_TF_IA4, {119, 119, 119, 255}}, {GX_CTF_RA8, {200, 200, 200, 255}},
      {GX_CTF_RA4, {204, 204, 204, 255}}, {GX_CTF_A8, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    const Bytes out = convert(c.format, *source, opaque);
    // Orange is the fourth texel, so its bytes start at 12.
    EXPECT_EQ(Bytes(out.begin() + 12, out.end()), c.orange) << format_as(c.format);
  }
  const Bytes blitted = blit_into(WGPUTextureFormat_RGBA8Unorm, *source, opaque);
  EXPECT_EQ(blitted, (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 130, 130, 130, 255, 200, 100, 50, 255}));
  EXPECT_EQ(blit_into(WGPUTextureFormat_RGBA8Unorm, *source, identity()), kSource) << "without the switch";
}

TEST_F(CopyConv, ABlitIntoBGRA8UsesThatFormatsPipeline) {
  const auto source = color_source(4, 1, kSource);
  // Stored blue first: a pipeline of the other format would be refused
  // (TearDown counts validation errors) or swap the channels.
  EXPECT_EQ(blit_into(WGPUTextureFormat_BGRA8Unorm, *source, identity()),
            (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 130, 130, 130, 128, 50, 100, 200, 64}));
}

TEST_F(CopyConv, ABlitRescalesTheSourceRectangle) {
  // The right half of a 4x1 source stretched over 4 texels.
  const auto source = color_source(4, 1, kSource);
  // Target centres at 0.125, 0.375, 0.625 and 0.875 map to 0.5 + 0.5 u, which is 2.25, 2.75, 3.25
  // and 3.75 in source texels. They fall in texels 2, 2, 3 and 3, and the expected values are
  // unmixed, as nearest sampling gives.
  UVTransform half = identity();
  half.offset = {0.5f, 0.0f};
  half.scale = {0.5f, 1.0f};
  EXPECT_EQ(blit_into(WGPUTextureFormat_RGBA8Unorm, *source, half),
            (Bytes{130, 130, 130, 128, 130, 130, 130, 128, 200, 100, 50, 64, 200, 100, 50, 64}));
}

TEST_F(CopyConv, TheColourFilterWorksOnBytesAndSaturates) {
  // 3 x 5 texels, every byte different.
  Bytes texels(3 * 5 * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    // 17 is odd, so the values repeat only after 256 steps and the 60 bytes stay distinct. Taking
    // a wrong row or channel therefore shows.
    texels[i] = static_cast<uint8_t>(i * 17 + 5);
  }
  const auto source = color_source(3, 5, texels);
  EXPECT_EQ(blit_into(WGPUTextureFormat_RGBA8Unorm, *source, filtered(0, 64, 0)), texels)
      << "(0, 64, 0) reproduces the source";

  // (64, 0, 0): each row takes the colour of the row above (row 0 its own;
  // rows 0 and 1 with a distance of 2), and keeps its own alpha.
  for (const float distance : {1.0f, 2.0f}) {
    Bytes above = texels;
    for (size_t y = 0; y < 5; ++y) {
      // Rows that would reach above the top edge are held at row 0: with a distance of 2, row 1
      // takes row 0, and row 3 takes row 1.
      const size_t from = y < distance ? 0 : y - static_cast<size_t>(distance);
      for (size_t x = 0; x < 3; ++x) {
        for (size_t channel = 0; channel < 3; ++channel) {
          above[(y * 3 + x) * 4 + channel] = texels[(from * 3 + x) * 4 + channel];
        }
      }
    }
    EXPECT_EQ(blit_into(WGPUTextureFormat_RGBA8Unorm, *source, filtered(64, 0, 0, distance)), above)
        << "row distance " << distance;
  }

  const auto white = color_source(3, 5, repeat({255, 255, 255, 255}, 15));
  // Three weights of 32 scale white by 96 / 64 to 382, and three of 64 scale it to 765. Colour
  // stops at 255 for both, where the depth filter wraps the second.
  for (const float weight : {32.0f, 64.0f}) {
    EXPECT_EQ(blit_into(WGPUTextureFormat_RGBA8Unorm, *white, filtered(weight, weight, weight)),
              repeat({255, 255, 255, 255}, 15))
        << "weights " << weight << " saturate";
  }
}

TEST_F(CopyConv, DepthCopiesGiveTheBytesOfTheGXDepth) {
  // Host depth d is GX depth 1 - d in 24 bits: 1.0 gives 0, 0 gives
  // 0xFFFFFF, 0.5 gives 0x800000.
  const auto depth = depth_source({1.0f, 0.0f, 0.5f, kDepth123456});
  struct Case {
    GXTexFmt format;
    Bytes rows;  // one texel per row, the same across it
  };
  // Z24X8 puts the high, middle and low bytes in red, green and blue. Z4 repeats its nibble to
  // fill a byte, so 0x8 becomes 0x88 and 0x1 becomes 0x11. Z16L has the low byte in the colour
  // channels and the middle byte in alpha.
  const Case cases[] = {
      {GX_TF_Z24X8, {0, 0, 0, 255, 255, 255, 255, 255, 0x80, 0, 0, 255, 0x12, 0x34, 0x56, 255}},
      {GX_TF_Z8, {0, 0, 0, 0, 255, 255, 255, 255, 0x80, 0x80, 0x80, 0x80, 0x12, 0x12, 0x12, 0x12}},
      {GX_TF_Z16, {0, 0, 0, 255, 255, 255, 255, 255, 0x80, 0x80, 0x80, 255, 0x12, 0x12, 0x12, 255}},
      // The four left open: top nibble, middle byte, low byte, (low, middle).
      {GX_CTF_Z4, {0, 0, 0, 0, 255, 255, 255, 255, 0x88, 0x88, 0x88, 0x88, 0x11, 0x11, 0x11, 0x11}},
      {GX_CTF_Z8M, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0x34, 0x34, 0x34, 0x34}},
      {GX_CTF_Z8L, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0x56, 0x56, 0x56, 0x56}},
      {GX_CTF_Z16L, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0x56, 0x56, 0x56, 0x34}},
  };
  for (const Case& c : cases) {
    Bytes expected;
    for (size_t row = 0; row < 4; ++row) {
      const Bytes texel(c.rows.begin() + static_cast<std::ptrdiff_t>(row * 4),
                        c.rows.begin() + static_cast<std::ptrdiff_t>(row * 4 + 4));
      const Bytes line = repeat(texel, 4);
      expected.insert(expected.end(), line.begin(), line.end());
    }
    EXPECT_EQ(convert(c.format, *depth, identity()), expected) << format_as(c.format);
  }
  // A depth source that cannot be read is left out with a warning, so an empty log confirms that
  // no copy was skipped.
  EXPECT_TRUE(conv_test::ConvDevice::warnings(kModule).empty());
}

TEST_F(CopyConv, TheDepthFilterWrapsToNineBits) {
  const auto rows = depth_source({1.0f, 0.0f, 0.5f, kDepth123456});
  Bytes unfiltered = convert(GX_TF_Z24X8, *rows, identity());
  EXPECT_EQ(convert(GX_TF_Z24X8, *rows, filtered(0, 64, 0)), unfiltered) << "(0, 64, 0) reproduces the bytes";
  Bytes above = unfiltered;
  // Row 0 has nothing above it and keeps its own bytes. A row is 4 texels of 4 bytes, and it is
  // copied from the unfiltered result because the other array changes as the loop goes.
  for (size_t y = 1; y < 4; ++y) {
    std::copy_n(unfiltered.begin() + static_cast<std::ptrdiff_t>((y - 1) * 16), 16,
                above.begin() + static_cast<std::ptrdiff_t>(y * 16));
  }
  EXPECT_EQ(convert(GX_TF_Z24X8, *rows, filtered(64, 0, 0)), above) << "(64, 0, 0) takes the row above";

  // Three rows of 0xFF bytes: 382 saturates; 765 wraps to 765 & 0x1FF = 253.
  const auto far = depth_source({0.0f, 0.0f, 0.0f, 0.0f});
  // 255 x 96 / 64 gives 382, which is below 512, so nine bits hold it and it is cut to 255. The
  // next sum, 765, loses 512 first and ends at 253, under the cut. Alpha is not filtered and stays
  // 255.
  EXPECT_EQ(convert(GX_TF_Z24X8, *far, filtered(32, 32, 32)), repeat({255, 255, 255, 255}, 16));
  EXPECT_EQ(convert(GX_TF_Z24X8, *far, filtered(64, 64, 64)), repeat({253, 253, 253, 255}, 16));
}

TEST_F(CopyConv, ADepthCopyOfTheEfbReadsItsDepthTarget) {
  // The request names only the EFB's depth view, as the resolve pass does.
  const wgpu::TextureWithSampler& efb = wgpu::g_depthBuffer;
  UVTransform corner = identity();
  // Picks the top left 4 x 4 texels of the EFB, one for each target texel. flags.w is kept equal
  // to scale.y, as it is in identity().
  corner.scale = {4.0f / static_cast<float>(efb.size.width), 4.0f / static_cast<float>(efb.size.height)};
  corner.flags.w = corner.scale.y;
  struct Case {
    float depth;
    Bytes texel;
  };
  for (const Case& c : {Case{1.0f, {0, 0, 0, 255}}, Case{0.0f, {255, 255, 255, 255}}}) {
    // A single value fills all rows. Drawing two different depths rules out a pass that gives a
    // constant or reads some other texture.
    draw_depth_rows(efb.view.get(), {c.depth});
    auto destination = new_conv_texture(4, 4, GX_TF_RGBA8, "Copy Conv Texture");
    // Filled in by hand because request() would also name the source texture. The EFB's depth view
    // is accepted without one; another depth view is not, as the next test shows.
    ConvRequest r;
    r.format = GX_TF_Z24X8;
    r.source = efb.view;
    r.uniforms = push(corner);
    r.destination = destination;
    EXPECT_EQ(encode_and_read(&run, r), repeat(c.texel, 16)) << "depth " << c.depth;
  }
}

TEST_F(CopyConv, UnreadableDepthIsLeftOutWithAWarning) {
  auto multisampled =
      make_texture(4, 4, WGPUTextureFormat_Depth32Float, WGPUTextureUsage_RenderAttachment, 4);
  auto destination = new_conv_texture(4, 4, GX_TF_RGBA8, "Copy Conv Texture");
  const auto color = color_source(4, 4, repeat({9, 9, 9, 9}, 16));
  {
    // Marks the destination so that a skipped pass shows.
    const wgpu::CommandEncoder encoder = new_encoder();
    blit(encoder.get(), request(GX_TF_RGBA8, *color, identity(), destination));
    wgpu::submit(encoder.get());
  }
  // The first refusal comes from the four samples per texel, the second from the missing texture.
  // The destination must still hold its 9s after both, which shows that no pass cleared or drew
  // it.
  ConvRequest r = request(GX_TF_Z24X8, *multisampled, identity(), destination);
  EXPECT_EQ(encode_and_read(&run, r), repeat({9, 9, 9, 9}, 16));
  r.sourceTexture = {};  // a depth view that is not the EFB's, without its texture
  EXPECT_EQ(encode_and_read(&run, r), repeat({9, 9, 9, 9}, 16));
  const std::vector<std::string> warned = conv_test::ConvDevice::warnings(kModule);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_NE(warned[0].find("only single-sampled Depth32Float"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("unknown"), std::string::npos) << warned[1];
}

TEST_F(CopyConv, DepthFormatsAreNeverBlittedAndWarnOncePerFormat) {
  const auto depth = depth_source({0.0f});
  auto destination = new_conv_texture(4, 1, GX_TF_RGBA8, "Copy Conv Texture");
  // Z24X8 comes twice but is warned about once, and Z16L gets a warning of its own. The bytes read
  // back are not compared.
  for (const GXTexFmt format : {GX_TF_Z24X8, GX_TF_Z24X8, GX_CTF_Z16L}) {
    encode_and_read(&blit, request(format, *depth, identity(), destination));
  }
  EXPECT_EQ(conv_test::ConvDevice::warnings(kModule),
            (std::vector<std::string>{
                "Not blitting depth copy format GX_TF_Z24X8: depth copies need their conversion pass",
                "Not blitting depth copy format GX_CTF_Z16L: depth copies need their conversion pass"}));
}

TEST_F(CopyConv, RequestsWebGPUWouldRefuseInsideThePassAreLeftOut) {
  const auto source = color_source(4, 1, kSource);
  auto destination = new_conv_texture(4, 1, GX_TF_RGBA8, "Copy Conv Texture");
  auto bgra = make_texture(4, 1, WGPUTextureFormat_BGRA8Unorm,
                           WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  struct Case {
    const char* name;
    ConvRequest request;
    const char* warning;
  };
  // A case differs from an acceptable request in one thing, so its warning can be tied to that
  // thing.
  std::vector<Case> cases;
  cases.push_back({"a uniform range shorter than the block", request(GX_TF_I8, *source, identity(), destination),
                   "does not hold a copy block"});
  // The block holds 12 floats, so 16 bytes would cut it short.
  cases.back().request.uniforms.size = 16;
  cases.push_back({"an unaligned uniform offset", request(GX_TF_I8, *source, identity(), destination),
                   "does not hold a copy block"});
  // The range still lies inside the buffer, but its offset is no longer a multiple of 256.
  cases.back().request.uniforms.offset += 4;
  cases.push_back({"a uniform range past the buffer", request(GX_TF_I8, *source, identity(), destination),
                   "does not hold a copy block"});
  // 16384 is the size of the buffer, so the offset is aligned but the range starts at the end.
  cases.back().request.uniforms.offset = 64 * 256;
  cases.push_back({"a conversion into BGRA8", request(GX_TF_I8, *source, identity(), bgra),
                   "is not the pipeline's"});
  auto sampledOnly = make_texture(4, 1, WGPUTextureFormat_RGBA8Unorm,
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc);
  // With a view filled in, the check meets the missing render-target usage and not an absent
  // attachment view.
  sampledOnly->attachmentView = sampledOnly->view;
  cases.push_back({"a destination without render-target use", request(GX_TF_I8, *source, identity(), sampledOnly),
                   "not a single-sampled render target"});
  cases.push_back({"no destination", request(GX_TF_I8, *source, identity(), nullptr), "no destination"});
  cases.push_back({"no source view", request(GX_TF_I8, *source, identity(), destination), "no source view"});
  cases.back().request.source = {};
  for (const Case& c : cases) {
    LogCapture::clear();
    const wgpu::CommandEncoder encoder = new_encoder();
    run(encoder.get(), c.request);
    // Submitting matters although the pass was left out: an invalid command recorded by run would
    // surface as a validation error, which TearDown counts.
    wgpu::submit(encoder.get());
    const std::vector<std::string> warned = conv_test::ConvDevice::warnings(kModule);
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_NE(warned[0].find(c.warning), std::string::npos) << c.name << ": " << warned[0];
  }
}

TEST(CopyConvNames, FormatsAreNamedAsTheSdkNamesThem) {
  struct Case {
    uint32_t value;
    const char* name;
  };
  // A value without a name is printed as a decimal number, so 0x21 becomes 33 and a log line still
  // tells which value came in.
  const Case cases[] = {
      {0, "GX_TF_I4"},          {4, "GX_TF_RGB565"},     {6, "GX_TF_RGBA8"},    {14, "GX_TF_CMPR"},
      {0x16, "GX_TF_Z24X8"},    {0x26, "GX_CTF_YUVA8"},  {0x2C, "GX_CTF_GB8"},  {0x3C, "GX_CTF_Z16L"},
      {0x41, "GX_TF_R8_PC"},    {0x46, "GX_TF_RGBA8_PC"}, {8, "GXTexFmt(8)"},  {9, "GXTexFmt(9)"},
      {10, "GXTexFmt(10)"},     {0x21, "GXTexFmt(33)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_as(static_cast<GXTexFmt>(c.value)), c.name);
  }
}

TEST(CopyConvDeathTest, AFormatWithoutAPipelineEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The encoder and the other fields stay empty, because the missing pipeline ends the program
  // before they are used. A bad range or view is only warned about, but a format that has no
  // pipeline is fatal.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        ConvRequest r;
        r.format = GX_TF_C8;
        run(nullptr, r);
      },
      "level=4 module=easel::gfx::tex_copy_conv message=No copy conversion pipeline for format 9");
}

using CopyConvDeviceDeathTest = CopyConv;

// GoogleTest runs suites whose names end in DeathTest before the others, which the alias gives
// this test while it keeps the fixture.
TEST_F(CopyConvDeviceDeathTest, ABlitIntoAnotherFormatEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs the fixture again and so has a device of its own. R8Unorm is 1 in
  // webgpu.h, and the newline in the pattern keeps that 1 from matching the start of a longer
  // number such as 16.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        const auto source = color_source(4, 1, kSource);
        auto r8 = make_texture(4, 1, WGPUTextureFormat_R8Unorm, WGPUTextureUsage_RenderAttachment);
        blit(nullptr, request(GX_TF_RGBA8, *source, identity(), r8));
      },
      "level=4 module=easel::gfx::tex_copy_conv message=Unsupported blit destination format 1\n");
}

}  // namespace
