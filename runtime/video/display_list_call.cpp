/*
 * Runs a guest display list by one of several roads: a host list behind a marker, the bytes
 * unchanged, the bytes or a flattened copy after vertex state and arrays are set up, or the
 * interpreter. GX__CallDisplayList resolves the address and CallResolved picks the road. A list
 * that needs set-up is walked for its largest indices and, when it holds CP writes or nested
 * calls, walked again to flatten it; results are cached per thread. These walks write to the
 * shadow state g_hleGxState, so a road that gives up restores it before the interpreter starts.
 */
#include "runtime/video/display_list_call.h"

#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_api.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/display_list_interpret.h"
#include "runtime/video/display_list_walk.h"
#include "runtime/video/map_sweep.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/gx_vertex_stream.h"

namespace {

using DisplayListWalk::Be16;
using DisplayListWalk::Be32;

// The outermost list has depth 0, so four levels of nested calls are scanned and a fifth ends the
// scan. The higher limit of the flatten walk does not let a deeper list through, because
// ForwardScanned wants a complete scan first; such a list is interpreted.
constexpr uint32_t kScanMaxDepth = 4;
constexpr uint32_t kWalkMaxDepth = 8;
using DisplayListWalk::kNestedBytesBudget;
using DisplayListWalk::LargestIndex;
using DisplayListWalk::TakeNestedBytes;

// DlScanCacheKey has already mixed the key, so it serves as its own hash.
struct IdentityHash {
  size_t operator()(uint64_t key) const noexcept { return static_cast<size_t>(key); }
};

// Where the indices of one indexed attribute lie in a vertex, and the bytes
// of the element each reads.
struct LayoutEntry {
  uint32_t attr = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t elementBytes = 0;
  bool valid = false;
  bool index16 = false;
};

// The vertex layout of one format, as built for one scan and vertex state.
struct LayoutMemo {
  LayoutEntry entries[kHleAttrCount];
  uint32_t entryCount = 0;
  uint32_t vertexSize = 0;
  // The memo holds only while both numbers match the visitor that asks: the serial tells one scan
  // from another, the change count tells apart the layouts within one scan.
  uint32_t scanSerial = 0;
  uint32_t vertexChangeCount = 0;
  bool valid = false;
};

// Each thread has its own, so walks and cache need no lock, and a list cached on one thread is
// still a miss on another. cacheBytes has to move with the cache: it is the sum over the records
// of 8 bytes per CP write plus the flattened bytes.
struct DlThreadState {
  DlThreadState() { cache.max_load_factor(1.0f); }
  std::unordered_map<uint64_t, DlScanCacheRecord, IdentityHash> cache;
  uint64_t cacheBytes = 0;
  std::vector<uint8_t> flat;
  uint32_t scanSerial = 0;
  LayoutMemo memo[kHleVtxFmtCount];
  DisplayListCallTesting::Counters counters;
};

DlThreadState& ThreadState() {
  thread_local DlThreadState state;
  return state;
}

// Process-wide switches and message counters (main thread).
struct CallGlobals {
  bool skipIdRead = false;
  int32_t skipId = -1;
  bool skipNext = false;
  uint32_t callLines = 0;
  uint32_t checkLines = 0;
  uint32_t hostCallLines = 0;
  bool unchangedForward = true;
};
CallGlobals g_call;

// The variable is read at the first call and kept until Reset. Unset gives -1, which CallHostList
// takes as skipping nothing; text that atoi cannot read gives 0, which selects the marker with id
// 0.
int32_t SkipId() {
  if (!g_call.skipIdRead) {
    g_call.skipIdRead = true;
    const char* value = std::getenv("QLN_SKIP_MATDL");
    g_call.skipId = value != nullptr ? std::atoi(value) : -1;
  }
  return g_call.skipId;
}

bool DlCheckEnabled() {
  static const bool enabled = std::getenv("GLOAM_DL_CHECK") != nullptr;
  return enabled;
}

uint64_t HashBytes(const uint8_t* bytes, uint32_t size) {
  ++ThreadState().counters.dataHashes;
  return XXH3_64bits(bytes, size);
}

// The host pointer of a nested list, or null after the reports.
const uint8_t* ResolveNested(uint32_t address, uint32_t size) {
  try {
    return Memory::GetPointer(address, size);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return nullptr;
  }
}

// ---- The walkers.

// Accepts a list the renderer decodes exactly as the console would: one
// that only sets state the bridge does not shadow. The renderer follows no
// nested call, has no guest array for an indexed XF load, and a vertex
// layout or array write would pass the bridge's shadow by, so the next pipe
// draw would be sized by the old layout: such lists take the scan.
class DlMayContainDrawVisitor {
 public:
  bool OnByte(const uint8_t*) { return true; }
  bool OnBp(const uint8_t* p) {
    texMaps |= TexMapBitOfBpRegister(p[1]);
    return true;
  }
  bool OnCp(const uint8_t*, uint8_t reg, uint32_t) { return !ShadowedCpRegister(reg); }
  bool OnXf(const uint8_t*, uint32_t) { return true; }
  bool OnIndexedXf(const uint8_t*) { return false; }
  // A call with a null address or size does nothing, so the renderer loses nothing by not
  // following it. Any other call refuses the list.
  bool OnCall(const uint8_t*, uint32_t address, uint32_t size, uint32_t) { return address == 0 || size == 0; }
  uint32_t VertexSize(uint32_t) { return 0; }
  bool OnDraw(const uint8_t*, uint32_t, uint32_t&) { return false; }
  bool OnRendererCommand(const uint8_t*, uint32_t) { return true; }
  bool OnUnknown(const uint8_t*) { return false; }

