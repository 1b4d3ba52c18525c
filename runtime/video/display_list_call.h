// Calls of guest display lists (the pipe's call packets). Each call decides
// how the list reaches the renderer:
// - forwarded unchanged, when it only sets state that the renderer decodes
//   as the console would (no nested call, indexed XF load, vertex layout or
//   array write), renderer commands included; a list carrying renderer
//   commands with anything else is interpreted, commands passed on in place;
// - forwarded unchanged after the renderer's vertex descriptor, formats and
//   arrays were set from the shadow, the guest arrays handed over as host
//   pointers;
// - forwarded as a flattened copy with nested calls expanded and array
//   register writes removed, after the same set-up;
// - interpreted draw by draw (display_list_interpret.h) otherwise.
// What a list needs is found by a scan over its vertices, whose result is
// kept in a per-thread cache keyed by the list's canonical address, size and
// the vertex-state hash, and trusted while the page write generations under
// the list are unchanged, or else while a hash of its bytes is.
//
// Bad list bytes never escape: packets are bounded by the bytes left, a list
// the scan cannot walk is never cached and is interpreted, unknown bytes
// are stepped over by the interpretation. Main thread only (the pipe's);
// the cache and scratch are per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/video/display_list_vertex_state.h"
#include "runtime/video/hle_gx_state.h"

// The result of one scan.
struct DlScanCacheEntry {
  uint32_t canonicalAddress = 0;
  uint32_t size = 0;
  uint64_t vtxStateHash = 0;
  uint32_t maxIndex[kHleAttrCount] = {};
  bool indexSeen[kHleAttrCount] = {};
  uint32_t elementBytes[kHleAttrCount] = {};  // largest element a draw read by index
  uint32_t xfMaxIndex[kHleAttrCount] = {};
  uint32_t xfElementBytes[kHleAttrCount] = {};
  bool xfSeen[kHleAttrCount] = {};
  uint32_t vtxFmt = 8;  // 8: the list has no draw
  bool mixedFormats = false;
  bool hasNestedCall = false;
  bool hasArrayWrite = false;
  bool hasCpWrite = false;
  bool scanComplete = false;
  bool needsFlatten = false;
  bool flattenDone = false;
  bool flatIsList = false;
  // A draw met a vertex layout the renderer cannot size (a component type
  // outside the GX's tables); forwarding it would end the renderer.
  bool unsizableLayout = false;
  // The renderer is set up once, from the shadow as the whole list leaves
  // it, then follows the list's layout writes but gets none of its array
  // writes. So a draw would see the wrong layout where a layout register
  // the list changes is first written after a draw, and the wrong array
  // where an array changes after a draw or an indexed XF load read arrays:
  // such a list is interpreted.
  bool vertexStateChangedAfterUse = false;
  // The texture maps whose registers the list's BP writes set: the bridge
  // forgets what it loaded into them once the list is forwarded.
  uint32_t texMapsWritten = 0;
};

// What the cache keeps for a list.
struct DlScanCacheRecord : DlScanCacheEntry {
  uint64_t dataHash = 0;
  uint64_t pageGenerationSum = 0;
  std::vector<DlCpWrite> cpWrites;
  std::vector<uint8_t> flat;  // empty when the list itself is forwarded
};

// Lists above this size are never hashed or cached.
constexpr uint32_t kDlScanCacheMaxListBytes = 0x10000;
constexpr uint32_t kDlScanCacheMaxRecords = 65536;
constexpr uint64_t kDlScanCacheMaxBytes = 0x2000000;
constexpr uint64_t kDlPageGenerationUnknown = UINT64_MAX;

// One call packet of the pipe. No result; nothing escapes.
void GX__CallDisplayList(uint32_t address, uint32_t size);

// The index scan: applies the list's CP writes to the shadow (and the
// renderer) as it goes and fills the entry's scan results and the CP-write
// vector. True when it walked the whole list.
bool ScanDisplayListMaxIndices(const uint8_t* bytes, uint32_t size, DlScanCacheEntry& entry,
                               std::vector<DlCpWrite>& cpWrites);

// Stores a record under the key of (address, size, vertex-state hash),
// emptying the cache first when it would pass its limits.
void StoreDlScanCache(uint32_t address, uint32_t size, uint64_t vtxStateHash, uint64_t dataHash,
                      uint64_t pageGenerationSum, const DlScanCacheEntry& entry, std::vector<DlCpWrite>&& cpWrites,
                      const uint8_t* flat, uint32_t flatCount);

// What a call does before it decides: brings the vertex-state hash up to
// date and finds the record of the list's bytes under it, validated by the
// page generations or, failing that, the bytes' hash. Null on a miss.
const DlScanCacheRecord* FindDlScanCacheRecord(uint32_t address, const uint8_t* bytes, uint32_t size);

// The cache key and the page-generation sum of a list's range.
uint64_t DlScanCacheKey(uint32_t canonicalAddress, uint32_t size, uint64_t vtxStateHash);
uint64_t DlPageGenerationSum(uint32_t canonicalAddress, uint32_t size);

namespace DisplayListCallTesting {
// What the calls of this thread did since the last reset.
struct Counters {
  uint32_t dataHashes = 0;  // XXH3 over list bytes
  uint32_t walks = 0;       // top-level walks (state-only, scan, flatten, interpretation)
  uint32_t forwardedUnchanged = 0;
  uint32_t forwardedSetUp = 0;
  uint32_t interpreted = 0;
};
Counters& ThisThread();
size_t CacheRecords();
uint64_t CacheBytes();
// The record of a list under the current vertex state, or null.
const DlScanCacheRecord* FindRecord(uint32_t address, uint32_t size);
// Empties the cache and scratch, zeroes the counters, forgets the skip id
// and log counters, and the applied vertex state; the unchanged forward is
// on again.
void Reset();
// Off: no list is forwarded unchanged for being state-only; such lists take
// the scan like any other.
void SetUnchangedForward(bool enabled);
}  // namespace DisplayListCallTesting
