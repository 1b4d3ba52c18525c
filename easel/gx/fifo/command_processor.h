// The command processor: the one decoder of the GX FIFO byte format
// (format.h). It walks a byte range packet by packet and applies each packet
// to the emulated GX state g_gxState: CP loads to the vertex descriptor,
// formats, matrix indices and array strides; BP words to the BP decoder
// (bp.h); XF loads to XF memory and the XF registers (xf.h); Easel commands to
// the renderer's viewport, scissor, array, texture, TLUT and debug services
// (through g_gxServices); draws to the draw decoder (draw.h).
//
// Changes are marked in the state in two ways: marking changed sets
// stateDirty (the next draw re-resolves its pipeline and does not merge); a
// new epoch also stores the next next_gx_state_epoch() value, which every
// change of a pipeline-key input must do (gx_state.h, rule 1).
//
// Game thread; process() holds renderer_gpu_mutex() for the whole call.
#pragma once

#include "easel/log.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace easel::gx::fifo {

// Log module "easel::gx::fifo".
extern const Module Log;

// Decodes size bytes at data in the given byte order and returns the bytes
// consumed: size when the range was decoded to its end, and also when
// decoding stopped at a truncated packet or an unknown Easel subcommand
// (the rest of the range is dropped); otherwise the offset of the opcode of
// the draw that did not fit into the current staging batch (possibly 0).
// Everything before that draw has been applied, nothing of it. The caller
// then splits the batch and calls again from that offset; a second 0 for
// the same draw is a capacity error (drain() throws it).
uint32_t process(const uint8_t* data, uint32_t size, bool bigEndian);

// Clears the CP register cache, so that the next write of every cached
// register is decoded again. init() calls it.
void reset_cp_register_cache();

// An XF write of the matrix-index word that CP register cpRegister (0x30
// or 0x40) also carries: the two drive the same members, so the CP
// register's next write is decoded again unless it repeats this value.
void note_xf_matrix_index(uint8_t cpRegister, uint32_t value);

// A string of the Easel debug commands: a 16-bit length at pos, then that
// many bytes. Returns nullopt, leaving pos alone, when the length field or
// the bytes do not lie inside the size bytes at data; else advances pos past
// the string.
std::optional<std::string> read_string(const uint8_t* data, uint32_t& pos, uint32_t size, bool bigEndian);

// Set by the display-list caller while it decodes a list; read by the draw
// and BP decoders.
extern bool g_replayingDisplayList;

// Decode statistics, added atomically: draws seen (added at the end of each
// decode run), decode time at nesting depth 0 since the statistics were
// taken, and since start, and the time spent waiting for the GPU mutex.
extern std::atomic<uint64_t> g_statDraws;
extern std::atomic<uint64_t> g_statProcessNanos;
extern std::atomic<uint64_t> g_statProcessTotalNanos;
extern std::atomic<uint64_t> g_statLockNanos;
// Nesting depth of process() on this thread; only the outermost call is timed.
extern thread_local int t_statDepth;

// Times a decode (process(), submit_raw_draw()): counts the nesting depth
// and, when the outermost one ends on this thread, also by an exception,
// adds its time to both decode-time counters.
class DecodeTimer {
 public:
  DecodeTimer();
  ~DecodeTimer();
  DecodeTimer(const DecodeTimer&) = delete;
  DecodeTimer& operator=(const DecodeTimer&) = delete;

 private:
  uint64_t start_;
};

// Audit counters shared with the bridge and the texture caches, in the order
// of the bridge's audit line: 0 draws decoded, 1 dropped draws (refused raw
// draws, truncated FIFO draws), 2 sampled objects with data that resolved to
// no texture (nohandle), 3 bad texture maps, 4 skipped indexed XF loads,
// 5 ignored display-list calls, 6 sampled maps without a texture (texnull),
// 7 of those colour-indexed (palnull).
extern std::array<uint32_t, 8> g_qlnAudit;
inline constexpr size_t kAuditNoHandle = 2;
inline constexpr size_t kAuditTexNull = 6;
inline constexpr size_t kAuditPalNull = 7;
// Per-frame diagnostic switches set by the presentation code: the draw dump
// (non-zero on the chosen frame) with its current draw index, the draw limit
// (-1 none: draws of the frame from that index on are dropped), and the cull
// and depth experiments of the BP decoder (bp.h).
extern uint32_t g_qlnDrawDump;
extern uint32_t g_qlnDrawIdx;
extern int32_t g_qlnDrawLimit;
extern int32_t g_qlnCullOff;

// The merge-suspect diagnostic (switched on by HALVQ_MERGE_SUSPECTS): finds
// register writes that change a value without marking the state changed,
// which would let the next draw merge into the previous one wrongly.
enum class NoteKind : uint32_t { BP = 0, CP = 1, XF = 2 };
bool merge_suspects_enabled();
// Compares value with the last one noted for (kind, key) and keeps it; a
// change made while the state was and stayed unmarked becomes a suspect.
// wasDirty is stateDirty from before the write was applied.
void note_register_write(NoteKind kind, uint32_t key, uint32_t value, bool wasDirty);
// Set once the diagnostic has noted its first write (its state exists).
extern bool g_mergeSuspectsNoted;
void report_noted_merge_suspects(bool merged);
// At a draw's merge decision: when the draw merged, prints each pending
// suspect not printed before (at most 400 per process); always clears the
// pending list. Inline: with the diagnostic off a draw pays one test.
inline void report_merge_suspects(bool merged) {
  if (g_mergeSuspectsNoted) {
    report_noted_merge_suspects(merged);
  }
}

namespace test_seams {
// Makes the message limits of the decode loop, the BP and XF decoders and
// the draw decoder and recorder count from zero again.
void reset_log_counters();
// Switches the merge-suspect diagnostic regardless of the environment.
void set_merge_suspects_enabled(bool enabled);
size_t pending_merge_suspects();
// Replaces the clock of the decode statistics (nanoseconds); null restores
// the steady clock.
void set_clock(uint64_t (*now)());
}  // namespace test_seams

}  // namespace easel::gx::fifo
