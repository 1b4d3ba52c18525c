// EFB copies written back to guest memory. A GX texture copy is drawn into
// a GPU copy texture that later draws sample; on the console the copy also
// lands in main memory, where game code may read it. This module reads the
// copy texture back, encodes it in the copy's GX layout (efb_encode.h),
// writes the bytes at the copy's destination and tells the runtime's
// guest-write tracking which bytes changed.
//
// Two roads:
// - Asynchronous, for small copies (at most 256 encoded bytes, 16,384 for a
//   readback patch) to at most 32 destinations (512 with patches). Each
//   destination owns a slot with a readback buffer that is reused frame to
//   frame. The readback is recorded into the frame's own command buffer,
//   mapped after the submit, and written from the map callback one or more
//   frames later, on whatever thread WebGPU delivers it.
// - Synchronous, for every other copy: a pending list that a flush entry
//   point of the C interface records, submits and waits for on its own
//   thread. Each frame seal drops whatever is still pending.
//
// Threads: schedule runs on the GX thread; the frame hooks where frames are
// sealed and encoded (the frame worker, or the GX thread without one),
// after the GX thread has handed the frame over, so the copy lists need no
// lock. g_asyncMutex guards the slots and the two counters; map callbacks
// write guest memory and notify while holding it, and
// wgpuInstanceProcessEvents is never called under it (the callbacks it runs
// take it).
#pragma once

#include "easel/gfx/efb_encode.h"
#include "easel/gfx/tex_copy_conv.h"
#include "easel/gfx/texture_ref.h"
#include "easel/gx/gx_api.h"
#include "easel/webgpu/webgpu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace easel::gfx::efb_ram {

// One scheduled copy.
struct PendingCopy {
  uint8_t* dest = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  // Width of the wider destination texture a readback patch writes into;
  // 0 unless it exceeds width.
  uint32_t patchWidth = 0;
  GXTexFmt format = GX_TF_RGBA8;
  std::shared_ptr<TextureRef> texture;
  // The copy at its GX size when texture is larger (render scale above 1).
  std::shared_ptr<TextureRef> nativeTexture;
  uint64_t uniformOffset = 0;
  uint64_t uniformEpoch = 0;
};

// A readback buffer as the readback device made it.
class ReadbackBuffer {
 public:
  virtual ~ReadbackBuffer() = default;
};

// What a synchronous map reported: filled by its callback, read by the
// waiting thread.
struct MapResult {
  std::mutex mutex;
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_CallbackCancelled;
  std::string message;
};

// One recorded synchronous readback.
struct Download {
  PendingCopy copy;
  std::shared_ptr<ReadbackBuffer> buffer;
  uint32_t bytesPerRow = 0;
  uint64_t size = 0;
};

// The readback state of one destination on the asynchronous road.
struct AsyncSlot {
  std::shared_ptr<ReadbackBuffer> buffer;
  std::shared_ptr<TextureRef> nativeTexture;
  uint64_t bufferSize = 0;
  uint32_t bytesPerRow = 0;
  uint8_t* dest = nullptr;
  GXTexFmt format = GX_TF_RGBA8;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t patchWidth = 0;
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  bool bgra = false;
  // 0 idle, 1 readback recorded, 2 map requested.
  uint8_t state = 0;
};

// What after_submit collects under the lock before it maps.
struct PendingMap {
  uint8_t* key = nullptr;
  std::shared_ptr<ReadbackBuffer> buffer;
  uint64_t size = 0;
  uint64_t generation = 0;
};

// Called exactly once per asynchronous map, on any thread.
using MapCallback = void (*)(WGPUMapAsyncStatus status, std::string_view message, void* userdata);

