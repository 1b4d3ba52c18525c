// Encoding a pass list into a command encoder.
#include "easel/gfx/encode.h"

#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx.h"
#include "easel/gx/pipeline.h"
#include "easel/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// Static strings, so naming a pass costs no formatting. Index 16 and above share the plain "Render
// pass" label.
constexpr std::array<const char*, 16> kPassLabels{
    "Render pass 0",  "Render pass 1",  "Render pass 2",  "Render pass 3",  "Render pass 4",  "Render pass 5",
    "Render pass 6",  "Render pass 7",  "Render pass 8",  "Render pass 9",  "Render pass 10", "Render pass 11",
    "Render pass 12", "Render pass 13", "Render pass 14", "Render pass 15",
};

// "[qlnpass]" lines: every 300th encoding of a real picture, at most 12.
std::atomic<uint32_t> g_passLogCalls{0};
std::atomic<uint32_t> g_passLogLines{0};

// "[gpuvp]" lines: when the vertical origin or the size changes, at most 24
// per process. Encodings may run on the frame worker and the recording
// thread at once.
constexpr uint32_t kMaxViewportLogLines = 24;
std::atomic<uint32_t> g_viewportLogLines{0};
std::mutex g_viewportLogMutex;
// The values of the last logged viewport, guarded by g_viewportLogMutex. They start at zero, so
// the first viewport with a non-zero size counts as changed. Left edge and depth range are not
// compared.
float g_loggedViewportY = 0.0f;
float g_loggedViewportWidth = 0.0f;
float g_loggedViewportHeight = 0.0f;

std::atomic<bool> g_refusedViewportWarned{false};

bool finite(float value) { return std::isfinite(value); }

void log_pass_list(const std::vector<RenderPass>& passes) {
  const uint32_t call = g_passLogCalls.fetch_add(1) + 1;
  // The modulo test comes first, so the other calls do not use up the line budget. Calls 300, 600
  // and so on up to 3600 print; call 3900 finds the counter at 12 and stays silent.
  if (call % 300 != 0 || g_passLogLines.fetch_add(1) >= 12) {
    return;
  }
  std::fprintf(stderr, "[qlnpass] frame call %u: %zu passes\n", call, passes.size());
  for (size_t i = 0; i < passes.size(); ++i) {
    const RenderPass& pass = passes[i];
    std::fprintf(stderr,
                 "[qlnpass]   #%u clearColor %d clearDepth %d cmds %zu size %ux%u resolve %d copySrc %d rgba "
                 "%.2f,%.2f,%.2f,%.2f\n",
                 static_cast<uint32_t>(i), pass.clearColor ? 1 : 0, pass.clearDepth ? 1 : 0, pass.commands.size(),
                 pass.size.width, pass.size.height, pass.resolveTarget ? 1 : 0, pass.copySourceTexture ? 1 : 0,
                 static_cast<double>(pass.clearColorValue.x), static_cast<double>(pass.clearColorValue.y),
                 static_cast<double>(pass.clearColorValue.z), static_cast<double>(pass.clearColorValue.w));
  }
}

void log_viewport(size_t passIndex, const RenderPass& pass, const webgpu::Viewport& v) {
  // A check without the lock, so that once the limit is reached a viewport command costs one
  // atomic load.
  if (g_viewportLogLines.load(std::memory_order_relaxed) >= kMaxViewportLogLines) {
    return;
  }
  std::lock_guard lock(g_viewportLogMutex);
  const bool changed = v.top != g_loggedViewportY || v.width != g_loggedViewportWidth ||
                       v.height != g_loggedViewportHeight;
  // The limit is tested again under the lock because the other encoding thread may have taken the
  // last line since the first check. A NaN differs from everything, itself included, so such a
  // viewport is logged each time until the limit.
  if (!changed || g_viewportLogLines.load() >= kMaxViewportLogLines) {
    return;
  }
  g_viewportLogLines.fetch_add(1);
  g_loggedViewportY = v.top;
  g_loggedViewportWidth = v.width;
  g_loggedViewportHeight = v.height;
  Log.info("[gpuvp] pass {} target {}x{} viewport {},{} {}x{}", passIndex, pass.size.width, pass.size.height,
           v.left, v.top, v.width, v.height);
}

void encode_viewport(WGPURenderPassEncoder encoder, size_t passIndex, const RenderPass& pass,
                     const webgpu::Viewport& viewport) {
  log_viewport(passIndex, pass, viewport);
  const std::optional<ViewportArgs> args =
      viewport_args(viewport, g_cachedLimits.maxTextureDimension2D);
  if (!args) {
    // The exchange lets exactly one thread see false, so two encodings at once still warn once.
    if (!g_refusedViewportWarned.exchange(true)) {
      Log.warn(
          "Not setting viewport {},{} {}x{} depth {}..{}: WebGPU refuses non-finite values, negative sizes and "
          "rectangles beyond its viewport bounds (warned once)",
          viewport.left, viewport.top, viewport.width, viewport.height, viewport.znear, viewport.zfar);
    }
    // Without the call the encoder keeps the viewport set earlier in this pass, or the whole
    // attachment if there was none.
    return;
  }
  wgpuRenderPassEncoderSetViewport(encoder, args->x, args->y, args->width, args->height, args->minDepth,
                                   args->maxDepth);
}

