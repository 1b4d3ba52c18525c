// Encoding a sealed frame into presentation jobs: replays or repeats for the
// extra pictures, snapshots into pooled presentation images, due times.
#include "easel/frame/presentation.h"

#include "easel/frame/frame_capture.h"
#include "easel/frame/steady_clock.h"
#include "easel/frame_worker.h"
#include "easel/gfx/stats.h"
#include "easel/gfx/texture_services.h"
#include "easel/imgui/imgui.h"
#include "easel/settings.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/window.h"

#include <array>

namespace easel {
namespace {

std::array<std::vector<std::shared_ptr<PresentationImage>>, kPresentationSlots> g_presentationImagePools;
// The present time of the first job of the previous interpolating frame; 0
// when the previous frame did not interpolate.
int64_t s_lastGroupAnchor = 0;

// A frame without extra pictures is shown this long after the refresh
// before the base, so it is ready ahead of the one it aims for.
constexpr int64_t kRealFrameLeadNanos = 6'500'000;

webgpu::CommandEncoder redraw_encoder() {
  WGPUCommandEncoderDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Redraw encoder");
  return webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(webgpu::g_device.get(), &descriptor));
}

// Finishes the slot's commands and submits them at once, so the presenter
// can start on an extra picture while later ones are encoded.
void submit_slot(webgpu::CommandEncoder& encoder) {
  WGPUCommandBufferDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Presentation slot command buffer");
  const webgpu::CommandBuffer commands =
      webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), &descriptor));
  submit_staging_commands(commands.get());
}

// A viewport WebGPU accepts on a width x height target: finite, inside it,
// not empty.
bool viewport_fits(const webgpu::Viewport& viewport, uint32_t width, uint32_t height) {
  return viewport.width > 0.0f && viewport.height > 0.0f && viewport.left >= 0.0f && viewport.top >= 0.0f &&
         viewport.left + viewport.width <= static_cast<float>(width) &&
         viewport.top + viewport.height <= static_cast<float>(height) && viewport.znear >= 0.0f &&
         viewport.znear <= viewport.zfar && viewport.zfar <= 1.0f;
}

void update_metalfx_status(bool requested) {
  if (!requested) {
    g_metalfxStatus = 0;
  } else if (!g_metalfxSupported.load()) {
    g_metalfxStatus = 1;
  }
}

}  // namespace

int64_t present_time(int64_t baseNanos, int64_t intervalNanos, uint32_t picture, uint32_t extraPictures) {
  if (baseNanos == 0 || intervalNanos == 0) {
    return 0;
  }
  if (extraPictures > 0) {
    return baseNanos + intervalNanos * static_cast<int64_t>(picture) / static_cast<int64_t>(extraPictures + 1);
  }
  return baseNanos - intervalNanos + kRealFrameLeadNanos;
}

void retime_presentation_jobs(std::vector<PresentationJob>& jobs, bool interpolating, int64_t intervalNanos,
                              int64_t now, int64_t& lastAnchor) {
  if (!interpolating || intervalNanos == 0 || jobs.empty() || jobs.front().presentAtNanos == 0) {
    lastAnchor = 0;
    return;
  }
  const int64_t first = jobs.front().presentAtNanos;
  int64_t anchor = first;
  if (now > anchor) {
    anchor += intervalNanos * ((now - anchor) / intervalNanos + 1);
  }
  // Never two frames' pictures on the same schedule point.
  if (lastAnchor != 0 && anchor <= lastAnchor) {
    anchor = lastAnchor + intervalNanos;
  }
  if (anchor > first) {
    for (PresentationJob& job : jobs) {
      job.presentAtNanos += anchor - first;
    }
  }
  lastAnchor = anchor;
}

std::shared_ptr<PresentationImage> acquire_presentation_image(uint64_t slot, uint32_t width, uint32_t height) {
  std::vector<std::shared_ptr<PresentationImage>>& pool = g_presentationImagePools.at(slot);
  for (auto it = pool.begin(); it != pool.end();) {
    // Only the presenter's jobs share images, and they only let go of them:
    // an image the pool alone holds stays free.
    if (it->use_count() != 1) {
      ++it;
      continue;
    }
    const WGPUExtent3D& size = (*it)->target.size;
    if (size.width == width && size.height == height) {
      return *it;
    }
    it = pool.erase(it);
  }
  auto image = std::make_shared<PresentationImage>();
  image->target = webgpu::create_render_texture(width, height, false);
  image->copyBindGroup = webgpu::create_copy_bind_group(image->target);
  pool.push_back(image);
  return image;
}

size_t presentation_pool_size(uint64_t slot) { return g_presentationImagePools.at(slot).size(); }

void release_presentation_images() {
  for (auto& pool : g_presentationImagePools) {
    pool.clear();
  }
  s_lastGroupAnchor = 0;
}

