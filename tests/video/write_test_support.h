// A fixture for the texture-object and TLUT shadows and guest-write
// tracking: the bridge fixture (real guest memory, the renderer's GX API
// over the recording services) with no shadows, no filed intervals, every
// page generation at 0 and the stand-ins' counts cleared. Plus readers of
// guest words and slot state, and a capture of standard error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/tlut_shadow.h"
#include "runtime/video/write_stand_ins.h"
#include "tests/video/bridge_test_support.h"

namespace write_test {

inline std::string StderrOf(const std::function<void()>& run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The eight words of a guest texture object.
inline std::array<uint32_t, 8> RecordWords(uint32_t object) {
  std::array<uint32_t, 8> words{};
  for (uint32_t i = 0; i < 8; ++i) words[i] = Memory::Read32(object + 4 * i);
  return words;
}

// A copy of the object's slot, taken under the lock; an empty slot when none.
inline TexObjSlot SlotCopy(uint32_t object) {
  std::lock_guard lock(g_texObjMutex);
  TexObjSlot copy;
  if (TexObjSlot* slot = FindTexObjSlot(object)) {
    copy.meta = slot->meta;
    copy.guestAddress = slot->guestAddress;
    copy.shadow = slot->shadow;
    copy.shadowValid = slot->shadowValid;
    copy.intervalStart = slot->intervalStart;
    copy.intervalSize = slot->intervalSize;
    copy.inIntervals = slot->inIntervals;
    copy.pending = slot->pending;
    if (slot->host) {
      copy.host = std::make_unique<HleTexObj>();
      copy.host->obj = slot->host->obj;
      copy.host->constructed = slot->host->constructed;
    }
  }
  return copy;
}

inline bool HasSlot(uint32_t object) {
  std::lock_guard lock(g_texObjMutex);
  return FindTexObjSlot(object) != nullptr;
}

inline bool TexDirty(uint32_t object) { return SlotCopy(object).meta.dirty; }

// What a load does once it uploaded the texels.
inline void ClearTexDirty(uint32_t object) {
  std::lock_guard lock(g_texObjMutex);
  if (TexObjSlot* slot = FindTexObjSlot(object)) slot->meta.dirty = false;
}
inline void ClearAllTexDirty() {
  std::lock_guard lock(g_texObjMutex);
  for (auto& [key, slot] : g_TexObjMeta) slot.meta.dirty = false;
}

inline TlutObjMeta TlutMeta(uint32_t object) {
  std::lock_guard lock(g_tlutObjMutex);
  const auto it = g_TlutObjMeta.find(object);
  return it != g_TlutObjMeta.end() ? it->second : TlutObjMeta{};
}
inline void ClearTlutDirty(uint32_t object) {
  std::lock_guard lock(g_tlutObjMutex);
  g_TlutObjMeta.at(object).dirty = false;
}

class WriteTest : public bridge_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    TexObjShadowTesting::Reset();
    TlutShadowTesting::Reset();
    GxGuestWriteTesting::ResetGenerations();
    g_invalidateCopiesStandIn.calls = 0;
    g_qlnDumpFrameStandIn = false;
  }
  void TearDown() override {
    TexObjShadowTesting::Reset();
    TlutShadowTesting::Reset();
    g_qlnDumpFrameStandIn = false;
    BridgeTest::TearDown();
  }
};

}  // namespace write_test
