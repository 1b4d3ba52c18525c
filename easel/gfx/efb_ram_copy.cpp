/*
 * Reads copy textures back from the GPU and writes their encoded bytes to guest memory. schedule
 * sorts each copy by encoded size and free slots into g_asyncPending or g_pending. An asynchronous
 * copy is sealed, recorded into its slot's buffer (state 1), mapped by after_submit (state 2) and
 * encoded by on_async_map, which returns the slot to state 0. A synchronous copy goes through
 * prepare_downloads, encode_downloads and complete_downloads in that order, with g_downloads
 * holding the batch between the last two. Slots outlive the frame, while the copy lists are
 * emptied as their copies are sealed, recorded or cancelled.
 */
#include "easel/gfx/efb_ram_copy.h"

#include "easel/gfx/guest_write.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture.h"
#include "easel/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace easel::gfx::efb_ram {
namespace {

const Module Log{"easel::gfx::efb_ram"};

// Compared with encoded bytes, not texels: an 8x8 GX_TF_RGBA8 copy is four 4x4 blocks of 64 bytes,
// 256 in all, and just fits.
constexpr uint64_t kAsyncSizeLimit = 256;
constexpr uint64_t kPatchAsyncSizeLimit = 16'384;
constexpr size_t kSlotLimit = 32;
constexpr size_t kPatchSlotLimit = 512;
// Applies to each download separately, so a flush of three copies can wait up to 15 seconds.
constexpr uint64_t kSyncWaitNanos = 5'000'000'000ull;
constexpr const char* kNativeLabel = "GX EFB RAM native readback";

using SlotMap = std::unordered_map<uint8_t*, AsyncSlot>;

SlotMap new_slot_map() {
  SlotMap map;
  map.max_load_factor(1.0f);
  return map;
}

// The copy lists are touched only where frames are recorded, sealed and
// encoded, which take turns (see the header).
std::vector<PendingCopy> g_pending;
// Recorded but not yet read back; encode_downloads refuses to start another batch until this is
// empty.
std::vector<Download> g_downloads;
std::vector<PendingCopy> g_asyncPending;
std::vector<PendingCopy> g_asyncSealed;
// A synchronous copy was left out because its buffer could not be made:
// the flush that follows reports failure.
bool g_downloadSkipped = false;

std::mutex g_asyncMutex;
// Keyed by guest destination. Slots are added by schedule and removed only by shutdown, so the
// slot limits count the destinations seen since then, not those in use this frame.
SlotMap g_asyncSlots = new_slot_map();
// The number of slots in state 2; it decides whether events are worth processing.
uint32_t g_asyncMapsInFlight = 0;
// Raised by shutdown so that callbacks of maps requested before it can be told apart, even if the
// same address has a new slot by then.
uint64_t g_asyncGeneration = 1;

std::atomic<ReadbackDevice*> g_readbackOverride{nullptr};

// One warning per format the encoder has no layout for.
std::array<std::atomic<bool>, 256> g_formatWarned{};

ReadbackDevice& device() {
  ReadbackDevice* override = g_readbackOverride.load(std::memory_order_acquire);
  return override != nullptr ? *override : webgpu_readback_device();
}

// What an asynchronous map carries to its callback.
struct AsyncMapRequest {
  // The callback looks the slot up again by this key, since shutdown may have emptied the map in
  // the meantime.
  uint8_t* key;
  uint64_t generation;
};

// WebGPU wants rows of a texture-to-buffer copy aligned to 256 bytes: a width of 64 gives exactly
// 256, a width of 100 gives 400, rounded up to 512. The 64-bit product keeps width * 4 from
// wrapping before it is rounded.
uint32_t readback_pitch(uint32_t width) { return static_cast<uint32_t>((uint64_t{width} * 4 + 255) & ~uint64_t{255}); }

HostPixelOrder pixel_order(const TextureRef& texture) {
  return texture.format == WGPUTextureFormat_BGRA8Unorm ? HostPixelOrder::BGRA : HostPixelOrder::RGBA;
}

// Falls back to the copy texture both when the sizes already match and when the native texture
// could not be created.
const TextureRef& readback_source(const PendingCopy& copy) {
  return copy.nativeTexture ? *copy.nativeTexture : *copy.texture;
}

bool needs_native_texture(const PendingCopy& copy) {
  return copy.texture->size.width != copy.width || copy.texture->size.height != copy.height;
}

void warn_unsupported(GXTexFmt format) {
  // Values of 255 and above share the last flag, which keeps the index inside the array.
  const size_t index = std::min<size_t>(static_cast<size_t>(format), g_formatWarned.size() - 1);
  if (!g_formatWarned[index].exchange(true)) {
    Log.warn("Unsupported CPU-visible EFB copy format 0x{:x}", static_cast<uint32_t>(format));
  }
}

// A later copy to the same destination replaces the earlier one in place.
void place(std::vector<PendingCopy>& list, PendingCopy copy) {
  // Only the destination is compared, so a later copy of another size or format also replaces the
  // entry, and a list holds at most one copy per address.
  const auto same = std::find_if(list.begin(), list.end(),
                                 [&copy](const PendingCopy& entry) { return entry.dest == copy.dest; });
  if (same != list.end()) {
    *same = std::move(copy);
  } else {
    list.push_back(std::move(copy));
  }
}

// The offset holds only for the staging epoch stored beside it; ensure_native_texture compares the
// two and pushes again when the epoch has moved on.
void push_blit_uniform(PendingCopy& copy) {
  tex_copy_conv::UVTransform uniform{};
  uniform.offset = {0.0f, 0.0f};
  uniform.scale = {1.0f, 1.0f};
  // w = 0: the vertical filter is off.
  uniform.copy_filter = {0.0f, 64.0f, 0.0f, 0.0f};
  // Alpha unchanged, row stride 1, the whole height may be sampled.
  uniform.flags = {0.0f, 1.0f, 0.0f, 1.0f};
  const Range range = push_uniform(reinterpret_cast<const uint8_t*>(&uniform), sizeof(uniform));
  copy.uniformOffset = range.offset;
  copy.uniformEpoch = staging_epoch();
}

void on_async_map(WGPUMapAsyncStatus status, std::string_view message, void* userdata) {
  // Takes ownership first, so that every early return below still frees the request.
  const std::unique_ptr<AsyncMapRequest> request(static_cast<AsyncMapRequest*>(userdata));
  std::lock_guard lock(g_asyncMutex);
  if (request->generation != g_asyncGeneration) {
    return;
  }
  const auto found = g_asyncSlots.find(request->key);
  if (found == g_asyncSlots.end() || found->second.state != 2) {
    return;
  }
  AsyncSlot& slot = found->second;
  if (g_asyncMapsInFlight > 0) {
    --g_asyncMapsInFlight;
  }
  ReadbackDevice& readback = device();
  switch (status) {
    // The map was dropped rather than failed, so there is no warning. As in the failure case, the
    // slot goes idle and the next copy to this address can use it.
    case WGPUMapAsyncStatus_CallbackCancelled:
    case WGPUMapAsyncStatus_Aborted:
      slot.state = 0;
      return;
    case WGPUMapAsyncStatus_Success:
      break;
    default:
      Log.warn("Async EFB RAM readback mapping failed {}: {}", webgpu::map_status_name(status), message);
      slot.state = 0;
      return;
  }
  const uint8_t* mapped = readback.mapped_range(*slot.buffer, slot.bufferSize);
  if (mapped != nullptr) {
    const uint64_t size = encoded_size(slot.format, slot.width, slot.height);
    const HostPixelOrder order = slot.bgra ? HostPixelOrder::BGRA : HostPixelOrder::RGBA;
    // An ordinary copy has patchWidth 0 and takes this branch, where the encoder writes straight
    // to guest memory.
    if (slot.patchWidth <= slot.width) {
      if (!encode(slot.dest, size, slot.format, slot.width, slot.height, mapped, slot.sourceWidth,
                  slot.sourceHeight, slot.bytesPerRow, order)) {
        Log.error("Failed to encode async EFB RAM copy format=0x{:x} size={}x{}", static_cast<uint32_t>(slot.format),
                  slot.width, slot.height);
      }
      notify_guest_write(slot.dest, size);
    } else {
      // A readback patch: the rest of each row of the wider texture keeps
      // its bytes.
      std::vector<uint8_t> encoded(size, 0);
      // The encoder writes block rows back to back, so a patch is encoded into a temporary and
      // then spread out row by row at the wider texture's stride.
      const CopyWrite write = copy_write(slot.format, slot.width, slot.height, slot.patchWidth);
      if (write.extent != 0 && encode(encoded.data(), size, slot.format, slot.width, slot.height, mapped,
                                      slot.sourceWidth, slot.sourceHeight, slot.bytesPerRow, order)) {
        for (uint64_t row = 0; row < write.rows; ++row) {
          std::memcpy(slot.dest + row * write.stride, encoded.data() + row * write.rowBytes, write.rowBytes);
        }
        // The reported span includes the untouched gaps between the block rows.
        notify_guest_write(slot.dest, write.extent);
      }
    }
  }
  // Unmapping comes before state 0, because an idle slot's buffer may be recorded into again and
  // WebGPU does not allow a mapped buffer in a submit.
  readback.unmap(*slot.buffer);
  slot.state = 0;
}

}  // namespace

