// What the renderer's API holds back until the next draw (the cull mode,
// the texture generation and TEV stage counts, the layout) goes ahead of a
// display list the game calls, as the console's call sends it first: the
// list's own writes of the same registers win on every road.
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

class DisplayListApiOrderTest : public DisplayListTest {};

TEST_F(DisplayListApiOrderTest, ACalledListsGenModeWriteWinsOverTheApisPendingOne) {
  enum class Road { kUnchanged, kSetUp, kCachedHit, kInterpreted, kRendererCommands };
  const struct {
    const char* name;
    Road road;
  } roads[] = {{"forwarded as it stands", Road::kUnchanged},
               {"scanned and set up", Road::kSetUp},
               {"called again, from the scan cache", Road::kCachedHit},
               {"interpreted", Road::kInterpreted},
               {"with a renderer command", Road::kRendererCommands}};
  // Setters of the generation-mode register, each held back until a draw.
  const struct {
    const char* name;
    void (*call)();
  } setters[] = {{"GXSetCullMode", [] { GXSetCullMode(3); }},
                 {"GXSetNumTevStages", [] { GXSetNumTevStages(4); }},
                 {"GXSetNumTexGens", [] { GXSetNumTexGens(2); }},
                 {"GXSetNumChans", [] { GXSetNumChans(2); }}};
  // One colour channel, one TEV stage, no texture generation, culling back
  // faces (the register's code 2).
  constexpr uint32_t kListGenMode = 1u << 4 | 2u << 14;
  for (const auto& road : roads) {
    for (const auto& setter : setters) {
      SCOPED_TRACE(testing::Message() << road.name << ", " << setter.name);
      TearDown();
      SetUp();
      Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1));
      PipeBytes list;
      list.bp(kListGenMode);
      if (road.road == Road::kRendererCommands) list.u8(0x50).u16(0x0035);
      if (road.road != Road::kUnchanged) {
        list.draw(0x90, 0, 3);
        for (int i = 0; i < 9; ++i) list.f32(0.25f * i);
      }
      if (road.road == Road::kInterpreted) list.cp(0x70, 1u | 3u << 1);  // the layout changed after its use
      if (road.road == Road::kCachedHit) {
        setter.call();
        Call(kList, list.bytes);
        Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1));
      }
      setter.call();
      const Counters counters = Call(kList, list.bytes);
      if (road.road == Road::kCachedHit) {
        EXPECT_EQ(counters.walks, 0u);
      }
      // The road the case names: a renderer command beside a draw is
      // interpreted.
      const bool interpreted = road.road == Road::kInterpreted || road.road == Road::kRendererCommands;
      EXPECT_EQ(road.road == Road::kUnchanged ? counters.forwardedUnchanged
                : interpreted                 ? counters.interpreted
                                              : counters.forwardedSetUp,
                1u);
      GXFlush();
      easel::gx::fifo::drain();
      EXPECT_EQ(easel::gx::g_gxState.bpRegs[0x00] & 0xFFFFFFu, kListGenMode);
    }
  }
}

}  // namespace
}  // namespace dl_test
