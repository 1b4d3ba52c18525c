#include "runtime/video/gx_fifo_pipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "easel/gx/fifo/bp.h"
#include "easel/gx/gx_api.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/display_list_call.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/display_list_walk.h"
#include "runtime/video/gx_vertex_stream.h"
#include "runtime/video/hle_gx_state.h"

bool g_dropRawVertices = false;
uint16_t g_gxPeToken = 0;
bool g_easelFrameActive = false;
bool g_easelFrameHadWork = false;
bool g_alphaCompareValid = false;

namespace {

uint32_t g_zeroVertexWarnings = 0;
uint32_t g_noPositionWarnings = 0;
uint32_t g_badLayoutWarnings = 0;
uint32_t g_frameExpiries = 0;
bool g_rawDirectDraws = true;
// The pending byte count the decoder waits for before looking again: a
// draw's whole length while its vertices arrive, so that a store into a big
// draw costs an append and one comparison.
uint64_t g_decoderNeed = 0;
// A word store appends without decoding while fewer bytes than this are
// pending: below the decoder's need by a word, 0 (every store takes the
// general path) during resynchronisation, an open primitive or while the
// decoder has no wait outstanding. Set again after every store that takes
// the general path; the room in the buffer is checked on every store.
uint64_t g_wordStorePendingLimit = 0;

// Where the core's store window opened (see OpenStoreWindow).
uint8_t* g_storeWindowStart = nullptr;

constexpr uint32_t kWarningLimit = 20;

using DisplayListWalk::Be16;
using DisplayListWalk::Be32;

void Consume(uint64_t count) {
  HleGxState& s = g_hleGxState;
  s.readOffset += count;
  s.pending -= count;
  if (s.pending == 0) s.readOffset = 0;
  g_decoderNeed = 0;
}

void DiscardPending() {
  g_hleGxState.readOffset = 0;
  g_hleGxState.pending = 0;
  g_decoderNeed = 0;
}

// Stops decoding until `bytes` are pending.
bool Wait(uint64_t bytes) {
  if (g_hleGxState.pending >= bytes) return false;
  g_decoderNeed = bytes;
  return true;
}

bool IsResyncOpcode(uint8_t c) {
  switch (c) {
    case 0x00: case 0x08: case 0x10: case 0x20: case 0x28: case 0x30: case 0x38: case 0x40: case 0x48: case 0x61:
      return true;
    default:
      return c >= 0x80 && c <= 0xBF;
  }
}

void ApplyBp(uint32_t word) {
  ForgetBoundTexMaps(TexMapBitOfBpRegister(word >> 24));
  GXApplyBPReg(static_cast<uint8_t>(word >> 24), word & 0xFFFFFF);
  RaisePeInterruptForBp(word);
}

void ForwardXf(const uint8_t* packet, uint32_t length) {
  GXCallDisplayList(packet, length);
  g_easelFrameHadWork = true;
}

void PrintIm3dStash() {
  if (!Memory::Contains(GxFifoPipe::kIm3dStashPointer, 4)) return;
  const uint32_t stash = Memory::Read32(GxFifoPipe::kIm3dStashPointer);
  if (stash < 0x80000000u || stash > 0x817FFFFFu || !Memory::Contains(stash, 64)) return;
  std::fprintf(stderr, "[gx] [gxfifo]   im3d stash %08X:\n", stash);
  for (uint32_t i = 0; i < 16; ++i) std::fprintf(stderr, "[gx]  %08X\n", Memory::Read32(stash + 4 * i));
  std::fprintf(stderr, "[gx] \n");
}

void ZeroVertexDraw(uint8_t opcode) {
  if (g_zeroVertexWarnings < kWarningLimit) {
    std::fprintf(stderr, "[gx] [gxfifo] draw 0x%02X with 0 vertices: dropping its vertex stream (active 0x%08X)\n",
                 opcode, RecompMod::CurrentTranslatedExecutionAddress());
    if (g_zeroVertexWarnings < 3) DumpPipeRing();
    PrintIm3dStash();
    ++g_zeroVertexWarnings;
  }
  DiscardPending();
  g_dropRawVertices = true;
}

// Decodes one draw packet at the read offset; false when decoding stops.
bool DecodeDraw(const uint8_t* p) {
  HleGxState& s = g_hleGxState;
  if (Wait(3)) return false;
  const uint8_t opcode = p[0];
  const uint32_t count = Be16(p + 1);
  const uint32_t primitive = opcode & 0xF8;
  const uint32_t format = opcode & 7;
  if (count == 0) {
    ZeroVertexDraw(opcode);
    return false;
  }
  if (s.vtxDesc[kAttrPos] == kAttrNone) {
    if (g_noPositionWarnings < kWarningLimit) {
      std::fprintf(stderr, "[gx] [gxfifo] draw 0x%02X n=%u without GX_VA_POS dropped (active 0x%08X)\n", opcode,
                   count, RecompMod::CurrentTranslatedExecutionAddress());
      ++g_noPositionWarnings;
    }
    Consume(1);
    return true;
  }
  if (!EaselCanSizeVertexLayout(format)) {
    DropDrawWithLayoutOutsideTables(opcode, count);
    return false;
  }
  uint32_t vertexSize = 0;
  if (g_rawDirectDraws && TryGetRawDirectFifoVertexSize(format, vertexSize)) {
    const uint64_t length = 3 + uint64_t{vertexSize} * count;
    if (Wait(length)) return false;
    bool submitted = false;
    try {
      submitted = TrySubmitRawDirectFifoDraw(p, static_cast<uint32_t>(length), primitive, format,
                                             static_cast<uint16_t>(count));
    } catch (...) {
      // The draw is lost with the error; the stream goes on after it.
      Consume(length);
      throw;
    }
    if (submitted) {
      Consume(length);
      return true;
    }
  }
  Consume(3);
  s.curVtxFmt = format;
  s.curPrimitive = primitive;
  s.remainingVerts = count;
  s.inPrimitive = 1;
  s.begun = 0;
  s.ResetVertex();
  GxStream::ReissuePendingVertices();
  return false;
}

void RunDecoder() {
  HleGxState& s = g_hleGxState;
  g_decoderNeed = 0;
  while (s.pending > 0 && s.inPrimitive == 0) {
    const uint8_t* p = s.fifo.data() + s.readOffset;
    const uint8_t c = p[0];
    if (c == 0x00 || (c >= 0x48 && c <= 0x4F)) {
      Consume(1);
    } else if (c == 0x61) {
      if (Wait(5)) return;
      const uint32_t word = Be32(p + 1);
      Consume(5);
      ApplyBp(word);
    } else if (c >= 0x08 && c <= 0x0F) {
      if (Wait(6)) return;
      const uint8_t reg = p[1];
      const uint32_t value = Be32(p + 2);
      Consume(6);
      GxCpDecode::ApplyCpRegWrite(reg, value);
    } else if (c >= 0x10 && c <= 0x17) {
      if (Wait(5)) return;
      const uint64_t length = 9 + 4 * uint64_t{Be16(p + 1)};
      if (Wait(length)) return;
      // The bytes stay in place: nothing appends while the packet is forwarded.
      Consume(length);
      ForwardXf(p, static_cast<uint32_t>(length));
    } else if (c >= 0x20 && c <= 0x3F) {
      if (Wait(5)) return;
      const uint32_t word = Be32(p + 1);
      Consume(5);
      GxStream::ApplyIndexedXfArrayForPacket(c, word);
      ForwardXf(p, 5);
    } else if (c >= 0x40 && c <= 0x47) {
      if (Wait(9)) return;
      const uint32_t address = Be32(p + 1);
      const uint32_t size = Be32(p + 5);
      Consume(9);
      if (address != 0 && size != 0) GX__CallDisplayList(address, size);
    } else if (c >= 0x80 && c <= 0xBF) {
      if (!DecodeDraw(p)) return;
    } else {
      Consume(1);
    }
  }
}

// Makes room for size more bytes: moves the pending bytes to the front,
// doubles the buffer, or at the limit drops every pending byte.
void MakeRoom(uint32_t size) {
  HleGxState& s = g_hleGxState;
  const uint64_t length = s.fifo.size();
  if (s.pending == 0) {
    s.readOffset = 0;
  } else if (s.readOffset != 0) {
    std::memmove(s.fifo.data(), s.fifo.data() + s.readOffset, s.pending);
    s.readOffset = 0;
  }
  if (s.pending + size > length) {
    if (length >= kPipeBufferLimit) {
      DiscardPending();
    } else {
      s.fifo.resize(length * 2, 0);
    }
  }
}

inline void Append(uint32_t value, uint32_t size) {
  HleGxState& s = g_hleGxState;
  if (s.readOffset + s.pending + size > s.fifo.size()) MakeRoom(size);
  uint8_t* out = s.fifo.data() + s.readOffset + s.pending;
  if (size == 4) {
    const uint32_t bigEndian = __builtin_bswap32(value);
    std::memcpy(out, &bigEndian, 4);
  } else if (size == 2) {
    const uint16_t bigEndian = __builtin_bswap16(static_cast<uint16_t>(value));
    std::memcpy(out, &bigEndian, 2);
  } else if (size == 1) {
    out[0] = static_cast<uint8_t>(value);
  } else {
    for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  }
  s.pending += size;
}

}  // namespace