CopyWrite copy_write(GXTexFmt format, uint32_t width, uint32_t height, uint32_t patchWidth) {
  const uint64_t size = encoded_size(format, width, height);
  if (patchWidth <= width) {
    return {size, size, size != 0 ? 1u : 0u, size};
  }
  // A height of 1 is rounded up to whole blocks, so this is the size of one block row.
  const uint64_t rowBytes = encoded_size(format, width, 1);
  // Catches unsupported formats and a height of 0; for the latter rows would be 0 and rows - 1
  // below would wrap.
  if (rowBytes == 0 || rowBytes > size) {
    return {};
  }
  const uint64_t stride = encoded_size(format, patchWidth, 1);
  const uint64_t rows = size / rowBytes;
  // Example: an 8x8 GX_TF_RGBA8 patch in a texture 16 wide has rowBytes 128, stride 256 and 256 /
  // 128 = 2 rows, so the extent is 128 + 256 * 1 = 384.
  return {rowBytes, stride, rows, rowBytes + stride * (rows - 1)};
}

void schedule(uint8_t* dest, uint32_t width, uint32_t height, GXTexFmt format, std::shared_ptr<TextureRef> texture,
              uint32_t patchWidth) {
  if (dest == nullptr || width == 0 || height == 0 || !texture) {
    return;
  }
  if (!supports_format(format)) {
    // Legal GX input that draws on the GPU; only its mirror in guest memory
    // is missing, which is no reason to end the game.
    warn_unsupported(format);
    return;
  }
  PendingCopy copy;
  copy.dest = dest;
  copy.width = width;
  copy.height = height;
  // Normalised to 0 for anything that is not wider than the copy, so a nonzero value alone marks a
  // patch.
  copy.patchWidth = patchWidth > width ? patchWidth : 0;
  copy.format = format;
  copy.texture = std::move(texture);
  const bool patch = copy.patchWidth != 0;
  const uint64_t size = encoded_size(format, width, height);
  const uint64_t limit = patch ? kPatchAsyncSizeLimit : kAsyncSizeLimit;

  std::vector<PendingCopy>* target = &g_pending;
  // A copy above the limit takes the synchronous road even if its destination already has a slot.
  if (size != 0 && size <= limit && !is_offscreen()) {
    std::lock_guard lock(g_asyncMutex);
    // A destination with a slot stays asynchronous even when the map is full. The limits apply to
    // new ones, and both kinds share the map: with 40 slots taken, a new patch still gets one (40
    // < 512), while a new ordinary copy goes to g_pending (40 >= 32).
    if (g_asyncSlots.contains(dest)) {
      target = &g_asyncPending;
    } else if (g_asyncSlots.size() < (patch ? kPatchSlotLimit : kSlotLimit)) {
      g_asyncSlots.emplace(dest, AsyncSlot{});
      // Patches are left out because size contiguous bytes at dest would run over the neighbouring
      // texels of the wider texture.
      if (!patch) {
        // Marks a destination whose first readback has not arrived yet.
        std::memset(dest, 0xFF, size);
        notify_guest_write(dest, size);
      }
      target = &g_asyncPending;
    }
  }
  place(*target, std::move(copy));
}

