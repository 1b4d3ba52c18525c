// Frame interpolation, recording side: every interpolatable draw of a frame
// leaves a transform record (its identity, projection and matrices) and,
// when it can be matched with the previous frame, one reserved uniform copy
// per interpolated picture, filled when the frame ends
// (frame_interpolation_finalize.cpp).
#include "easel/gx/frame_interpolation.h"

#include "easel/gfx/staging.h"
#include "easel/gx/frame_interpolation_pool.h"
#include "easel/gx/frame_interpolation_state.h"
#include "easel/gx/frame_interpolation_test_seams.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"

#include <xxhash.h>

#include <algorithm>

namespace easel::gx {
namespace {

// Arena copies start on a multiple of this and take up a multiple of it, so a 300-byte copy at
// offset 0 uses 512 bytes and the next one starts at 512.
constexpr uint64_t kArenaAlignment = 256;

FrameInterpolationState s_state;

// A bump allocator over memory it does not own. While base is set, reserve_copy takes from here
// instead of the uniform stream. Starting a new frame does not rewind used; only replacing the
// arena does.
struct UniformArena {
  uint8_t* base = nullptr;
  uint64_t capacity = 0;
  uint64_t used = 0;
};
UniformArena s_arena;
// While set, it replaces the GX state as the source of matrices, viewport and current matrix
// index. The pointer is borrowed, so the object must outlive its use here.
const test_seams::InterpolationTransformSource* s_transformSource = nullptr;

uint64_t xxh3(const void* data, size_t size, uint64_t seed) { return XXH3_64bits_withSeed(data, size, seed); }

const Mat3x4<float>& position_matrix(size_t slot) {
  return s_transformSource != nullptr ? s_transformSource->position[slot] : g_gxState.pnMtx[slot].pos;
}
const Mat3x4<float>& normal_matrix(size_t slot) {
  return s_transformSource != nullptr ? s_transformSource->normal[slot] : g_gxState.pnMtx[slot].nrm;
}
const webgpu::Viewport& logical_viewport() {
  return s_transformSource != nullptr ? s_transformSource->viewport : g_gxState.logicalViewport;
}
uint32_t current_matrix_index() {
  return s_transformSource != nullptr ? s_transformSource->currentIndex : g_gxState.currentPnMtx;
}

// The fields are gathered into a plain float array so that only these six values enter the hash.
// It works on their bytes, so even the smallest change of a viewport value gives another hash.
uint64_t viewport_hash() {
  const webgpu::Viewport& v = logical_viewport();
  const float fields[6] = {v.left, v.top, v.width, v.height, v.znear, v.zfar};
  return xxh3(fields, sizeof(fields), 0);
}

// A null bytes pointer means that nothing was reserved; the range then means nothing.
struct Reservation {
  uint8_t* bytes = nullptr;
  gfx::Range range;
};

// A copy of size bytes in the uniform stream, or none.
Reservation reserve_copy(uint64_t size) {
  // Both start and size are rounded up, and a size of 0 still takes one full 256-byte unit. The
  // returned range therefore covers the rounded size, not the requested one.
  if (s_arena.base != nullptr) {
    const uint64_t offset = (s_arena.used + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment;
    const uint64_t taken = std::max<uint64_t>((size + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment,
                                              kArenaAlignment);
    // The offset is compared first so that the subtraction after it cannot wrap below zero. The
    // last test keeps both values within the range's 32-bit fields. A refused request leaves used
    // as it was.
    if (offset > s_arena.capacity || taken > s_arena.capacity - offset || offset + taken > 0xFFFFFFFFu) {
      return {};
    }
    s_arena.used = offset + taken;
    return {s_arena.base + offset, {static_cast<uint32_t>(offset), static_cast<uint32_t>(taken)}};
  }
  // Blocks stay put only while the stream is a view of the mapped staging
  // buffer; an owning stream (no batch attached) moves as it grows, which
  // would leave the copy's pointers dangling until the frame ends.
  if (gfx::g_uniforms.owned()) {
    return {};
  }
  auto [view, range] = gfx::map_uniform(size);
  // A view shorter than the request would let the later fill write past its end, so it counts as
  // no reservation.
  if (view.data() == nullptr || view.capacity() < size) {
    return {};
  }
  return {view.data(), range};
}

// A pooled block is handed out without being cleared and still holds matrices of an earlier draw.
// Only the slots named in the entry's indexedMask are valid.
std::unique_ptr<IndexedMatrices> take_block() {
  std::vector<std::unique_ptr<IndexedMatrices>>& pool = s_state.indexedMatricesPool;
  if (pool.empty()) {
    return std::make_unique<IndexedMatrices>();
  }
  std::unique_ptr<IndexedMatrices> block = std::move(pool.back());
  pool.pop_back();
  return block;
}

void snapshot_slot(IndexedMatrices& block, size_t slot) {
  block.position[slot] = position_matrix(slot);
  block.normal[slot] = normal_matrix(slot);
  // The normal matrix's hash seeds the position matrix's, so one value changes when either matrix
  // does.
  block.hash[slot] = xxh3(&block.position[slot], sizeof(Mat3x4<float>),
                          xxh3(&block.normal[slot], sizeof(Mat3x4<float>), 0));
}

void snapshot_slots(IndexedMatrices& block, uint16_t mask) {
  for (size_t slot = 0; slot < kMatrixSlots; ++slot) {
    if ((mask >> slot & 1) != 0) {
      snapshot_slot(block, slot);
    }
  }
}

// An empty list counts as absent, because clear_index_map keeps keys whose lists it has emptied.
bool has_previous(const TransformIndexMap& map, uint64_t key) {
  const auto found = map.find(key);
  return found != map.end() && !found->second.empty();
}

// Keys of a steady scene keep their nodes from frame to frame; a map that
// grew well past the previous frame's size is emptied.
void clear_index_map(TransformIndexMap& map, size_t previousEntries) {
  // With 1000 previous entries, a map of 1256 keys is kept and one of 1257 is dropped. Swapping
  // with a temporary also gives back the map's storage.
  if (map.size() > previousEntries + 256) {
    TransformIndexMap().swap(map);
    return;
  }
  for (auto& [key, indices] : map) {
    indices.clear();
  }
}

}  // namespace

FrameInterpolationState& frame_interpolation_state() { return s_state; }

// Leaves out identity[0], the exact key, so a draw whose first word changed between frames can
// still be matched through the other three.
uint64_t stable_transform_key(const std::array<uint64_t, 4>& identity) {
  const uint64_t seed = xxh3(&identity[2], sizeof(uint64_t), identity[1]);
  return xxh3(&identity[3], sizeof(uint64_t), seed);
}

// Matrix blocks go back to the pool until it is full; clearing the list frees the rest. The list's
// own capacity stays for the next frame.
void recycle_transform_entries(std::vector<FrameTransformEntry>& list) {
  for (FrameTransformEntry& entry : list) {
    if (entry.snapshot.indexedMatrices && s_state.indexedMatricesPool.size() < kIndexedMatricesPoolLimit) {
      s_state.indexedMatricesPool.push_back(std::move(entry.snapshot.indexedMatrices));
    }
  }
  list.clear();
}

InterpolationSlotRanges record_interpolation_draw(const FrameInterpolationDrawIdentity& identity,
                                                  const Mat4x4<float>& projection, uint16_t pnMtxMask,
                                                  const InterpolatedUniformLayout& layout) {
  FrameInterpolationState& s = s_state;
  FrameTransformEntry entry;
  const uint64_t viewportHash = viewport_hash();
  // The viewport is mixed into words 0 and 1, which feed the exact and the stable key
  // respectively. The same draw under another viewport therefore matches by neither.
  entry.identity = {xxh3(&viewportHash, sizeof(uint64_t), identity.words[0]),
                    xxh3(&viewportHash, sizeof(uint64_t), identity.words[1]), identity.words[2], identity.words[3]};
  entry.snapshot.projection = projection;
  entry.snapshot.viewportHash = viewportHash;
  // Only ten matrix slots exist; wider bits name nothing to record.
  const uint16_t mask = pnMtxMask & kMatrixSlotMask;
  entry.snapshot.indexedMask = mask;
  if (layout.indexed == 1) {
    entry.snapshot.indexedMatrices = take_block();
    snapshot_slots(*entry.snapshot.indexedMatrices, mask);
  } else {
    // An index past the last slot reads the last one: with ten slots, 12 becomes 9.
    const size_t slot = std::min<uint32_t>(current_matrix_index(), kMatrixSlots - 1);
    entry.snapshot.position = position_matrix(slot);
    entry.snapshot.normal = normal_matrix(slot);
  }

  // Taken before the push, this is the new entry's position. Pending copies keep the index rather
  // than a pointer, since the vector may move its entries as it grows.
  const uint64_t index = s.currentFrameTransforms.size();
  const uint64_t exactKey = entry.identity[0];
  const uint64_t stableKey = stable_transform_key(entry.identity);
  s.currentFrameTransforms.push_back(std::move(entry));
  s.currentTransformIndices[exactKey].push_back(index);
  s.currentStableTransformIndices[stableKey].push_back(index);

  InterpolationSlotRanges result{};
  ++s.perspectiveCandidates;
  bool matchable = false;
  if (has_previous(s.previousTransformIndices, exactKey) ||
      has_previous(s.previousStableTransformIndices, stableKey)) {
    matchable = true;
    // Counts key matches only; skinned draws accepted by the branch below are not included.
    ++s.perspectiveMatchable;
  } else if (layout.indexed == 1 && s.previousFrameHasIndexedMatrices) {
    // Skinned draws also match through their bones' matrices.
    matchable = true;
  }

  const uint32_t slots = s.activeInterpolationSamples.load(std::memory_order_relaxed);
  // The entry is already recorded at this point, so a draw that gets no copies now can still be
  // matched by the next frame.
  if (s.frameInterpolationReplaySafe.load(std::memory_order_relaxed) == 1 && matchable && slots > 0 &&
      layout.data != nullptr) {
    for (uint32_t i = 0; i < std::min<uint32_t>(slots, static_cast<uint32_t>(result.size())); ++i) {
      const Reservation copy = reserve_copy(layout.size);
      if (copy.bytes == nullptr) {
        // Copies reserved so far stay queued, and the remaining ranges of the result stay
        // default-initialized.
        break;
      }
      PendingUniformInterpolation pending;
      pending.entryIndex = index;
      // Borrowed, not copied: the draw's uniform data must stay readable until the pending copy is
      // filled or dropped.
      pending.source = layout.data;
      pending.destination = copy.bytes;
      pending.size = layout.size;
      pending.projectionOffset = layout.projectionOffset;
      pending.positionOffset = layout.positionOffset;
      pending.normalOffset = layout.normalOffset;
      pending.matrixIndex = layout.matrixIndex;
      // Three slots give steps 1, 2 and 3 of 4, so neither end of the interval is produced. The
      // total comes from slots even if fewer copies could be reserved, which keeps the positions
      // of the others unchanged.
      pending.step = i + 1;
      pending.steps = slots + 1;
      pending.indexed = layout.indexed;
      s.pendingUniformInterpolations.push_back(pending);
      result[i] = copy.range;
    }
  }
  return result;
}

// Adds matrix slots to the most recently recorded draw, so it must be called before another draw
// is recorded. It does nothing if there is no record or the last one has no matrix block.
void extend_interpolation_draw(uint16_t mask) {
  FrameInterpolationState& s = s_state;
  if (s.currentFrameTransforms.empty()) {
    return;
  }
  FrameTransformSnapshot& last = s.currentFrameTransforms.back().snapshot;
  if (!last.indexedMatrices) {
    return;
  }
  // Slots already captured keep their first snapshot. With indexedMask 0x003 and mask 0x006, added
  // is 0x004 and only slot 2 is read.
  const uint16_t added = mask & kMatrixSlotMask & static_cast<uint16_t>(~last.indexedMask);
  if (added == 0) {
    return;
  }
  snapshot_slots(*last.indexedMatrices, added);
  last.indexedMask |= added;
}

// Records to match against must already be in previousFrameTransforms, because whatever is left in
// currentFrameTransforms is recycled here.
void begin_frame_interpolation() {
  FrameInterpolationState& s = s_state;
  const uint32_t fps = detail::g_frameInterpolationFps.load(std::memory_order_relaxed);
  if (fps != s.previousInterpolationFps) {
    // Nothing recorded at another rate is matched against.
    recycle_transform_entries(s.previousFrameTransforms);
    s.previousInterpolationFps = fps;
  }
  // Stored once here and read by each draw, so that the draws of a frame agree on their number of
  // steps.
  s.activeInterpolationSamples.store(interpolation_slots_in_force(), std::memory_order_relaxed);
  recycle_transform_entries(s.currentFrameTransforms);

  const size_t previousEntries = s.previousFrameTransforms.size();
  clear_index_map(s.previousTransformIndices, previousEntries);
  clear_index_map(s.previousStableTransformIndices, previousEntries);
  // The keys are rebuilt from the list, so indices always refer to its present order. Draws with
  // equal identities share a key: two at positions 4 and 9 give the list 4, 9.
  for (uint64_t i = 0; i < previousEntries; ++i) {
    const std::array<uint64_t, 4>& identity = s.previousFrameTransforms[i].identity;
    s.previousTransformIndices[identity[0]].push_back(i);
    s.previousStableTransformIndices[stable_transform_key(identity)].push_back(i);
  }
  clear_index_map(s.currentTransformIndices, previousEntries);
  clear_index_map(s.currentStableTransformIndices, previousEntries);

  // Leftover copies hold indices into the list recycled above, so they must not survive into the
  // new frame.
  s.pendingUniformInterpolations.clear();
  s.perspectiveCandidates = 0;
  s.perspectiveMatchable = 0;
  s.matchCount = 0;
  s.hasInterpolatedFrame.store(0, std::memory_order_relaxed);
  s.frameInterpolationReplaySafe.store(1, std::memory_order_relaxed);
}

bool frame_interpolation_replay_safe() {
  return s_state.frameInterpolationReplaySafe.load(std::memory_order_relaxed) == 1;
}

// Drops the copies queued so far, and later draws are recorded without reserving any until
// begin_frame_interpolation sets the flag again.
void mark_frame_interpolation_replay_unsafe() {
  s_state.frameInterpolationReplaySafe.store(0, std::memory_order_relaxed);
  s_state.pendingUniformInterpolations.clear();
}

// Unlike marking the replay unsafe, this leaves the flag alone, so draws recorded afterwards can
// queue copies again.
void drop_pending_frame_interpolation_uniforms() { s_state.pendingUniformInterpolations.clear(); }

namespace test_seams {

// A null base returns reservations to the uniform stream. Each call restarts at offset 0, even
// with the same memory, so earlier copies there may be overwritten.
void use_interpolation_uniform_arena(uint8_t* base, uint64_t capacity) {
  s_arena = UniformArena{base, base != nullptr ? capacity : 0, 0};
}

uint64_t interpolation_uniform_arena_used() { return s_arena.used; }

void use_interpolation_transform_source(const InterpolationTransformSource* source) { s_transformSource = source; }

void reset_frame_interpolation() {
  set_frame_interpolation_fps(0);
  FrameInterpolationState& s = s_state;
  // The lists are cleared rather than recycled, which frees their matrix blocks instead of moving
  // them to the pool.
  s.currentFrameTransforms.clear();
  s.previousFrameTransforms.clear();
  TransformIndexMap().swap(s.currentTransformIndices);
  TransformIndexMap().swap(s.previousTransformIndices);
  TransformIndexMap().swap(s.currentStableTransformIndices);
  TransformIndexMap().swap(s.previousStableTransformIndices);
  s.indexedMatricesPool.clear();
  s.pendingUniformInterpolations.clear();
  s.previousInterpolationFps = 0;
  s.previousFrameHasIndexedMatrices = false;
  s.frameInterpolationReplaySafe.store(1, std::memory_order_relaxed);
  s.hasInterpolatedFrame.store(0, std::memory_order_relaxed);
  s.activeInterpolationSamples.store(0, std::memory_order_relaxed);
  s.perspectiveCandidates = 0;
  s.perspectiveMatchable = 0;
  s.matchCount = 0;
  reset_interpolation_diagnostics();
  s_arena = UniformArena{};
  s_transformSource = nullptr;
  use_interpolation_worker_pool(nullptr);
}

}  // namespace test_seams

}  // namespace easel::gx
