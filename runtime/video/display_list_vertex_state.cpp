/*
 * Keeps the renderer's vertex descriptor, attribute formats and array pointers in step with the
 * guest shadow in g_hleGxState. The apply functions compare the shadow with the s_applied tables,
 * send what differs and record it; arrays also pass from guest address to host pointer, through a
 * packed copy when their stride is too wide, and end in SetEaselArray. A sync copies the shadow
 * into the tables without sending anything, while distrusting them clears their valid flags so
 * that the next apply sends again. Snapshots must be captured before a list's writes reach the
 * shadow; restoring one advances the generation, which makes the next sync copy afresh.
 */
#include "runtime/video/display_list_vertex_state.h"

#include <algorithm>
#include <cstring>

#include "easel/gx/gx_api.h"
#include "easel/gx/init.h"
#include "platform/virtual_memory.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_vertex_stream.h"

namespace {

// The arguments of the last GXSetArray for one attribute. They count only while valid is set;
// clearing it forces the next hand-over through even if nothing changed.
struct AppliedArray {
  const void* pointer = nullptr;
  uint32_t size = 0;
  uint8_t stride = 0;
  bool valid = false;
};

// Two copies because the descriptor goes out through two calls, GXSetVtxDesc and
// GXSetSourceVtxDesc, which ApplyEaselVtxDesc skips under different conditions.
uint32_t s_appliedVtxDesc[kHleAttrCount] = {};
uint32_t s_appliedSourceVtxDesc[kHleAttrCount] = {};
VtxAttrFmt s_appliedVtxAttrFmt[kHleVtxFmtCount][kHleAttrCount];
AppliedArray s_appliedArrays[kHleAttrCount];
bool s_appliedVtxDescValid = false;
// Per vertex format: applying one format trusts that format alone.
bool s_appliedVtxAttrFmtValid[kHleVtxFmtCount] = {};
// Set by a sync and meaningful only together with the generation below: once the shadow's
// generation has moved on, the tables are copied again even if this is still true.
bool s_appliedVtxStateMatchesHle = false;
uint32_t s_appliedVtxStateGeneration = 0;
// The renderer may hold binormals an NBT call declared.
bool s_easelBinormals = false;
// Two buffers per vertex attribute (9-20) for arrays repacked to their
// element size, used in turn so that the buffer handed over for the previous
// list stays intact. They are fixed slices of one arena that the renderer
// is told it may read (it reads host memory only inside registered ranges);
// each holds the largest array a list can index: 65,536 elements of the
// attribute's largest element (nine float components for a normal, three
// for a position, two for a texture coordinate, four bytes for a colour).
// The arena is a mapped section, not heap memory: pages are touched only
// when used, and leak checkers do not scan it for pointers.
constexpr uint64_t kPackedElements = 65536;
constexpr uint64_t MaxElementBytes(uint32_t attr) {
  return attr == kAttrNrm ? 36 : attr == kAttrPos ? 12 : (attr == kAttrClr0 || attr == kAttrClr1) ? 4 : 8;
}
// Sums the two buffers of every attribute before this one. Position starts at 0 and, at 12 bytes
// an element, takes 2 * 65,536 * 12 = 1,572,864 bytes, which is where the normals begin.
constexpr uint64_t SliceOffset(uint32_t attr) {
  uint64_t offset = 0;
  for (uint32_t a = kAttrPos; a < attr; ++a) offset += 2 * kPackedElements * MaxElementBytes(a);
  return offset;
}
// One past the last texture coordinate gives the total: 12 + 36 + 2 * 4 + 8 * 8 = 120 bytes per
// element, times 131,072, or 15 MiB.
constexpr uint64_t kPackedArenaBytes = SliceOffset(kAttrTex7 + 1);
uint8_t* MapPackedArena() {
  platform::Section section;
  uint8_t* mapped = nullptr;
  if (platform::CreateSection(kPackedArenaBytes, "display-list packed arrays", section) &&
      platform::MapSectionAnywhere(section, mapped)) {
    return mapped;
  }
  // Heap memory of the same size stands in when the section cannot be created or mapped, so the
  // slice offsets hold either way.
  return new uint8_t[kPackedArenaBytes];
}
uint8_t* PackedArena() {
  // Mapped on the first call and kept at one address from then on, so pointers into it and the
  // range reported by DlPackedArrayArena stay true.
  static uint8_t* const arena = MapPackedArena();
  return arena;
}
// Only the lowest bit picks the buffer, so the counter may wrap without harm.
uint32_t s_packedArrayCursor[kHleAttrCount] = {};

constexpr uint32_t kMaxLastAttr = 24;  // the NBT attribute (25) is never set

bool AllFormatsValid() {
  return std::all_of(s_appliedVtxAttrFmtValid, s_appliedVtxAttrFmtValid + kHleVtxFmtCount, [](bool v) { return v; });
}

bool IsIndexed(uint32_t desc) { return desc == kAttrIndex8 || desc == kAttrIndex16; }
bool IsColor(uint32_t attr) { return attr == kAttrClr0 || attr == kAttrClr1; }
bool IsTexCoord(uint32_t attr) { return attr >= kAttrTex0 && attr <= kAttrTex7; }

}  // namespace

