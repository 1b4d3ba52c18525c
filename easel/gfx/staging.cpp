/*
 * Gathers a batch's vertex, uniform, index and storage bytes in four streams that view one mapped
 * staging buffer, and moves them into GPU-side shared buffers when the batch ends. attach_staging
 * points the streams at the mapped memory, the push and map functions append to them, and
 * flush_staging unmaps it, records the copies, steps to the next buffer of the ring and asks for
 * its mapping. When a batch would overflow, ensure_staging_space lets split_staging_batch submit
 * what is recorded and reopen the same pass on fresh streams. The mapping answer comes through a
 * callback and is matched to its request by a generation number.
 */
#include "easel/gfx/staging.h"

#include "easel/frame_worker.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/resolve.h"
#include "easel/gfx/stats.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx_state.h"
#include "easel/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// Lowered only through set_staging_capacity_limits_for_testing, which refuses values above the
// physical region sizes.
StagingSizes g_stagingCapacity = kStagingRegionSizes;
// Largest size per stream seen at a flush, with the zero tail of the uniform stream counted in.
StagingSizes g_stagingHighWater{};
// Goes up with each attach_staging, so two equal readings mean the streams were not attached anew
// in between.
uint64_t g_stagingEpoch = 0;
uint64_t g_stagingSplitCount = 0;
bool g_stagingAttached = false;
StagingSizes g_lastFlushCopies{};
std::atomic<uint32_t> g_splitLogLines{0};

constexpr std::array<const char*, 4> kSharedBufferLabels{"Shared Vertex Buffer", "Shared Uniform Buffer",
                                                         "Shared Index Buffer", "Shared Storage Buffer"};
// The vertex buffer has storage usage because the static bind group hands it to shaders as
// read-only storage. CopyDst is there for the copies of flush_staging.
constexpr std::array<WGPUBufferUsage, 4> kSharedBufferUsages{
    WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
    WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst};

// The order vertex, uniform, index, storage is shared with StagingSizes, the region tables, the
// labels and shared_buffers. Code here pairs them by index, so changing one means changing all.
std::array<ByteBuffer*, 4> streams() { return {&g_verts, &g_uniforms, &g_indices, &g_storage}; }

std::array<webgpu::Buffer*, 4> shared_buffers() {
  return {&g_vertexBuffer, &g_uniformBuffer, &g_indexBuffer, &g_storageBuffer};
}

uint64_t uniform_alignment() { return g_cachedLimits.minUniformBufferOffsetAlignment; }
uint64_t storage_alignment() { return g_cachedLimits.minStorageBufferOffsetAlignment; }

// Padding that brings length up to a multiple of alignment; 0 means no alignment. For length 300
// and alignment 256 the rest is 44 and the fill 212.
uint64_t fill_for(uint64_t length, uint64_t alignment) {
  if (alignment == 0) {
    return 0;
  }
  const uint64_t rest = length % alignment;
  return rest != 0 ? alignment - rest : 0;
}

Range range_of(uint64_t begin, uint64_t size) {
  return {static_cast<uint32_t>(begin), static_cast<uint32_t>(size)};
}

// Pads after the data instead of before it, so a block starts aligned only because the appends
// before it ended aligned. The returned size includes the padding: 300 bytes at alignment 256 give
// a range of 512. An empty push takes one alignment unit of zeroes, which is an empty range when
// the alignment is 0.
Range push(ByteBuffer& stream, uint64_t alignment, const uint8_t* data, uint64_t length) {
  const uint64_t begin = stream.size();
  if (length == 0) {
    stream.append_zeroes(alignment);
    return range_of(begin, alignment);
  }
  const uint64_t fill = fill_for(length, alignment);
  stream.append(data, length);
  stream.append_zeroes(fill);
  return range_of(begin, length + fill);
}

// Reserves space for the caller to fill through the returned view. The length bytes start
// uninitialised and only the padding is zeroed. On an owning stream the view must be filled before
// the next append, which may move the bytes.
std::pair<ByteBuffer, Range> map(ByteBuffer& stream, uint64_t alignment, uint64_t length) {
  const uint64_t begin = stream.size();
  uint64_t reserved = alignment;
  if (length == 0) {
    stream.append_zeroes(alignment);
  } else {
    const uint64_t fill = fill_for(length, alignment);
    stream.append_uninitialized(length);
    stream.append_zeroes(fill);
    reserved = length + fill;
  }
  // Taken after both appends: an owning stream may have moved.
  uint8_t* first = reserved != 0 ? stream.data() + begin : nullptr;
  return {ByteBuffer::view(first, reserved), range_of(begin, reserved)};
}