  // Complete only when the walk accepted the list; after a refusal it covers just the part before
  // the refused command.
  uint32_t texMaps = 0;  // the maps whose registers the list writes

 private:
  static bool ShadowedCpRegister(uint8_t reg) {
    return reg == 0x50 || reg == 0x60 || (reg >= 0x70 && reg <= 0x97) || (reg >= 0xA0 && reg <= 0xBF);
  }
};

// What the scans of a list and of the lists it calls share besides the
// entry: the nested bytes left to visit, whether a draw or an indexed XF
// load has met the vertex state yet, and the layout registers written
// before the first draw (bit n: register n of LayoutRegister).
struct DlScanShared {
  // Shared by reference with the visitors of nested lists, so it limits the whole tree of calls
  // and not each list by itself.
  uint64_t budget = kNestedBytesBudget;
  bool drawSeen = false;
  bool arraysRead = false;
  uint32_t writtenBeforeDraw = 0;
};

// The vertex layout registers as bit numbers: the descriptor's two (0, 1),
// then VAT A, B and C of the eight formats (2-25); -1 for any other.
int LayoutRegister(uint8_t reg) {
  if (reg == 0x50) return 0;
  if (reg == 0x60) return 1;
  // The high digit picks VAT A, B or C and the low three bits the format: 0x70 gives 2, 0x83 gives
  // 2 + 8 + 3 = 13 and 0x97 gives 2 + 16 + 7 = 25. 0x78 to 0x7F name no format and give -1.
  if (reg >= 0x70 && reg <= 0x97 && (reg & 0xF) < 8) return 2 + 8 * ((reg >> 4) - 7) + (reg & 7);
  return -1;
}

class DlIndexScanVisitor {
 public:
  // Every visitor takes a new serial, nested ones included, so a layout memo left by an earlier
  // scan, made when the shadow state may have been different, cannot match.
  DlIndexScanVisitor(DlScanCacheEntry& out, std::vector<DlCpWrite>& cpWrites, DlScanShared& shared)
      : out_(out), cpWrites_(cpWrites), shared_(shared), serial_(++ThreadState().scanSerial) {}

  bool OnByte(const uint8_t*) { return true; }
  bool OnBp(const uint8_t* p) {
    out_.texMapsWritten |= TexMapBitOfBpRegister(p[1]);
    return true;
  }
  bool OnXf(const uint8_t*, uint32_t) { return true; }

  bool OnCp(const uint8_t*, uint8_t reg, uint32_t value) {
    const HleGxState& s = g_hleGxState;
    out_.hasCpWrite = true;
    const bool arrayWrite = reg >= 0xA0 && reg <= 0xBF;
    if (arrayWrite) out_.hasArrayWrite = true;
    cpWrites_.push_back({reg, value});
    // Generation and array are taken before the write reaches the shadow, because the tests below
    // compare the state before and after it.
    const uint32_t generation = s.vtxStateGeneration;
    const HleGxArray array = arrayWrite ? s.arrays[kAttrPos + (reg & 15)] : HleGxArray{};
    GxCpDecode::ApplyCpRegWriteToShadow(reg, value);
    const int layout = LayoutRegister(reg);
    if (layout >= 0 && !shared_.drawSeen) {
      // The renderer is set up once, before the list, from the shadow as it stands after the whole
      // list. A register written before the first draw is put right by the list's own write, so
      // later changes to it do no harm.
      shared_.writtenBeforeDraw |= 1u << layout;
    } else if (layout >= 0 && s.vtxStateGeneration != generation && (shared_.writtenBeforeDraw >> layout & 1) == 0) {
      // No write came before the first draw, so the set-up would give that draw the later value.
      // For example, a draw followed by a first, changing write to 0x70 would be drawn with the
      // new format; the flag sends the list to the interpreter.
      out_.vertexStateChangedAfterUse = true;
    }
    const HleGxArray& now = s.arrays[kAttrPos + (reg & 15)];
    // Stricter than the layout test: array writes are dropped from the flattened copy, so one base
    // and stride must serve the whole list, and a change after the first draw or indexed XF load
    // cannot be forwarded.
    if (arrayWrite && shared_.arraysRead && (now.base != array.base || now.stride != array.stride)) {
      out_.vertexStateChangedAfterUse = true;
    }
    // Makes the layout memos of this visitor stale, so the next draw is measured with the new
    // registers.
    if (reg == 0x50 || reg == 0x60 || (reg >= 0x70 && reg <= 0x97)) ++vertexChanges_;
    return true;
  }

  bool OnIndexedXf(const uint8_t* p) {
    shared_.arraysRead = true;
    // The opcodes 0x20, 0x28, 0x30 and 0x38 select the four matrix arrays, giving offsets 0 to 3
    // from kAttrPosMtxArray.
    const uint32_t attr = kAttrPosMtxArray + ((p[0] - 0x20u) >> 3);
    const uint32_t index = Be16(p + 1);
    // The top four bits hold the word count less one: a byte of 0xB0 gives 4 * (11 + 1) = 48
    // bytes.
    const uint32_t bytes = 4 * ((p[3] >> 4) + 1u);
    if (!out_.xfSeen[attr]) {
      out_.xfMaxIndex[attr] = index;
      out_.xfElementBytes[attr] = bytes;
      out_.xfSeen[attr] = true;
    } else {
      out_.xfMaxIndex[attr] = std::max(out_.xfMaxIndex[attr], index);
      out_.xfElementBytes[attr] = std::max(out_.xfElementBytes[attr], bytes);
    }
    return true;
  }

