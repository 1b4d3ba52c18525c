// The frame recorder's life cycle: start-up, frame begin, batch and frame
// end, sealing, abandoning a frame, shutdown.
#include "easel/gfx/gfx.h"

#include "easel/frame_worker.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/stats.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/viewport.h"
#include "easel/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// Read by the pipeline cache, the texture caches and the frame worker.
std::atomic<uint32_t> g_frameIndex{0xFFFFFFFFu};
// Failed frame begins of the process; never reset, so the rate limit of
// their warning holds over the whole run.
uint64_t g_beginFailures = 0;

// Called when the staging streams have been flushed or abandoned, so that no draw of the next
// batch reuses a range from the old one.
void clear_array_ranges() {
  for (gx::ArrayState& array : gx::g_gxState.arrays) {
    array.cachedRange = Range{};
  }
}

// Waits for the current staging buffer's map; false when it is not mapped
// and not on its way.
bool wait_for_staging_map() {
  map_staging_buffer();
  // Ends with the buffer either mapped or unmapped; a request still under way goes round again
  // after events have been processed.
  for (;;) {
    switch (s_mappingState.state()) {
      case StagingMapState::kMapped:
        return true;
      case StagingMapState::kUnmapped: {
        const uint64_t failures = g_beginFailures++;
        // The first 64 failures are all logged, then one in 256: after occurrence 64 the next
        // lines are for occurrences 257 and 513.
        if (failures < 64 || failures % 256 == 0) {
          Log.warn("begin_frame aborted: staging buffer unmapped (frame={} occurrences={})", g_frameIndex.load(),
                   failures + 1);
        }
        return false;
      }
      case StagingMapState::kRequested:
        webgpu::process_events();
        // Checked on every round, because the map of a lost device would otherwise be waited for
        // without end.
        webgpu::fail_if_device_lost();
        s_mappingState.wait_for_progress();
        break;
    }
  }
}

}  // namespace

SealedFrame::SealedFrame() : record_(std::make_unique<Record>()) {}
SealedFrame::SealedFrame(SealedFrame&& other) noexcept = default;
SealedFrame& SealedFrame::operator=(SealedFrame&& other) noexcept = default;
SealedFrame::~SealedFrame() = default;

std::vector<RenderPass>& SealedFrame::passes() {
  // A moved-from frame gets a fresh, empty record on demand, so the returned reference is valid in
  // either state.
  if (!record_) {
    record_ = std::make_unique<Record>();
  }
  return record_->passes;
}

const depth_peek::FrameMapping& SealedFrame::mapping() const {
  // The const getter cannot create a record, so a frame without one answers with a shared empty
  // mapping.
  static const depth_peek::FrameMapping kNone{};
  return record_ ? record_->mapping : kNone;
}

bool pass_log_enabled() {
  static const bool enabled = std::getenv("QLN_PASS_LOG") != nullptr;
  return enabled;
}

void initialize() {
  g_frameIndex = 0;
  depth_peek::initialize();
  tex_copy_conv::initialize();
  tex_palette_conv::initialize();
  texture_replacement::initialize();
  WGPULimits limits{};
  if (wgpuDeviceGetLimits(webgpu::g_device.get(), &limits) != WGPUStatus_Success) {
    Log.fatal("Cannot read the device limits");
  }
  // The copy is kept for the whole run, so it must not carry a pointer into an extension chain.
  limits.nextInChain = nullptr;
  // encode_viewport reads the 2D texture limit from here, so this has to be filled before the
  // first pass is encoded.
  g_cachedLimits = limits;
  create_staging_buffers();
  create_staging_bind_groups();
  gx::initialize();
  initialize_pipeline_cache();
}

void shutdown() {
  shutdown_pipeline_cache();
  gx::clear_shader_module_cache();
  efb_ram::shutdown();
  depth_peek::shutdown();
  tex_copy_conv::shutdown();
  tex_palette_conv::shutdown();
  texture_replacement::shutdown();
  gx::shutdown();
  clear_bind_group_caches();
  // The streams point into a staging buffer about to go: they are freed
  // with the buffers.
  release_staging();
  reset_resolve_snapshots();
  g_suspendedEfbPass.reset();
  release_render_passes(g_renderPasses);
  clear_command_list_pool();
  g_currentRenderPass = kNoRenderPass;
  clear_offscreen_cache();
  g_staticBindGroup.reset();
  g_staticBindGroupLayout.reset();
  g_uniformBindGroup.reset();
  g_uniformBindGroupLayout.reset();
  g_inOffscreen = false;
  // Back to the value that stands for "not started"; initialize sets it to 0 again.
  g_frameIndex = 0xFFFFFFFFu;
  g_currentStagingBuffer = 0;
}

void clear_caches() {
  // The swapchain is resized outside the recording thread.
  std::lock_guard lock(renderer_gpu_mutex());
  clear_offscreen_cache();
  // The bind groups are retired and not dropped at once, since recorded passes may still refer to
  // them. seal_frame releases the retired ones later.
  retire_bind_groups();
}