webgpu::BindGroup encode_presentation_snapshot(WGPUCommandEncoder encoder, const webgpu::PresentSource& source,
                                               const PresentationImage& image, bool metalfxRequested,
                                               const webgpu::BindGroup& shared) {
  const uint32_t width = image.target.size.width;
  const uint32_t height = image.target.size.height;
  webgpu::Viewport viewport = webgpu::calculate_present_viewport(width, height, source.size.width, source.size.height);
  float aspect = 0.0f;
  if (window::get_present_aspect_ratio(aspect)) {
    viewport = webgpu::calculate_present_viewport_for_aspect(width, height, aspect);
  }
  const webgpu::BindGroup& bindGroup = shared ? shared : source.bindGroup;
  update_metalfx_status(metalfxRequested);

  // Same size, same format, no letterbox: the picture is the source texel
  // for texel, and a texture copy costs far less than a sampled draw.
  const bool whole = !shared && source.texture && source.format == image.target.format &&
                     source.size.width == width && source.size.height == height && viewport.left == 0.0f &&
                     viewport.top == 0.0f && viewport.width == static_cast<float>(width) &&
                     viewport.height == static_cast<float>(height);
  if (whole) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = source.texture.get();
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = image.target.texture.get();
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
  }

  WGPURenderPassColorAttachment attachment{};
  attachment.view = image.target.view.get();
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = whole ? WGPULoadOp_Load : WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Interpolation snapshot pass");
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  // One pass for the picture and the overlay on top: a second pass would
  // load and store the whole image again for nothing.
  webgpu::RenderPassEncoder pass =
      webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
  // A call WebGPU refuses inside a pass hangs this Dawn build: only a
  // viewport inside the image and a real source are drawn.
  if (!whole && bindGroup && viewport_fits(viewport, width, height)) {
    wgpuRenderPassEncoderSetPipeline(pass.get(), webgpu::g_CopyPipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup.get(), 0, nullptr);
    wgpuRenderPassEncoderSetViewport(pass.get(), viewport.left, viewport.top, viewport.width, viewport.height,
                                     viewport.znear, viewport.zfar);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  }
  wgpuRenderPassEncoderSetViewport(pass.get(), 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f,
                                   1.0f);
  imgui::render(pass.get(), width, height);
  wgpuRenderPassEncoderEnd(pass.get());
  return {};
}

std::vector<PresentationJob> encode_sealed_frame(gfx::SealedFrame& frame, SealedFrameContext& context) {
  webgpu::CommandEncoder encoder = std::move(context.encoder);
  const uint32_t extra = context.interpolatedFrames;
  const uint32_t width = context.outputWidth;
  const uint32_t height = context.outputHeight;
  const auto due = [&context, extra](uint32_t picture) {
    return present_time(context.scheduleBaseNanos, context.scheduleIntervalNanos, picture, extra);
  };
  std::vector<PresentationJob> jobs;
  jobs.reserve(extra + 1);

  if (extra > 0 && context.replaySafe) {
    for (uint32_t i = 0; i < extra; ++i) {
      gfx::render(frame, encoder.get(), static_cast<int>(i), false);
      std::shared_ptr<PresentationImage> image = acquire_presentation_image(i, width, height);
      encode_presentation_snapshot(encoder.get(), context.presentSource, *image, context.metalfxRequested, {});
      jobs.emplace_back(std::move(image), due(i), true, false);
      submit_slot(encoder);
      encoder = redraw_encoder();
    }
  }
  gfx::render(frame, encoder.get(), -1, true);
  gfx::efb_ram::encode_async_downloads(encoder.get());

  if (extra > 0 && !context.replaySafe) {
    webgpu::BindGroup shared;
    for (uint32_t i = 0; i < extra; ++i) {
      std::shared_ptr<PresentationImage> image = acquire_presentation_image(i, width, height);
      webgpu::BindGroup output =
          encode_presentation_snapshot(encoder.get(), context.presentSource, *image, context.metalfxRequested, shared);
      if (!shared && output) {
        shared = std::move(output);
      }
      jobs.emplace_back(std::move(image), due(i), true, true);
      submit_slot(encoder);
      encoder = redraw_encoder();
    }
  }

  std::shared_ptr<PresentationImage> image = acquire_presentation_image(extra, width, height);
  encode_presentation_snapshot(encoder.get(), context.presentSource, *image, context.metalfxRequested, {});
  std::optional<PendingFrameCapture> capture = prepare_frame_capture(encoder.get(), context.presentSource);
  jobs.emplace_back(std::move(image), due(extra), false, false);
  submit_slot(encoder);

  retime_presentation_jobs(jobs, context.interpolating, context.scheduleIntervalNanos, steady_now_ns(),
                           s_lastGroupAnchor);
  complete_frame_capture(capture);
  gfx::after_submit();
  gfx::g_stats.lastPresentationCount = static_cast<uint32_t>(jobs.size());
  gfx::g_stats.lastInterpolatedCount = extra;
  return jobs;
}

}  // namespace easel