void ensure_native_texture(PendingCopy& copy, std::shared_ptr<TextureRef>* cache) {
  if (!needs_native_texture(copy)) {
    return;
  }
  if (copy.nativeTexture) {
    // The texture is kept, but the uniform belongs to an earlier staging epoch and must be pushed
    // again before the blit can use its offset.
    if (copy.uniformEpoch != staging_epoch()) {
      push_blit_uniform(copy);
    }
    return;
  }
  // Comparing sizes is enough, since native textures are always made as GX_TF_RGBA8.
  if (cache != nullptr && *cache && (*cache)->size.width == copy.width && (*cache)->size.height == copy.height) {
    copy.nativeTexture = *cache;
  } else {
    copy.nativeTexture = new_conv_texture(copy.width, copy.height, GX_TF_RGBA8, kNativeLabel);
    if (!copy.nativeTexture) {
      return;  // read back at render size; the encoder resamples
    }
    if (cache != nullptr) {
      *cache = copy.nativeTexture;
    }
  }
  push_blit_uniform(copy);
}

// Needs ensure_native_texture to have run first: it supplies both the destination and the uniform
// offset.
void encode_native_blit(WGPUCommandEncoder encoder, const PendingCopy& copy) {
  tex_copy_conv::ConvRequest request;
  request.format = GX_TF_RGBA8;
  request.source = copy.texture->view;
  request.uniforms = Range{static_cast<uint32_t>(copy.uniformOffset),
                           static_cast<uint32_t>(sizeof(tex_copy_conv::UVTransform))};
  request.destination = copy.nativeTexture;
  // Depth bytes are not blended between texels.
  request.linear = copy.format != GX_TF_Z16 && copy.format != GX_TF_Z24X8;
  device().blit(encoder, request);
}