  bool OnCall(const uint8_t*, uint32_t address, uint32_t size, uint32_t depth) {
    if (address == 0 || size == 0) return true;
    out_.hasNestedCall = true;
    // Depth and budget together end a list that calls itself; returning false leaves the scan
    // incomplete and the caller falls back to interpreting.
    if (depth + 1 > kScanMaxDepth || !TakeNestedBytes(shared_.budget, size)) return false;
    const uint8_t* nested = nullptr;
    try {
      nested = Memory::GetPointer(address, size);
    } catch (const Memory::AccessViolation& violation) {
      Memory::LogMemoryError("gx", "GX guest pointer", violation);
      ++vertexChanges_;
      // An unreadable nested list counts as empty and the scan goes on, just as the flatten walk
      // treats a null from ResolveNested.
      return true;
    } catch (...) {
      return false;
    }
    bool ok = false;
    try {
      DlIndexScanVisitor inner(out_, cpWrites_, shared_);
      ok = WalkDisplayList(nested, size, inner, depth + 1);
    } catch (...) {
      ok = false;
    }
    // The nested visitor counts its changes for itself. If it altered a format without drawing in
    // it, this visitor's memo would still match by serial, so the count is raised here to force a
    // rebuild.
    ++vertexChanges_;
    return ok;
  }

  uint32_t VertexSize(uint32_t format) { return Layout(format).vertexSize; }

  bool OnDraw(const uint8_t* p, uint32_t count, uint32_t&) {
    shared_.drawSeen = true;
    shared_.arraysRead = true;
    const uint32_t format = p[0] & 7u;
    // 8 stands for no draw yet, since the formats are 0 to 7. A later draw in another format keeps
    // the first one in vtxFmt and only sets mixedFormats.
    if (out_.vtxFmt == 8) {
      out_.vtxFmt = format;
    } else if (out_.vtxFmt != format) {
      out_.mixedFormats = true;
    }
    if (!EaselCanSizeVertexLayout(format)) out_.unsizableLayout = true;
    const LayoutMemo& layout = Layout(format);
    // An empty draw has no columns to read, but it has already counted as the first draw and
    // recorded its format above.
    if (count == 0) return true;
    // Index by index down each attribute's column of the draw: one width
    // for the whole column, the largest raised once.
    for (uint32_t e = 0; e < layout.entryCount; ++e) {
      const LayoutEntry& entry = layout.entries[e];
      const uint32_t step = entry.index16 ? 2 : 1;
      // An attribute may hold several indices in each vertex: a 16-bit entry of length 6 is read
      // as three columns at o = 0, 2 and 4. The 3 added to p steps over the opcode and the 16-bit
      // vertex count.
      for (uint32_t o = 0; o + step <= entry.length; o += step) {
        const uint8_t* at = p + 3 + entry.offset + o;
        const uint32_t largest = entry.index16 ? LargestIndex<2>(at, layout.vertexSize, count)
                                               : LargestIndex<1>(at, layout.vertexSize, count);
        Raise(entry.attr, largest);
      }
      out_.elementBytes[entry.attr] = std::max(out_.elementBytes[entry.attr], entry.elementBytes);
    }
    return true;
  }

  // The scan and the flatten walk meet no renderer command: such a list is
  // interpreted.
  bool OnRendererCommand(const uint8_t*, uint32_t) { return false; }
  bool OnUnknown(const uint8_t*) { return false; }

 private:
  void Raise(uint32_t attr, uint32_t index) {
    // indexSeen tells an attribute whose largest index is 0 from one that no draw reads.
    if (!out_.indexSeen[attr] || index > out_.maxIndex[attr]) out_.maxIndex[attr] = index;
    out_.indexSeen[attr] = true;
  }

  const LayoutMemo& Layout(uint32_t format) {
    LayoutMemo& memo = ThreadState().memo[format & 7];
    if (memo.valid && memo.scanSerial == serial_ && memo.vertexChangeCount == vertexChanges_) return memo;
    const HleGxState& s = g_hleGxState;
    memo.entryCount = 0;
    uint32_t offset = 0;
    for (uint32_t a = 0; a < kHleAttrCount; ++a) {
      const uint32_t desc = s.vtxDesc[a];
      const uint32_t length = DlAttributeSize(a, desc, s.vtxAttr[format & 7][a]);
      // Only indexed attributes get an entry, but direct ones still move the offset. A direct
      // matrix index of 1 byte, a 16-bit position index and an 8-bit colour index give entries at
      // offsets 1 and 3 and a vertex of 4 bytes.
      if (a >= kAttrPos && (desc == kAttrIndex8 || desc == kAttrIndex16)) {
        const uint32_t element = DlArrayElementSize(a, s.vtxAttr[format & 7][a]);
        memo.entries[memo.entryCount++] = {a, offset, length, element, true, desc == kAttrIndex16};
      }
      offset += length;
    }
    memo.vertexSize = offset;
    memo.scanSerial = serial_;
    memo.vertexChangeCount = vertexChanges_;
    memo.valid = true;
    return memo;
  }

