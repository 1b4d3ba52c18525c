#include "easel/gfx/resolve.h"

#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gfx {

// Filled by offscreen rendering (begin_offscreen, end_offscreen), which is
// not built yet; read by staging and the frame lifecycle already.
std::atomic<bool> g_inOffscreen{false};
std::optional<RenderPass> g_suspendedEfbPass;
StagingSizes g_suspendedEfbBytes{};
uint64_t g_recordingSnapshotSlot = 0;

bool is_offscreen() { return g_inOffscreen.load(); }

// Stand-in until EFB copies are encoded: records the copy it would encode.
void encode_resolve(WGPUCommandEncoder, const RenderPass& pass) {
  stand_in::record("encode_resolve", fmt::format("rect {},{} {}x{} format {} patches {}", pass.resolveRect.x,
                                                 pass.resolveRect.y, pass.resolveRect.width, pass.resolveRect.height,
                                                 static_cast<uint32_t>(pass.copyFormat), pass.patches.size()));
}

// Stand-in until offscreen targets are cached: there are none.
void clear_offscreen_cache() { stand_in::record("clear_offscreen_cache"); }

// Stand-in until copy-source snapshots exist: there are none.
void reset_resolve_snapshots() { stand_in::record("reset_resolve_snapshots"); }

}  // namespace easel::gfx