void seal_async_downloads() {
  {
    // Held because the native texture cache lives in the slot. Uniforms are pushed here, at the
    // seal; recording later only uses their stored offsets.
    std::lock_guard lock(g_asyncMutex);
    for (PendingCopy& copy : g_asyncPending) {
      const auto slot = g_asyncSlots.find(copy.dest);
      ensure_native_texture(copy, slot != g_asyncSlots.end() ? &slot->second.nativeTexture : nullptr);
    }
  }
  // Sealed copies that were never recorded are dropped, not carried into the next frame.
  g_asyncSealed.clear();
  g_asyncSealed = std::move(g_asyncPending);
  g_asyncPending.clear();
}

// Leaves g_asyncSealed alone, so calling it after seal_async_downloads keeps the frame's
// asynchronous copies; calling it before would lose them.
void cancel() {
  g_pending.clear();
  g_downloads.clear();
  g_asyncPending.clear();
  g_downloadSkipped = false;
}

void abort_async() { g_asyncSealed.clear(); }

void encode_async_downloads(WGPUCommandEncoder encoder) {
  if (g_asyncSealed.empty()) {
    return;
  }
  ReadbackDevice& readback = device();
  uint32_t inFlight = 0;
  {
    // Only the count is read under the lock, since process_events can run on_async_map, which
    // takes the same mutex.
    std::lock_guard lock(g_asyncMutex);
    inFlight = g_asyncMapsInFlight;
  }
  // Answered maps free their slots before this frame's copies look at them.
  if (inFlight != 0 && readback.has_instance()) {
    readback.process_events();
  }
  std::lock_guard lock(g_asyncMutex);
  for (const PendingCopy& copy : g_asyncSealed) {
    const auto found = g_asyncSlots.find(copy.dest);
    // Such a copy is dropped, not queued: guest memory gets the earlier readback, and newer
    // contents only with a later copy that finds the slot idle.
    if (found == g_asyncSlots.end() || found->second.state != 0) {
      continue;  // the previous readback to this address is still under way
    }
    AsyncSlot& slot = found->second;
    const TextureRef& source = readback_source(copy);
    const uint32_t bytesPerRow = readback_pitch(source.size.width);
    const uint64_t size = uint64_t{bytesPerRow} * source.size.height;
    // The buffer is replaced only when the padded size changes. Sources of 4x4 and 60x4 both have
    // a pitch of 256 and need 1024 bytes, so they can share one.
    if (!slot.buffer || slot.bufferSize != size) {
      std::shared_ptr<ReadbackBuffer> buffer = readback.create_buffer("GX EFB RAM async readback", size);
      if (!buffer) {
        continue;
      }
      slot.buffer = std::move(buffer);
      slot.bufferSize = size;
    }
    // The blit must be recorded before the buffer copy, which reads the texture the blit fills.
    if (copy.nativeTexture) {
      encode_native_blit(encoder, copy);
    }
    readback.copy_texture_to_buffer(encoder, source, *slot.buffer, bytesPerRow);
    // The callback works from these fields alone, because the sealed list is gone by the time the
    // map answers.
    slot.bytesPerRow = bytesPerRow;
    slot.dest = copy.dest;
    slot.format = copy.format;
    slot.width = copy.width;
    slot.height = copy.height;
    slot.patchWidth = copy.patchWidth;
    slot.sourceWidth = source.size.width;
    slot.sourceHeight = source.size.height;
    slot.bgra = pixel_order(source) == HostPixelOrder::BGRA;
    slot.state = 1;
  }
  g_asyncSealed.clear();
}

