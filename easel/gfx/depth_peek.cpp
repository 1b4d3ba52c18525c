/*
 * Turns a frame's depth attachment into an array of 24-bit GX depths that the CPU can index,
 * without waiting for the GPU. A request only sets a flag; the next encoded frame past the timer
 * consumes it, claims a free slot and records a depth copy, a compute pass and a readback copy
 * into the frame's encoder. Once those commands are submitted, after_submit must run to map the
 * readback buffers, and on_map then copies the values into g_latest and frees the slot. Readers
 * see only g_latest, so their answers trail the rendering. initialize has to run before the first
 * snapshot, since it builds the pipeline.
 */
#include "easel/gfx/depth_peek.h"

#include "easel/gx/gx_state.h"
#include "easel/log.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace easel::gfx::depth_peek {
namespace {

const Module Log{"easel::gfx::depth_peek"};

// Limits snapshots to about 30 a second, however often they are requested.
constexpr int64_t kSnapshotIntervalNanos = 33'333'333;
// Up to three snapshots can be in flight at once; with all slots busy a further one is dropped,
// not queued.
constexpr size_t kSlotCount = 3;

// The depth arrives as the f32 rows of a buffer copy of the depth aspect
// (rows 256-byte aligned): this device may not load from a depth texture.
constexpr std::string_view kShader = R"(
struct Params {
  dst_size: vec2u,
  src_size: vec2u,
  offset: vec2f,
  scale: vec2f,
};
@group(0) @binding(0) var<storage, read> depth: array<f32>;
@group(0) @binding(1) var<storage, read_write> gx_depth: array<u32>;
@group(0) @binding(2) var<uniform> params: Params;

@compute @workgroup_size(8, 8, 1)
fn cs_main(@builtin(global_invocation_id) id: vec3u) {
  if (id.x >= params.dst_size.x || id.y >= params.dst_size.y) {
    return;
  }
  let centre = vec2f(f32(id.x) + 0.5, f32(id.y) + 0.5);
  let source = floor(params.offset + centre * params.scale);
  let last = vec2f(params.src_size) - vec2f(1.0, 1.0);
  let texel = vec2u(clamp(source, vec2f(0.0, 0.0), last));
  let pitch = ((params.src_size.x * 4u + 255u) / 256u) * 64u;
  let d = depth[texel.y * pitch + texel.x];
  // Host depth 1 is GX depth 0, host depth 0 is 0xFFFFFF.
  gx_depth[id.y * params.dst_size.x + id.x] = min(u32(clamp(1.0 - d, 0.0, 1.0) * 16777215.0 + 0.5), 0x00FFFFFFu);
}
)";

// One snapshot in flight. The shader writes storageBuffer, which is then copied to readbackBuffer,
// because WebGPU lets a MapRead buffer be used otherwise only as a copy destination. Each slot has
// its own uniform, so a new snapshot cannot change the parameters of an older one.
struct Slot {
  webgpu::Buffer storageBuffer;
  webgpu::Buffer readbackBuffer;
  webgpu::Buffer paramsBuffer;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t byteSize = 0;
  // 0 free, 1 snapshot recorded, 2 map requested.
  uint8_t state = 0;
};

// Row-major GX depths, width x height of them. Both sizes are 0 before the first readback, which
// makes every query fail.
struct Latest {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> values;
};

// The depth copy the shader reads: touched only where frames are encoded.
struct DepthCopy {
  webgpu::Buffer buffer;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 0;
};

std::array<Slot, kSlotCount> g_slots;
webgpu::BindGroupLayout g_bindGroupLayout;
webgpu::ComputePipeline g_pipeline;
DepthCopy g_depthCopy;
Latest g_latest;
std::mutex g_mutex;
// A flag, not a counter: requests made before the next snapshot merge into one.
bool g_snapshotRequested = false;
// Earliest time, on the now_nanos clock, at which a request may be consumed.
int64_t g_nextSnapshotTime = 0;
// Where the search for a free slot begins, so that the slots are used in turn.
uint64_t g_nextSlot = 0;
// Atomic because now_nanos reads it without holding g_mutex.
std::atomic<testing::Clock> g_clock{nullptr};