// Computes in advance what push or map will take from a stream, including the full unit for an
// empty block, so that capacity tests agree with the real usage. A length that would wrap when
// padded throws instead of looking small.
uint64_t aligned_bytes(uint64_t length, uint64_t alignment) {
  if (alignment == 0) {
    return length;
  }
  if (length == 0) {
    return alignment;
  }
  const uint64_t fill = fill_for(length, alignment);
  if (length > std::numeric_limits<uint64_t>::max() - fill) {
    throw StagingCapacityError("Staging allocation size overflow");
  }
  return length + fill;
}

// Capped to 32 bits because a Range holds 32-bit offsets, and rounded down to a multiple of 4 so
// that the rounded-up copy size in flush_staging stays within the capacity: 1003 becomes 1000.
uint64_t effective_capacity(size_t stream) {
  return std::min<uint64_t>(g_stagingCapacity[stream], 0xFFFFFFFFu) & ~uint64_t{3};
}

// userdata1 carries the request's generation as a number and must not be dereferenced.
void map_callback(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  on_staging_map_answer(status, webgpu::message_text(message), reinterpret_cast<uintptr_t>(userdata1));
}

webgpu::Buffer create_buffer(const char* label, WGPUBufferUsage usage, uint64_t size) {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = webgpu::string_view(label);
  descriptor.usage = usage;
  descriptor.size = size;
  descriptor.mappedAtCreation = 0;
  return webgpu::Buffer::adopt(wgpuDeviceCreateBuffer(webgpu::g_device.get(), &descriptor));
}

void reset_streams() {
  for (ByteBuffer* stream : streams()) {
    stream->reset();
  }
}

// GX work goes on while no frame can begin (a window that cannot be
// presented to): its draws have no pass to go into and are dropped, but
// their vertices, indices and uniforms were staged already. When they fill
// the streams they go too; the game must not see an exception for it.
uint64_t g_unframedDrops = 0;

void drop_unframed_staging() {
  const StagingSizes usage = staging_usage();
  ++g_unframedDrops;
  // A long time without frames drops again and again: the first few and
  // then every 256th are logged.
  if (g_unframedDrops <= 8 || g_unframedDrops % 256 == 0) {
    Log.warn("Dropping {} bytes of GX work staged while no frame was active (drop {})",
             usage[0] + usage[1] + usage[2] + usage[3], g_unframedDrops);
  }
  for (ByteBuffer* stream : streams()) {
    stream->clear();
  }
}

}  // namespace

ByteBuffer g_verts;
ByteBuffer g_uniforms;
ByteBuffer g_indices;
ByteBuffer g_storage;
webgpu::Buffer g_vertexBuffer;
webgpu::Buffer g_uniformBuffer;
webgpu::Buffer g_indexBuffer;
webgpu::Buffer g_storageBuffer;
webgpu::BindGroupLayout g_staticBindGroupLayout;
webgpu::BindGroup g_staticBindGroup;
webgpu::BindGroupLayout g_uniformBindGroupLayout;
webgpu::BindGroup g_uniformBindGroup;
std::array<webgpu::Buffer, kStagingBufferCount> g_stagingBuffers;
uint64_t g_currentStagingBuffer = 0;
WGPULimits g_cachedLimits{};
// Tracks the mapping of the current staging buffer only. It has to be reset before the ring steps
// on, or the request for the next buffer is refused.
StagingMapState s_mappingState;

// Alignment 0 packs vertices and indices without padding, whereas map_verts and map_indices round
// their reservations up to 4 bytes.
Range push_verts(const uint8_t* data, uint64_t length) { return push(g_verts, 0, data, length); }
Range push_indices(const uint8_t* data, uint64_t length) { return push(g_indices, 0, data, length); }
Range push_uniform(const uint8_t* data, uint64_t length) {
  return push(g_uniforms, uniform_alignment(), data, length);
}
Range push_storage(const uint8_t* data, uint64_t length) {
  return push(g_storage, storage_alignment(), data, length);
}

