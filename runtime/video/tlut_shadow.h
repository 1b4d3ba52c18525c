// Host shadows of the game's TLUT (palette) objects. The guest object's
// bytes are never read or written; its guest address is only a key. Per
// object the bridge keeps the palette's metadata and a renderer TLUT
// object; when the guest overwrites a palette in RAM, guest-write tracking
// marks the metadata dirty and the next load rebuilds the renderer object
// from the current bytes.
//
// g_tlutObjMutex is never held together with g_texObjMutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "easel/gx/gx_api.h"

struct TlutObjMeta {
  uint32_t paletteAddress = 0;  // canonical main-RAM address
  uint16_t entryCount = 0;      // the palette is entryCount x 2 bytes
  uint32_t format = 0;          // GXTlutFmt: 0 IA8, 1 RGB565, 2 RGB5A3
  bool dirty = true;            // the bytes may have changed since the renderer object was built
};

// The host holder of one renderer TLUT object. Not released at exit: the
// renderer (and its FIFO buffer, which a release writes to) is gone by then.
struct HleTlutObj {
  GXTlutObj obj{};
  bool engaged = false;      // obj exists and is released with GXDestroyTlutObj
  bool constructed = false;  // obj has been built for this guest object
};

// Guards both maps, the bounds-dirty flag, the palette bounds and every
// renderer TLUT object. Main thread only.
extern std::mutex g_tlutObjMutex;
extern std::map<uint32_t, TlutObjMeta> g_TlutObjMeta;
extern std::map<uint32_t, std::unique_ptr<HleTlutObj>> g_HostTlutObjMap;
// Set whenever TLUT metadata is initialised or handed out: guest-write
// tracking recomputes the palette bounds before its next test.
extern bool g_tlutObjBoundsDirty;

// Replacements (guest words in the SDK's argument order).
void GX__InitTlutObj(uint32_t object, uint32_t palette, uint32_t format, uint32_t entryCount);
void GX__LoadTlut(uint32_t object, uint32_t name);

// The rest expect g_tlutObjMutex held.
// False, with its line, for no palette or entries, a format above 2, or a
// palette outside guest memory.
bool ValidateTlutData(uint32_t object, const TlutObjMeta& meta);
// A fresh, unconstructed renderer object, releasing the one before.
GXTlutObj* CreateHostTlutObj(uint32_t object);
// The constructed renderer object; an empty one, with the "invalid
// GXTlutObj" line, for an object never built.
GXTlutObj* GetHostTlutObj(uint32_t object);
TlutObjMeta& GetTlutObjMeta(uint32_t object);
void MarkHostTlutObjConstructed(uint32_t object);
constexpr bool IsKnownTlutFormat(uint32_t format) { return format < 3; }

struct CpuContext;
// Host slots of the registered replacements, named like translated functions.
extern "C" void func_80100260(CpuContext* ctx);  // GXInitTlutObj
extern "C" void func_801002A8(CpuContext* ctx);  // GXLoadTlut

namespace TlutShadowTesting {
// Forgets every TLUT object, as at start.
void Reset();
}  // namespace TlutShadowTesting