namespace {

// Counts the bytes the core stored through the window (their ring entries
// are written already) and closes it. Every entry that reads or changes the
// pipe's state begins here.
inline void SettleStores() {
  GxPipe::StoreWindow& w = GxPipe::g_storeWindow;
  if (w.settle != &SettlePipeStores) return;
  g_hleGxState.pending += static_cast<uint64_t>(w.next - g_storeWindowStart);
  w = {};
  g_storeWindowStart = nullptr;
}

// Lets the core append, with no call, the stores the short paths of
// HleFifoWrite and HleFifoWrite32 would take from here on without running
// the decoder: each while the pending bytes after it stay below what the
// decoder waits for and the buffer has room for it; bytes always, half-words
// inside a primitive, words outside one. Only for the installed bridge, and
// only when no recording or resynchronisation is on.
void OpenStoreWindow() {
  HleGxState& s = g_hleGxState;
  if (g_dlRecordState.active || g_dropRawVertices || g_decoderNeed < s.pending + 2) return;
  if (GxPipe::g_write.load(std::memory_order_relaxed) != &CoreFifoWrite) return;  // the bridge is not installed
  const uint64_t end = s.readOffset + s.pending;
  if (end >= s.fifo.size()) return;
  const uint64_t bytes = std::min(g_decoderNeed - 1 - s.pending, s.fifo.size() - end);
  uint8_t* const start = s.fifo.data() + end;
  uint8_t* const stop = start + bytes;
  const bool primitive = s.inPrimitive != 0;
  g_storeWindowStart = start;
  GxPipe::g_storeWindow = {start, stop, primitive ? stop : start, primitive ? start : stop, &SettlePipeStores};
}

// The ring entry of one store of any width.
inline void RecordStore(uint32_t value, uint32_t size) {
  if (size == 4) {
    GxPipe::RecordWordStore();
  } else {
    GxPipe::RecordNarrowStore(value, size);
  }
}

void SetWordStorePendingLimit() {
  const bool general = g_dropRawVertices || g_hleGxState.inPrimitive != 0 || g_decoderNeed <= 4;
  g_wordStorePendingLimit = general ? 0 : g_decoderNeed - 4;
}

// What follows an append: the re-issue while a primitive is open, else the
// packet decoder. A primitive left open waits for the bytes its re-issue
// takes next (the rest of the draw, or of the current vertex): the stores
// before them only append.
[[gnu::noinline]] void DecodePending() {
  if (g_hleGxState.inPrimitive != 0) {
    g_decoderNeed = 0;
    GxStream::ReissuePendingVertices();
  } else {
    RunDecoder();
  }
  if (g_hleGxState.inPrimitive != 0) g_decoderNeed = GxStream::BytesBeforeNextReissue();
}

// The same, leaving the word-store limit set for what the decoder waits for
// now; a fault or staging error on the way leaves it 0 (general path).
[[gnu::noinline]] void DecodePendingAndSetLimit() {
  g_wordStorePendingLimit = 0;
  DecodePending();
  SetWordStorePendingLimit();
}

// A store while a display list records or the stream resynchronises, or one
// that needs a larger buffer.
[[gnu::noinline]] void HleFifoWriteSlow(uint32_t value, uint32_t size, bool ringWritten) {
  if (!ringWritten) {
    if (g_dlRecordState.active) {
      WriteDisplayListData(value, size);
      return;
    }
    RecordStore(value, size);
  }
  if (g_dropRawVertices) {
    if (size != 1 || !IsResyncOpcode(static_cast<uint8_t>(value))) return;
    g_dropRawVertices = false;
  }
  Append(value, size);
  if (g_hleGxState.inPrimitive != 0 && g_hleGxState.pending < g_decoderNeed) return;
  DecodePendingAndSetLimit();
}

// A narrow store that the short path below does not take, from the start:
// the recording, the ring entry, the general path.
[[gnu::noinline]] void HleFifoWriteNarrowSlow(uint32_t value, uint32_t size) {
  if (g_dlRecordState.active) return HleFifoWriteSlow(value, size, false);
  RecordStore(value, size);
  HleFifoWriteSlow(value, size, true);
}

}  // namespace

