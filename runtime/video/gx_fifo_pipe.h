// The write-gather pipe: the game's stores into the 256-byte window at
// 0xCC008000 arrive here (as the CPU core's pipe sink), are kept in a
// diagnostic ring, assembled into a byte stream and cut into GX command
// packets. Register loads go to the renderer's GX state, display-list calls
// to the display-list replacement, draws whole to the renderer's raw path or
// vertex by vertex through its immediate-mode API (gx_vertex_stream.h). BP
// writes raise the pixel-engine interrupts the game waits on, and the first
// GX work of a frame begins a renderer frame.
//
// A store that can only append (a draw's bytes still arriving) goes into a
// stretch of the packet buffer the core fills with no call (its store
// window, GxPipe::StoreWindow), ring entry included; every entry here counts
// those bytes first, so that nothing sees the difference.
//
// Bad bytes never stop the decoder: unknown opcodes are skipped one byte at
// a time, partial packets wait, a draw of zero vertices discards the stream
// and resynchronises on the next opcode byte, and pending bytes are dropped
// once the buffer would pass 16 MiB. Guest-memory faults and renderer
// staging errors propagate to the caller of the store.
//
// Main thread only (guest threads are fibers on it); no locks.
#pragma once

#include <cstdint>

#include "runtime/cpu/gx_pipe.h"

constexpr uint64_t kPipeBufferLimit = 16u * 1024 * 1024;

// The ring of recent stores (PipeRing, g_pipeRing) is the core's: the stores
// made through its window write their entries there as they go.
extern bool g_dropRawVertices;
extern uint16_t g_gxPeToken;
extern bool g_easelFrameActive;
extern bool g_easelFrameHadWork;
extern bool g_alphaCompareValid;

// One store of 1, 2 or 4 bytes (most significant first), then decoding.
void HleFifoWrite(uint32_t value, uint32_t size);
// HleFifoWrite(value, 4), the common store, kept short.
void HleFifoWrite32(uint32_t value);
// The core's stores that its store window had no room for (the bridge's
// direct writes): HleFifoWrite or HleFifoWrite32, then the window opened
// again over the stores that may take it from there.
void CoreFifoWrite(uint32_t value, uint32_t size);
void CoreFifoWrite32(uint32_t value);
// A run of pipe bytes in stream order; null or empty does nothing.
void HleFifoWriteBurst(const uint8_t* bytes, uint32_t length);
// Drops every pending byte and what the decoder waited for: GX__Begin's
// primitive takes the pipe from an empty buffer.
void DropPendingPipeBytes();
// GX__End's close of the open primitive: what the pipe stores next is
// packets again, so the decoder looks at the next store instead of waiting
// for the rest of a draw it cut off.
void EndPipePrimitive();
// A draw whose vertex layout lies outside the GX's tables would end the
// renderer: its line (the first 20), then every pending byte and the
// vertex stores after it are dropped until the stream resynchronises.
void DropDrawWithLayoutOutsideTables(uint8_t opcode, uint32_t count);
// Counts the stores the core made through the pipe's store window (see
// GxPipe::StoreWindow) and closes it: for code that changes what a store
// does (a display-list recording beginning) or reads the pipe's state from
// outside the stores. It is also the window's settle, which the core calls.
void SettlePipeStores();
// The pixel-engine side effects of one whole BP word.
void RaisePeInterruptForBp(uint32_t bpWord);
// The newest pipe stores narrower than a word, on standard error.
void DumpPipeRing();
// Begins a renderer frame, retrying every millisecond within the budget.
void BeginNextEaselFrameWithRetry(uint32_t budgetMilliseconds);
// Begins one (100 ms budget) unless a frame is active.
void EnsureEaselFrameActive();
// Turns on the one-time alpha-test default when nothing gave one yet.
void ApplyAlphaCompareDefaultOnce();

namespace GxFifoPipe {

// The sink RuntimeMain installs with GxPipe::SetSink.
class BridgeSink final : public GxPipe::Sink {
 public:
  BridgeSink() : GxPipe::Sink(&CoreFifoWrite32, &CoreFifoWrite) {}
  void Write(uint32_t value, uint32_t size) override { HleFifoWrite(value, size); }
  void WriteBurst(const uint8_t* bytes, uint32_t length) override { HleFifoWriteBurst(bytes, length); }
};
BridgeSink& Sink();

// Guest addresses of the game's pixel-engine globals.
constexpr uint32_t kDrawDoneFlag = 0x802712B8;
constexpr uint32_t kDrawDoneCallback = 0x802712B4;
constexpr uint32_t kTokenCallback = 0x802712B0;
constexpr uint32_t kDrawDoneQueue = 0x802712BC;
constexpr uint32_t kOsWakeupThread = 0x801087F4;
constexpr uint32_t kIm3dStashPointer = 0x80271768;

}  // namespace GxFifoPipe

namespace GxFifoPipeTesting {
// Empties the buffer and ring and puts every flag and message counter back
// at its start; the vertex shadow is left alone.
void Reset();
// Off: every draw is re-issued vertex by vertex (the raw path is skipped).
void SetRawDirectDraws(bool enabled);
uint32_t FrameExpiries();
}  // namespace GxFifoPipeTesting