// The device side of both roads, so that the slot logic can run against a
// fake that answers maps with chosen statuses on chosen threads. The
// default is the WebGPU device.
class ReadbackDevice {
 public:
  virtual ~ReadbackDevice() = default;
  // A MapRead | CopyDst buffer of size bytes, not mapped; null when it
  // cannot be made.
  virtual std::shared_ptr<ReadbackBuffer> create_buffer(const char* label, uint64_t size) = 0;
  // Records the copy of source's whole mip 0 into buffer at offset 0.
  virtual void copy_texture_to_buffer(WGPUCommandEncoder encoder, const TextureRef& source, ReadbackBuffer& buffer,
                                      uint32_t bytesPerRow) = 0;
  // The native-size blit (tex_copy_conv::blit).
  virtual void blit(WGPUCommandEncoder encoder, const tex_copy_conv::ConvRequest& request) = 0;
  // Requests a read map of size bytes that may answer on any thread.
  virtual void map_async(ReadbackBuffer& buffer, uint64_t size, MapCallback callback, void* userdata) = 0;
  // Requests a read map and waits for it up to timeoutNanos; the map's
  // answer goes into result. Returns the wait's status.
  virtual WGPUWaitStatus map_and_wait(ReadbackBuffer& buffer, uint64_t size, uint64_t timeoutNanos,
                                      MapResult& result) = 0;
  // The mapped bytes, or null.
  virtual const uint8_t* mapped_range(ReadbackBuffer& buffer, uint64_t size) = 0;
  virtual void unmap(ReadbackBuffer& buffer) = 0;
  // wgpuInstanceProcessEvents; nothing without an instance.
  virtual void process_events() = 0;
  virtual bool has_instance() = 0;
};

// The WebGPU device (the default).
ReadbackDevice& webgpu_readback_device();

// Where a copy of width x height texels in format lands at its destination:
// the encoded copy in one run (rows 1, stride = rowBytes = the copy's
// size), or, for a readback patch (patchWidth above width), each block row
// of the copy (rowBytes) at the start of its block row of the patchWidth-wide
// texture (stride). extent is the span from the first byte written to the
// last, 0 when nothing is written (a format the encoder cannot write).
struct CopyWrite {
  uint64_t rowBytes = 0;
  uint64_t stride = 0;
  uint64_t rows = 0;
  uint64_t extent = 0;
};
CopyWrite copy_write(GXTexFmt format, uint32_t width, uint32_t height, uint32_t patchWidth);

// Scheduling (GX thread): a copy of width x height texels in format, drawn
// into texture, whose bytes belong at dest. Ignored for a null dest, an
// empty side or texture; a format the encoder cannot write is drawn but not
// mirrored (one warning per format).
void schedule(uint8_t* dest, uint32_t width, uint32_t height, GXTexFmt format, std::shared_ptr<TextureRef> texture,
              uint32_t patchWidth);

// Prepares copy.nativeTexture when the copy texture is larger than the
// copy, sharing or refreshing cache (a slot's texture) when given, and
// pushes its blit uniform once per staging epoch.
void ensure_native_texture(PendingCopy& copy, std::shared_ptr<TextureRef>* cache);
// Resamples the copy texture into its native texture.
void encode_native_blit(WGPUCommandEncoder encoder, const PendingCopy& copy);

// Frame hooks, in this order per frame.
void seal_async_downloads();
void cancel();
void encode_async_downloads(WGPUCommandEncoder encoder);
void after_submit();
// Frame abort: drops the sealed asynchronous copies.
void abort_async();
// Graphics shutdown: empties everything; later map callbacks are ignored.
void shutdown();

// The synchronous road, in the order the flush entry points call it; a
// null destination means every pending copy.
bool has_pending(const void* destination);
bool prepare_downloads(const void* destination);
void encode_downloads(WGPUCommandEncoder encoder, const void* destination);
bool complete_downloads();

// Waits up to timeoutNanos for a future: one timed wait where the instance
// offers it (wait answers with timeoutNanos), else, when that is refused
// with Error, untimed waits (0) between event processing until the
// deadline read from now. The map's state is shared with its callback
// (webgpu::share_with_callback), so a wait that gives up is safe.
using NanosClock = int64_t (*)();
WGPUWaitStatus wait_with_deadline(const std::function<WGPUWaitStatus(uint64_t timeoutNanos)>& wait,
                                  const std::function<void()>& processEvents, uint64_t timeoutNanos, NanosClock now);

namespace testing {
// Replaces the readback device (null: the WebGPU one). Only while no map is
// outstanding.
void set_readback_device(ReadbackDevice* device);
size_t slot_count();
// The slot's state; -1 without a slot.
int slot_state(const void* dest);
size_t pending_count();
size_t async_pending_count();
size_t sealed_count();
size_t download_count();
uint32_t maps_in_flight();
// Forgets which formats were warned about.
void reset_format_warnings();
}  // namespace testing

}  // namespace easel::gfx::efb_ram