void encode_pass(WGPUCommandEncoder commandEncoder, size_t index, const RenderPass& pass, int slot) {
  WGPURenderPassColorAttachment color{};
  color.view = pass.targetView.get();
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.resolveTarget = pass.resolveView.get();
  // With Load the clear value below is ignored and the target keeps what earlier passes drew into
  // it.
  color.loadOp = pass.clearColor ? WGPULoadOp_Clear : WGPULoadOp_Load;
  color.storeOp = WGPUStoreOp_Store;
  const Vec4<float>& clear = pass.clearColorValue;
  color.clearValue = WGPUColor{static_cast<double>(clear.x), static_cast<double>(clear.y),
                               static_cast<double>(clear.z), static_cast<double>(clear.w)};
  WGPURenderPassDepthStencilAttachment depth{};
  depth.view = pass.depthView.get();
  depth.depthLoadOp = pass.clearDepth ? WGPULoadOp_Clear : WGPULoadOp_Load;
  depth.depthStoreOp = WGPUStoreOp_Store;
  depth.depthClearValue = pass.clearDepthValue;
  depth.depthReadOnly = 0;
  // WebGPU wants the stencil operations left undefined for a format without stencil. A depth
  // format that has a stencil part would need real load and store operations here.
  depth.stencilLoadOp = WGPULoadOp_Undefined;
  depth.stencilStoreOp = WGPUStoreOp_Undefined;
  depth.stencilClearValue = 0;
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = webgpu::string_view(index < kPassLabels.size() ? kPassLabels[index] : "Render pass");
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  descriptor.depthStencilAttachment = pass.depthView ? &depth : nullptr;
  const webgpu::RenderPassEncoder encoder =
      webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(commandEncoder, &descriptor));

  // The state is new for each pass because a WebGPU pass inherits no pipeline or bind group from
  // the one before. lastTextureBindGroup starts as the empty group bound to index 2 below, so that
  // the tracking agrees with the encoder from the first draw on.
  gx::DrawEncodeState state;
  state.lastTextureBindGroup = gx::g_emptyTextureBindGroup.get();
  wgpuRenderPassEncoderSetBindGroup(encoder.get(), 0, g_staticBindGroup.get(), 0, nullptr);
  if (gx::g_emptyTextureBindGroup) {
    wgpuRenderPassEncoderSetBindGroup(encoder.get(), 2, gx::g_emptyTextureBindGroup.get(), 0, nullptr);
  }

  for (const Command& command : pass.commands) {
    switch (command.type) {
      case CommandType::SetViewport:
        encode_viewport(encoder.get(), index, pass, command.viewport);
        break;
      case CommandType::SetScissor: {
        // Clamped against this pass's own size, since offscreen passes and the EFB can differ and
        // WebGPU refuses a scissor that leaves the attachment.
        const ScissorArgs args = scissor_args(command.scissor, pass.size.width, pass.size.height);
        wgpuRenderPassEncoderSetScissorRect(encoder.get(), args.x, args.y, args.width, args.height);
        break;
      }
      case CommandType::Draw:
        if (command.draw.type == ShaderType::Clear) {
          clear::render(command.draw.clearDraw, encoder.get(), pass.size, state.lastPipeline);
        } else if (command.draw.type == ShaderType::GX) {
          const gx::DrawData& draw = command.draw.gxDraw;
          const Range* slotUniforms = nullptr;
          // An interpolated picture replays the same draws with its own uniforms. A draw that has
          // none for this slot (size 0), and each draw of the real picture (slot -1), passes null
          // instead.
          if (slot >= 0 && slot < 3 && draw.slotUniformRanges[slot].size != 0) {
            slotUniforms = &draw.slotUniformRanges[slot];
          }
          gx::render(draw, encoder.get(), state, pass.persistent, slotUniforms);
        }
        break;
      case CommandType::DebugMarker:
        break;
    }
  }
  wgpuRenderPassEncoderEnd(encoder.get());
}

}  // namespace