// Word stores take the short path below; a byte store into room that is
// there, or a half-word one inside a draw (its indices), is an append and a
// comparison that skips the decoder while the draw's bytes arrive.
// Everything that is not the short path is tested first and leaves at once,
// so that the short path calls nothing. A store the core's open window had
// no room for comes here too: the window is settled first.
void HleFifoWrite(uint32_t value, uint32_t size) {
  if (size == 4) return HleFifoWrite32(value);
  SettleStores();
  HleGxState& s = g_hleGxState;
  const uint64_t end = s.readOffset + s.pending;
  const bool shortPath = size == 1 || (size == 2 && s.inPrimitive != 0);
  if (g_dlRecordState.active || g_dropRawVertices || end + size > s.fifo.size() || !shortPath) [[unlikely]] {
    return HleFifoWriteNarrowSlow(value, size);
  }
  RecordStore(value, size);
  if (size == 2) {
    const uint16_t bigEndian = __builtin_bswap16(static_cast<uint16_t>(value));
    std::memcpy(s.fifo.data() + end, &bigEndian, 2);
  } else {
    s.fifo[end] = static_cast<uint8_t>(value);
  }
  s.pending += size;
  if (s.pending >= g_decoderNeed) DecodePendingAndSetLimit();
}

// The word store: a ring entry and an append into room that is there while
// the decoder cannot have anything to do (one comparison against the limit
// above). Everything else (a recording, resynchronisation, an open
// primitive, a packet that can be complete, a full buffer) takes the general
// path before the ring is touched.
void HleFifoWrite32(uint32_t value) {
  SettleStores();
  HleGxState& s = g_hleGxState;
  const uint64_t pending = s.pending;
  const uint64_t end = s.readOffset + pending;
  const bool room = end + 4 <= s.fifo.size();
  if (g_dlRecordState.active || s.inPrimitive != 0 || pending >= g_wordStorePendingLimit || !room) [[unlikely]] {
    return HleFifoWriteSlow(value, 4, false);
  }
  GxPipe::RecordWordStore();
  const uint32_t bigEndian = __builtin_bswap32(value);
  std::memcpy(s.fifo.data() + end, &bigEndian, 4);
  s.pending = pending + 4;
}