void after_submit() {
  ReadbackDevice& readback = device();
  std::vector<PendingMap> maps;
  {
    std::lock_guard lock(g_asyncMutex);
    for (auto& [key, slot] : g_asyncSlots) {
      if (slot.state == 1) {
        // Set before the map is requested: the callback may run inside map_async, and it ignores a
        // slot in any other state.
        slot.state = 2;
        ++g_asyncMapsInFlight;
        // Sharing the buffer keeps it alive until its map is requested, even if the slot goes away
        // first.
        maps.push_back({key, slot.buffer, slot.bufferSize, g_asyncGeneration});
      }
    }
  }
  // A map may answer inside the request, so the lock is not held here.
  for (PendingMap& map : maps) {
    // The request belongs to the callback from here on, which frees it; this relies on the
    // callback being called exactly once.
    readback.map_async(*map.buffer, map.size, on_async_map, new AsyncMapRequest{map.key, map.generation});
  }
  uint32_t inFlight = 0;
  {
    std::lock_guard lock(g_asyncMutex);
    inFlight = g_asyncMapsInFlight;
  }
  if (inFlight != 0) {
    readback.process_events();
  }
}

void shutdown() {
  cancel();
  g_asyncSealed.clear();
  SlotMap slots;
  {
    std::lock_guard lock(g_asyncMutex);
    // Raised under the same lock that swaps the map, so a callback sees either the old slots with
    // their generation or a mismatch, and never decrements the reset counter.
    ++g_asyncGeneration;
    slots = std::exchange(g_asyncSlots, new_slot_map());
    g_asyncMapsInFlight = 0;
  }
  // Released outside the lock: a buffer released while mapping answers its
  // map at once, and that callback takes the lock.
  slots.clear();
}

// Downloads recorded but not completed count as pending too, since their bytes have not reached
// guest memory. Asynchronous copies are not considered.
bool has_pending(const void* destination) {
  if (destination == nullptr) {
    return !g_pending.empty() || !g_downloads.empty();
  }
  return std::any_of(g_pending.begin(), g_pending.end(),
                     [destination](const PendingCopy& copy) { return copy.dest == destination; }) ||
         std::any_of(g_downloads.begin(), g_downloads.end(),
                     [destination](const Download& download) { return download.copy.dest == destination; });
}

bool prepare_downloads(const void* destination) {
  const auto matches = [destination](const PendingCopy& copy) {
    return destination == nullptr || copy.dest == destination;
  };
  bool any = false;
  uint64_t blits = 0;
  // Counts the blits before any uniform is pushed, because the space has to be reserved in one
  // step: a new staging epoch halfway would invalidate the offsets already stored.
  for (const PendingCopy& copy : g_pending) {
    if (matches(copy)) {
      any = true;
      blits += needs_native_texture(copy) ? 1 : 0;
    }
  }
  if (blits != 0) {
    // Every blit uniform of the flush fits into the current staging batch.
    ensure_staging_space(StagingSizes{0, blits * staging_uniform_bytes(sizeof(tex_copy_conv::UVTransform)), 0, 0});
  }
  for (PendingCopy& copy : g_pending) {
    if (matches(copy)) {
      // Synchronous copies have no slot to cache in, so each one that needs a native texture gets
      // its own.
      ensure_native_texture(copy, nullptr);
    }
  }
  return any;
}