std::pair<ByteBuffer, Range> map_verts(uint64_t length) { return map(g_verts, 4, length); }
std::pair<ByteBuffer, Range> map_indices(uint64_t length) { return map(g_indices, 4, length); }
std::pair<ByteBuffer, Range> map_uniform(uint64_t length) { return map(g_uniforms, uniform_alignment(), length); }
std::pair<ByteBuffer, Range> map_storage(uint64_t length) { return map(g_storage, storage_alignment(), length); }

// Duplicates a range of the uniform stream into a new aligned block and returns a view of the
// copy, which the caller can then alter without touching the source.
std::pair<ByteBuffer, Range> copy_uniform(Range source) {
  // The sum is taken in 64 bits: offset 0xFFFFFF00 plus size 0x200 would wrap to 0x100 in 32 bits
  // and pass the test.
  if (uint64_t{source.offset} + source.size > g_uniforms.size()) {
    Log.fatal("copy_uniform: source {}+{} lies outside the uniform stream ({} bytes)", source.offset, source.size,
              g_uniforms.size());
  }
  auto result = map(g_uniforms, uniform_alignment(), source.size);
  // The source is read after the reservation, which may have moved an
  // owning stream.
  if (source.size != 0) {
    // memcpy is enough because the new block begins at the old end of the stream, and the test
    // above put the whole source before that point.
    std::memcpy(g_uniforms.data() + result.second.offset, g_uniforms.data() + source.offset, source.size);
  }
  return result;
}

// The mask works only for a power of two, which WebGPU requires of this limit. With alignment 256,
// 300 becomes 512. Size 0 stays 0, unlike staging_uniform_bytes, which counts a full unit for it.
uint32_t align_uniform(uint32_t size) {
  const uint64_t a = uniform_alignment();
  if (a == 0) {
    return size;
  }
  return static_cast<uint32_t>((uint64_t{size} + a - 1) & ~(a - 1));
}

uint64_t staging_uniform_bytes(uint64_t length) { return aligned_bytes(length, uniform_alignment()); }
uint64_t staging_storage_bytes(uint64_t length) { return aligned_bytes(length, storage_alignment()); }

// Tells whether need fits into what is left of the streams now. Returns false when a split would
// make room, and throws when even a split could not.
bool staging_has_space(const StagingSizes& need) {
  const uint64_t u48 = staging_uniform_bytes(48);
  // Uniform space held back from callers: the zero tail that flush_staging appends, plus 32
  // aligned blocks of 48 bytes, the size of CopyUniforms. At alignment 256 those blocks take 32 *
  // 256 = 8192 bytes.
  const uint64_t reserve = kUniformBindingSize + 32 * u48;
  const bool suspended = g_suspendedEfbPass.has_value();
  const StagingSizes usage = staging_usage();
  bool fits = true;
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t capacity = effective_capacity(i);
    // A split carries the set-aside EFB pass's bytes over, so they cannot be freed. With 1000
    // available and 600 retained, a need of 500 can never be met, however empty the rest is.
    const uint64_t retained = suspended ? g_suspendedEfbBytes[i] : 0;
    bool impossible = false;
    uint64_t available = capacity;
    if (i == kUniformStream) {
      impossible = capacity < reserve;
      available = impossible ? 0 : capacity - reserve;
    }
    // Each subtraction is guarded by the comparison before it, so the unsigned values cannot wrap.
    impossible = impossible || retained > available || need[i] > available - retained;
    if (impossible) {
      throw StagingCapacityError("GPU operation exceeds staging capacity including retained EFB data");
    }
    // The loop goes on after a stream is found full, because a later stream may still show the
    // need to be impossible, and that must throw before a batch is submitted in vain.
    fits = fits && usage[i] <= available && need[i] <= available - usage[i];
  }
  return fits;
}

// Splits at most once. Ask for the needs of a whole operation before its first push: a split in
// between would leave the earlier ranges pointing into the batch already submitted.
void ensure_staging_space(const StagingSizes& need) {
  if (staging_has_space(need)) {
    return;
  }
  split_staging_batch();
  if (staging_has_space(need)) {
    return;
  }
  throw StagingCapacityError("GPU operation still exceeds staging capacity after submission");
}

