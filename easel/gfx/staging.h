// Staging streams and the shared GPU buffers.
//
// Draws never create GPU buffers. Four long-lived device buffers are shared
// by all draws (vertices, uniforms, indices, storage) and filled once per
// batch from a mapped staging buffer: while a batch is recorded, callers
// append to four byte streams that point straight into the mapped memory and
// get back a Range, the block's offset and size, which is also its offset in
// the shared buffer once the batch is flushed (one GPU copy per stream).
// Three staging buffers rotate, so the next batch can be recorded while the
// copies of earlier ones are still in flight.
//
// The streams have a hard capacity. Callers ask staging_has_space before
// they append; when the current batch is full, split_staging_batch submits it
// in the middle of the render pass and recording continues in a fresh
// staging buffer. An operation that cannot fit into even an empty batch
// throws StagingCapacityError.
//
// Appends, capacity checks and the split run on the recording thread; attach
// and flush on whichever thread begins or ends the batch; all of them under
// renderer_gpu_mutex(). The map callback may run on any thread and touches
// only the mapping state, under its own mutex.
#pragma once

#include "easel/common.h"
#include "easel/gfx/types.h"
#include "easel/webgpu/gpu.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace easel::gfx {

// The staging streams cannot take an operation. Carries only its message.
class StagingCapacityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The current batch cannot admit a GX draw. Thrown by the draw decoder and
// caught by the command processor, which returns the draw's offset so that
// its caller splits the batch and resumes there.
class StagingBatchFull {};

// Four values, one per stream, in the order vertices, uniforms, indices,
// storage.
using StagingSizes = std::array<uint64_t, 4>;
enum StagingStream : size_t { kVertexStream = 0, kUniformStream = 1, kIndexStream = 2, kStorageStream = 3 };

// Regions of one staging buffer, one per stream, and the shared buffers of
// the same sizes.
inline constexpr StagingSizes kStagingRegionSizes{3u << 20, 24u << 20, 2u << 20, 8u << 20};
inline constexpr StagingSizes kStagingRegionOffsets{0, 3u << 20, 27u << 20, 29u << 20};
inline constexpr uint64_t kStagingBufferSize = 37u << 20;
inline constexpr size_t kStagingBufferCount = 3;
// The uniform binding every draw uses at its own offset, also the largest
// uniform block; the flush appends this much zero after the last block.
inline constexpr uint32_t kUniformBindingSize = 3840;

// The streams.
extern ByteBuffer g_verts;
extern ByteBuffer g_uniforms;
extern ByteBuffer g_indices;
extern ByteBuffer g_storage;

// Shared GPU buffers and their bind groups. Every encoded render pass sets
// the static bind group as group 0; each GX draw sets the uniform bind group
// as group 1 with its uniform offset.
extern webgpu::Buffer g_vertexBuffer;
extern webgpu::Buffer g_uniformBuffer;
extern webgpu::Buffer g_indexBuffer;
extern webgpu::Buffer g_storageBuffer;
extern webgpu::BindGroupLayout g_staticBindGroupLayout;
extern webgpu::BindGroup g_staticBindGroup;
extern webgpu::BindGroupLayout g_uniformBindGroupLayout;
extern webgpu::BindGroup g_uniformBindGroup;
extern std::array<webgpu::Buffer, kStagingBufferCount> g_stagingBuffers;
extern uint64_t g_currentStagingBuffer;
// The device limits read at start-up; the two offset alignments come from here.
extern WGPULimits g_cachedLimits;

// Appends; each returns the block's Range. Vertices and indices are not
// aligned; uniforms and storage blocks start at the device's offset
// alignment and take whole aligned slots (a zero-length push one slot).
Range push_verts(const uint8_t* data, uint64_t length);
Range push_indices(const uint8_t* data, uint64_t length);
Range push_uniform(const uint8_t* data, uint64_t length);
Range push_storage(const uint8_t* data, uint64_t length);

