// Passes that end in an EFB copy, and offscreen rendering, as far as the
// frame recorder's lifecycle and staging reach them.
//
// While offscreen rendering runs, the EFB pass is set aside with the stream
// sizes it had: those bytes stay at the start of each stream and belong to
// it, so they count against every capacity test and keep their offsets
// across a staging split.
#pragma once

#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace easel::gfx {

extern std::atomic<bool> g_inOffscreen;
extern std::optional<RenderPass> g_suspendedEfbPass;
extern StagingSizes g_suspendedEfbBytes;
// The staging slot being recorded, which picks the copy-source snapshot pool.
extern uint64_t g_recordingSnapshotSlot;

bool is_offscreen();

// Encodes the EFB copy that ends a pass, and its patches.
void encode_resolve(WGPUCommandEncoder encoder, const RenderPass& pass);
// Drops the offscreen targets kept by size.
void clear_offscreen_cache();
// Releases the three copy-source snapshots.
void reset_resolve_snapshots();

}  // namespace easel::gfx
