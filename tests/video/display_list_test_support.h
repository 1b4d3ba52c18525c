// A fixture for display lists: the bridge fixture plus an empty scan cache,
// zeroed counters and page generations, no host lists, no recording and no
// bound texture maps; lists are written into real guest memory and called
// through the pipe's entry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "runtime/video/display_list_call.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/display_list_interpret.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_texture_binding.h"
#include "tests/video/bridge_test_support.h"

namespace dl_test {

using namespace bridge_test;
using Counters = DisplayListCallTesting::Counters;

constexpr uint32_t kList = 0x80300000;
constexpr uint32_t kNestedList = 0x80310000;
constexpr uint32_t kPositionArray = 0x80320000;
constexpr uint32_t kColorArray = 0x80328000;
constexpr uint32_t kNormalArray = 0x80330000;

inline void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) Memory::Write8(address + static_cast<uint32_t>(i), bytes[i]);
}

inline void PutFloats(uint32_t address, const std::vector<float>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    Memory::Write32(address + 4 * static_cast<uint32_t>(i), std::bit_cast<uint32_t>(values[i]));
  }
}

// A call packet.
inline PipeBytes& CallPacket(PipeBytes& p, uint32_t address, uint32_t size) { return p.u8(0x40).u32(address).u32(size); }

// Vertices of every draw the renderer recorded (merged draws count whole).
inline uint32_t DrawnVertices(const easel::gx::RecordingServices& services) {
  uint32_t total = 0;
  for (const auto& draw : services.draws) total += draw.vertexCount;
  return total;
}

class DisplayListTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    DisplayListCallTesting::Reset();
    DisplayListHostTesting::Reset();
    for (auto& generation : GxGuestWrite::g_generations) generation.store(0);
    ClearBoundTexMaps();
    g_dlRecordState = DlRecordState{};
  }
  void TearDown() override {
    DisplayListCallTesting::Reset();
    DisplayListHostTesting::Reset();
    BridgeTest::TearDown();
  }

  // Runs body(flag) once for each named case, each from a fresh bridge and
  // renderer.
  template <typename Body>
  void ForEachFresh(std::initializer_list<std::pair<const char*, bool>> cases, Body body) {
    for (const auto& [name, flag] : cases) {
      SCOPED_TRACE(name);
      TearDown();
      SetUp();
      body(flag);
    }
  }

  // Sets the shadow and the renderer through pipe CP writes.
  static void Layout(const PipeBytes& cp) { StoreBytes(cp.bytes); }

  // Writes the list at address and calls it; returns what the call did.
  static Counters Call(uint32_t address, const std::vector<uint8_t>& list) {
    Put(address, list);
    return CallOnly(address, static_cast<uint32_t>(list.size()));
  }
  static Counters CallOnly(uint32_t address, uint32_t size) {
    const Counters before = DisplayListCallTesting::ThisThread();
    GX__CallDisplayList(address, size);
    const Counters after = DisplayListCallTesting::ThisThread();
    return {after.dataHashes - before.dataHashes, after.walks - before.walks,
            after.forwardedUnchanged - before.forwardedUnchanged, after.forwardedSetUp - before.forwardedSetUp,
            after.interpreted - before.interpreted};
  }
};

}  // namespace dl_test