void encode_downloads(WGPUCommandEncoder encoder, const void* destination) {
  if (!g_downloads.empty()) {
    Log.fatal("Attempted to encode new EFB RAM downloads before completing the previous batch");
  }
  ReadbackDevice& readback = device();
  g_downloads.reserve(g_pending.size());
  std::vector<PendingCopy> kept;
  for (PendingCopy& copy : g_pending) {
    if (destination != nullptr && copy.dest != destination) {
      // Copies to other destinations stay pending in their order for a later flush.
      kept.push_back(std::move(copy));
      continue;
    }
    const TextureRef& source = readback_source(copy);
    const uint32_t bytesPerRow = readback_pitch(source.size.width);
    const uint64_t size = uint64_t{bytesPerRow} * source.size.height;
    // Every copy needs its own buffer, because the whole batch is recorded before the first one is
    // mapped.
    std::shared_ptr<ReadbackBuffer> buffer = readback.create_buffer("GX EFB RAM copy readback", size);
    if (!buffer) {
      // As on the asynchronous road the copy is skipped; the flush fails.
      Log.error("EFB RAM copy readback buffer of {} bytes could not be created", size);
      g_downloadSkipped = true;
      // The copy is in neither kept nor g_downloads, so it is not tried again.
      continue;
    }
    if (copy.nativeTexture) {
      encode_native_blit(encoder, copy);
    }
    readback.copy_texture_to_buffer(encoder, source, *buffer, bytesPerRow);
    g_downloads.push_back(Download{std::move(copy), std::move(buffer), bytesPerRow, size});
  }
  g_pending = std::move(kept);
}

bool complete_downloads() {
  ReadbackDevice& readback = device();
  // Reads and clears the flag together, so a skipped copy fails this flush but not the next.
  bool result = !std::exchange(g_downloadSkipped, false);
  for (Download& download : g_downloads) {
    MapResult map;
    const WGPUWaitStatus waited = readback.map_and_wait(*download.buffer, download.size, kSyncWaitNanos, map);
    WGPUMapAsyncStatus status;
    std::string message;
    {
      // The callback shares this state, so it is copied out under its mutex. The status starts as
      // CallbackCancelled, so a wait that ends without an answer counts as a failure.
      std::lock_guard lock(map.mutex);
      status = map.status;
      message = map.message;
    }
    const PendingCopy& copy = download.copy;
    if (waited != WGPUWaitStatus_Success || status != WGPUMapAsyncStatus_Success) {
      Log.error("EFB RAM readback failed wait={} map={} message={}", webgpu::wait_status_name(waited),
                webgpu::map_status_name(status), message);
      // One failed readback fails the flush, but the remaining downloads are still completed.
      result = false;
      continue;
    }
    const uint8_t* mapped = readback.mapped_range(*download.buffer, download.size);
    const TextureRef& source = readback_source(copy);
    const uint64_t size = encoded_size(copy.format, copy.width, copy.height);
    if (mapped == nullptr || !encode(copy.dest, size, copy.format, copy.width, copy.height, mapped,
                                     source.size.width, source.size.height, download.bytesPerRow,
                                     pixel_order(source))) {
      Log.error("Failed to encode EFB RAM copy format=0x{:x} size={}x{}", static_cast<uint32_t>(copy.format),
                copy.width, copy.height);
      result = false;
    }
    if (size != 0) {
      notify_guest_write(copy.dest, size);
    }
    readback.unmap(*download.buffer);
  }
  g_downloads.clear();
  return result;
}

namespace testing {
// The release store pairs with the acquire load in device(), so a thread that sees the new device
// also sees it fully set up.
void set_readback_device(ReadbackDevice* readback) { g_readbackOverride.store(readback, std::memory_order_release); }
size_t slot_count() {
  std::lock_guard lock(g_asyncMutex);
  return g_asyncSlots.size();
}
int slot_state(const void* dest) {
  std::lock_guard lock(g_asyncMutex);
  // The cast only matches the map's key type; nothing is written through the pointer.
  const auto found = g_asyncSlots.find(static_cast<uint8_t*>(const_cast<void*>(dest)));
  return found == g_asyncSlots.end() ? -1 : found->second.state;
}
// The four list counts take no lock, so they may be read only while no other thread schedules,
// seals or records.
size_t pending_count() { return g_pending.size(); }
size_t async_pending_count() { return g_asyncPending.size(); }
size_t sealed_count() { return g_asyncSealed.size(); }
size_t download_count() { return g_downloads.size(); }
uint32_t maps_in_flight() {
  std::lock_guard lock(g_asyncMutex);
  return g_asyncMapsInFlight;
}
void reset_format_warnings() {
  for (std::atomic<bool>& warned : g_formatWarned) {
    warned.store(false);
  }
}
}  // namespace testing

}  // namespace easel::gfx::efb_ram