std::optional<ViewportArgs> viewport_args(const webgpu::Viewport& v, uint32_t maxTextureDimension) {
  // Has to come before the comparisons below: NaN compares false with everything, so a NaN width
  // would slip through the test for negative sizes.
  if (!finite(v.left) || !finite(v.top) || !finite(v.width) || !finite(v.height) || !finite(v.znear) ||
      !finite(v.zfar)) {
    return std::nullopt;
  }
  if (v.width < 0.0f || v.height < 0.0f) {
    return std::nullopt;
  }
  // The bounds WebGPU checks, in float and in double so that no rounding of
  // the sums can take a refused rectangle for an accepted one.
  const double maxSize = maxTextureDimension;
  // With a limit of 8192 an origin may go down to -16384 and a far edge up to 16383. Left 8191
  // with width 8192 ends at 16383 and passes; left 10000 with the same width ends at 18192 and is
  // refused.
  const double lowest = -2.0 * maxSize;
  const double farthest = 2.0 * maxSize - 1.0;
  const auto inside = [&](float origin, float size) {
    const double o = static_cast<double>(origin);
    const double s = static_cast<double>(size);
    return s <= maxSize && o >= lowest && o + s <= farthest && static_cast<double>(origin + size) <= farthest;
  };
  if (!inside(v.left, v.width) || !inside(v.top, v.height)) {
    return std::nullopt;
  }
  const float a = 1.0f - v.zfar;
  const float b = 1.0f - v.znear;
  if (!finite(a) || !finite(b)) {
    return std::nullopt;
  }
  ViewportArgs args;
  args.x = v.left;
  args.y = v.top;
  args.width = v.width;
  args.height = v.height;
  // Near 0 and far 0.25 give a = 0.75 and b = 1, so the range is 0.75 to 1, and swapping near and
  // far gives the same. Far 1.5 gives a = -0.5, which is clamped to 0.
  args.minDepth = std::clamp(std::min(a, b), 0.0f, 1.0f);
  args.maxDepth = std::clamp(std::max(a, b), 0.0f, 1.0f);
  return args;
}

ScissorArgs scissor_args(const ClipRect& scissor, uint32_t width, uint32_t height) {
  // Cuts one axis to the target. With a limit of 640, origin -10 and size 100 become 0 and 90;
  // origin 600 and size 100 become 600 and 40; origin 700 becomes 640 with size 0, which WebGPU
  // still accepts.
  const auto axis = [](int32_t origin, int32_t size, uint32_t limit, uint32_t& outOrigin, uint32_t& outSize) {
    const int64_t start = origin < 0 ? 0 : std::min<int64_t>(origin, limit);
    const int64_t end = int64_t{origin} + size;
    outOrigin = static_cast<uint32_t>(start);
    // An end before the start comes from a negative size or a rectangle wholly left of or above
    // the target. It has to become 0 here, as the difference would wrap to a huge unsigned size.
    outSize = end < start ? 0 : static_cast<uint32_t>(std::min<int64_t>(end, limit) - start);
  };
  ScissorArgs args;
  axis(scissor.x, scissor.width, width, args.x, args.width);
  axis(scissor.y, scissor.height, height, args.y, args.height);
  return args;
}

void render_impl(std::vector<RenderPass>& passes, WGPUCommandEncoder encoder, int slot, bool final,
                 const DebugFrameData& debug) {
  if (slot <= 0 && pass_log_enabled()) {
    log_pass_list(passes);
  }
  for (size_t i = 0; i < passes.size(); ++i) {
    const RenderPass& pass = passes[i];
    if (slot <= 0) {
      // Conversions go straight into the command encoder, which WebGPU locks while a pass is open,
      // so they have to precede encode_pass. Slot 0 and the real picture encode them; slots 1 and
      // 2 do not.
      for (const tex_palette_conv::ConvRequest& request : pass.paletteConversions) {
        tex_palette_conv::run(encoder, request);
      }
    }
    const bool last = i + 1 == passes.size();
    // A resolve belongs to a pass that another one follows, so whoever ends a pass with a resolve
    // must open the next before the list is encoded.
    if (last && pass.resolveTarget) {
      Log.fatal("Final render pass must not have resolve target");
    }
    // A pass that neither clears nor draws is dropped, except the last, which is encoded even when
    // empty. A pass that has nothing but its resolve is kept for slot 0 and the real picture;
    // slots 1 and 2 skip it together with that resolve.
    const bool encoded = last || pass.clearColor || pass.clearDepth || !pass.commands.empty() ||
                         (slot <= 0 && pass.resolveTarget);
    if (!encoded) {
      continue;
    }
    encode_pass(encoder, i, pass, slot);
    // Runs after the last pass has ended, when its depth is complete, and once per frame, with the
    // encoding that is marked final.
    if (final && last) {
      depth_peek::encode_frame_snapshot(encoder, pass.depthSourceTexture.get(), pass.size, pass.sampleCount,
                                        debug.mapping);
    }
    // Has to follow the end of this pass, to see what it drew, and precede the next one, which may
    // draw over the same target.
    if (pass.resolveTarget) {
      encode_resolve(encoder, pass);
    }
  }
  // Earlier encodings leave the list alone because the following pictures replay it. After the
  // final one the passes are gone and cannot be encoded again.
  if (final) {
    release_render_passes(passes);
  }
}

namespace test_seams {

// For tests only. The flag behind the refused viewport warning is not reset, so that warning still
// appears once per process.
void reset_encode_logs_for_testing() {
  g_passLogCalls = 0;
  g_passLogLines = 0;
  std::lock_guard lock(g_viewportLogMutex);
  g_viewportLogLines = 0;
  g_loggedViewportY = 0.0f;
  g_loggedViewportWidth = 0.0f;
  g_loggedViewportHeight = 0.0f;
}

}  // namespace test_seams

}  // namespace easel::gfx