void CoreFifoWrite(uint32_t value, uint32_t size) {
  HleFifoWrite(value, size);
  if (GxPipe::g_storeWindow.settle == nullptr) OpenStoreWindow();
}

void CoreFifoWrite32(uint32_t value) {
  HleFifoWrite32(value);
  if (GxPipe::g_storeWindow.settle == nullptr) OpenStoreWindow();
}

void SettlePipeStores() { SettleStores(); }

void DropPendingPipeBytes() {
  SettleStores();
  DiscardPending();
  g_wordStorePendingLimit = 0;
}

void EndPipePrimitive() {
  SettleStores();
  g_hleGxState.inPrimitive = 0;
  g_decoderNeed = 0;
  g_wordStorePendingLimit = 0;
}

void DropDrawWithLayoutOutsideTables(uint8_t opcode, uint32_t count) {
  if (g_badLayoutWarnings < kWarningLimit) {
    std::fprintf(stderr,
                 "[gx] [gxfifo] draw 0x%02X n=%u has a vertex layout outside the GX tables: dropping its vertex "
                 "stream (active 0x%08X)\n",
                 opcode, count, RecompMod::CurrentTranslatedExecutionAddress());
    ++g_badLayoutWarnings;
  }
  DropPendingPipeBytes();
  g_dropRawVertices = true;
}

