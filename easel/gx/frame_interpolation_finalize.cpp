// Frame interpolation at the frame end: each recorded draw is paired with
// the previous frame's draw of the same object (by key, then by distance),
// skinned draws share the previous values of their bones, and every
// reserved uniform copy is filled with the real block whose projection,
// position and normal matrices lie between the two frames. Whatever cannot
// be matched or blended keeps the real frame's value.
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_pair.h"
#include "easel/gx/frame_interpolation_pool.h"
#include "easel/gx/frame_interpolation_state.h"
#include "easel/gx/frame_interpolation_test_seams.h"
#include "easel/gx/gx.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace easel::gx {
namespace {

constexpr size_t kExhaustivePairs = 1024;
constexpr size_t kIndexedExhaustivePairs = 16384;
constexpr size_t kMaxGridEdges = 65536;
constexpr float kGridCell = 1500.0f;
constexpr float kLowestCell = -1048575.0f;
constexpr float kHighestCell = 1048574.0f;
constexpr int64_t kCellBias = int64_t{1} << 20;
constexpr size_t kPoolThreshold = 64;

struct MatchEdge {
  float distance = 0.0f;
  uint64_t previous = 0;
  uint64_t current = 0;
};

struct PaletteSlotKey {
  uint64_t key = 0;
  uint32_t paletteDraw = 0;
  uint32_t slot = 0;
};

struct ResolvedSlot {
  const Mat3x4<float>* position = nullptr;
  const Mat3x4<float>* normal = nullptr;
};

// The kind of an entry's first copy.
constexpr uint8_t kNoCopy = 0;
constexpr uint8_t kPlainCopy = 1;
constexpr uint8_t kIndexedCopy = 2;
// Set in an entry's survey byte when it owns a matrix block (the low bits
// count the slots of its mask).
constexpr uint8_t kOwnsBlock = 0x80;

struct PreparedTransformInterpolation {
  uint64_t pairIndex = kNoPreparedPair;
  std::array<uint64_t, kMatrixSlots> indexedPairIndex;
  uint64_t previousIndex = kNoPreparedPair;
  uint8_t indexedValid = 0;

  PreparedTransformInterpolation() { indexedPairIndex.fill(kNoPreparedPair); }
};

// Working storage of one key group, one per matching thread.
struct GroupScratch {
  std::vector<uint64_t> groupCurrentIndices;
  std::vector<uint64_t> groupPreviousIndices;
  std::vector<MatchEdge> edges;
  absl::flat_hash_map<uint64_t, std::vector<uint32_t>> gridCells;
};

// Working storage kept from frame to frame.
struct Scratch {
  std::vector<uint64_t> currentToPrevious;
  std::vector<uint8_t> previousMatched;
  std::vector<uint8_t> currentMatched;
  std::vector<uint8_t> matchedBeforePass;
  std::vector<int32_t> paletteDrawIndex;
  std::vector<uint32_t> paletteDraws;
  std::vector<PaletteSlotKey> paletteSlotKeys;
  std::vector<ResolvedSlot> resolvedSlots;
  std::vector<uint64_t> resolvedProjectionEntry;
  // Per current entry: its survey byte, its first copy's item and kind,
  // where its pairs go and what they are (the last two only for entries
  // with copies).
  std::vector<uint8_t> entryBlock;
  std::vector<uint64_t> firstCopyItem;
  std::vector<uint8_t> firstCopy;
  std::vector<uint64_t> pairBase;
  // Per current entry, its copies: how many, where its list starts in
  // copyOrder and where the next goes; copyOrder lists pending items entry
  // by entry.
  std::vector<uint64_t> copyCount;
  std::vector<uint64_t> copyStart;
  std::vector<uint64_t> copyCursor;
  std::vector<uint64_t> copyOrder;
  std::vector<PreparedTransformInterpolation> prepared;
  std::vector<PreparedAffinePair> pairs;
};

Scratch s_scratch;
InterpolationWorkerPool* s_poolOverride = nullptr;
uint64_t s_poolFills = 0;

using Entries = std::vector<FrameTransformEntry>;

std::array<float, 12> elements(const Mat3x4<float>& m) { return std::bit_cast<std::array<float, 12>>(m); }

std::array<float, 3> translation(const Mat3x4<float>& m) { return {m.m[0].w, m.m[1].w, m.m[2].w}; }

double translation_distance_squared(const Mat3x4<float>& a, const Mat3x4<float>& b) {
  const std::array<float, 3> x = translation(a);
  const std::array<float, 3> y = translation(b);
  double sum = 0.0;
  for (size_t i = 0; i < 3; ++i) {
    const double d = static_cast<double>(x[i]) - static_cast<double>(y[i]);
    sum += d * d;
  }
  return sum;
}

bool within_jump(const Mat3x4<float>& a, const Mat3x4<float>& b) {
  return translation_distance_squared(a, b) <= static_cast<double>(kTranslationLimitSquared);
}

bool owns_block(const FrameTransformEntry& e) { return e.snapshot.indexedMatrices != nullptr; }

// The grid cell of a translation, false when it is not finite or lies
// outside the grid.
bool cell_of(const std::array<float, 3>& t, std::array<int64_t, 3>& cell) {
  for (size_t axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(t[axis])) {
      return false;
    }
    const float scaled = std::floor(t[axis] * (1.0f / kGridCell));
    if (!(scaled >= kLowestCell && scaled <= kHighestCell)) {
      return false;
    }
    cell[axis] = static_cast<int64_t>(scaled);
  }
  return true;
}