// Ends the batch in the middle of a pass, submits it and goes on in a continuation pass on fresh
// streams. Recording state is saved first and put back at the end, so the code that triggered the
// split can carry on as before.
void split_staging_batch() {
  // Not wait_for_frame_worker(): the FIFO drain calls this holding the GPU
  // mutex, which a worker that deferred its encoding takes again before it
  // turns idle, so waiting for idleness here deadlocked.
  wait_for_frame_worker_encoded();
  // Callers may hold this mutex already, so it has to be one that the same thread can lock again.
  std::lock_guard lock(renderer_gpu_mutex());
  // Without a pass there is nothing to continue. If no staging is attached either, no batch is
  // open and the streams are just emptied; with staging attached, the split is refused.
  if (!has_current_render_pass()) {
    if (!g_stagingAttached) {
      drop_unframed_staging();
      return;
    }
    throw StagingCapacityError("Cannot split staging outside an active render pass");
  }
  if (pass_log_enabled() && g_splitLogLines.fetch_add(1) < 20) {
    const StagingSizes usage = staging_usage();
    std::fprintf(stderr, "[qlnsplit] V %" PRIu64 " U %" PRIu64 " I %" PRIu64 " S %" PRIu64 "\n", usage[0],
                 usage[1], usage[2], usage[3]);
  }
  gx::mark_frame_interpolation_replay_unsafe();

  const bool offscreen = is_offscreen();
  const webgpu::Viewport cachedViewport = g_cachedViewport;
  const ClipRect cachedScissor = g_cachedScissor;
  const webgpu::Viewport renderViewport = gx::g_gxState.renderViewport;
  const ClipRect renderScissor = gx::g_gxState.renderScissor;

  // This refers into g_renderPasses, so the continuation is built from it before the list is
  // rendered and released below.
  const RenderPass& current = g_renderPasses[g_currentRenderPass];
  RenderPass continuation = continuation_of(current);
  // An offscreen pass continues as persistent whatever it was before, so its draws are not dropped
  // for unready pipelines.
  continuation.persistent = current.persistent || offscreen;

  // The set-aside EFB pass's data lie at the start of each stream; they are
  // carried into the fresh staging buffer at the same offsets.
  std::optional<RenderPass> suspended;
  // Copied out to the heap because the mapped memory behind the streams is gone once the batch is
  // flushed.
  std::array<std::vector<uint8_t>, 4> retained;
  if (g_suspendedEfbPass.has_value()) {
    suspended = std::move(g_suspendedEfbPass);
    // A moved-from optional still holds a value; without the reset the pass would count as set
    // aside while the old batch ends and the new one begins.
    g_suspendedEfbPass.reset();
    const auto all = streams();
    for (size_t i = 0; i < 4; ++i) {
      const uint64_t bytes = std::min<uint64_t>(g_suspendedEfbBytes[i], all[i]->size());
      retained[i].assign(all[i]->data(), all[i]->data() + bytes);
    }
  }

  webgpu::CommandEncoder encoder =
      webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(webgpu::g_device.get(), nullptr));
  end_batch_impl(encoder.get(), false);
  DebugFrameData debug{depth_peek::capture_frame_mapping()};
  render_impl(g_renderPasses, encoder.get(), -1, true, debug);
  g_currentRenderPass = kNoRenderPass;
  expire_bind_group_cache();
  {
    const webgpu::CommandBuffer commands =
        webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    submit_staging_commands(commands.get());
  }
  after_submit();

  if (!begin_frame_impl(false, true)) {
    throw StagingCapacityError("Staging remap failed after capacity submission");
  }
  // The old passes are let go only after their commands were submitted. The continuation then
  // becomes the first pass, at index 0.
  release_render_passes(g_renderPasses);
  push_render_pass(std::move(continuation));
  g_currentRenderPass = 0;
  if (suspended.has_value()) {
    g_suspendedEfbPass = std::move(suspended);
  }
  const auto all = streams();
  for (size_t i = 0; i < 4; ++i) {
    // This has to come before new data is staged. With 600 bytes kept, a block the set-aside pass
    // refers to at offset 256 is found at 256 again, and new data starts at 600.
    all[i]->append(retained[i].data(), retained[i].size());
  }

  g_inOffscreen = offscreen;
  g_cachedViewport = cachedViewport;
  g_cachedScissor = cachedScissor;
  gx::g_gxState.renderViewport = renderViewport;
  gx::g_gxState.renderScissor = renderScissor;
  gx::g_gxState.stateDirty = true;
  // A WebGPU render pass starts with a default viewport and scissor, so both are recorded again
  // for the continuation.
  append_viewport_and_scissor(cachedViewport, cachedScissor);
  ++g_stagingSplitCount;
}