uint32_t DlArrayElementSize(uint32_t attr, const VtxAttrFmt& fmt) {
  const uint32_t comp = GxStream::CompSize(fmt.type);
  if (attr == kAttrNrm) {
    // With count 2 each of the three indices fetches its own vector, so an element is three
    // components; with count 1 a single index fetches all nine. For two-byte components that is 6
    // bytes against 18.
    if (fmt.count == 2) return 3 * comp;
    return (fmt.count == 1 ? 9 : 3) * comp;
  }
  if (attr < kAttrPos || attr > kAttrTex7) return 0;
  if (IsColor(attr)) return GxStream::ColorSize(fmt.type, fmt.count);
  if (IsTexCoord(attr)) return (fmt.count == 1 ? 2 : 1) * comp;
  return (fmt.count == 1 ? 3 : 2) * comp;
}

void SetEaselArray(uint32_t attr, const void* pointer, uint32_t size, uint32_t stride) {
  if (attr >= kHleAttrCount) return;
  AppliedArray& applied = s_appliedArrays[attr];
  const uint8_t stride8 = static_cast<uint8_t>(stride);
  // The pointer is compared, not the bytes behind it. Repacked data still gets through because
  // consecutive repacks of an attribute use different buffers and so differ in pointer.
  if (applied.valid && applied.pointer == pointer && applied.size == size && applied.stride == stride8) return;
  GXSetArray(static_cast<GXAttr>(attr), pointer, size, stride8, false);
  applied = {pointer, size, stride8, true};
}

void ForgetEaselArray(uint32_t attr) {
  if (attr < kHleAttrCount) s_appliedArrays[attr].valid = false;
}

namespace {

// The host pointer of a guest range, or null (reported) when it has none.
const uint8_t* ResolveRange(uint32_t base, uint64_t bytes) {
  // A range that fails here gives null without a message; only a violation raised by GetPointer is
  // logged. The size test comes first because callers narrow the length to 32 bits afterwards.
  if (bytes > UINT32_MAX || !Memory::Contains(base, bytes)) return nullptr;
  try {
    return Memory::GetPointer(base, bytes);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return nullptr;
  }
}

// Hands over the array of an attribute whose elements take m bytes.
bool ApplyOneArray(uint32_t attr, uint32_t maxIndex, uint32_t m) {
  const HleGxArray& array = g_hleGxState.arrays[attr];
  if (array.base == 0 || array.stride == 0) return false;
  if (m == 0) return false;
  // The last element needs only its own m bytes, not a whole stride: index 9 with stride 32 and
  // 12-byte elements gives 9 * 32 + 12 = 300. The 64-bit product cannot wrap. UINT32_MAX as index
  // yields length 0, which the repacking path below refuses.
  const uint64_t bytes = maxIndex == UINT32_MAX ? 0 : uint64_t{maxIndex} * array.stride + m;
  const uint8_t* host = ResolveRange(array.base, bytes);
  if (host == nullptr) return false;
  if (array.stride < 256) {
    SetEaselArray(attr, host, static_cast<uint32_t>(bytes), array.stride);
    return true;
  }
  // The renderer takes an 8-bit stride: the elements are packed together.
  if (maxIndex == UINT32_MAX) return false;
  const uint64_t need = (uint64_t{maxIndex} + 1) * m;
  const uint64_t sliceBytes = kPackedElements * MaxElementBytes(attr);
  // Keeps the copy inside its slice. Index 65,535 with 12-byte positions needs 786,432 bytes and
  // just fits; one index more is refused.
  if (need > sliceBytes) return false;
  // The cursor advances before it is used, so the first repack of an attribute lands in the second
  // buffer and the next one in the first.
  uint8_t* packed = PackedArena() + SliceOffset(attr) + (++s_packedArrayCursor[attr] & 1) * sliceBytes;
  // Copies the elements without the gaps between them and leaves their byte order alone. With
  // stride 300 and 12-byte elements, element 2 moves from offset 600 to offset 24.
  for (uint64_t k = 0; k <= maxIndex; ++k) std::memcpy(packed + k * m, host + k * array.stride, m);
  SetEaselArray(attr, packed, static_cast<uint32_t>(need), m);
  return true;
}

}  // namespace