uint64_t cell_key(int64_t x, int64_t y, int64_t z) {
  return static_cast<uint64_t>(x + kCellBias) << 42 | static_cast<uint64_t>(y + kCellBias) << 21 |
         static_cast<uint64_t>(z + kCellBias);
}

// Matches the draws of one key group. Groups of one pass share no entry
// (an entry is listed under one key per map), so groups may be matched on
// several threads at once: each writes only its own entries' elements.
class Matcher {
 public:
  Matcher(Scratch& scratch, GroupScratch& group, const Entries& previous, const Entries& current)
      : s_(scratch), g_(group), previous_(previous), current_(current) {}

 private:
  void match(uint64_t p, uint64_t c) {
    s_.currentToPrevious[c] = p;
    s_.previousMatched[p] = 1;
    s_.currentMatched[c] = 1;
  }

 public:
  void match_group(const std::vector<uint64_t>& currentIndices, const std::vector<uint64_t>& previousIndices,
                   bool stable) {
    std::vector<uint64_t>& group_c = g_.groupCurrentIndices;
    std::vector<uint64_t>& group_p = g_.groupPreviousIndices;
    group_c.clear();
    group_p.clear();
    for (uint64_t c : currentIndices) {
      if (s_.currentMatched[c] == 0) {
        group_c.push_back(c);
      }
    }
    for (uint64_t p : previousIndices) {
      if (s_.previousMatched[p] == 0) {
        group_p.push_back(p);
      }
    }
    if (group_c.empty() || group_p.empty()) {
      return;
    }
    if (group_c.size() == 1 && group_p.size() == 1) {
      match(group_p[0], group_c[0]);
      return;
    }
    g_.edges.clear();
    if (group_p.size() * group_c.size() <= kExhaustivePairs) {
      add_all_edges();
      resolve_edges();
      return;
    }
    const bool anyIndexed =
        std::any_of(group_c.begin(), group_c.end(), [&](uint64_t c) { return owns_block(current_[c]); }) ||
        std::any_of(group_p.begin(), group_p.end(), [&](uint64_t p) { return owns_block(previous_[p]); });
    if (anyIndexed) {
      const size_t limit = group_c.size() > kIndexedExhaustivePairs ? 0 : kIndexedExhaustivePairs / group_c.size();
      if (group_p.size() <= limit) {
        add_all_edges();
        resolve_edges();
      } else if (stable) {
        pair_by_order();
      }
      return;
    }
    if (grid_edges()) {
      resolve_edges();
    } else {
      g_.edges.clear();
      if (stable) {
        pair_by_order();
      }
    }
  }

