#include "runtime/video/texload_stand_ins.h"

#include <cstdio>
#include <cstring>

#include "easel/gx/tex_buffer_size.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/stand_in_log.h"
#include "runtime/video/gx_guest_write.h"

std::mutex g_texObjMutex;
std::unordered_map<uint32_t, TexObjSlot> g_TexObjMeta;
bool g_qlnEaselDlActive = false;

namespace {

constexpr uint8_t kFilterLut[8] = {0, 2, 4, 0, 1, 3, 5, 0};

bool Usable(const TexObjMeta& m) {
  return m.address != 0 && m.width != 0 && m.height != 0 && IsKnownTexFormat(m.format);
}

bool ReadRaw(uint32_t object, uint64_t (&raw)[4]) {
  try {
    for (uint32_t i = 0; i < 4; ++i) raw[i] = Memory::Read64(object + 8 * i);
    return true;
  } catch (const Memory::AccessViolation&) {
    return false;
  }
}

void Touch(TexObjSlot& slot) { slot.shadowValid = ReadRaw(slot.key, slot.raw); }

bool SameButDirty(const TexObjMeta& a, const TexObjMeta& b) {
  return CanonicalizeGxMainRamAddress(a.address) == CanonicalizeGxMainRamAddress(b.address) && a.width == b.width &&
         a.height == b.height && a.format == b.format && a.wrapS == b.wrapS && a.wrapT == b.wrapT &&
         a.tlutName == b.tlutName && a.minFilter == b.minFilter && a.magFilter == b.magFilter &&
         a.minLod == b.minLod && a.maxLod == b.maxLod && a.lodBias == b.lodBias && a.maxAniso == b.maxAniso &&
         a.biasClamp == b.biasClamp && a.edgeLod == b.edgeLod && a.mipmapped == b.mipmapped &&
         a.userData == b.userData;
}

}  // namespace

bool IsKnownTexFormat(uint32_t format) { return format <= 60 && (0x16011FCD004A477Full >> format & 1) != 0; }

bool IsPaletteTexFormat(uint32_t format) { return format - 8 < 3; }

TexObjMeta ExtractTexObjMetaFromGuest(uint32_t object) {
  TexObjMeta m;
  m.dirty = true;
  uint32_t w[7];
  uint8_t flags = 0;
  try {
    for (uint32_t i = 0; i < 7; ++i) w[i] = Memory::Read32(object + 4 * i);
    flags = Memory::Read8(object + 0x1F);
  } catch (const Memory::AccessViolation&) {
    return m;
  }
  const uint32_t mode = w[0], lod = w[1], image = w[2], addressWord = w[3];
  uint32_t format = w[5];
  if (!IsKnownTexFormat(format)) {
    const uint32_t low = image >> 20 & 15;
    if (low <= 6 || low == 8 || low == 9 || low == 10 || low == 14) format = low;
  }
  const bool valid = (flags & 2) != 0 || (IsKnownTexFormat(format) && (addressWord & 0xFFFFFF) != 0);
  if (!valid) return m;
  m.address = (addressWord & 0xFFFFFF) << 5;
  m.width = static_cast<uint16_t>((image & 0x3FF) + 1);
  m.height = static_cast<uint16_t>((image >> 10 & 0x3FF) + 1);
  m.format = format;
  m.wrapS = mode & 3;
  m.wrapT = mode >> 2 & 3;
  m.tlutName = w[6];
  m.minFilter = kFilterLut[mode >> 5 & 7];
  m.magFilter = mode >> 4 & 1;
  m.minLod = static_cast<float>(lod & 0xFF) * 0.0625f;
  m.maxLod = static_cast<float>(lod >> 8 & 0xFF) * 0.0625f;
  m.lodBias = static_cast<float>(static_cast<int8_t>(mode >> 9 & 0xFF)) * 0.03125f;
  m.maxAniso = mode >> 19 & 3;
  m.biasClamp = (mode >> 21 & 1) != 0;
  m.edgeLod = (mode >> 8 & 1) == 0;
  m.mipmapped = (flags & 1) != 0;
  m.userData = w[4];
  return m;
}