HleGxVertexStateSnapshot CaptureGxVertexState() {
  const HleGxState& s = g_hleGxState;
  HleGxVertexStateSnapshot snapshot;
  std::memcpy(snapshot.descriptor, s.vtxDesc, sizeof s.vtxDesc);
  std::copy(&s.vtxAttr[0][0], &s.vtxAttr[0][0] + kHleVtxFmtCount * kHleAttrCount, &snapshot.formats[0][0]);
  std::copy(s.arrays, s.arrays + kHleAttrCount, snapshot.arrays);
  snapshot.currentFormat = s.curVtxFmt;
  // The hash travels with its dirty flag, so a hash that was stale at capture is still marked
  // stale once restored.
  snapshot.hash = s.vtxStateHash;
  snapshot.hashDirty = s.vtxStateDirty;
  snapshot.formatMask = 0xFF;
  snapshot.restoreDescriptor = true;
  snapshot.restoreArrays = true;
  snapshot.restoreCurrentFormat = true;
  return snapshot;
}

// Derives the restore flags from the register numbers first, then copies only the flagged parts.
// It reads the shadow as it stands, so it has to run before the writes are applied. An empty list
// of writes saves just the hash and its flag.
HleGxVertexStateSnapshot CaptureGxVertexStateForCpWrites(const std::vector<DlCpWrite>& writes) {
  const HleGxState& s = g_hleGxState;
  HleGxVertexStateSnapshot snapshot;
  for (const DlCpWrite& write : writes) {
    const uint8_t reg = write.reg;
    if (reg == 0x50 || reg == 0x60) {
      snapshot.restoreDescriptor = true;
    } else if ((reg >= 0x70 && reg <= 0x77) || (reg >= 0x80 && reg <= 0x87) || (reg >= 0x90 && reg <= 0x97)) {
      // The low three bits name the format: 0x72, 0x82 and 0x92 all set bit 2, value 4, since the
      // three registers together describe format 2.
      snapshot.formatMask |= 1u << (reg & 7);
    } else if (reg >= 0xA0 && reg <= 0xBF) {
      snapshot.restoreArrays = true;
    }
  }
  if (snapshot.restoreDescriptor) std::memcpy(snapshot.descriptor, s.vtxDesc, sizeof s.vtxDesc);
  for (uint32_t f = 0; f < kHleVtxFmtCount; ++f) {
    if ((snapshot.formatMask >> f & 1) != 0) std::copy(s.vtxAttr[f], s.vtxAttr[f] + kHleAttrCount, snapshot.formats[f]);
  }
  if (snapshot.restoreArrays) std::copy(s.arrays, s.arrays + kHleAttrCount, snapshot.arrays);
  snapshot.hash = s.vtxStateHash;
  snapshot.hashDirty = s.vtxStateDirty;
  return snapshot;
}

void RestoreGxVertexState(const HleGxVertexStateSnapshot& snapshot) {
  HleGxState& s = g_hleGxState;
  if (snapshot.restoreDescriptor) std::memcpy(s.vtxDesc, snapshot.descriptor, sizeof s.vtxDesc);
  for (uint32_t f = 0; f < kHleVtxFmtCount; ++f) {
    if (snapshot.formatMask == 0xFF || (snapshot.formatMask >> f & 1) != 0) {
      std::copy(snapshot.formats[f], snapshot.formats[f] + kHleAttrCount, s.vtxAttr[f]);
    }
  }
  if (snapshot.restoreArrays) std::copy(snapshot.arrays, snapshot.arrays + kHleAttrCount, s.arrays);
  if (snapshot.restoreCurrentFormat) s.curVtxFmt = snapshot.currentFormat;
  s.vtxStateHash = snapshot.hash;
  s.vtxStateDirty = snapshot.hashDirty;
  // A new number rather than the captured one: tables synced while the list's changes were in the
  // shadow must not pass for a match after those changes are undone.
  ++s.vtxStateGeneration;
}