// Reserve length bytes without writing them (alignment 4 for vertices and
// indices) and return a fixed view of them for the caller to fill by
// appending, with the block's Range.
std::pair<ByteBuffer, Range> map_verts(uint64_t length);
std::pair<ByteBuffer, Range> map_indices(uint64_t length);
std::pair<ByteBuffer, Range> map_uniform(uint64_t length);
std::pair<ByteBuffer, Range> map_storage(uint64_t length);
// Reserves a uniform block of source's size and copies source into it.
std::pair<ByteBuffer, Range> copy_uniform(Range source);

// size raised to the uniform alignment.
uint32_t align_uniform(uint32_t size);
// Bytes a push of length consumes: raised to the alignment, the alignment
// itself for 0. Throw StagingCapacityError on 64-bit overflow.
uint64_t staging_uniform_bytes(uint64_t length);
uint64_t staging_storage_bytes(uint64_t length);

// True when need fits into the current batch, false when it fits only into
// an empty one; throws when it never fits.
bool staging_has_space(const StagingSizes& need);
// Returns once need fits, splitting the batch once if necessary; throws
// otherwise.
void ensure_staging_space(const StagingSizes& need);
// Submits the open batch and continues the current render pass in a fresh
// staging buffer (a continuation pass that loads what was drawn). Without a
// frame (no staging buffer attached, no pass) it empties the streams of what
// the frameless draws staged, with a warning.
void split_staging_batch();

StagingSizes staging_usage();
StagingSizes staging_high_water();
// Staging buffers attached for recording so far.
uint64_t staging_epoch();
// Completed mid-pass splits.
uint64_t staging_split_count();
// Lowers the per-stream capacities (tests); throws when one exceeds its region.
void set_staging_capacity_limits_for_testing(const StagingSizes& limits);

// The mapping of the current staging buffer. state: 0 unmapped (or the last
// map failed), 1 requested, 2 mapped. generation tells a late answer to an
// older request apart from the answer to the current one.
class StagingMapState {
 public:
  enum State : uint32_t { kUnmapped = 0, kRequested = 1, kMapped = 2 };

  // Moves 0 to 1 and returns the request's generation; 0 when a map is
  // already mapped or pending.
  uint64_t request();
  // Applies the answer to request generation; false (nothing changes) when
  // it is stale or nothing is pending.
  bool answer(uint64_t generation, bool success);
  // The buffer was unmapped, or is given up: state 0 under a new generation,
  // so answers in flight are ignored.
  void reset();
  State state();
  uint64_t generation();
  // Waits at most 1 ms for the state to leave 1.
  void wait_for_progress();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
  State state_ = kUnmapped;
};
extern StagingMapState s_mappingState;

// Asks for the current staging buffer to be mapped unless it is mapped or
// pending (or there is none).
void map_staging_buffer();
// The map callback's work: applies the answer, warns about a cancelled or
// aborted map, and ends the program for a failed one.
void on_staging_map_answer(WGPUMapAsyncStatus status, std::string_view message, uint64_t generation);

// Pieces of the frame lifecycle (gfx.cpp).

// Creates the shared and staging buffers and requests the first map.
void create_staging_buffers();
// Creates the static and uniform bind-group layouts and bind groups.
void create_staging_bind_groups();
// Points the streams at the mapped staging buffer (the mapping is in state 2).
void attach_staging();
// Ends the batch's staging: uniform guard, high-water marks, unmap, one copy
// per stream into encoder, rotation and the next map request. A batch that
// was never attached (its frame failed to begin) only drops what the streams
// hold: there is nothing mapped to copy from.
void flush_staging(WGPUCommandEncoder encoder);
// Frees the streams without copying; unmaps and rotates when mapped.
void abandon_staging();
// Releases every buffer and bind group.
void release_staging();
// Whether the streams point into a mapped staging buffer.
bool staging_attached();

}  // namespace easel::gfx