  DlScanCacheEntry& out_;
  std::vector<DlCpWrite>& cpWrites_;
  DlScanShared& shared_;
  uint32_t serial_;
  uint32_t vertexChanges_ = 1;
};

// Copies the list into the flat buffer with nested calls expanded and,
// when asked, array writes left out; the shadow follows every CP write.
class DlFlattenVisitor {
 public:
  DlFlattenVisitor(std::vector<uint8_t>& flat, bool dropArrayWrites, bool& flatIsList)
      : flat_(flat), dropArrayWrites_(dropArrayWrites), flatIsList_(flatIsList) {}

  bool OnByte(const uint8_t* p) { return Append(p, 1); }
  bool OnBp(const uint8_t* p) { return Append(p, 5); }
  bool OnXf(const uint8_t* p, uint32_t length) { return Append(p, length); }
  bool OnIndexedXf(const uint8_t* p) { return Append(p, 5); }
  bool OnCp(const uint8_t* p, uint8_t reg, uint32_t value) {
    // Applied before the drop test, so the shadow learns of array writes that are left out of the
    // copy; SetUpAndForward hands the arrays to the renderer from there. It also keeps VertexSize
    // right for the draws that follow.
    GxCpDecode::ApplyCpRegWriteToShadow(reg, value);
    if (dropArrayWrites_ && reg >= 0xA0 && reg <= 0xBF) {
      flatIsList_ = false;
      return true;
    }
    return Append(p, 6);
  }
  bool OnCall(const uint8_t*, uint32_t address, uint32_t size, uint32_t depth) {
    // Cleared even for a null call, because the call command itself is not copied and the buffer
    // no longer equals the list.
    flatIsList_ = false;
    if (address == 0 || size == 0) return true;
    if (depth + 1 > kWalkMaxDepth || !TakeNestedBytes(budget_, size)) return false;
    const uint8_t* nested = ResolveNested(address, size);
    // The same visitor goes on into the nested list, so its bytes land where the call stood and
    // share the one budget.
    return nested == nullptr || WalkDisplayList(nested, size, *this, depth + 1);
  }
  uint32_t VertexSize(uint32_t format) { return CalcDLVertexSize(format); }
  bool OnDraw(const uint8_t* p, uint32_t, uint32_t& vertexBytes) { return Append(p, 3 + vertexBytes); }
  bool OnRendererCommand(const uint8_t*, uint32_t) { return false; }
  bool OnUnknown(const uint8_t*) { return false; }

 private:
  bool Append(const uint8_t* p, uint64_t n) {
    flat_.insert(flat_.end(), p, p + n);
    return true;
  }