StagingSizes staging_usage() { return {g_verts.size(), g_uniforms.size(), g_indices.size(), g_storage.size()}; }
StagingSizes staging_high_water() { return g_stagingHighWater; }
uint64_t staging_epoch() { return g_stagingEpoch; }
uint64_t staging_split_count() { return g_stagingSplitCount; }

void set_staging_capacity_limits_for_testing(const StagingSizes& limits) {
  // The whole set is checked before it is taken, so a refused call leaves the old limits and
  // high-water marks in place.
  for (size_t i = 0; i < 4; ++i) {
    if (limits[i] > kStagingRegionSizes[i]) {
      throw StagingCapacityError("Test staging capacity exceeds physical buffer");
    }
  }
  g_stagingCapacity = limits;
  g_stagingHighWater = {};
}

// Returns the generation that the answer must bring back, or 0 when a request is already pending
// or the buffer is mapped, in which case the caller must not map.
uint64_t StagingMapState::request() {
  std::lock_guard lock(mutex_);
  if (state_ != kUnmapped) {
    return 0;
  }
  state_ = kRequested;
  ++generation_;
  cv_.notify_all();
  return generation_;
}

// Accepts an answer only for the pending request. If request gave 5 and reset then moved on to 6,
// a late answer for 5 returns false and changes nothing. A failed mapping goes back to unmapped,
// so it can be requested again.
bool StagingMapState::answer(uint64_t generation, bool success) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || state_ != kRequested) {
      return false;
    }
    state_ = success ? kMapped : kUnmapped;
  }
  cv_.notify_all();
  return true;
}

void StagingMapState::reset() {
  {
    std::lock_guard lock(mutex_);
    // Makes the answer to a request still in flight stale, so it cannot mark the next buffer as
    // mapped.
    ++generation_;
    state_ = kUnmapped;
  }
  cv_.notify_all();
}

StagingMapState::State StagingMapState::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

uint64_t StagingMapState::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Returns once the pending request is answered or reset, but after about a millisecond even if it
// is not, so the caller must read the state again. The deadline is fixed before the loop so that
// spurious wake-ups do not prolong the wait.
void StagingMapState::wait_for_progress() {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (state_ == kRequested) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      break;
    }
  }
}

// Asks for the current staging buffer to be mapped for writing; the ring index must be set and the
// mapping state reset beforehand. Calling it while a request is pending or the buffer is mapped
// does nothing.
void map_staging_buffer() {
  const webgpu::Buffer& buffer = g_stagingBuffers[g_currentStagingBuffer];
  if (!buffer) {
    return;  // before start-up or after shutdown: nothing to map
  }
  // The state moves to requested before the WebGPU call, because a spontaneous callback may run
  // before that call returns and would otherwise be turned away.
  const uint64_t generation = s_mappingState.request();
  if (generation == 0) {
    return;
  }
  WGPUBufferMapCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_AllowSpontaneous;
  callback.callback = &map_callback;
  callback.userdata1 = reinterpret_cast<void*>(static_cast<uintptr_t>(generation));
  (void)wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Write, 0, kStagingBufferSize, callback);
}

// The state is updated first, whatever the status. A cancelled or aborted mapping leaves it
// unmapped with a warning, while other failures are fatal.
void on_staging_map_answer(WGPUMapAsyncStatus status, std::string_view message, uint64_t generation) {
  if (!s_mappingState.answer(generation, status == WGPUMapAsyncStatus_Success)) {
    return;  // a later request or an unmap superseded it
  }
  switch (status) {
    case WGPUMapAsyncStatus_Success:
      return;
    case WGPUMapAsyncStatus_CallbackCancelled:
    case WGPUMapAsyncStatus_Aborted:
      Log.warn("Buffer mapping {}: {}", webgpu::map_status_name(status), message);
      return;
    default:
      Log.fatal("Buffer mapping failed: {} {}", webgpu::map_status_name(status), message);
  }
}

// Makes one GPU-side buffer per stream and a ring of staging buffers that each hold all four
// regions. The first mapping is requested last, when the ring index and the state are set.
void create_staging_buffers() {
  const auto shared = shared_buffers();
  for (size_t i = 0; i < 4; ++i) {
    *shared[i] = create_buffer(kSharedBufferLabels[i], kSharedBufferUsages[i], kStagingRegionSizes[i]);
  }
  for (size_t i = 0; i < kStagingBufferCount; ++i) {
    const std::string label = fmt::format("Staging Buffer {}", i);
    g_stagingBuffers[i] =
        create_buffer(label.c_str(), WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, kStagingBufferSize);
  }
  g_currentStagingBuffer = 0;
  s_mappingState.reset();
  map_staging_buffer();
}

