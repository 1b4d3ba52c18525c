// Stand-ins until the texture-object shadows with guest-write tracking, the
// draw dump and the sibling host display-list recording land: the names and
// declarations the real code will have, just enough of their behaviour for
// the texture loads to run on (a shadow slot per guest object, the record's
// decoding and revalidation, dirty marking by range). The rare calls record
// themselves in StandInLog (runtime/cpu/stand_in_log.h); the per-load
// lookups do not, so that a long run of loads costs nothing extra.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "easel/gx/gx_api.h"

// Stand-in until the texture-object shadows land: decoded metadata of one
// guest texture object.
struct TexObjMeta {
  uint32_t address = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t format = 0;
  uint32_t wrapS = 0;
  uint32_t wrapT = 0;
  uint32_t tlutName = 0;
  uint32_t minFilter = 0;
  uint32_t magFilter = 0;
  float minLod = 0.0f;
  float maxLod = 0.0f;
  float lodBias = 0.0f;
  uint32_t maxAniso = 0;
  bool biasClamp = false;
  bool edgeLod = false;
  bool mipmapped = false;
  uint32_t userData = 0;
  bool dirty = false;
};

// Stand-in until the texture-object shadows land: the host holder of one
// renderer texture object.
struct HleTexObj {
  GXTexObj obj{};
  bool engaged = false;
  bool constructed = false;
};

// Stand-in until the texture-object shadows land: the shadow of one guest
// texture object.
struct TexObjSlot {
  TexObjMeta meta{};
  uint32_t key = 0;
  std::unique_ptr<HleTexObj> holder;
  uint64_t raw[4] = {};
  bool shadowValid = false;
};

// Stand-in until the texture-object shadows land.
extern std::mutex g_texObjMutex;
extern std::unordered_map<uint32_t, TexObjSlot> g_TexObjMeta;

bool IsKnownTexFormat(uint32_t format);
bool IsPaletteTexFormat(uint32_t format);
// Decodes the guest record; all zero with dirty set when it is invalid or
// cannot be read.
TexObjMeta ExtractTexObjMetaFromGuest(uint32_t object);
// The rest expect g_texObjMutex held.
bool TryGetOrExtractTexObjMeta(uint32_t object, TexObjMeta& out);
TexObjSlot* FindTexObjSlot(uint32_t object);
// Finds or creates the slot and re-reads its raw shadow. Records "GetTexObjMeta"
// only when it creates the slot.
TexObjSlot& GetTexObjMeta(uint32_t object);
// A fresh, unconstructed renderer object for the object's slot. Records
// "CreateHostTexObj 0x<object>".
GXTexObj* CreateHostTexObj(uint32_t object);
// Marks the slots whose texel data overlaps the range dirty; takes the lock.
// Records "MarkTexObjsDirtyForRange 0x<address> 0x<length>".
void MarkTexObjsDirtyForRange(uint32_t address, uint32_t length);
// Forgets every slot (tests).
void ResetTexObjShadowStandIn();

// Stand-in until the draw dump lands: never a dump frame.
bool QlnDumpFrame();

// Stand-in until the sibling host display-list recording lands: never set.
extern bool g_qlnEaselDlActive;