// Folds the descriptor and then every format's count, type and frac, each by XOR and multiply, so
// the order of the loops is part of the result. Arrays and the current format are left out;
// changing them does not change the hash.
uint64_t UpdateHleVertexStateHash() {
  HleGxState& s = g_hleGxState;
  if (s.vtxStateDirty == 0) return s.vtxStateHash;
  uint64_t h = 0x14650FB0739D0383ull;
  const auto fold = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
  for (uint32_t a = 0; a < kHleAttrCount; ++a) fold(s.vtxDesc[a]);
  for (uint32_t f = 0; f < kHleVtxFmtCount; ++f) {
    for (uint32_t a = 0; a < kHleAttrCount; ++a) {
      fold(s.vtxAttr[f][a].count);
      fold(s.vtxAttr[f][a].type);
      fold(s.vtxAttr[f][a].frac);
    }
  }
  s.vtxStateHash = h;
  s.vtxStateDirty = 0;
  return h;
}

uint32_t DirectAttributeSize(uint32_t attr, const VtxAttrFmt& fmt) {
  if (attr < kAttrPos) return 1;
  if (attr > kAttrTex7) return 0;
  if (IsColor(attr)) return GxStream::ColorSize(fmt.type, fmt.count);
  const uint32_t comp = GxStream::CompSize(fmt.type);
  // In the stream a normal with count 2 carries all nine components, unlike DlArrayElementSize,
  // where the same count means three per index.
  if (attr == kAttrNrm) return (fmt.count == 1 || fmt.count == 2 ? 9 : 3) * comp;
  if (IsTexCoord(attr)) return (fmt.count == 1 ? 2 : 1) * comp;
  return (fmt.count == 1 ? 3 : 2) * comp;
}

uint32_t DlAttributeSize(uint32_t attr, uint32_t desc, const VtxAttrFmt& fmt) {
  // A normal with count 2 is sent as three separate indices, hence 3 bytes for 8-bit indices and 6
  // for 16-bit ones.
  const bool triple = attr == kAttrNrm && fmt.count == 2;
  switch (desc) {
    case kAttrDirect: return DirectAttributeSize(attr, fmt);
    case kAttrIndex8: return triple ? 3 : 1;
    case kAttrIndex16: return triple ? 6 : 2;
    default: return 0;
  }
}

// Adds up all attributes under the shadow's descriptor. One direct matrix index, a 16-bit position
// index and a count-2 normal with 8-bit indices give 1 + 2 + 3 = 6 bytes. A format above 7 is
// reduced to its low three bits.
uint32_t CalcDLVertexSize(uint32_t format) {
  const HleGxState& s = g_hleGxState;
  uint32_t size = 0;
  for (uint32_t a = 0; a < kHleAttrCount; ++a) size += DlAttributeSize(a, s.vtxDesc[a], s.vtxAttr[format & 7][a]);
  return size;
}

void ApplyEaselVtxDesc() {
  const HleGxState& s = g_hleGxState;
  const bool valid = s_appliedVtxDescValid;
  if (!valid) s_appliedVtxStateMatchesHle = false;
  bool differs = !valid;
  for (uint32_t a = 0; a <= kMaxLastAttr && !differs; ++a) {
    const uint32_t desc = s.vtxDesc[a];
    differs = desc != s_appliedVtxDesc[a];
    // Matching our copy is not enough for an indexed attribute: CP writes may have reached the
    // renderer without passing through here, so its own value is read back and a mismatch resends
    // the descriptor.
    if (!differs && a >= kAttrPos && a <= kAttrTex7 && IsIndexed(desc)) {
      GXAttrType current = GX_NONE;
      GXGetVtxDesc(static_cast<GXAttr>(a), &current);
      differs = current != static_cast<GXAttrType>(desc);
    }
  }
  // The renderer's API sends the descriptor as two whole words, attributes
  // not set taken from its own record, which CP writes that reached the
  // renderer directly never updated: a descriptor that differs anywhere is
  // sent whole.
  for (uint32_t a = 0; a <= kMaxLastAttr; ++a) {
    const uint32_t desc = s.vtxDesc[a];
    if (differs) {
      GXSetVtxDesc(static_cast<GXAttr>(a), static_cast<GXAttrType>(desc));
      s_appliedVtxDesc[a] = desc;
    }
    // The source descriptor is tracked per attribute, so an entry goes out on its own even when
    // the main descriptor needs no resend.
    if (!valid || desc != s_appliedSourceVtxDesc[a]) {
      GXSetSourceVtxDesc(static_cast<GXAttr>(a), static_cast<GXAttrType>(desc));
      s_appliedSourceVtxDesc[a] = desc;
    }
  }
  if (differs) ForgetEaselBinormalsWithoutNormal();
  s_appliedVtxDescValid = true;
}