// Needs the shared buffers from create_staging_buffers, whose handles go into the groups. Vertex
// and storage data are bound whole at a fixed place, while uniforms are reached through a dynamic
// offset.
void create_staging_bind_groups() {
  WGPUDevice device = webgpu::g_device.get();
  WGPUBindGroupLayoutEntry storageEntries[2]{};
  for (uint32_t i = 0; i < 2; ++i) {
    storageEntries[i].binding = i;
    storageEntries[i].visibility = WGPUShaderStage_Vertex;
    storageEntries[i].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    storageEntries[i].buffer.hasDynamicOffset = 0;
    storageEntries[i].buffer.minBindingSize = 0;
  }
  WGPUBindGroupLayoutDescriptor staticLayout{};
  staticLayout.label = webgpu::string_view("Static bind group layout");
  staticLayout.entryCount = 2;
  staticLayout.entries = storageEntries;
  g_staticBindGroupLayout = webgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(device, &staticLayout));

  WGPUBindGroupEntry staticEntries[2]{};
  staticEntries[0].binding = 0;
  staticEntries[0].buffer = g_vertexBuffer.get();
  staticEntries[0].size = kStagingRegionSizes[kVertexStream];
  staticEntries[1].binding = 1;
  staticEntries[1].buffer = g_storageBuffer.get();
  staticEntries[1].size = kStagingRegionSizes[kStorageStream];
  WGPUBindGroupDescriptor staticGroup{};
  staticGroup.label = webgpu::string_view("Static bind group");
  staticGroup.layout = g_staticBindGroupLayout.get();
  staticGroup.entryCount = 2;
  staticGroup.entries = staticEntries;
  g_staticBindGroup = webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(device, &staticGroup));

  WGPUBindGroupLayoutEntry uniformEntry{};
  uniformEntry.binding = 0;
  uniformEntry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  uniformEntry.buffer.type = WGPUBufferBindingType_Uniform;
  uniformEntry.buffer.hasDynamicOffset = 1;
  uniformEntry.buffer.minBindingSize = 0;
  WGPUBindGroupLayoutDescriptor uniformLayout{};
  uniformLayout.label = webgpu::string_view("Uniform bind group layout");
  uniformLayout.entryCount = 1;
  uniformLayout.entries = &uniformEntry;
  g_uniformBindGroupLayout = webgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(device, &uniformLayout));

  WGPUBindGroupEntry uniformGroupEntry{};
  uniformGroupEntry.binding = 0;
  uniformGroupEntry.buffer = g_uniformBuffer.get();
  uniformGroupEntry.offset = 0;
  // Each dynamic offset exposes a window of this fixed size, however small the block at that
  // offset is. WebGPU requires the window to end within the buffer, which the tail appended by
  // flush_staging and the reserve in staging_has_space provide for.
  uniformGroupEntry.size = kUniformBindingSize;
  WGPUBindGroupDescriptor uniformGroup{};
  uniformGroup.label = webgpu::string_view("Uniform bind group");
  uniformGroup.layout = g_uniformBindGroupLayout.get();
  uniformGroup.entryCount = 1;
  uniformGroup.entries = &uniformGroupEntry;
  g_uniformBindGroup = webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(device, &uniformGroup));
}

// Starts a batch's staging. The current buffer must already be mapped, since WebGPU gives no
// mapped range otherwise and that is fatal here.
void attach_staging() {
  ++g_stagingEpoch;
  // Copy-source snapshots are pooled by staging slot, so the slot is noted here, before the ring
  // moves on at the flush.
  g_recordingSnapshotSlot = g_currentStagingBuffer;
  auto* mapped = static_cast<uint8_t*>(
      wgpuBufferGetMappedRange(g_stagingBuffers[g_currentStagingBuffer].get(), 0, kStagingBufferSize));
  if (mapped == nullptr) {
    Log.fatal("Staging buffer {} is mapped but gives no mapped range", g_currentStagingBuffer);
  }
  const auto all = streams();
  for (size_t i = 0; i < 4; ++i) {
    all[i]->reset();
    *all[i] = ByteBuffer::view(mapped + kStagingRegionOffsets[i], kStagingRegionSizes[i]);
  }
  g_stagingAttached = true;
}