namespace {

// Writes the burst straight into the open recording when it fits; a buffer
// outside guest memory takes the piecewise path, which drops what the
// accessors refuse.
bool RecordBurst(const uint8_t* bytes, uint32_t length) {
  DlRecordState& r = g_dlRecordState;
  if (!r.active || r.base == 0 || r.capacity == 0 || r.writePosition == 0) return false;
  if (r.writePosition < r.base || uint64_t{r.base} + r.capacity - r.writePosition < length) return false;
  if (!Memory::Contains(r.writePosition, length)) return false;
  uint32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    Memory::Write32(r.writePosition, Be32(bytes + i));
    r.writePosition += 4;
    r.bytesWritten += 4;
  }
  if (i + 2 <= length) {
    Memory::Write16(r.writePosition, static_cast<uint16_t>(Be16(bytes + i)));
    r.writePosition += 2;
    r.bytesWritten += 2;
    i += 2;
  }
  if (i < length) {
    Memory::Write8(r.writePosition, bytes[i]);
    r.writePosition += 1;
    r.bytesWritten += 1;
  }
  return true;
}

}  // namespace

void HleFifoWriteBurst(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0) return;
  SettleStores();
  if (RecordBurst(bytes, length)) return;
  uint32_t i = 0;
  const HleGxState& s = g_hleGxState;
  while (i < length && !g_dlRecordState.active && s.inPrimitive == 0 && s.pending == 0 && !g_dropRawVertices) {
    const uint8_t c = bytes[i];
    const uint32_t left = length - i;
    if (c == 0x61 && left >= 5) {
      const uint32_t word = Be32(bytes + i + 1);
      i += 5;
      ApplyBp(word);
    } else if (c == 0x00) {
      i += 1;
    } else if (c >= 0x10 && c <= 0x17 && left >= 5 && left >= 9 + 4 * uint64_t{Be16(bytes + i + 1)}) {
      const uint32_t packet = 9 + 4 * Be16(bytes + i + 1);
      const uint8_t* start = bytes + i;
      i += packet;
      ForwardXf(start, packet);
    } else if (c >= 0x08 && c <= 0x0F && left >= 6) {
      const uint8_t reg = bytes[i + 1];
      const uint32_t value = Be32(bytes + i + 2);
      i += 6;
      GxCpDecode::ApplyCpRegWrite(reg, value);
    } else {
      break;
    }
  }
  for (; i + 4 <= length; i += 4) HleFifoWrite(Be32(bytes + i), 4);
  if (i + 2 <= length) {
    HleFifoWrite(Be16(bytes + i), 2);
    i += 2;
  }
  if (i < length) HleFifoWrite(bytes[i], 1);
}

void RaisePeInterruptForBp(uint32_t bpWord) {
  const uint32_t reg = bpWord >> 24;
  const uint32_t value = bpWord & 0xFFFFFF;
  if (reg == 0x45) {
    if ((value & 2) == 0) return;
    Memory::Write8(GxFifoPipe::kDrawDoneFlag, 1);
    const uint32_t callback = Memory::Read32(GxFifoPipe::kDrawDoneCallback);
    if (callback != 0) QueueGuestCallback(callback, 0, 0);
    QueueGuestCallback(GxFifoPipe::kOsWakeupThread, GxFifoPipe::kDrawDoneQueue, 0);
  } else if (reg == 0x47) {
    g_gxPeToken = static_cast<uint16_t>(value);
    const uint32_t callback = Memory::Read32(GxFifoPipe::kTokenCallback);
    if (callback != 0) QueueGuestCallback(callback, g_gxPeToken, 0);
  } else if (reg == 0x48) {
    g_gxPeToken = static_cast<uint16_t>(value);
  }
}