void DeclareEaselNbt(uint32_t type) {
  GXSetVtxDesc(GX_VA_NBT, static_cast<GXAttrType>(type));
  s_easelBinormals = type != kAttrNone;
}

void ForgetEaselBinormalsWithoutNormal() {
  // Declaring none also clears the flag, so repeated calls send nothing until another NBT
  // declaration.
  if (s_easelBinormals && g_hleGxState.vtxDesc[kAttrNrm] == kAttrNone) DeclareEaselNbt(kAttrNone);
}

void ApplyEaselVtxAttrFmtForDisplayList(uint32_t format, bool mixed) {
  if (format < kHleVtxFmtCount && !mixed) {
    ApplyEaselVtxAttrFmt(format);
    return;
  }
  for (uint32_t f = 0; f < kHleVtxFmtCount; ++f) ApplyEaselVtxAttrFmt(f);
}

void ApplyEaselVtxAttrFmt(uint32_t format) {
  const uint32_t f = format & 7;
  const bool valid = s_appliedVtxAttrFmtValid[f];
  if (!valid) s_appliedVtxStateMatchesHle = false;
  bool differs = !valid;
  // Starts at position because the matrix-index attributes below it have no format. With an
  // invalid table the loop is skipped and the whole format is sent.
  for (uint32_t a = kAttrPos; a <= kMaxLastAttr && !differs; ++a) {
    differs = !(g_hleGxState.vtxAttr[f][a] == s_appliedVtxAttrFmt[f][a]);
  }
  if (!differs) return;
  // The renderer's API packs a format's attributes into three words and
  // sends them whole, its other attributes taken from its own record, which
  // CP writes that reached the renderer directly never updated: a format
  // that differs anywhere is sent whole.
  for (uint32_t a = kAttrPos; a <= kMaxLastAttr; ++a) {
    const VtxAttrFmt& fmt = g_hleGxState.vtxAttr[f][a];
    GXSetVtxAttrFmt(static_cast<GXVtxFmt>(f), static_cast<GXAttr>(a), static_cast<GXCompCnt>(fmt.count),
                    static_cast<GXCompType>(fmt.type), fmt.frac);
    s_appliedVtxAttrFmt[f][a] = fmt;
  }
  s_appliedVtxAttrFmtValid[f] = true;
}

bool ApplyEaselArraysForDisplayList(const uint32_t maxIndex[kHleAttrCount], const bool indexSeen[kHleAttrCount],
                                    const uint32_t elementBytes[kHleAttrCount]) {
  bool ok = true;
  for (uint32_t a = 0; a < kHleAttrCount; ++a) {
    if (!indexSeen[a]) continue;
    try {
      // A failure does not stop the loop: the remaining arrays are still handed over, and those
      // already set stay set when the answer is false.
      if (!ApplyOneArray(a, maxIndex[a], elementBytes[a])) ok = false;
    } catch (const Memory::AccessViolation& violation) {
      Memory::LogMemoryError("gx", "GX guest pointer", violation);
      ok = false;
    }
  }
  return ok;
}