// The acquire load pairs with the release store in set_clock; a null clock means the steady clock.
int64_t now_nanos() {
  if (const testing::Clock clock = g_clock.load(std::memory_order_acquire)) {
    return clock();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Needs g_mutex held. Slots are marked free but keep their buffers, so the next snapshot of the
// same size allocates nothing.
void reset_locked() {
  g_snapshotRequested = false;
  g_nextSlot = 0;
  g_nextSnapshotTime = 0;
  g_latest = Latest{};
  for (Slot& slot : g_slots) {
    slot.state = 0;
  }
}

webgpu::Buffer create_buffer(const char* label, WGPUBufferUsage usage, uint64_t size) {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  descriptor.usage = usage;
  descriptor.size = size;
  return webgpu::Buffer::adopt(wgpuDeviceCreateBuffer(webgpu::g_device.get(), &descriptor));
}

// With g_mutex held: whether the slot is (now) usable for that size.
bool prepare_slot(Slot& slot, uint32_t width, uint32_t height) {
  const uint64_t byteSize = uint64_t{width} * height * 4;
  // Same size as last time: the buffers are reused. The storage buffer is tested too, because a
  // refused size is also remembered in width and height.
  if (slot.storageBuffer && slot.width == width && slot.height == height) {
    return true;
  }
  slot.storageBuffer.reset();
  slot.readbackBuffer.reset();
  slot.paramsBuffer.reset();
  slot.width = width;
  slot.height = height;
  slot.byteSize = byteSize;
  // An empty frame, a size beyond 32 bits or a missing device leaves the slot without buffers, so
  // the next call tries again. A 640 x 480 frame needs 1,228,800 bytes.
  if (byteSize == 0 || byteSize > 0xFFFF'FFFFull || !webgpu::g_device) {
    return false;
  }
  slot.storageBuffer =
      create_buffer("Depth Peek Storage Buffer", WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, byteSize);
  slot.readbackBuffer =
      create_buffer("Depth Peek Readback Buffer", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, byteSize);
  slot.paramsBuffer =
      create_buffer("Depth Peek Params Buffer", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, sizeof(Params));
  return slot.storageBuffer && slot.readbackBuffer && slot.paramsBuffer;
}

// Records the copy of the depth aspect into g_depthCopy; false when the
// texture cannot be read that way.
bool copy_depth(WGPUCommandEncoder encoder, WGPUTexture depth, const WGPUExtent3D& size) {
  const WGPUTextureFormat format = wgpuTextureGetFormat(depth);
  // The shader reads the copy as one f32 per texel, which only this format and sample count
  // provide.
  if (format != WGPUTextureFormat_Depth32Float || wgpuTextureGetSampleCount(depth) != 1 ||
      wgpuTextureGetWidth(depth) < size.width || wgpuTextureGetHeight(depth) < size.height) {
    Log.warn("Depth Peek skipped: only single-sampled Depth32Float can be read (format {})",
             static_cast<uint32_t>(format));
    return false;
  }
  if (!g_depthCopy.buffer || g_depthCopy.width != size.width || g_depthCopy.height != size.height) {
    // Cleared before allocating, and the sizes are set only after success, so a failed allocation
    // never leaves a size that seems to match.
    g_depthCopy = DepthCopy{};
    // WebGPU requires rows of a texture-to-buffer copy to be multiples of 256 bytes. A width of
    // 100 gives 400 bytes, rounded up to 512; the shader computes the same pitch as 128 floats, so
    // both formulas must change together.
    const uint32_t bytesPerRow = static_cast<uint32_t>((uint64_t{size.width} * 4 + 255) & ~uint64_t{255});
    g_depthCopy.buffer = create_buffer("Depth Peek Depth Copy Buffer",
                                       WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst,
                                       uint64_t{bytesPerRow} * size.height);
    if (!g_depthCopy.buffer) {
      return false;
    }
    g_depthCopy.width = size.width;
    g_depthCopy.height = size.height;
    g_depthCopy.bytesPerRow = bytesPerRow;
  }
  WGPUTexelCopyTextureInfo from{};
  from.texture = depth;
  from.mipLevel = 0;
  from.aspect = WGPUTextureAspect_DepthOnly;
  WGPUTexelCopyBufferInfo to{};
  to.buffer = g_depthCopy.buffer.get();
  to.layout.offset = 0;
  to.layout.bytesPerRow = g_depthCopy.bytesPerRow;
  to.layout.rowsPerImage = size.height;
  const WGPUExtent3D extent{size.width, size.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
  return true;
}

// Completes one readback; userdata1 carries the slot index, not a pointer. It takes g_mutex, so
// nothing that may deliver callbacks can be called with the lock held.
void on_map(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  const size_t index = reinterpret_cast<uintptr_t>(userdata1);
  std::lock_guard lock(g_mutex);
  Slot& slot = g_slots[index % kSlotCount];
  // Only success replaces g_latest; after a failure readers keep the previous snapshot. Cancelled
  // and aborted maps are not logged, as they are expected when buffers are released during
  // shutdown.
  if (status == WGPUMapAsyncStatus_Success) {
    const uint64_t count = uint64_t{slot.width} * slot.height;
    // The buffer is null when shutdown has already emptied the slot.
    const void* mapped = slot.readbackBuffer ? wgpuBufferGetConstMappedRange(slot.readbackBuffer.get(), 0,
                                                                             static_cast<size_t>(count * 4))
                                             : nullptr;
    if (mapped != nullptr) {
      g_latest.width = slot.width;
      g_latest.height = slot.height;
      g_latest.values.resize(static_cast<size_t>(count));
      std::memcpy(g_latest.values.data(), mapped, static_cast<size_t>(count * 4));
    }
    if (slot.readbackBuffer) {
      // A mapped buffer cannot be used by the GPU, so it must be unmapped before the slot's next
      // copy.
      wgpuBufferUnmap(slot.readbackBuffer.get());
    }
  } else if (status != WGPUMapAsyncStatus_CallbackCancelled && status != WGPUMapAsyncStatus_Aborted) {
    Log.warn("Depth Peek readback mapping failed {}: {}", webgpu::map_status_name(status),
             webgpu::message_text(message));
  }
  // Freed on failure as well; otherwise each failed map would take a slot out of use for good.
  slot.state = 0;
}

}  // namespace

// Needs webgpu::g_device. Slot and depth-copy buffers are not made here but on the first snapshot,
// when the sizes are known.
void initialize() {
  g_bindGroupLayout.reset();
  g_pipeline.reset();
  // Bindings 0 to 2 must match the shader's declarations in number and type, and the bind group
  // entries in encode_frame_snapshot.
  std::array<WGPUBindGroupLayoutEntry, 3> entries{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Compute;
  entries[0].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Compute;
  entries[1].buffer.type = WGPUBufferBindingType_Storage;
  entries[2].binding = 2;
  entries[2].visibility = WGPUShaderStage_Compute;
  entries[2].buffer.type = WGPUBufferBindingType_Uniform;
  entries[2].buffer.minBindingSize = sizeof(Params);
  WGPUBindGroupLayoutDescriptor layoutDescriptor{};
  layoutDescriptor.label = webgpu::string_view("Depth Peek Bind Group Layout");
  layoutDescriptor.entryCount = entries.size();
  layoutDescriptor.entries = entries.data();
  g_bindGroupLayout = webgpu::BindGroupLayout::adopt(
      wgpuDeviceCreateBindGroupLayout(webgpu::g_device.get(), &layoutDescriptor));

  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = WGPUStringView{kShader.data(), kShader.size()};
  WGPUShaderModuleDescriptor moduleDescriptor{};
  moduleDescriptor.nextInChain = &wgsl.chain;
  moduleDescriptor.label = webgpu::string_view("Depth Peek Pipeline");
  const webgpu::ShaderModule module =
      webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(webgpu::g_device.get(), &moduleDescriptor));

  const WGPUBindGroupLayout layouts[] = {g_bindGroupLayout.get()};
  WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor{};
  pipelineLayoutDescriptor.label = webgpu::string_view("Depth Peek Pipeline Layout");
  pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
  pipelineLayoutDescriptor.bindGroupLayouts = layouts;
  const webgpu::PipelineLayout pipelineLayout = webgpu::PipelineLayout::adopt(
      wgpuDeviceCreatePipelineLayout(webgpu::g_device.get(), &pipelineLayoutDescriptor));

  WGPUComputePipelineDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Depth Peek Pipeline");
  descriptor.layout = pipelineLayout.get();
  descriptor.compute.module = module.get();
  descriptor.compute.entryPoint = webgpu::string_view("cs_main");
  g_pipeline = webgpu::ComputePipeline::adopt(wgpuDeviceCreateComputePipeline(webgpu::g_device.get(), &descriptor));
}

// Drops pending requests, the latest snapshot and all GPU objects. A clock set through testing
// stays in place.
void shutdown() {
  std::array<Slot, kSlotCount> released;
  {
    std::lock_guard lock(g_mutex);
    reset_locked();
    released = std::exchange(g_slots, {});
  }
  // Released without the lock: a buffer released while mapping answers its
  // map at once, and that callback takes the lock.
  for (Slot& slot : released) {
    slot = Slot{};
  }
  g_pipeline.reset();
  g_bindGroupLayout.reset();
  g_depthCopy = DepthCopy{};
}

// Cheap enough to call for every query: no GPU work starts until a frame is encoded.
void request_snapshot() {
  std::lock_guard lock(g_mutex);
  g_snapshotRequested = true;
}

bool read_latest(uint16_t x, uint16_t y, uint32_t& z) {
  std::lock_guard lock(g_mutex);
  // Both coordinates are checked as well as the index: at width 640, (640, 0) would otherwise
  // yield the first value of row 1. The check against the array's size covers values set shorter
  // than width x height.
  const size_t index = static_cast<size_t>(y) * g_latest.width + x;
  if (x >= g_latest.width || y >= g_latest.height || index >= g_latest.values.size()) {
    return false;
  }
  // The shader already limits its results to 24 bits, but values from set_latest may have more.
  z = g_latest.values[index] & 0xFFFFFFu;
  return true;
}

// Call without g_mutex, since a map callback that runs in here takes it.
void poll() { webgpu::process_events(); }

// Copies the current sizes and policy, so that encoding depends on this value and not on later
// changes of the vi or gx state.
FrameMapping capture_frame_mapping() {
  const vi::Size size = vi::configured_fb_size();
  return {size.first, size.second, gx::g_gxState.viewportPolicy};
}

// The shader maps the centre of each logical pixel to offset + centre x scale in the attachment
// and clamps the result to its edges.
Params snapshot_params(const FrameMapping& mapping, uint32_t sourceWidth, uint32_t sourceHeight) {
  Params params{{mapping.fbWidth, mapping.fbHeight}, {sourceWidth, sourceHeight}, {0.0f, 0.0f}, {1.0f, 1.0f}};
  // Policy 2 reads texel for texel with scale 1 and offset 0. The same defaults serve an empty
  // frame, which would otherwise divide by zero below.
  if (mapping.viewportPolicy == 2 || mapping.fbWidth == 0 || mapping.fbHeight == 0) {
    return params;
  }
  const float rx = static_cast<float>(sourceWidth) / static_cast<float>(mapping.fbWidth);
  const float ry = static_cast<float>(sourceHeight) / static_cast<float>(mapping.fbHeight);
  // The frame covers the whole attachment, so each axis has its own scale: 640 x 480 on 1920 x
  // 1080 gives 3 and 2.25.
  if (mapping.viewportPolicy == 1 || mapping.viewportPolicy == 3) {
    params.scale[0] = rx;
    params.scale[1] = ry;
    return params;
  }
  // Aspect fit: the logical frame is centred in the render target.
  const float s = std::min(rx, ry);
  params.scale[0] = s;
  params.scale[1] = s;
  // Half of the unused width is the left bar. With 640 x 480 on 1920 x 1080, s is 2.25 and the
  // offset (1920 - 1440) / 2 = 240, so logical column 0 reads texel floor(240 + 0.5 x 2.25) = 241;
  // the vertical offset is 0.
  params.offset[0] = (static_cast<float>(sourceWidth) - s * static_cast<float>(mapping.fbWidth)) * 0.5f;
  params.offset[1] = (static_cast<float>(sourceHeight) - s * static_cast<float>(mapping.fbHeight)) * 0.5f;
  return params;
}

void encode_frame_snapshot(WGPUCommandEncoder encoder, WGPUTexture depthTexture, WGPUExtent3D size,
                           uint32_t sampleCount, const FrameMapping& mapping) {
  const int64_t now = now_nanos();
  {
    std::lock_guard lock(g_mutex);
    // A request that comes too early is kept and served by a later frame.
    if (!g_snapshotRequested || now < g_nextSnapshotTime) {
      return;
    }
    // Consumed from here on, even when the snapshot is given up below.
    g_snapshotRequested = false;
    g_nextSnapshotTime = now + kSnapshotIntervalNanos;
  }
  // The request is already spent here, so the game has to ask again.
  if (depthTexture == nullptr || mapping.fbWidth == 0 || mapping.fbHeight == 0 ||
      size.width == 0 || size.height == 0) {
    return;
  }
  if (sampleCount >= 2) {
    Log.fatal("Depth Peek from multisampled EFB targets is not supported");
  }
  const Params params = snapshot_params(mapping, size.width, size.height);

  webgpu::Buffer storage;
  webgpu::Buffer readback;
  webgpu::Buffer paramsBuffer;
  uint64_t byteSize = 0;
  // kSlotCount stands for no slot found.
  size_t chosen = kSlotCount;
  {
    std::lock_guard lock(g_mutex);
    for (size_t i = 0; i < kSlotCount; ++i) {
      // With g_nextSlot at 2 the order is 2, 0, 1. Only free slots reach prepare_slot, which may
      // release their buffers.
      const size_t index = (g_nextSlot + i) % kSlotCount;
      if (g_slots[index].state == 0 && prepare_slot(g_slots[index], mapping.fbWidth, mapping.fbHeight)) {
        chosen = index;
        break;
      }
    }
    // All slots are busy or unusable. The snapshot is dropped instead of stalling the frame.
    if (chosen == kSlotCount) {
      return;
    }
    g_nextSlot = (chosen + 1) % kSlotCount;
    Slot& slot = g_slots[chosen];
    // Claimed under the lock; after_submit looks for this state.
    slot.state = 1;
    // The handles are taken out so that the encoding below can run without the lock.
    storage = slot.storageBuffer;
    readback = slot.readbackBuffer;
    paramsBuffer = slot.paramsBuffer;
    byteSize = slot.byteSize;
  }
  // Queue writes take effect before command buffers submitted later, so the dispatch recorded
  // below sees these values.
  wgpuQueueWriteBuffer(webgpu::g_queue.get(), paramsBuffer.get(), 0, &params, sizeof(params));
  if (!copy_depth(encoder, depthTexture, size)) {
    // Nothing recorded: the slot is free again.
    std::lock_guard lock(g_mutex);
    g_slots[chosen].state = 0;
    return;
  }

  std::array<WGPUBindGroupEntry, 3> entries{};
  entries[0].binding = 0;
  // One depth copy serves all slots, since each snapshot's copy and dispatch are recorded together
  // and run in order.
  entries[0].buffer = g_depthCopy.buffer.get();
  entries[0].offset = 0;
  entries[0].size = uint64_t{g_depthCopy.bytesPerRow} * g_depthCopy.height;
  entries[1].binding = 1;
  entries[1].buffer = storage.get();
  entries[1].offset = 0;
  entries[1].size = byteSize;
  entries[2].binding = 2;
  entries[2].buffer = paramsBuffer.get();
  entries[2].offset = 0;
  entries[2].size = sizeof(Params);
  WGPUBindGroupDescriptor groupDescriptor{};
  groupDescriptor.label = webgpu::string_view("Depth Peek Bind Group");
  groupDescriptor.layout = g_bindGroupLayout.get();
  groupDescriptor.entryCount = entries.size();
  groupDescriptor.entries = entries.data();
  const webgpu::BindGroup group =
      webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(webgpu::g_device.get(), &groupDescriptor));

  WGPUComputePassDescriptor passDescriptor{};
  passDescriptor.label = webgpu::string_view("Depth Peek Compute Pass");
  const webgpu::ComputePassEncoder pass =
      webgpu::ComputePassEncoder::adopt(wgpuCommandEncoderBeginComputePass(encoder, &passDescriptor));
  wgpuComputePassEncoderSetPipeline(pass.get(), g_pipeline.get());
  wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  // Rounded up to whole 8 x 8 groups: 640 x 500 gives 80 x 63, and the shader returns early for
  // the 4 surplus rows.
  wgpuComputePassEncoderDispatchWorkgroups(pass.get(), (mapping.fbWidth + 7) / 8, (mapping.fbHeight + 7) / 8, 1);
  wgpuComputePassEncoderEnd(pass.get());
  // Buffer copies cannot be recorded inside a compute pass, hence after its end.
  wgpuCommandEncoderCopyBufferToBuffer(encoder, storage.get(), 0, readback.get(), 0, byteSize);
}

// Call after the encoder's commands are submitted: WebGPU rejects a submit that uses a buffer with
// a map pending.
void after_submit() {
  struct Map {
    size_t index;
    webgpu::Buffer buffer;
    uint64_t size;
  };
  std::vector<Map> maps;
  {
    std::lock_guard lock(g_mutex);
    for (size_t i = 0; i < kSlotCount; ++i) {
      if (g_slots[i].state == 1) {
        // Set before the map is requested; setting it afterwards could overwrite the 0 from a
        // callback that has already run.
        g_slots[i].state = 2;
        maps.push_back({i, g_slots[i].readbackBuffer, g_slots[i].byteSize});
      }
    }
  }
  for (const Map& map : maps) {
    WGPUBufferMapCallbackInfo info{};
    // The callback may run at any time, even inside wgpuBufferMapAsync, which is why the maps are
    // collected first and started without the lock.
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = on_map;
    info.userdata1 = reinterpret_cast<void*>(static_cast<uintptr_t>(map.index));
    wgpuBufferMapAsync(map.buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(map.size), info);
  }
}

namespace testing {
// Clears the request, timer, slot states and latest snapshot, but keeps the buffers, the pipeline
// and the clock.
void reset() {
  std::lock_guard lock(g_mutex);
  reset_locked();
}
bool snapshot_requested() {
  std::lock_guard lock(g_mutex);
  return g_snapshotRequested;
}
// Stands in for a completed readback, so read_latest can be exercised without a GPU.
void set_latest(uint32_t width, uint32_t height, std::vector<uint32_t> values) {
  std::lock_guard lock(g_mutex);
  g_latest.width = width;
  g_latest.height = height;
  g_latest.values = std::move(values);
}
void set_clock(Clock clock) { g_clock.store(clock, std::memory_order_release); }
}  // namespace testing

}  // namespace easel::gfx::depth_peek
