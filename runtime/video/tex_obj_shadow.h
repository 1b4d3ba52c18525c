// Host shadows of the game's texture objects. The game keeps each object as
// a 32-byte record in guest memory (tex_obj_record.h); the bridge replaces
// the SDK calls that build them. Each replacement, under g_texObjMutex,
// writes the record as the console would, updates the shadow slot keyed by
// the object's guest address, and configures the renderer texture object
// that stands for it. Guest-write tracking (gx_guest_write.h) files the
// slots by their texel range and marks them dirty when the texels change.
//
// Lock order: the copy-destination lock before g_texObjMutex; never
// together with g_tlutObjMutex. The guest-memory accessors never report
// writes, so guest stores made under the lock cannot re-enter it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "easel/gx/gx_api.h"
#include "runtime/video/tex_obj_record.h"

// The host holder of one renderer texture object.
struct HleTexObj {
  HleTexObj() = default;
  HleTexObj(const HleTexObj&) = delete;
  HleTexObj& operator=(const HleTexObj&) = delete;
  ~HleTexObj() {
    if (engaged) GXDestroyTexObj(&obj);
  }

  GXTexObj obj{};
  bool engaged = false;      // obj exists and is released with GXDestroyTexObj
  bool constructed = false;  // obj has been initialised for this guest object
};

// The shadow of one guest texture object.
struct TexObjSlot {
  TexObjMeta meta;
  uint32_t guestAddress = 0;  // equal to the key
  std::unique_ptr<HleTexObj> host;
  // The 32 guest bytes as last read, as four big-endian u64 loads.
  std::array<uint64_t, 4> shadow{};
  bool shadowValid = false;
  // The texel range this slot is filed under in the interval list.
  uint32_t intervalStart = 0;
  uint32_t intervalSize = 0;
  bool inIntervals = false;
  bool pending = false;  // queued for refiling
};

// Guards the slot map, the memo, the pending queue, the interval list and
// every renderer texture object reachable from a slot. Main thread only.
extern std::mutex g_texObjMutex;
// Slots are never erased, so references to them stay valid.
extern std::unordered_map<uint32_t, TexObjSlot> g_TexObjMeta;
extern uint32_t g_texObjSlotMemoAddr;
extern TexObjSlot* g_texObjSlotMemo;
// Slots whose texel range may have changed, refiled at the next write report.
extern std::vector<TexObjSlot*> g_texObjIntervalsPending;
// True at start and whenever the whole interval list must be rebuilt.
extern bool g_texObjIntervalsRebuildAll;

// ---- Lookups; all expect g_texObjMutex held.
TexObjSlot* FindTexObjSlot(uint32_t object);
TexObjSlot& FindOrCreateTexObjSlot(uint32_t object);
// FindOrCreateTexObjSlot, then the touch.
TexObjSlot& GetTexObjMeta(uint32_t object);
// Queues the slot for refiling (unless a rebuild is due or it is queued),
// then re-reads its raw shadow. Precedes every change of a slot, so the
// shadow holds the record as it was before the change.
void TouchTexObjSlot(TexObjSlot& slot);
// The metadata of the object as it stands now: the slot's while the guest
// record is unchanged, else decoded from the record (with the slot's dirty
// flag when the texels it names are the same). False only when there is no
// slot and the record gives no size.
bool TryGetOrExtractTexObjMeta(uint32_t object, TexObjMeta& out);

// ---- Renderer objects; expect g_texObjMutex held.
// A fresh, unconstructed renderer object, releasing the one before.
GXTexObj* CreateHostTexObj(uint32_t object);
// The constructed renderer object; built from the guest record (with the
// "invalid GXTexObj" line) when the object was never initialised.
GXTexObj* GetHostTexObj(uint32_t object);
void MarkHostTexObjConstructed(uint32_t object);
GXTexObj* TryGetHostTexObj(uint32_t object);

// ---- Replacements (guest words in the SDK's argument order).
void GX__InitTexObj(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                    uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObjCI(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                      uint32_t wrapS, uint32_t wrapT, uint32_t mipmap, uint32_t tlutName);
void GX__InitTexObjLOD(uint32_t object, uint32_t minFilter, uint32_t magFilter, float minLod, float maxLod,
                       float lodBias, uint32_t biasClamp, uint32_t edgeLod, uint32_t maxAniso);
void GX__InitTexObjWrapMode(uint32_t object, uint32_t wrapS, uint32_t wrapT);
void GX__InitTexObjTlut(uint32_t object, uint32_t tlutName);
void GX__InitTexObjFilter(uint32_t object, uint32_t minFilter, uint32_t magFilter);
void GX__InitTexObjLODBias(uint32_t object, float lodBias);
void GX__InitTexObjUserData(uint32_t object, uint32_t userData);
void GX__InitTexObjData_QLN(uint32_t object, uint32_t image);
void GX__GetTexObjAll(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                      uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__GetTexObjLODAll(uint32_t object, uint32_t minFilter, uint32_t magFilter, uint32_t minLod, uint32_t maxLod,
                         uint32_t lodBias, uint32_t biasClamp, uint32_t edgeLod, uint32_t maxAniso);

// GX__InitTexObj under the entry labels of another game's copy of it.
void GX__InitTexObj_switch(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                           uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObj_caseD_0(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObj_caseD_1(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObj_caseD_3(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObj_caseD_6(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObj_caseD_e(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);
void GX__InitTexObj_caseD_7(uint32_t object, uint32_t image, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t wrapS, uint32_t wrapT, uint32_t mipmap);

struct CpuContext;
// Host slots of the registered replacements, named like translated functions.
extern "C" void func_800FFB98(CpuContext* ctx);  // GXInitTexObj
extern "C" void func_800FFE0C(CpuContext* ctx);  // GXInitTexObjCI
extern "C" void func_800FFE54(CpuContext* ctx);  // GXInitTexObjLOD

namespace TexObjShadowTesting {
// Forgets every slot and the interval list, as at start.
void Reset();
}  // namespace TexObjShadowTesting
