// Binding a guest texture object to a texture map. GX__LoadTexObj turns the
// guest object into a renderer load: it revalidates the object's shadow
// against the guest record, rejects what the renderer cannot sample (and
// binds a 1 x 1 placeholder instead, so the map never keeps sampling a stale
// texture), sanitises the sampling parameters, rebuilds the renderer object
// only when its configuration changed, re-uploads the texels when they were
// overwritten, skips the renderer when the map already holds exactly this
// state, and updates the guest GX data block the way the SDK's load does.
//
// Every rejection prints one "[gx] GXLoadTexObj rejected reason=..." line,
// each reason under its own process-lifetime limit. The whole load runs on
// the guest thread under g_texObjMutex, renderer calls included.
#pragma once

#include <cstdint>

#include "easel/gx/gx_api.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/video/tex_obj_record.h"

inline constexpr uint32_t kGXLoadTexObjGuestAddress = 0x8010020C;
inline constexpr uint32_t kGXLoadTexObjPreLoadedGuestAddress = 0x80100064;

// The renderer's texture-map load, through a table so that tests can make it
// fail; null calls GXLoadTexObj. Main thread only.
struct TexObjLoadCalls {
  void (*loadTexObj)(GXTexObj* obj, uint32_t map) = nullptr;
};
extern constinit TexObjLoadCalls g_texObjLoadCalls;

void GX__LoadTexObj(uint32_t object, uint32_t map);
// Rejections for a known format that cannot be loaded (limit 128 lines).
extern uint32_t g_unsupportedFormatLogCount;
// The region is ignored: the renderer has no TMEM to preload.
void GX__LoadTexObjPreLoaded(uint32_t object, uint32_t region, uint32_t map);

// Binds the placeholder to the map and forgets what the map held; a map id
// above 7 does nothing. The guest GX data block is not touched. Takes
// g_texObjMutex.
void BindUnloadableTexturePlaceholder(uint32_t map);

// The renderer object a host display-list recording binds for a direct-colour
// object: one per (canonical data address, size, format, wraps, filters,
// mipmap), created on first use and kept until exit. Anisotropy and LODs are
// taken from the first request only.
GXTexObj* PersistentDlTexObj(const TexObjMeta& meta, uint32_t wrapS, uint32_t wrapT, uint32_t minFilter,
                             uint32_t magFilter, uint32_t maxAnisotropy, uint32_t size);

namespace TexObjLoad {
// Formats the renderer can sample from guest memory.
bool IsLoadableFormat(uint32_t format);
// Known formats that cannot be loaded (copy-only and depth formats).
bool IsUnsupportedFormat(uint32_t format);
// The min filter a load uses: {0, 1, 2, 3, 4, 5, 5, 5}, linear above 7.
uint32_t SanitizeMinFilter(uint32_t filter);
// The halvings that bring the larger side down to 1.
uint32_t LodLevels(uint32_t width, uint32_t height);
}  // namespace TexObjLoad

namespace TexObjLoadTesting {
// Restarts the log limits.
void ResetLogCounters();
}  // namespace TexObjLoadTesting

// Host slots named like the translated functions at the registered
// addresses; nothing calls them.
extern "C" {
void func_8010020C(CpuContext* ctx);
void func_80100064(CpuContext* ctx);
}