// Records the copies at the encoder's current position, so the passes that read the shared buffers
// must be encoded after this call.
void flush_staging(WGPUCommandEncoder encoder) {
  g_lastFlushCopies = {};
  if (!g_stagingAttached) {
    // The batch never began (no mapped staging buffer): whatever was pushed
    // has nowhere to go, and the staging buffer is not ours to unmap or copy
    // from (it may still be waiting for its map).
    reset_streams();
    g_stats.lastVertSize = g_stats.lastUniformSize = g_stats.lastIndexSize = g_stats.lastStorageSize = 0;
    return;
  }
  // Gives a uniform block at the very end of the stream a full binding window. It is appended
  // before the sizes are read so that it is copied too.
  g_uniforms.append_zeroes(kUniformBindingSize);
  const StagingSizes sizes = staging_usage();
  for (size_t i = 0; i < 4; ++i) {
    g_stagingHighWater[i] = std::max(g_stagingHighWater[i], sizes[i]);
  }
  const webgpu::Buffer& staging = g_stagingBuffers[g_currentStagingBuffer];
  // WebGPU rejects a submission that uses a buffer still mapped, so the unmapping must come before
  // the commands are submitted.
  wgpuBufferUnmap(staging.get());
  s_mappingState.reset();
  g_stagingAttached = false;
  const auto shared = shared_buffers();
  for (size_t i = 0; i < 4; ++i) {
    if (sizes[i] == 0) {
      continue;
    }
    // WebGPU copies sizes in multiples of 4, so 10 bytes go over as 12. Each copy lands at offset
    // 0 of its shared buffer, which keeps the ranges handed out while recording valid there.
    g_lastFlushCopies[i] = align_up(sizes[i], 4);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, staging.get(), kStagingRegionOffsets[i], shared[i]->get(), 0,
                                         g_lastFlushCopies[i]);
  }
  // The streams still point into the range unmapped above and must let go of it before more is
  // staged.
  reset_streams();
  g_stats.lastVertSize = static_cast<uint32_t>(sizes[kVertexStream]);
  g_stats.lastUniformSize = static_cast<uint32_t>(sizes[kUniformStream]);
  g_stats.lastIndexSize = static_cast<uint32_t>(sizes[kIndexStream]);
  g_stats.lastStorageSize = static_cast<uint32_t>(sizes[kStorageStream]);
  // The buffer just used rests until the ring comes round again. Its next mapping completes only
  // when the GPU has finished reading from it.
  g_currentStagingBuffer = (g_currentStagingBuffer + 1) % kStagingBufferCount;
  map_staging_buffer();
}

// Gives up the staged data without recording copies. If the current buffer is not mapped, the ring
// stays where it is and a pending request stays valid; otherwise the buffer is unmapped and the
// next one requested, as after a flush.
void abandon_staging() {
  reset_streams();
  g_stagingAttached = false;
  if (s_mappingState.state() != StagingMapState::kMapped) {
    return;
  }
  gx::drop_pending_frame_interpolation_uniforms();
  wgpuBufferUnmap(g_stagingBuffers[g_currentStagingBuffer].get());
  s_mappingState.reset();
  g_currentStagingBuffer = (g_currentStagingBuffer + 1) % kStagingBufferCount;
  map_staging_buffer();
}

void release_staging() {
  reset_streams();
  g_stagingAttached = false;
  for (webgpu::Buffer* buffer : shared_buffers()) {
    buffer->reset();
  }
  // Comes before the buffers are released, so that an answer to a mapping cut off by the release
  // is stale and gets ignored.
  s_mappingState.reset();
  for (webgpu::Buffer& buffer : g_stagingBuffers) {
    buffer.reset();
  }
  g_currentStagingBuffer = 0;
}

bool staging_attached() { return g_stagingAttached; }

namespace test_seams {

// Overrides the cached device limits that push, map and the capacity tests read; 0 turns the
// padding off.
void set_staging_alignments_for_testing(uint32_t uniform, uint32_t storage) {
  g_cachedLimits.minUniformBufferOffsetAlignment = uniform;
  g_cachedLimits.minStorageBufferOffsetAlignment = storage;
}

StagingSizes last_flush_copy_sizes() { return g_lastFlushCopies; }

// Starts the count afresh, so the next eight drops are logged again.
void reset_unframed_staging_drops() { g_unframedDrops = 0; }

}  // namespace test_seams

}  // namespace easel::gfx
