// The frame recorder's life cycle: start-up and shutdown of the renderer
// core, the begin of a frame (attach a mapped staging buffer, open the first
// pass on the EFB), the end of a batch or frame (flush the staging streams),
// the hand-over of the recorded passes to a sealed frame, and the encoding of
// a pass list into one command encoder, once per presented picture.
//
// States: idle (no current pass: after start-up, a batch end, sealing or an
// abort) -> recording (after a successful begin_frame or resume_frame) ->
// idle. A failed begin stays idle; commands issued then are dropped.
//
// Per displayed frame the frame worker runs, under renderer_gpu_mutex():
// end_frame, seal_frame, then render of the sealed frame for each
// interpolated picture (final false) and for the real one (slot -1, final
// true), the submit, after_submit and begin_frame for the next frame. A
// mid-frame EFB flush runs end_batch, render(-1, true), the submit,
// after_submit and resume_frame; a staging split does the same inside.
// Encoding of a sealed frame may run on the worker while the recording
// thread records the next frame into the emptied pass list.
#pragma once

#include "easel/gfx/render_pass.h"
#include "easel/gfx/texture_services.h"
#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace easel::gfx {

// Start-up, once the WebGPU device exists; shutdown.
void initialize();
void shutdown();
// The caches a render-target change invalidates (swapchain resize).
void clear_caches();

// A frame handed over for encoding: its recorded passes and the depth
// snapshot's frame mapping, in one heap record. Move-only; a moved-from
// frame holds no record.
class SealedFrame {
 public:
  SealedFrame();
  SealedFrame(SealedFrame&& other) noexcept;
  SealedFrame& operator=(SealedFrame&& other) noexcept;
  SealedFrame(const SealedFrame&) = delete;
  SealedFrame& operator=(const SealedFrame&) = delete;
  ~SealedFrame();

  bool has_record() const { return record_ != nullptr; }
  std::vector<RenderPass>& passes();
  const depth_peek::FrameMapping& mapping() const;

 private:
  friend void seal_frame(SealedFrame& frame);
  struct Record {
    depth_peek::FrameMapping mapping;
    std::vector<RenderPass> passes;
  };
  std::unique_ptr<Record> record_;
};

// Begins a new frame (its first pass clears). False when no staging buffer
// is mapped; the caller tries again later.
bool begin_frame();
// Continues recording after an EFB flush (the first pass loads).
bool resume_frame();
// End of the frame, or of a batch within it: flushes the staging streams
// into encoder and leaves the recorder idle.
void end_frame(WGPUCommandEncoder encoder);
void end_batch(WGPUCommandEncoder encoder);
// Moves the recorded passes into frame.
void seal_frame(SealedFrame& frame);
// Encodes a sealed frame's passes; slot 0-2 is an interpolated picture, -1
// the real one; final is the last encoding of the frame (it releases them).
void render(SealedFrame& frame, WGPUCommandEncoder encoder, int slot, bool final);
// Encodes the passes the recorder still holds (an EFB flush).
void render(WGPUCommandEncoder encoder, int slot, bool final);
// After each submit of a frame or batch.
void after_submit();
// Abandons the frame being recorded.
void abort_frame();
// The renderer frame number: 0 after start-up, +1 at every frame end;
// 0xFFFFFFFF before start-up and after shutdown.
uint32_t current_frame();

// Pieces shared by the recorder's own units.

// What one encoding of a pass list carries besides the passes.
struct DebugFrameData {
  depth_peek::FrameMapping mapping;
};
bool begin_frame_impl(bool newFrame, bool keepPresentSource);
void end_batch_impl(WGPUCommandEncoder encoder, bool endOfFrame);
void render_impl(std::vector<RenderPass>& passes, WGPUCommandEncoder encoder, int slot, bool final,
                 const DebugFrameData& debug);
// QLN_PASS_LOG is set (read once per process): pass and split lines on
// standard error.
bool pass_log_enabled();

}  // namespace easel::gfx