 private:
  void add_all_edges() {
    for (uint64_t c : g_.groupCurrentIndices) {
      for (uint64_t p : g_.groupPreviousIndices) {
        add_edge(p, c);
      }
    }
  }

  // False when the group has too many close candidates for the grid.
  bool grid_edges() {
    auto& cells = g_.gridCells;
    cells.clear();
    for (uint64_t p : g_.groupPreviousIndices) {
      const FrameTransformEntry& e = previous_[p];
      const Mat3x4<float>& where = e.hasPrediction == 1 ? e.predictedPosition : e.snapshot.position;
      std::array<int64_t, 3> cell{};
      if (cell_of(translation(where), cell)) {
        cells[cell_key(cell[0], cell[1], cell[2])].push_back(static_cast<uint32_t>(p));
      }
    }
    for (uint64_t c : g_.groupCurrentIndices) {
      std::array<int64_t, 3> cell{};
      if (!cell_of(translation(current_[c].snapshot.position), cell)) {
        continue;
      }
      for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) {
          for (int64_t dz = -1; dz <= 1; ++dz) {
            const auto found = cells.find(cell_key(cell[0] + dx, cell[1] + dy, cell[2] + dz));
            if (found == cells.end()) {
              continue;
            }
            for (uint32_t p : found->second) {
              add_edge(p, c);
              if (g_.edges.size() > kMaxGridEdges) {
                return false;
              }
            }
          }
        }
      }
    }
    return true;
  }

  void add_edge(uint64_t p, uint64_t c) {
    const FrameTransformEntry& previous = previous_[p];
    const FrameTransformEntry& current = current_[c];
    const bool previousIndexed = owns_block(previous);
    const bool currentIndexed = owns_block(current);
    float distance = 0.0f;
    if (previousIndexed && currentIndexed) {
      const uint16_t mask = previous.snapshot.indexedMask;
      if (mask == 0 || mask != current.snapshot.indexedMask) {
        return;
      }
      double sum = 0.0;
      uint32_t count = 0;
      for (size_t slot = 0; slot < kMatrixSlots; ++slot) {
        if ((mask >> slot & 1) == 0) {
          continue;
        }
        const float d = transform_match_distance_squared(previous.snapshot.indexedMatrices->position[slot],
                                                         current.snapshot.indexedMatrices->position[slot]);
        if (!std::isfinite(d)) {
          return;
        }
        sum += static_cast<double>(d);
        ++count;
      }
      if (count == 0 || !std::isfinite(sum) || sum > static_cast<double>(std::numeric_limits<float>::max())) {
        return;
      }
      distance = static_cast<float>(sum / count);
    } else if (previousIndexed || currentIndexed) {
      return;
    } else {
      if (!within_jump(previous.snapshot.position, current.snapshot.position)) {
        return;
      }
      const Mat3x4<float>& from = previous.hasPrediction == 1 ? previous.predictedPosition : previous.snapshot.position;
      distance = transform_match_distance_squared(from, current.snapshot.position);
    }
    if (!std::isfinite(distance)) {
      return;
    }
    g_.edges.push_back(MatchEdge{distance, p, c});
  }

  void resolve_edges() {
    // Stable: equal distances keep generation order (current outer,
    // previous inner).
    std::stable_sort(g_.edges.begin(), g_.edges.end(),
                     [](const MatchEdge& a, const MatchEdge& b) { return a.distance < b.distance; });
    for (const MatchEdge& edge : g_.edges) {
      if (s_.previousMatched[edge.previous] == 0 && s_.currentMatched[edge.current] == 0) {
        match(edge.previous, edge.current);
      }
    }
  }

  void pair_by_order() {
    const size_t n = std::min(g_.groupCurrentIndices.size(), g_.groupPreviousIndices.size());
    for (size_t k = 0; k < n; ++k) {
      const uint64_t c = g_.groupCurrentIndices[k];
      const uint64_t p = g_.groupPreviousIndices[k];
      if (owns_block(current_[c]) || owns_block(previous_[p]) ||
          within_jump(previous_[p].snapshot.position, current_[c].snapshot.position)) {
        match(p, c);
      }
    }
  }

  Scratch& s_;
  GroupScratch& g_;
  const Entries& previous_;
  const Entries& current_;
};

