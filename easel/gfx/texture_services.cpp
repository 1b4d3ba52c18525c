// Stand-ins until the texture layer exists: no snapshots, no downloads to
// guest memory. Each records its call.
#include "easel/gfx/texture_services.h"

#include "easel/stand_in.h"
#include "easel/vi/vi.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace easel::gfx {

namespace depth_peek {
// Both dimensions come from the configured frame-buffer size at the time of the call, and the
// mapping mode is fixed at 0.
FrameMapping capture_frame_mapping() {
  stand_in::record("depth_peek::capture_frame_mapping");
  const vi::Size size = vi::configured_fb_size();
  return {size.first, size.second, 0};
}
void encode_frame_snapshot(WGPUCommandEncoder, WGPUTextureView, WGPUExtent3D size, uint32_t sampleCount,
                           const FrameMapping& mapping) {
  stand_in::record("depth_peek::encode_frame_snapshot",
                   fmt::format("{}x{} samples {} fb {}x{}", size.width, size.height, sampleCount, mapping.fbWidth,
                               mapping.fbHeight));
}
void after_submit() { stand_in::record("depth_peek::after_submit"); }
void initialize() { stand_in::record("depth_peek::initialize"); }
void shutdown() { stand_in::record("depth_peek::shutdown"); }
}  // namespace depth_peek

namespace efb_ram {
namespace {
// Destinations of downloads that tests made pending; with no EFB copier
// nothing else adds any.
std::mutex g_pendingMutex;
// Holds bare addresses that are compared and never read through. The same destination may appear
// more than once.
std::vector<const void*> g_pending;

// A null destination asks whether anything is pending. With one entry A, null and A give true and
// another address B gives false. It takes g_pendingMutex itself, so a caller must not already hold
// that non-recursive mutex.
bool pending_for(const void* destination) {
  std::lock_guard lock(g_pendingMutex);
  return destination == nullptr ? !g_pending.empty()
                                : std::find(g_pending.begin(), g_pending.end(), destination) != g_pending.end();
}
}  // namespace

void after_submit() { stand_in::record("efb_ram::after_submit"); }
void cancel() { stand_in::record("efb_ram::cancel"); }
void abort_async() { stand_in::record("efb_ram::abort_async"); }
void shutdown() {
  stand_in::record("efb_ram::shutdown");
  std::lock_guard lock(g_pendingMutex);
  // Entries left by one run would otherwise still answer has_pending after the next start.
  g_pending.clear();
}
void seal_async_downloads() { stand_in::record("efb_ram::seal_async_downloads"); }
void encode_async_downloads(WGPUCommandEncoder) { stand_in::record("efb_ram::encode_async_downloads"); }
bool has_pending(const void* destination) {
  stand_in::record("efb_ram::has_pending", destination == nullptr ? "any" : "one");
  return pending_for(destination);
}
// Gives the same answer as has_pending and consumes nothing, so asking again before
// complete_downloads still yields true.
bool prepare_downloads(const void* destination) {
  stand_in::record("efb_ram::prepare_downloads", destination == nullptr ? "any" : "one");
  return pending_for(destination);
}
void encode_downloads(WGPUCommandEncoder, const void* destination) {
  stand_in::record("efb_ram::encode_downloads", destination == nullptr ? "any" : "one");
}
// The downloads are dropped as if written: there is nothing to write.
bool complete_downloads() {
  // Empties the list for every destination, whichever one was prepared or encoded before, and
  // reports success even when nothing was pending.
  stand_in::record("efb_ram::complete_downloads");
  std::lock_guard lock(g_pendingMutex);
  g_pending.clear();
  return true;
}
void add_pending_for_testing(const void* destination) {
  std::lock_guard lock(g_pendingMutex);
  g_pending.push_back(destination);
}
}  // namespace efb_ram

}  // namespace easel::gfx
