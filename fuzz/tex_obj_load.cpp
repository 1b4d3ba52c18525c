// Guest texture objects as the game could leave them, loaded onto texture
// maps through GX__LoadTexObj over small real guest memory and the GX API on
// the recording services. Every load must end with the map holding either
// the object (bound now or skipped because it was already bound) or the
// 1 x 1 placeholder, an invalid map id must bind nothing, and the texture
// lock must be free again; nothing may crash or be undefined behaviour.
//
// Input: records of 1 control byte and 32 record bytes (fewer when the input
// ends). Control & 15 is the map id (8-15 invalid); bits 4-5 pick one of
// four object addresses; bit 6 first marks the object's texels overwritten;
// bit 7 loads through GX__LoadTexObjPreLoaded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/tex_obj_load.h"
#include "runtime/video/tex_obj_shadow.h"

namespace {

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

struct Call {
  const GXTexObj* obj;
  uint32_t map;
};
std::vector<Call> g_calls;

void Record(GXTexObj* obj, uint32_t map) {
  g_calls.push_back({obj, map});
  GXLoadTexObj(obj, map);
}

void Setup() {
  Memory::Config config;
  config.regions = {{"MEM1_PHYS", 0x00000000, 0x400000}, {"MEM1", 0x80000000, 0x400000}};
  Memory::Init(config);
  g_texObjLoadCalls.loadTexObj = Record;
}

[[noreturn]] void Fail(const char* what) {
  std::fputs(what, stdout);
  std::fputs("\n", stdout);
  std::abort();
}

bool IsPlaceholder(const GXTexObj* obj) {
  return obj->data == nullptr && GXGetTexObjWidth(obj) == 1 && GXGetTexObjHeight(obj) == 1 &&
         GXGetTexObjFmt(obj) == GX_TF_RGBA8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  easel::g_config.logCallback = discard_log;
  easel::gx::RecordingServices services;
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::fifo::init();
  TexObjShadowTesting::Reset();
  ClearBoundTexMaps();
  Memory::Write32(kGxDataBlockPointerAddress, 0x80002000);
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const uint32_t map = control & 15;
    const uint32_t object = 0x80001000 + 0x20 * (control >> 4 & 3);
    const size_t n = std::min<size_t>(32, size - at);
    for (size_t i = 0; i < n; ++i) Memory::Write8(object + static_cast<uint32_t>(i), data[at + i]);
    at += n;
    if ((control & 0x40) != 0) GxNotifyGuestRamDmaWrite(Memory::Read32(object + 0x0C) << 5, 64);
    const auto before = map < 8 ? g_boundTexMaps[map] : GxTextureBindingContract::State{};
    g_calls.clear();
    if ((control & 0x80) != 0) {
      GX__LoadTexObjPreLoaded(object, 0, map);
    } else {
      GX__LoadTexObj(object, map);
    }
    if (!g_texObjMutex.try_lock()) Fail("the texture lock was left held");
    g_texObjMutex.unlock();
    if (map >= 8) {
      if (!g_calls.empty()) Fail("an invalid map id bound something");
      continue;
    }
    const GxTextureBindingContract::State& now = g_boundTexMaps[map];
    if (now.texObjAddress == object) {
      const bool skipped =
          g_calls.empty() && GxTextureBindingContract::CanSkipHostLoad(before, now, false, false, false);
      if (!skipped && (g_calls.size() != 1 || g_calls[0].map != map)) Fail("a load neither bound nor skipped");
    } else {
      const bool placeholder = now.texObjAddress == 0 && !g_calls.empty() && g_calls.back().map == map &&
                               IsPlaceholder(g_calls.back().obj);
      if (!placeholder) Fail("a rejected load did not bind the placeholder");
    }
  }
  easel::gx::fifo::clear_buffer();
  return 0;
}