InterpolationWorkerPool* worker_pool() {
  return s_poolOverride != nullptr ? s_poolOverride : &InterpolationWorkerPool::instance();
}

// Runs job(0) .. job(count - 1) through the pool or on this thread.
template <typename Job>
void run_items(InterpolationWorkerPool* pool, uint64_t count, const Job& job) {
  if (pool != nullptr) {
    pool->run(count, job);
    return;
  }
  for (uint64_t item = 0; item < count; ++item) {
    job(item);
  }
}

// Lowers value to candidate when candidate is smaller, from any thread.
void store_min(uint64_t& value, uint64_t candidate) {
  std::atomic_ref<uint64_t> shared(value);
  uint64_t seen = shared.load(std::memory_order_relaxed);
  while (candidate < seen && !shared.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

// Readies the survey of a frame (survey_entry and survey_copy fill it).
void begin_survey(Scratch& s, size_t entries) {
  s.entryBlock.resize(entries);
  s.firstCopyItem.assign(entries, kNoPreparedPair);
  s.copyCount.assign(entries, 0);
}

// What the frame's records say before any match: whether entry i owns a
// matrix block and how many slots its mask names.
void survey_entry(Scratch& s, const Entries& current, uint64_t i) {
  const FrameTransformSnapshot& snapshot = current[i].snapshot;
  const unsigned mask = snapshot.indexedMask & kMatrixSlotMask;
  const auto slots = static_cast<uint8_t>(std::popcount(mask));
  s.entryBlock[i] = static_cast<uint8_t>((snapshot.indexedMatrices ? kOwnsBlock : 0) | slots);
}

// Copy i counts for its entry, and is its first copy (and says whether that
// is indexed) unless an earlier one is: any thread, any order.
void survey_copy(Scratch& s, const std::vector<PendingUniformInterpolation>& pending, const Entries& current,
                 uint64_t i) {
  const PendingUniformInterpolation& copy = pending[i];
  if (copy.entryIndex < current.size()) {
    store_min(s.firstCopyItem[copy.entryIndex], i << 1 | (copy.indexed == 1 ? 1 : 0));
    std::atomic_ref<uint64_t>(s.copyCount[copy.entryIndex]).fetch_add(1, std::memory_order_relaxed);
  }
}

// From the survey: the skinned draws in entry order with their bone groups
// (one matrix content in one viewport) sorted, where each entry with copies
// puts its pairs and where its copies are listed. Returns whether some
// entry owns a block.
bool tally_survey(Scratch& s, const Entries& current) {
  const size_t entries = current.size();
  s.paletteDrawIndex.assign(entries, -1);
  s.paletteDraws.clear();
  s.firstCopy.resize(entries);
  s.pairBase.resize(entries);
  if (s.prepared.size() < entries) {
    s.prepared.resize(entries);
  }
  s.copyStart.resize(entries);
  s.copyCursor.resize(entries);
  bool anyBlock = false;
  uint64_t pairs = 0;
  uint64_t copies = 0;
  for (size_t c = 0; c < entries; ++c) {
    s.copyStart[c] = copies;
    s.copyCursor[c] = copies;
    copies += s.copyCount[c];
    const uint8_t block = s.entryBlock[c];
    const uint64_t slots = block & ~kOwnsBlock;
    if ((block & kOwnsBlock) != 0) {
      anyBlock = true;
      if (slots != 0) {
        s.paletteDrawIndex[c] = static_cast<int32_t>(s.paletteDraws.size());
        s.paletteDraws.push_back(static_cast<uint32_t>(c));
      }
    }
    const uint64_t first = s.firstCopyItem[c];
    if (first == kNoPreparedPair) {
      s.firstCopy[c] = kNoCopy;
      continue;
    }
    const bool indexed = (first & 1) != 0;
    s.firstCopy[c] = indexed ? kIndexedCopy : kPlainCopy;
    s.pairBase[c] = pairs;
    pairs += indexed ? 2 * slots : 2;
  }
  // Sized up only: every pair and listed copy in use is written before it
  // is read.
  if (s.pairs.size() < pairs) {
    s.pairs.resize(pairs);
  }
  if (s.copyOrder.size() < copies) {
    s.copyOrder.resize(copies);
  }

  s.paletteSlotKeys.clear();
  for (uint32_t draw = 0; draw < s.paletteDraws.size(); ++draw) {
    const FrameTransformSnapshot& snapshot = current[s.paletteDraws[draw]].snapshot;
    for (uint32_t slot = 0; slot < kMatrixSlots; ++slot) {
      if ((snapshot.indexedMask >> slot & 1) != 0) {
        const uint64_t key =
            XXH3_64bits_withSeed(&snapshot.viewportHash, sizeof(uint64_t), snapshot.indexedMatrices->hash[slot]);
        s.paletteSlotKeys.push_back(PaletteSlotKey{key, draw, slot});
      }
    }
  }
  std::sort(s.paletteSlotKeys.begin(), s.paletteSlotKeys.end(), [](const PaletteSlotKey& a, const PaletteSlotKey& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.paletteDraw != b.paletteDraw) return a.paletteDraw < b.paletteDraw;
    return a.slot < b.slot;
  });
  return anyBlock;
}

// Every member of a bone group takes the previous values that the group's
// matched draws agree on (the groups come from tally_survey).
void resolve_palette_slots(Scratch& s, const Entries& previous, const Entries& current) {
  s.resolvedSlots.assign(s.paletteDraws.size() * kMatrixSlots, ResolvedSlot{});
  s.resolvedProjectionEntry.assign(s.paletteDraws.size(), kNoPreparedPair);

  const std::vector<PaletteSlotKey>& keys = s.paletteSlotKeys;
  for (size_t begin = 0; begin < keys.size();) {
    size_t end = begin + 1;
    while (end < keys.size() && keys[end].key == keys[begin].key) {
      ++end;
    }
    uint64_t chosen = kNoPreparedPair;
    ResolvedSlot chosenSlot;
    uint64_t chosenHash = 0;
    bool conflict = false;
    for (size_t k = begin; k < end && !conflict; ++k) {
      const uint32_t c = s.paletteDraws[keys[k].paletteDraw];
      const uint64_t p = s.currentToPrevious[c];
      if (p == kNoPreparedPair || !owns_block(previous[p]) ||
          previous[p].snapshot.indexedMask != current[c].snapshot.indexedMask) {
        continue;
      }
      const IndexedMatrices& block = *previous[p].snapshot.indexedMatrices;
      const uint32_t slot = keys[k].slot;
      if (chosen == kNoPreparedPair) {
        chosen = p;
        chosenSlot = ResolvedSlot{&block.position[slot], &block.normal[slot]};
        chosenHash = block.hash[slot];
      } else if (block.hash[slot] != chosenHash) {
        conflict = true;
      }
    }
    if (!conflict && chosen != kNoPreparedPair) {
      for (size_t k = begin; k < end; ++k) {
        const uint32_t draw = keys[k].paletteDraw;
        s.resolvedSlots[size_t{draw} * kMatrixSlots + keys[k].slot] = chosenSlot;
        if (s.resolvedProjectionEntry[draw] == kNoPreparedPair) {
          s.resolvedProjectionEntry[draw] = chosen;
        }
      }
    }
    begin = end;
  }
}

// The maps of one matching pass.
struct MatchPass {
  const TransformIndexMap& currentMap;
  const TransformIndexMap& previousMap;
  bool stable = false;
};

// One item of a matching pass over the key groups. A group is matched by
// the item of its first current entry that was unmatched before the pass
// (matchedBeforePass): walking the entries instead of the map lets the pool
// share the search for the groups, and entries matched earlier cost no
// look-up.
void match_in_pass(Scratch& s, const MatchPass& pass, const Entries& previous, const Entries& current, uint64_t c) {
  if (s.matchedBeforePass[c] != 0) {
    return;
  }
  const std::array<uint64_t, 4>& identity = current[c].identity;
  const uint64_t key = pass.stable ? stable_transform_key(identity) : identity[0];
  const auto group = pass.currentMap.find(key);
  if (group == pass.currentMap.end()) {
    return;
  }
  const std::vector<uint64_t>& members = group->second;
  const auto leader =
      std::find_if(members.begin(), members.end(), [&s](uint64_t m) { return s.matchedBeforePass[m] == 0; });
  if (leader == members.end() || *leader != c) {
    return;
  }
  const auto found = pass.previousMap.find(key);
  if (found == pass.previousMap.end() || found->second.empty()) {
    return;
  }
  thread_local GroupScratch scratch;
  Matcher(s, scratch, previous, current).match_group(members, found->second, pass.stable);
}

// Prepares the pairs of one entry with copies. An indexed entry is valid
// when every slot of its mask resolved and both pairs of every slot are
// valid.
void prepare_entry(Scratch& s, uint64_t e, const Entries& previous, const Entries& current) {
  PreparedTransformInterpolation& prep = s.prepared[e];
  prep = PreparedTransformInterpolation{};
  uint64_t next = s.pairBase[e];
  const FrameTransformEntry& entry = current[e];
  if (s.firstCopy[e] == kIndexedCopy) {
    const int32_t draw = s.paletteDrawIndex[e];
    if (draw < 0) {
      return;
    }
    prep.previousIndex = s.resolvedProjectionEntry[static_cast<size_t>(draw)];
    const IndexedMatrices& block = *entry.snapshot.indexedMatrices;
    for (size_t slot = 0; slot < kMatrixSlots; ++slot) {
      if ((entry.snapshot.indexedMask >> slot & 1) == 0) {
        continue;
      }
      const ResolvedSlot& bone = s.resolvedSlots[static_cast<size_t>(draw) * kMatrixSlots + slot];
      if (bone.position == nullptr) {
        return;
      }
      prep.indexedPairIndex[slot] = next;
      s.pairs[next] = prepare_indexed_pair(*bone.position, block.position[slot]);
      s.pairs[next + 1] = prepare_indexed_pair(*bone.normal, block.normal[slot]);
      if (s.pairs[next].valid != 1 || s.pairs[next + 1].valid != 1) {
        return;
      }
      next += 2;
    }
    prep.indexedValid = 1;
    return;
  }
  const uint64_t p = s.currentToPrevious[e];
  if (p == kNoPreparedPair) {
    return;
  }
  prep.previousIndex = p;
  prep.pairIndex = next;
  s.pairs[next] = prepare_affine_pair(previous[p].snapshot.position, entry.snapshot.position);
  s.pairs[next + 1] = prepare_affine_pair(previous[p].snapshot.normal, entry.snapshot.normal);
}

// Writes one matrix into the copy when it lies inside the block.
void write_matrix(const PendingUniformInterpolation& copy, uint64_t offset, const Mat3x4<float>& m) {
  if (offset <= copy.size && sizeof(m) <= copy.size - offset) {
    std::memcpy(copy.destination + offset, &m, sizeof(m));
  }
}

void write_pair(const PendingUniformInterpolation& copy, const std::vector<PreparedAffinePair>& pairs, uint64_t first,
                float t, uint64_t element) {
  if (element >= kMatrixSlots) {
    return;
  }
  Mat3x4<float> out;
  evaluate_affine_pair(pairs[first], t, out);
  write_matrix(copy, copy.positionOffset + element * sizeof(Mat3x4<float>), out);
  evaluate_affine_pair(pairs[first + 1], t, out);
  write_matrix(copy, copy.normalOffset + element * sizeof(Mat3x4<float>), out);
}

void fill_copy(const Scratch& s, const PendingUniformInterpolation& copy, const Entries& previous,
               const Entries& current) {
  const uint64_t e = copy.entryIndex;
  if (e >= current.size()) {
    return;
  }
  std::memcpy(copy.destination, copy.source, copy.size);
  const PreparedTransformInterpolation& prep = s.prepared[e];
  if ((copy.indexed == 1 && prep.indexedValid != 1) || prep.previousIndex >= previous.size()) {
    return;
  }
  const float t = static_cast<float>(copy.step) / static_cast<float>(copy.steps);
  if (copy.projectionOffset <= copy.size && sizeof(Mat4x4<float>) <= copy.size - copy.projectionOffset) {
    const auto from = std::bit_cast<std::array<float, 16>>(previous[prep.previousIndex].snapshot.projection);
    const auto to = std::bit_cast<std::array<float, 16>>(current[e].snapshot.projection);
    std::array<float, 16> blended{};
    for (size_t i = 0; i < 16; ++i) {
      blended[i] = to[i];
      if (std::isfinite(from[i]) && std::isfinite(to[i])) {
        const float v = from[i] + (to[i] - from[i]) * t;
        // Far-apart finite values may blend past the float range.
        if (std::isfinite(v)) {
          blended[i] = v;
        }
      }
    }
    std::memcpy(copy.destination + copy.projectionOffset, blended.data(), sizeof(blended));
  }
  if (copy.indexed == 1) {
    const FrameTransformSnapshot& snapshot = current[e].snapshot;
    if (!snapshot.indexedMatrices) {
      return;
    }
    for (size_t slot = 0; slot < kMatrixSlots; ++slot) {
      if ((snapshot.indexedMask >> slot & 1) != 0 && prep.indexedPairIndex[slot] != kNoPreparedPair) {
        write_pair(copy, s.pairs, prep.indexedPairIndex[slot], t, slot);
      }
    }
  } else if (prep.pairIndex != kNoPreparedPair) {
    write_pair(copy, s.pairs, prep.pairIndex, t, copy.matrixIndex);
  }
}

// The pool for a frame of this many copies, or none (this thread fills).
InterpolationWorkerPool* pool_for(size_t copies) {
  if (copies < kPoolThreshold) {
    return nullptr;
  }
  InterpolationWorkerPool* pool = worker_pool();
  return pool->worker_count() > 0 ? pool : nullptr;
}

// The next position of a matched draw moving without per-vertex matrices
// and without a jump.
void predict(FrameTransformEntry& entry, uint64_t p, const Entries& previous) {
  if (p == kNoPreparedPair || owns_block(entry) || owns_block(previous[p]) ||
      !within_jump(entry.snapshot.position, previous[p].snapshot.position)) {
    return;
  }
  const std::array<float, 12> now = elements(entry.snapshot.position);
  const std::array<float, 12> before = elements(previous[p].snapshot.position);
  std::array<float, 12> predicted{};
  for (size_t i = 0; i < 12; ++i) {
    predicted[i] = 2.0f * now[i] - before[i];
  }
  entry.predictedPosition = std::bit_cast<Mat3x4<float>>(predicted);
  entry.hasPrediction = 1;
}

}  // namespace