TexObjSlot* FindTexObjSlot(uint32_t object) {
  const auto found = g_TexObjMeta.find(object);
  return found != g_TexObjMeta.end() ? &found->second : nullptr;
}

TexObjSlot& GetTexObjMeta(uint32_t object) {
  auto [it, inserted] = g_TexObjMeta.try_emplace(object);
  if (inserted) {
    it->second.key = object;
    StandInLog::Record("GetTexObjMeta");
  }
  Touch(it->second);
  return it->second;
}

bool TryGetOrExtractTexObjMeta(uint32_t object, TexObjMeta& out) {
  TexObjSlot* slot = FindTexObjSlot(object);
  if (slot == nullptr) {
    out = ExtractTexObjMetaFromGuest(object);
    return out.width != 0 && out.height != 0;
  }
  if (!Usable(slot->meta)) {
    const TexObjMeta decoded = ExtractTexObjMetaFromGuest(object);
    if (!Usable(decoded)) {
      out = slot->meta;
      return true;
    }
    slot->meta = decoded;
    Touch(*slot);
    out = decoded;
    return true;
  }
  uint64_t raw[4];
  if (ReadRaw(object, raw) && slot->shadowValid && std::memcmp(raw, slot->raw, sizeof raw) == 0) {
    out = slot->meta;
    return true;
  }
  TexObjMeta decoded = ExtractTexObjMetaFromGuest(object);
  if (Usable(decoded) && !SameButDirty(decoded, slot->meta)) {
    const TexObjMeta& s = slot->meta;
    const bool sameData = CanonicalizeGxMainRamAddress(decoded.address) == CanonicalizeGxMainRamAddress(s.address) &&
                          decoded.width == s.width && decoded.height == s.height && decoded.format == s.format &&
                          decoded.mipmapped == s.mipmapped && decoded.maxLod == s.maxLod;
    decoded.dirty = sameData ? s.dirty : true;
    out = decoded;
    return true;
  }
  Touch(*slot);
  out = slot->meta;
  return true;
}

GXTexObj* CreateHostTexObj(uint32_t object) {
  char text[48];
  std::snprintf(text, sizeof text, "CreateHostTexObj 0x%08X", object);
  StandInLog::Record(text);
  TexObjSlot& slot = g_TexObjMeta.try_emplace(object).first->second;
  slot.key = object;
  if (!slot.holder) slot.holder = std::make_unique<HleTexObj>();
  if (slot.holder->engaged) GXDestroyTexObj(&slot.holder->obj);
  *slot.holder = HleTexObj{};
  slot.holder->engaged = true;
  return &slot.holder->obj;
}

void MarkTexObjsDirtyForRange(uint32_t address, uint32_t length) {
  char text[64];
  std::snprintf(text, sizeof text, "MarkTexObjsDirtyForRange 0x%08X 0x%X", address, length);
  StandInLog::Record(text);
  if (length == 0) return;
  const uint64_t start = CanonicalizeGxMainRamAddress(address);
  const uint64_t end = start + length;
  std::lock_guard lock(g_texObjMutex);
  for (auto& [key, slot] : g_TexObjMeta) {
    const TexObjMeta& m = slot.meta;
    if (!Usable(m)) continue;
    const uint64_t lods = m.maxLod <= 0.0f ? 0 : m.maxLod >= 255.0f ? 255 : static_cast<uint64_t>(m.maxLod);
    const uint64_t size = easel::gx::tex_buffer_bytes(m.width, m.height, m.format, m.mipmapped, static_cast<uint32_t>(lods));
    const uint64_t dataStart = CanonicalizeGxMainRamAddress(m.address);
    if (dataStart < end && start < dataStart + size) slot.meta.dirty = true;
  }
}

void ResetTexObjShadowStandIn() {
  std::lock_guard lock(g_texObjMutex);
  g_TexObjMeta.clear();
}

bool QlnDumpFrame() { return false; }