  std::vector<uint8_t>& flat_;
  bool dropArrayWrites_;
  bool& flatIsList_;
  uint64_t budget_ = kNestedBytesBudget;
};

// ---- The steps of a call.

// Whether the list carries renderer commands: an Easel command (0x50-0x57,
// as the renderer decodes them) after nothing but state packets.
bool CarriesRendererCommands(const uint8_t* bytes, uint32_t size) {
  // Kept in 64 bits, so that adding a packet's length cannot wrap round near the end of a large
  // list.
  uint64_t pos = 0;
  while (pos < size) {
    const uint8_t c = bytes[pos];
    const uint64_t left = size - pos;
    uint64_t length = 0;
    if (c == 0x00 || (c >= 0x48 && c <= 0x4F)) {
      length = 1;
    } else if (c >= 0x08 && c <= 0x0F) {
      length = 6;
    } else if (c >= 0x10 && c <= 0x17) {
      if (left < 3) return false;
      // The 16-bit field holds the word count less one: 0 gives 9 bytes in all and 11 gives 53.
      // The test before it keeps the read of that field inside the list.
      length = 5 + 4 * (uint64_t{Be16(bytes + pos + 1)} + 1);
    } else if (c >= 0x20 && c <= 0x3F) {
      length = 5;
    } else if (c >= 0x40 && c <= 0x47) {
      length = 9;
    } else if (c == 0x61) {
      length = 5;
    } else if (c >= 0x50 && c <= 0x57) {
      return true;
    } else {
      // A draw ends the search too. A renderer command after a draw is therefore not reported
      // here; the scan meets it in OnRendererCommand, refuses the list, and it ends in Interpret.
      return false;
    }
    if (length > left) return false;
    pos += length;
  }
  return false;
}

// No vertex state is set up here, so this is only for lists that AcceptsStateOnly took: they draw
// nothing and write no layout or array register. texMaps must name the maps the list writes, since
// their remembered bindings no longer hold afterwards.
void ForwardUnchanged(const uint8_t* bytes, uint32_t size, uint32_t texMaps) {
  ++ThreadState().counters.forwardedUnchanged;
  EnsureEaselFrameActive();
  g_easelFrameHadWork = true;
  GXCallDisplayList(bytes, size);
  ForgetBoundTexMaps(texMaps);
  SyncAppliedVtxStateFromHleReal();
}

// Expects the shadow to hold the state after the whole list, as the callers have left it. A false
// return may come after the descriptor and formats were applied, but it always comes before the
// list is sent, so the caller can still interpret it without drawing twice.
bool SetUpAndForward(const DlScanCacheEntry& entry, const uint8_t* bytes, uint32_t size) {
  if (entry.unsizableLayout || entry.vertexStateChangedAfterUse) return false;
  ApplyEaselVtxDesc();
  ApplyEaselVtxAttrFmtForDisplayList(entry.vtxFmt, entry.mixedFormats);
  const bool arrays = ApplyEaselArraysForDisplayList(entry.maxIndex, entry.indexSeen, entry.elementBytes);
  const bool matrices = ApplyEaselIndexedXFArraysForDisplayList(entry.xfMaxIndex, entry.xfElementBytes, entry.xfSeen);
  if (!arrays || !matrices) return false;
  ++ThreadState().counters.forwardedSetUp;
  EnsureEaselFrameActive();
  g_easelFrameHadWork = true;
  GXCallDisplayList(bytes, size);
  ForgetBoundTexMaps(entry.texMapsWritten);
  SyncAppliedVtxStateFromHleReal();
  return true;
}

// Forwards a scanned list: the list itself, or its flattened copy (flat)
// when it needed flattening; false when it must be interpreted.
bool ForwardScanned(const DlScanCacheEntry& entry, const uint8_t* bytes, uint32_t size,
                    const std::vector<uint8_t>& flat) {
  if (!entry.scanComplete) return false;
  if (!entry.needsFlatten) return SetUpAndForward(entry, bytes, size);
  if (!entry.flattenDone) return false;
  const uint8_t* candidate = entry.flatIsList ? bytes : flat.data();
  const uint32_t candidateSize = entry.flatIsList ? size : static_cast<uint32_t>(flat.size());
  // A flattened copy can be empty, for instance when the list held nothing but array writes; it is
  // then interpreted.
  return candidateSize != 0 && SetUpAndForward(entry, candidate, candidateSize);
}

void Interpret(const uint8_t* bytes, uint32_t size) {
  DlThreadState& state = ThreadState();
  ++state.counters.interpreted;
  ++state.counters.walks;
  InterpretDisplayList(bytes, size);
}

std::string HexBytes(const uint8_t* bytes, uint32_t count) {
  std::string text;
  char pair[3];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The triangle-strip check of GLOAM_DL_CHECK.
void CheckLongStrip(uint32_t address, const uint8_t* bytes, uint32_t size) {
  if (!DlCheckEnabled() || g_call.checkLines >= 20 || size < 3) return;
  // A plain byte search and not a walk, so a match may also lie inside vertex data. The pattern is
  // a strip in format 0 with 0x0137 = 311 vertices; only the first match in a list is printed, and
  // 20 messages in all.
  for (uint32_t p = 0; p + 3 <= size; ++p) {
    if (bytes[p] != 0x98 || bytes[p + 1] != 0x01 || bytes[p + 2] != 0x37) continue;
    ++g_call.checkLines;
    const uint32_t tail = std::min<uint32_t>(size, 48);
    std::fprintf(stderr, "[gx] [gloamdl] list 0x%08X nbytes %u draw at +%u: %s | tail %s\n", address, size, p,
                 HexBytes(bytes + p, std::min<uint32_t>(size - p, 24)).c_str(),
                 HexBytes(bytes + size - tail, tail).c_str());
    return;
  }
}

uint32_t ReadGuest32(uint32_t address) { return Memory::Read32(address); }

// " r<n> <name> f0 ... col ..." from the first of r24-r31 that points at a
// record with a readable name; empty when none does.
std::string SweepRegisterSuffix() {
  const CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return {};
  for (uint32_t r = 24; r <= 31; ++r) {
    const uint32_t v = ctx->gpr[r];
    // Each pointer is tested before it is followed: the register to the record, the word at +12 to
    // a second pointer, and that one to the name. A register that fails any test is passed over.
    if (!Memory::Contains(v, 324)) continue;
    const uint32_t word = ReadGuest32(v + 12);
    if (!Memory::Contains(word, 4)) continue;
    const uint32_t text = ReadGuest32(word);
    if (!Memory::Contains(text, 16)) continue;
    std::string name;
    bool ended = false;
    for (uint32_t i = 0; i < 32 && Memory::Contains(text + i, 1); ++i) {
      const uint8_t ch = Memory::Read8(text + i);
      if (ch == 0) {
        ended = true;
        break;
      }
      // A name of 31 characters passes if the next byte is 0; a 32nd character or an unprintable
      // byte leaves `ended` false and rejects the register.
      if (ch < 0x20 || ch > 0x7E || name.size() == 31) break;
      name.push_back(static_cast<char>(ch));
    }
    if (!ended || name.size() < 2) continue;
    char suffix[128];
    std::snprintf(suffix, sizeof suffix, " r%u %s f0 %08X f4 %08X bm %u col %08X", r, name.c_str(), ReadGuest32(v),
                  ReadGuest32(v + 4), Memory::Read8(v + 8), ReadGuest32(v + 16));
    return suffix;
  }
  return {};
}

// A marker list of the sibling's host lists: true when the call is done.
bool CallHostList(uint32_t address, const uint8_t* bytes, uint32_t size, int32_t skipId) {
  uint32_t id = 0;
  const uint8_t* list = nullptr;
  uint32_t listSize = 0;
  if (!ReadHostDlMarker(bytes, size, &id) || !QlnHostDisplayList(bytes, size, &list, &listSize)) return false;
  // The marker's own host list is still drawn; the flag drops the next list that is not a host
  // list. With a skip id of 5, marker 5 sets it, and another marker before that list clears it
  // again.
  g_call.skipNext = skipId >= 0 && static_cast<uint32_t>(skipId) == id;
  if (g_qlnSweepDump && g_call.hostCallLines < 6000) {
    ++g_call.hostCallLines;
    std::fprintf(stderr, "[gx] [qlncall] draw %u id %u addr %08X%s\n", easel::gx::fifo::g_qlnAudit[0], id, address,
                 SweepRegisterSuffix().c_str());
  }
  ClearBoundTexMaps();
  EnsureEaselFrameActive();
  g_easelFrameHadWork = true;
  GXCallDisplayList(list, listSize);
  // A host list hands the renderer arrays of its own.
  DistrustAppliedVtxState();
  return true;
}

struct Lookup {
  DlScanCacheRecord* record = nullptr;
  bool haveDataHash = false;
  uint64_t dataHash = 0;
};

Lookup LookUp(uint64_t key, uint32_t canonical, uint32_t size, uint64_t vtxHash, uint64_t pageSum,
              const uint8_t* bytes) {
  DlThreadState& state = ThreadState();
  Lookup result;
  if (state.cache.empty()) return result;
  const auto it = state.cache.find(key);
  if (it == state.cache.end()) return result;
  DlScanCacheRecord& record = it->second;
  // The cheap hit: with the same key parts and an unchanged, known page sum, the bytes are taken
  // as unchanged and are not hashed.
  if (record.canonicalAddress == canonical && record.size == size && record.vtxStateHash == vtxHash &&
      pageSum != kDlPageGenerationUnknown && pageSum == record.pageGenerationSum) {
    result.record = &record;
    result.haveDataHash = true;
    result.dataHash = record.dataHash;
    return result;
  }
  // Kept in the result even when the record is refused, so CallMiss can store the list without
  // hashing it a second time.
  result.haveDataHash = true;
  result.dataHash = HashBytes(bytes, size);
  if (record.canonicalAddress != canonical || record.size != size || record.vtxStateHash != vtxHash) return result;
  if (result.dataHash != record.dataHash) return result;
  // The pages were touched but the bytes are the same; storing the new sum lets the next call take
  // the cheap hit again.
  record.pageGenerationSum = pageSum;
  result.record = &record;
  return result;
}

// The key parts of a cacheable list under the current vertex state, and the
// record they find.
struct Probe {
  uint64_t vtxHash = 0;
  uint64_t pageSum = kDlPageGenerationUnknown;
  Lookup found;
};

Probe ProbeCache(uint32_t address, const uint8_t* bytes, uint32_t size) {
  Probe probe;
  // The vertex state belongs to the key because the same bytes read under another layout have
  // other vertex sizes and largest indices.
  probe.vtxHash = UpdateHleVertexStateHash();
  const uint32_t canonical = CanonicalizeGxMainRamAddress(address);
  probe.pageSum = DlPageGenerationSum(canonical, size);
  probe.found = LookUp(DlScanCacheKey(canonical, size, probe.vtxHash), canonical, size, probe.vtxHash, probe.pageSum,
                       bytes);
  return probe;
}

void CallHit(DlScanCacheRecord& record, const uint8_t* bytes, uint32_t size) {
  // Copies the entry part only. The CP writes and the flattened bytes are still read from the
  // record, so the cache must not be cleared or this record replaced before ForwardScanned
  // returns.
  const DlScanCacheEntry entry = record;
  std::optional<HleGxVertexStateSnapshot> snapshot;
  if (entry.hasCpWrite) snapshot = CaptureGxVertexStateForCpWrites(record.cpWrites);
  // Replays in order the writes that the scan recorded, which brings the shadow to the state after
  // the list without walking it.
  for (const DlCpWrite& write : record.cpWrites) GxCpDecode::ApplyCpRegWriteToShadow(write.reg, write.value);
  if (ForwardScanned(entry, bytes, size, record.flat)) return;
  // The interpreter has to start from the state the list was called with, not from the replayed
  // one.
  if (snapshot) RestoreGxVertexState(*snapshot);
  Interpret(bytes, size);
}

void CallMiss(uint32_t address, const uint8_t* bytes, uint32_t size, bool cacheable, const Probe& probe) {
  DlThreadState& state = ThreadState();
  DlScanCacheEntry entry;
  std::vector<DlCpWrite> cpWrites;
  const HleGxVertexStateSnapshot snapshot = CaptureGxVertexState();
  ++state.counters.walks;
  entry.scanComplete = ScanDisplayListMaxIndices(bytes, size, entry, cpWrites);
  entry.needsFlatten = entry.hasNestedCall || entry.hasArrayWrite || entry.hasCpWrite;
  if (entry.needsFlatten) {
    // The scan has already applied the list's CP writes. Without this step the flatten walk would
    // size the first draws by the final layout.
    RestoreGxVertexState(snapshot);
    state.flat.clear();
    bool flatIsList = true;
    DlFlattenVisitor flatten(state.flat, entry.hasArrayWrite, flatIsList);
    ++state.counters.walks;
    if (WalkDisplayList(bytes, size, flatten, 0)) {
      entry.flattenDone = true;
      entry.flatIsList = flatIsList;
    }
  }
  // A list with nested calls is not stored: the hash and page sum cover only the outer bytes, so a
  // change in a nested list would go unseen.
  if (cacheable && entry.scanComplete && !entry.hasNestedCall && (entry.flattenDone || !entry.needsFlatten)) {
    const uint64_t dataHash = probe.found.haveDataHash ? probe.found.dataHash : HashBytes(bytes, size);
    // With CP writes but no array write or call, the flattened copy equals the list. flatIsList
    // then stays true, the original bytes are forwarded and no copy is stored.
    const bool passFlat = entry.needsFlatten && entry.flattenDone && !entry.flatIsList;
    StoreDlScanCache(address, size, probe.vtxHash, dataHash, probe.pageSum, entry, std::move(cpWrites),
                     passFlat ? state.flat.data() : nullptr, passFlat ? static_cast<uint32_t>(state.flat.size()) : 0);
  }
  if (ForwardScanned(entry, bytes, size, state.flat)) return;
  RestoreGxVertexState(snapshot);
  Interpret(bytes, size);
}

// texMaps: the maps whose registers the list writes, when it is accepted.
bool AcceptsStateOnly(const uint8_t* bytes, uint32_t size, uint32_t& texMaps) {
  DlMayContainDrawVisitor stateOnly;
  ++ThreadState().counters.walks;
  const bool accepted = WalkDisplayList(bytes, size, stateOnly, 0);
  // Meaningful only with a true result, since a refused walk stops part way.
  texMaps = stateOnly.texMaps;
  return accepted;
}

// A list carrying renderer commands goes to the renderer as it stands when
// the renderer alone decodes all of it exactly (see DlMayContainDrawVisitor);
// otherwise it is interpreted, which passes the commands on in their place
// and applies everything else as the other roads do, wherever it lies.
void CallWithRendererCommands(const uint8_t* bytes, uint32_t size) {
  ClearBoundTexMaps();
  uint32_t texMaps = 0;
  if (AcceptsStateOnly(bytes, size, texMaps)) {
    ForwardUnchanged(bytes, size, texMaps);
  } else {
    Interpret(bytes, size);
  }
  // The commands may hand the renderer arrays of their own.
  DistrustAppliedVtxState();
}

void CallResolved(uint32_t address, const uint8_t* bytes, uint32_t size, int32_t skipId) {
  if (size >= 12 && CallHostList(address, bytes, size, skipId)) return;
  // Tested after the host lists, so a marker call does not use up the flag.
  if (g_call.skipNext) {
    g_call.skipNext = false;
    return;
  }
  CheckLongStrip(address, bytes, size);
  const bool cacheable = size <= kDlScanCacheMaxListBytes;
  const Probe probe = cacheable ? ProbeCache(address, bytes, size) : Probe{};
  const Lookup& found = probe.found;
  const bool easel = CarriesRendererCommands(bytes, size);
  if (g_call.callLines < 60) {
    ++g_call.callLines;
    std::fprintf(stderr, "[gx] [qlndl] call 0x%08X %u bytes easel=%d\n", address, size, easel ? 1 : 0);
  }
  uint32_t texMaps = 0;
  if (easel) {
    // A found record spares the state-only walk. With unchangedForward on, state-only lists leave
    // by that road before CallMiss and are not stored.
    CallWithRendererCommands(bytes, size);
  } else if (found.record == nullptr && g_call.unchangedForward && AcceptsStateOnly(bytes, size, texMaps)) {
    ForwardUnchanged(bytes, size, texMaps);
  } else if (found.record != nullptr) {
    CallHit(*found.record, bytes, size);
  } else {
    CallMiss(address, bytes, size, cacheable, probe);
  }
}

}  // namespace

uint64_t DlScanCacheKey(uint32_t canonicalAddress, uint32_t size, uint64_t vtxStateHash) {
  const uint64_t c = canonicalAddress;
  // The parts are multiplied and folded together and different lists may share a key; LookUp
  // therefore compares address, size and state hash, and a clash costs only a miss.
  return (c * 0x9E3779B97F4A7C15ull) ^ ((vtxStateHash ^ ((c << 32) + size)) * 0x100000001B3ull);
}

uint64_t DlPageGenerationSum(uint32_t canonicalAddress, uint32_t size) {
  // No generations are kept past kTrackedEnd. The unknown value never gives a cheap hit, so such
  // lists are hashed at every lookup.
  if (uint64_t{canonicalAddress} + size > GxGuestWrite::kTrackedEnd) return kDlPageGenerationUnknown;
  if (size == 0) return 0;
  const uint32_t first = canonicalAddress >> GxGuestWrite::kPageShift;
  const uint32_t last = (canonicalAddress + size - 1) >> GxGuestWrite::kPageShift;
  uint64_t sum = 0;
  for (uint32_t page = first; page <= last; ++page) {
    sum += GxGuestWrite::g_generations[page].load(std::memory_order_relaxed);
  }
  // Two pages at generations 3 and 5 give 8. The limit keeps a real sum from being mistaken for
  // the unknown value.
  return std::min(sum, kDlPageGenerationUnknown - 1);
}

// Resets what the scan itself fills in; the flatten fields and scanComplete are left to the
// caller. The shadow keeps the list's CP writes afterwards, so a caller that needs the earlier
// state has to take a snapshot first.
bool ScanDisplayListMaxIndices(const uint8_t* bytes, uint32_t size, DlScanCacheEntry& entry,
                               std::vector<DlCpWrite>& cpWrites) {
  for (uint32_t a = 0; a < kHleAttrCount; ++a) {
    entry.maxIndex[a] = 0;
    entry.indexSeen[a] = false;
    entry.elementBytes[a] = 0;
    entry.xfMaxIndex[a] = 0;
    entry.xfElementBytes[a] = 0;
    entry.xfSeen[a] = false;
  }
  entry.vtxFmt = 8;
  entry.mixedFormats = false;
  entry.unsizableLayout = false;
  entry.vertexStateChangedAfterUse = false;
  entry.hasNestedCall = false;
  entry.hasArrayWrite = false;
  entry.hasCpWrite = false;
  entry.texMapsWritten = 0;
  cpWrites.clear();
  DlScanShared shared;
  DlIndexScanVisitor visitor(entry, cpWrites, shared);
  return WalkDisplayList(bytes, size, visitor, 0);
}

void StoreDlScanCache(uint32_t address, uint32_t size, uint64_t vtxStateHash, uint64_t dataHash,
                      uint64_t pageGenerationSum, const DlScanCacheEntry& entry, std::vector<DlCpWrite>&& cpWrites,
                      const uint8_t* flat, uint32_t flatCount) {
  DlThreadState& state = ThreadState();
  const uint32_t canonical = CanonicalizeGxMainRamAddress(address);
  const uint64_t key = DlScanCacheKey(canonical, size, vtxStateHash);
  auto it = state.cache.find(key);
  // Only a new key can exceed the record limit; the whole cache is then emptied rather than one
  // record picked out.
  if (it == state.cache.end() && state.cache.size() >= kDlScanCacheMaxRecords) {
    state.cache.clear();
    state.cacheBytes = 0;
  }
  const uint64_t newBytes = uint64_t{cpWrites.size()} * 8 + (flat != nullptr ? flatCount : 0);
  uint64_t oldBytes = 0;
  if (it != state.cache.end()) oldBytes = it->second.cpWrites.size() * 8 + it->second.flat.size();
  // Three CP writes and 100 flattened bytes weigh 3 * 8 + 100 = 124. The record being replaced is
  // taken off first; if the cache is emptied, its weight goes to 0 as well, or it would be
  // subtracted twice.
  if (newBytes + state.cacheBytes - oldBytes > kDlScanCacheMaxBytes) {
    state.cache.clear();
    state.cacheBytes = 0;
    oldBytes = 0;
  }
  DlScanCacheRecord& record = state.cache[key];
  // Assigns the base part alone; the key parts, writes and bytes of the record are set one by one
  // below.
  static_cast<DlScanCacheEntry&>(record) = entry;
  record.canonicalAddress = canonical;
  record.size = size;
  record.vtxStateHash = vtxStateHash;
  record.dataHash = dataHash;
  record.pageGenerationSum = pageGenerationSum;
  record.cpWrites = std::move(cpWrites);
  if (flat != nullptr && flatCount != 0) {
    record.flat.assign(flat, flat + flatCount);
  } else {
    // Swapping gives the memory back, where clear would keep the capacity that cacheBytes no
    // longer counts.
    std::vector<uint8_t>().swap(record.flat);
  }
  state.cacheBytes += newBytes - oldBytes;
}

// Not a pure query: through ProbeCache it may hash the bytes and renew the record's page sum. The
// pointer holds until the cache is cleared.
const DlScanCacheRecord* FindDlScanCacheRecord(uint32_t address, const uint8_t* bytes, uint32_t size) {
  if (size > kDlScanCacheMaxListBytes) return nullptr;
  return ProbeCache(address, bytes, size).found.record;
}

void GX__CallDisplayList(uint32_t address, uint32_t size) {
  if (address == 0 || size == 0) return;
  const int32_t skipId = SkipId();
  const uint8_t* bytes = nullptr;
  try {
    bytes = Memory::GetPointer(address, size);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return;
  }
  if (bytes == nullptr) return;
  try {
    CallResolved(address, bytes, size, skipId);
  } catch (...) {
    // A fault in the list's arrays or a renderer error ends the call; what
    // was applied so far stays.
  }
}

namespace DisplayListCallTesting {
Counters& ThisThread() { return ThreadState().counters; }
size_t CacheRecords() { return ThreadState().cache.size(); }
uint64_t CacheBytes() { return ThreadState().cacheBytes; }

// Looks at the key parts alone, so unlike FindDlScanCacheRecord it neither hashes the list nor
// changes the record, and may return one whose bytes are out of date.
const DlScanCacheRecord* FindRecord(uint32_t address, uint32_t size) {
  const uint32_t canonical = CanonicalizeGxMainRamAddress(address);
  const auto& cache = ThreadState().cache;
  const auto it = cache.find(DlScanCacheKey(canonical, size, UpdateHleVertexStateHash()));
  if (it == cache.end() || it->second.canonicalAddress != canonical || it->second.size != size) return nullptr;
  return &it->second;
}

// Clears the calling thread's state and the process-wide switches. The skip id is then read from
// the environment again, but DlCheckEnabled keeps its first answer.
void Reset() {
  DlThreadState& state = ThreadState();
  state.cache.clear();
  state.cacheBytes = 0;
  std::vector<uint8_t>().swap(state.flat);
  state.scanSerial = 0;
  for (LayoutMemo& memo : state.memo) memo = LayoutMemo{};
  state.counters = Counters{};
  g_call = CallGlobals{};
  DisplayListVertexStateTesting::Reset();
}
// Off, state-only lists without renderer commands go through the scan and the cache like any
// others.
void SetUnchangedForward(bool enabled) { g_call.unchangedForward = enabled; }
}  // namespace DisplayListCallTesting