bool begin_frame_impl(bool newFrame, bool keepPresentSource) {
  // Tested before any recorder state is touched, so a failed begin leaves the recorder idle and
  // the call can simply be repeated.
  if (!wait_for_staging_map()) {
    return false;
  }
  attach_staging();
  g_drawCallCount = 0;
  g_mergedDrawCallCount = 0;
  if (newFrame) {
    gx::begin_frame_interpolation();
  }
  g_suspendedEfbPass.reset();
  if (!keepPresentSource) {
    webgpu::clear_present_source_override();
  }

  RenderPass first;
  set_efb_targets(first);
  first.clearColorValue = gx::g_gxState.clearColor;
  first.clearDepthValue = gx::clear_depth_value(gx::g_gxState.clearDepth);
  // On a resume both flags are false, so the pass loads what was drawn before the flush and the
  // clear values set above go unused.
  first.clearColor = newFrame;
  first.clearDepth = newFrame;
  push_render_pass(std::move(first));
  // Index 0 is right only if the pass list was empty before the push. Sealing, a final render and
  // an abort each leave it that way.
  g_currentRenderPass = 0;

  const gx::RenderViewportScissor mapped = gx::map_logical_render_state();
  if (!same_viewport(mapped.viewport, gx::g_gxState.renderViewport) ||
      std::memcmp(&mapped.scissor, &gx::g_gxState.renderScissor, sizeof(ClipRect)) != 0) {
    // The mapping may have changed since the last batch, for example with a new target size; state
    // derived from the old viewport or scissor then has to be rebuilt.
    gx::g_gxState.stateDirty = true;
  }
  gx::g_gxState.renderViewport = mapped.viewport;
  gx::g_gxState.renderScissor = mapped.scissor;
  g_cachedViewport = mapped.viewport;
  g_cachedScissor = mapped.scissor;
  // Recorded even when nothing changed: a new WebGPU pass starts with the viewport and scissor of
  // the whole target, not with those of the pass before.
  append_viewport_and_scissor(mapped.viewport, mapped.scissor);

  begin_pipeline_frame();
  return true;
}

bool begin_frame() { return begin_frame_impl(true, false); }
bool resume_frame() { return begin_frame_impl(false, false); }

void end_batch_impl(WGPUCommandEncoder encoder, bool endOfFrame) {
  if (endOfFrame) {
    if (is_offscreen()) {
      Log.fatal("end_frame called while offscreen rendering is active");
    }
    // Has to come before flush_staging, the last point at which this batch's staging data gets
    // into the encoder. The same holds for the drop in the other branch.
    gx::finalize_frame_interpolation();
  } else {
    gx::drop_pending_frame_interpolation_uniforms();
  }
  // The uploads go into the encoder here and the passes are encoded after this method returns, so
  // the draws find their data in place.
  flush_staging(encoder);
  g_stats.drawCallCount = g_drawCallCount;
  g_stats.mergedDrawCallCount = g_mergedDrawCallCount;
  clear_array_ranges();
  g_currentRenderPass = kNoRenderPass;
  end_pipeline_frame();
  if (endOfFrame) {
    // A batch end leaves the number alone: a frame split by two EFB flushes still counts as one.
    ++g_frameIndex;
  }
}

void end_frame(WGPUCommandEncoder encoder) { end_batch_impl(encoder, true); }
void end_batch(WGPUCommandEncoder encoder) { end_batch_impl(encoder, false); }

void seal_frame(SealedFrame& frame) {
  if (!frame.record_) {
    frame.record_ = std::make_unique<SealedFrame::Record>();
  }
  // Captured now because the recorder may be well into the next frame by the time this one is
  // encoded.
  frame.record_->mapping = depth_peek::capture_frame_mapping();
  release_retired_bind_groups();
  // Emptied before the swap, so that the recorder gets back an empty list whose storage it can
  // reuse and no pass is copied.
  release_render_passes(frame.record_->passes);
  std::swap(g_renderPasses, frame.record_->passes);
  g_currentRenderPass = kNoRenderPass;
}

void render(SealedFrame& frame, WGPUCommandEncoder encoder, int slot, bool final) {
  // Uses the mapping stored at sealing. The overload below takes the current one, as its passes
  // still belong to the recorder.
  const DebugFrameData debug{frame.mapping()};
  render_impl(frame.passes(), encoder, slot, final, debug);
}

void render(WGPUCommandEncoder encoder, int slot, bool final) {
  const DebugFrameData debug{depth_peek::capture_frame_mapping()};
  render_impl(g_renderPasses, encoder, slot, final, debug);
  // The recorder goes idle only in this overload. A sealed frame may be encoded while the next one
  // is being recorded, so there the current pass index must stay untouched.
  if (final) {
    g_currentRenderPass = kNoRenderPass;
    expire_bind_group_cache();
  }
}

// Belongs after the submit, not merely after the encoding. Events are processed last, so callbacks
// that are ready by then can run at once.
void after_submit() {
  depth_peek::after_submit();
  efb_ram::after_submit();
  webgpu::process_events();
}

// Drops the staging data where end_batch_impl would flush it, and leaves g_frameIndex as it is, so
// the next frame takes the same number. Afterwards the recorder is idle, offscreen rendering
// included, and begin_frame may be called.
void abort_frame() {
  efb_ram::cancel();
  efb_ram::abort_async();
  abandon_staging();
  release_render_passes(g_renderPasses);
  g_currentRenderPass = kNoRenderPass;
  g_suspendedEfbPass.reset();
  g_inOffscreen = false;
  clear_array_ranges();
  webgpu::clear_present_source_override();
  end_pipeline_frame();
}

uint32_t current_frame() { return g_frameIndex.load(); }

namespace test_seams {
uint64_t begin_failure_count() { return g_beginFailures; }
void set_frame_index_for_testing(uint32_t frame) { g_frameIndex = frame; }
}  // namespace test_seams

}  // namespace easel::gfx