bool ApplyEaselIndexedXFArraysForDisplayList(const uint32_t xfMaxIndex[kHleAttrCount],
                                             const uint32_t xfElementBytes[kHleAttrCount],
                                             const bool xfSeen[kHleAttrCount]) {
  bool ok = true;
  for (uint32_t a = kAttrPosMtxArray; a <= kAttrPosMtxArray + 3; ++a) {
    if (!xfSeen[a]) continue;
    const HleGxArray& array = g_hleGxState.arrays[a];
    // A stride the renderer's 8-bit field cannot hold would read the wrong
    // matrices; such a list is interpreted instead.
    if (array.base == 0 || array.stride == 0 || array.stride > 255 || xfElementBytes[a] == 0) {
      ok = false;
      continue;
    }
    // Stride 48, highest index 10 and 48-byte loads give 48 * 10 + 48 = 528 bytes. ResolveRange
    // refuses a sum beyond 32 bits, which makes the later narrowing lossless.
    const uint64_t bytes = uint64_t{array.stride} * xfMaxIndex[a] + xfElementBytes[a];
    const uint8_t* host = ResolveRange(array.base, bytes);
    if (host == nullptr) {
      ok = false;
      continue;
    }
    SetEaselArray(a, host, static_cast<uint32_t>(bytes), array.stride);
  }
  return ok;
}

// Sends nothing: it only records the shadow as applied, so it is right only when the renderer
// already holds that state. The early return needs every flag and the generation to agree. Array
// records are not touched.
void SyncAppliedVtxStateFromHleReal() {
  const HleGxState& s = g_hleGxState;
  if (s_appliedVtxStateMatchesHle && s_appliedVtxDescValid && AllFormatsValid() &&
      s_appliedVtxStateGeneration == s.vtxStateGeneration) {
    return;
  }
  std::memcpy(s_appliedVtxDesc, s.vtxDesc, sizeof s.vtxDesc);
  std::memcpy(s_appliedSourceVtxDesc, s.vtxDesc, sizeof s.vtxDesc);
  std::copy(&s.vtxAttr[0][0], &s.vtxAttr[0][0] + kHleVtxFmtCount * kHleAttrCount, &s_appliedVtxAttrFmt[0][0]);
  s_appliedVtxDescValid = true;
  std::fill_n(s_appliedVtxAttrFmtValid, kHleVtxFmtCount, true);
  s_appliedVtxStateMatchesHle = true;
  s_appliedVtxStateGeneration = s.vtxStateGeneration;
}

// Clears the flags but keeps the recorded values, which are ignored until an apply or sync sets
// the flags again. The binormal flag stays, since it tells whether the renderer still needs to be
// told to drop them.
void DistrustAppliedVtxState() {
  s_appliedVtxDescValid = false;
  std::fill_n(s_appliedVtxAttrFmtValid, kHleVtxFmtCount, false);
  s_appliedVtxStateMatchesHle = false;
  for (AppliedArray& array : s_appliedArrays) array.valid = false;
}

// Maps the arena if nothing has used it yet, so the range can be registered before the first
// repack.
std::span<const uint8_t> DlPackedArrayArena() { return {PackedArena(), kPackedArenaBytes}; }

namespace DisplayListVertexStateTesting {
bool AppliedEqualsShadow() {
  const HleGxState& s = g_hleGxState;
  // The flags are checked before the contents: tables that happen to equal the shadow but are not
  // marked as matching still answer false.
  if (!s_appliedVtxStateMatchesHle || !s_appliedVtxDescValid || !AllFormatsValid() ||
      s_appliedVtxStateGeneration != s.vtxStateGeneration) {
    return false;
  }
  for (uint32_t a = 0; a < kHleAttrCount; ++a) {
    if (s_appliedVtxDesc[a] != s.vtxDesc[a] || s_appliedSourceVtxDesc[a] != s.vtxDesc[a]) return false;
    for (uint32_t f = 0; f < kHleVtxFmtCount; ++f) {
      if (!(s_appliedVtxAttrFmt[f][a] == s.vtxAttr[f][a])) return false;
    }
  }
  return true;
}

// Clears the records on this side without telling the renderer anything, including a binormal
// declaration it may still hold.
void Reset() {
  DistrustAppliedVtxState();
  s_appliedVtxStateGeneration = 0;
  s_easelBinormals = false;
  for (uint32_t a = 0; a < kHleAttrCount; ++a) {
    s_appliedVtxDesc[a] = 0;
    s_appliedSourceVtxDesc[a] = 0;
    s_appliedArrays[a] = {};
    s_packedArrayCursor[a] = 0;
    for (VtxAttrFmt* formats : s_appliedVtxAttrFmt) formats[a] = VtxAttrFmt{};
  }
}
}  // namespace DisplayListVertexStateTesting
