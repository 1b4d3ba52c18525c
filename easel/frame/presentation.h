// Presentation jobs, presentation images and snapshots.
//
// Encoding a sealed frame renders its passes and turns every picture to show
// (the extra pictures of frame interpolation, then the real frame) into a
// presentation image: a render texture of the window's pixel size holding
// the frame letterboxed, with the overlay drawn on top. The presenter then
// only copies finished images onto the surface, each at the steady-clock
// time derived from the host's present schedule.
//
// Runs on the frame worker (or the game thread without it), under the
// renderer GPU mutex or, for a frame whose encoding was deferred, without it;
// the image pools are used by this code only.
#pragma once

#include "easel/frame/submission_worker.h"
#include "easel/gfx/gfx.h"
#include "easel/webgpu/gpu.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace easel {

struct PresentationImage {
  webgpu::TextureWithSampler target;
  webgpu::BindGroup copyBindGroup;  // over target's view and sampler
};

// One picture to show. Moved between owners, never copied.
struct PresentationJob {
  std::shared_ptr<PresentationImage> image;
  // Steady-clock time at which to present; 0: at once, unpaced.
  int64_t presentAtNanos = 0;
  // An extra picture between two real frames.
  bool interpolated = false;
  // A copy of the real frame standing in for an extra picture that could not
  // be replayed; not a distinct picture in the statistics.
  bool repeated = false;

  PresentationJob() = default;
  PresentationJob(std::shared_ptr<PresentationImage> picture, int64_t dueNanos, bool extraPicture, bool repeat)
      : image(std::move(picture)), presentAtNanos(dueNanos), interpolated(extraPicture), repeated(repeat) {}
  PresentationJob(PresentationJob&&) noexcept = default;
  PresentationJob& operator=(PresentationJob&&) noexcept = default;
  PresentationJob(const PresentationJob&) = delete;
  PresentationJob& operator=(const PresentationJob&) = delete;
};

// Slots 0 to 2 serve the extra pictures of a frame, slot n (the number of
// extra pictures) its real picture.
inline constexpr size_t kPresentationSlots = 4;

// Encodes and submits a sealed frame; the jobs in present order. Takes the
// context's encoder.
std::vector<PresentationJob> encode_sealed_frame(gfx::SealedFrame& frame, SealedFrameContext& context);

// An idle image of the size from slot's pool, or a new one; idle images of
// another size met on the way are released. A slot above 3 throws
// std::out_of_range.
std::shared_ptr<PresentationImage> acquire_presentation_image(uint64_t slot, uint32_t width, uint32_t height);
// Images held by the slot's pool.
size_t presentation_pool_size(uint64_t slot);
// Shutdown: empties the pools and forgets the last schedule anchor.
void release_presentation_images();

// Draws the source letterboxed into the image, then the overlay. The
// returned bind group (a MetalFX output to share with later slots) is always
// empty here.
webgpu::BindGroup encode_presentation_snapshot(WGPUCommandEncoder encoder, const webgpu::PresentSource& source,
                                               const PresentationImage& image, bool metalfxRequested,
                                               const webgpu::BindGroup& shared);

// When picture `picture` (extra pictures first, the real one last) of a frame
// with `extraPictures` extra pictures is due, from the schedule base and
// interval; 0 when either is 0.
int64_t present_time(int64_t baseNanos, int64_t intervalNanos, uint32_t picture, uint32_t extraPictures);
// Moves an interpolating frame's jobs to the first schedule point after now
// that the previous interpolating frame did not take; lastAnchor carries the
// anchor from frame to frame (0 after a frame that does not interpolate).
void retime_presentation_jobs(std::vector<PresentationJob>& jobs, bool interpolating, int64_t intervalNanos,
                              int64_t now, int64_t& lastAnchor);

}  // namespace easel