void finalize_frame_interpolation() {
  FrameInterpolationState& state = frame_interpolation_state();
  Scratch& s = s_scratch;
  Entries& current = state.currentFrameTransforms;
  Entries& previous = state.previousFrameTransforms;

  // Whether some entry owns a matrix block, once the survey has said so.
  bool surveyed = false;
  bool anyBlock = false;
  if (take_late_interpolation_drop()) {
    // The producer overran: this frame shows no interpolated pictures but
    // still becomes the previous frame.
    count_late_interpolation_drop();
    state.hasInterpolatedFrame.store(0, std::memory_order_relaxed);
  } else {
    s.currentToPrevious.assign(current.size(), kNoPreparedPair);
    s.previousMatched.assign(previous.size(), 0);
    s.currentMatched.assign(current.size(), 0);
    const bool eligible = detail::g_frameInterpolationFps.load(std::memory_order_relaxed) != 0;
    InterpolationWorkerPool* pool = eligible ? pool_for(state.pendingUniformInterpolations.size()) : nullptr;
    const std::vector<PendingUniformInterpolation>& pending = state.pendingUniformInterpolations;
    const MatchPass exact{state.currentTransformIndices, state.previousTransformIndices, false};
    const MatchPass stable{state.currentStableTransformIndices, state.previousStableTransformIndices, true};
    const InterpolationWorkerPool::KeepAwake awake(pool);
    // Few jobs, so that the pool's threads meet seldom: the survey needs no
    // match and shares the first pass's job; listing each entry's copies
    // needs only the survey and shares the second pass's.
    // Item i also takes copies [i x perItem, (i + 1) x perItem): a chunk's
    // copies then lie side by side, as do (mostly) their entries.
    const uint64_t entries = current.size();
    const uint64_t perItem = entries == 0 ? 0 : (pending.size() + entries - 1) / entries;
    const auto copies_of = [&](uint64_t i) {
      return std::pair<uint64_t, uint64_t>{std::min<uint64_t>(i * perItem, pending.size()),
                                           std::min<uint64_t>((i + 1) * perItem, pending.size())};
    };
    s.matchedBeforePass = s.currentMatched;
    if (eligible) {
      begin_survey(s, entries);
    }
    run_items(pool, entries, [&](uint64_t i) {
      if (eligible) {
        survey_entry(s, current, i);
        const auto [first, end] = copies_of(i);
        for (uint64_t k = first; k < end; ++k) {
          survey_copy(s, pending, current, k);
        }
      }
      match_in_pass(s, exact, previous, current, i);
    });
    if (eligible) {
      anyBlock = tally_survey(s, current);
      surveyed = true;
    }
    s.matchedBeforePass = s.currentMatched;
    run_items(pool, entries, [&](uint64_t i) {
      match_in_pass(s, stable, previous, current, i);
      if (!eligible) {
        return;
      }
      const auto [first, end] = copies_of(i);
      for (uint64_t k = first; k < end; ++k) {
        if (pending[k].entryIndex < entries) {
          const uint64_t place =
              std::atomic_ref<uint64_t>(s.copyCursor[pending[k].entryIndex]).fetch_add(1, std::memory_order_relaxed);
          s.copyOrder[place] = k;
        }
      }
    });

    uint32_t matches = 0;
    for (uint64_t p : s.currentToPrevious) {
      matches += p != kNoPreparedPair ? 1 : 0;
    }
    state.matchCount = matches;
    record_finalized_frame(FinalizedFrameCounts{state.perspectiveCandidates, state.perspectiveMatchable, matches,
                                                eligible, frame_interpolation_replay_safe()});

    if (eligible) {
      s_poolFills += pool != nullptr ? 1 : 0;
      resolve_palette_slots(s, previous, current);
    }
    // Each entry's prediction, pairs and copies are its own (predictions
    // are read by the next frame only): large frames share them out.
    run_items(pool, current.size(), [&](uint64_t c) {
      predict(current[c], s.currentToPrevious[c], previous);
      if (!eligible || s.firstCopy[c] == kNoCopy) {
        return;
      }
      prepare_entry(s, c, previous, current);
      const uint64_t first = s.copyStart[c];
      for (uint64_t k = first; k < first + s.copyCount[c]; ++k) {
        fill_copy(s, pending[s.copyOrder[k]], previous, current);
      }
    });
    state.hasInterpolatedFrame.store(eligible ? 1 : 0, std::memory_order_relaxed);
  }

  state.pendingUniformInterpolations.clear();
  state.previousFrameHasIndexedMatrices =
      surveyed ? anyBlock : std::any_of(current.begin(), current.end(), owns_block);
  std::swap(current, previous);
  recycle_transform_entries(current);
}

uint32_t interpolated_frame_count() {
  const FrameInterpolationState& state = frame_interpolation_state();
  return state.hasInterpolatedFrame.load(std::memory_order_relaxed) == 1
             ? state.activeInterpolationSamples.load(std::memory_order_relaxed)
             : 0;
}

bool has_interpolated_frame() {
  return frame_interpolation_state().hasInterpolatedFrame.load(std::memory_order_relaxed) == 1;
}

namespace test_seams {

void use_interpolation_worker_pool(InterpolationWorkerPool* pool) { s_poolOverride = pool; }

uint64_t interpolation_pool_fills() { return s_poolFills; }

}  // namespace test_seams

}  // namespace easel::gx