void DumpPipeRing() {
  SettleStores();
  std::fprintf(stderr, "[gx] [pipe] newest first (size:value@guest, then +N wide writes after it):\n");
  uint32_t wide = 0;
  uint32_t printed = 0;
  for (uint32_t step = 0; step < kPipeRingSize - 1 && printed < 24; ++step) {
    const uint32_t slot = (g_pipeRingPos - 1 - step) % kPipeRingSize;
    const uint32_t size = g_pipeRing.size[slot];
    if (size == 0) break;
    if (size == 4) {
      ++wide;
      continue;
    }
    std::fprintf(stderr, "[gx]  [%u:%0*X@%08X +%u]\n", size, static_cast<int>(2 * size), g_pipeRing.value[slot],
                 g_pipeRing.guestAddress[slot], wide);
    wide = 0;
    ++printed;
  }
  std::fprintf(stderr, "[gx] \n");
}

void BeginNextEaselFrameWithRetry(uint32_t budgetMilliseconds) {
  const auto deadline = GxBridge::Now() + std::chrono::milliseconds(budgetMilliseconds);
  uint32_t attempts = 0;
  while (GxBridge::Now() < deadline) {
    GxBridge::ProcessEvents(GxBridge::Update());
    if (GxBridge::BeginFrame()) {
      g_kvrzDynamicAspectSurfacePending = false;
      uint32_t width = 0;
      uint32_t height = 0;
      GxBridge::GetSurfaceSize(width, height);
      DisplaySettings::OnFrameBoundary(width, height);
      g_easelFrameActive = true;
      return;
    }
    GxBridge::SleepOneMillisecond();
    ++attempts;
  }
  const uint32_t expiry = ++g_frameExpiries;
  if (expiry <= 257 || (expiry - 1) % 256 == 0) {
    std::fprintf(stderr, "[gx] BeginEaselFrame retry EXPIRED after %u attempts; frame remains inactive (n=%u)\n",
                 attempts, expiry);
  }
}

void EnsureEaselFrameActive() {
  if (!g_easelFrameActive) BeginNextEaselFrameWithRetry(100);
}

void ApplyAlphaCompareDefaultOnce() {
  if (g_alphaCompareValid) return;
  g_alphaCompareValid = true;
  GXSetAlphaCompare(7, 0, 0, 7, 0);
}

namespace GxFifoPipe {
BridgeSink& Sink() {
  static BridgeSink sink;
  return sink;
}
}  // namespace GxFifoPipe

namespace GxFifoPipeTesting {
void Reset() {
  SettleStores();
  g_pipeRing = {};
  g_pipeRingPos = 0;
  g_dropRawVertices = false;
  g_gxPeToken = 0;
  g_easelFrameActive = false;
  g_easelFrameHadWork = false;
  g_alphaCompareValid = false;
  g_zeroVertexWarnings = 0;
  g_noPositionWarnings = 0;
  g_badLayoutWarnings = 0;
  g_frameExpiries = 0;
  g_rawDirectDraws = true;
  g_wordStorePendingLimit = 0;
  HleGxState& s = g_hleGxState;
  s.fifo.assign(kHleInitialPacketBuffer, 0);
  DiscardPending();
  s.inPrimitive = 0;
  s.begun = 0;
  s.remainingVerts = 0;
  s.curAttr = kHleNoAttr;
  s.compIndex = 0;
  g_dlRecordState = DlRecordState{};
}
void SetRawDirectDraws(bool enabled) { g_rawDirectDraws = enabled; }
uint32_t FrameExpiries() { return g_frameExpiries; }
}  // namespace GxFifoPipeTesting
