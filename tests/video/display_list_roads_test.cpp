// The differential of the display-list roads: random lists (state packets,
// nested calls, indexed matrix and light loads, layout and array writes,
// renderer commands, draws of every primitive and attribute) called as the
// pipe calls them, called again from the scan cache, scanned and flattened,
// interpreted, and stored through the pipe, each followed by what the game
// does besides (layout and arrays changed and put back through the pipe and
// the SDK, draws, other lists) and a pipe draw sized by the layout the list
// left. Every road draws each draw with the
// same state and vertices and leaves the same renderer state and shadow,
// and so does every road of the same scene without its renderer commands.
// Also the scenes in which a road differed, each as small as it shows.
#include "tests/easel/log_capture.h"
#include "tests/video/display_list_roads.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

using dl_roads::Road;
using dl_roads::Scene;

constexpr uint32_t kScenes = 10000;

class DisplayListRoadsTest : public DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    dl_roads::WriteArrays();
  }

  // The scene's lists in hex, a line each.
  static std::string ListsHex(const Scene& scene) {
    std::string lists;
    for (const auto& list : scene.lists) lists += "\n  " + dl_roads::Hex(list);
    return lists;
  }

  // Empty when every road agrees, for the scene and for the scene without
  // its renderer commands; else the scene and the first two outcomes that
  // differ. The counters of kCall and kCallAgain are kept in called and
  // again.
  std::string Disagreement(const Scene& scene, Counters& called, Counters& again,
                           std::optional<dl_roads::Outcome>* outcome = nullptr) {
    std::optional<dl_roads::Outcome> first;
    std::string differs = Disagreement(scene, "", first, called, again);
    if (outcome != nullptr) *outcome = first;
    if (differs.empty() && !scene.plainLists.empty()) {
      Counters unused;
      differs = Disagreement(dl_roads::Plain(scene), " (without renderer commands)", first, unused, unused);
      if (!differs.empty()) differs += "\n--- the lists with their renderer commands:" + ListsHex(scene);
    }
    return differs;
  }
  // A table's scene: every road agrees, and, when given, on that many draws
  // (roads that all dropped a draw would agree too).
  void ExpectEveryRoadAgrees(const Scene& scene, std::optional<size_t> draws = std::nullopt) {
    Counters called;
    Counters again;
    std::optional<dl_roads::Outcome> outcome;
    testing::internal::CaptureStderr();
    const std::string disagreement = Disagreement(scene, called, again, &outcome);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(disagreement, "");
    if (draws) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->draws.size(), *draws);
    }
  }
  std::string Disagreement(const Scene& scene, const char* which, std::optional<dl_roads::Outcome>& first,
                           Counters& called, Counters& again) {
    dl_roads::WriteLists(scene);
    for (const Road road : dl_roads::kRoads) {
      if (!dl_roads::Takes(scene, road)) continue;
      easel_test::LogCapture::clear();
      const dl_roads::Outcome outcome = dl_roads::Run(scene, road, services);
      if (road == Road::kCall) called = DisplayListCallTesting::ThisThread();
      if (road == Road::kCallAgain) {
        const Counters both = DisplayListCallTesting::ThisThread();  // the cache's road keeps counting
        again = {both.dataHashes - called.dataHashes, both.walks - called.walks,
                 both.forwardedUnchanged - called.forwardedUnchanged, both.forwardedSetUp - called.forwardedSetUp,
                 both.interpreted - called.interpreted};
      }
      if (!first) {
        first = outcome;
      } else if (!(outcome == *first)) {
        const std::string lists = ListsHex(scene);
        return std::string("the ") + dl_roads::Name(road) + " road" + which + " differs from the first\nsetup " +
               dl_roads::Hex(scene.setup) + "\nlists" + lists + "\nbetween" + dl_roads::DescribeSteps(scene) +
               "\ntrailer " + dl_roads::Hex(scene.trailer) +
               "\n--- where they differ:\n" +
               dl_roads::DescribeDifference(*first, "first", outcome, dl_roads::Name(road));
      }
    }
    return {};
  }
};

TEST_F(DisplayListRoadsTest, EveryRoadOfARandomListGivesTheSameOutcome) {
  // What the first call of each list did, and the second from the cache.
  struct Share {
    uint32_t unchanged = 0, setUp = 0, interpreted = 0;
    void Add(const Counters& c) {
      unchanged += c.forwardedUnchanged;
      setUp += c.forwardedSetUp;
      interpreted += c.interpreted;
    }
  } first, again;
  uint32_t drawn = 0;
  uint32_t commands = 0;
  uint32_t plain = 0;
  uint32_t pipeless = 0;
  uint32_t recalled = 0;
  uint32_t nestedAgain = 0;
  uint32_t between = 0;
  uint32_t before = 0;
  uint32_t listForms = 0;  // scenes with an SDK layout call of a guest list
  uint32_t loads = 0;      // scenes loading a texture object after the list
  uint32_t held = 0;       // scenes calling a setter the API holds back, then the list again
  uint32_t draws = 0;
  testing::internal::CaptureStderr();  // the call lines of every fresh start
  for (uint32_t seed = 1; seed <= kScenes; ++seed) {
    dl_roads::RandomChoices choices(seed);
    const Scene scene = dl_roads::Generator(choices).Make();
    Counters called;
    Counters calledAgain;
    const std::string disagreement = Disagreement(scene, called, calledAgain);
    if (!disagreement.empty()) {
      testing::internal::GetCapturedStderr();
      FAIL() << "seed " << seed << ": " << disagreement;
    }
    first.Add(called);
    again.Add(calledAgain);
    drawn += scene.draws != 0 ? 1 : 0;
    draws += scene.draws;
    commands += scene.rendererCommands ? 1 : 0;
    plain += scene.plainLists.empty() ? 0 : 1;
    pipeless += scene.rendererCommands || scene.pipeDrops ? 1 : 0;
    recalled += scene.trailer[0] == 0x40 ? 1 : 0;  // the trailer calls the list again
    nestedAgain += scene.recalls != 0 ? 1 : 0;
    between += scene.between.empty() ? 0 : 1;
    before += scene.before.empty() ? 0 : 1;
    const auto listForm = [](const Scene::Step& step) {
      return step.kind == Scene::Step::kVtxDescv || step.kind == Scene::Step::kVtxAttrFmtv;
    };
    listForms += std::ranges::any_of(scene.before, listForm) || std::ranges::any_of(scene.between, listForm) ? 1 : 0;
    loads += std::ranges::any_of(scene.between, [](const Scene::Step& step) { return step.kind == Scene::Step::kLoadTexObj; })
                 ? 1
                 : 0;
    const auto setter = [](const Scene::Step& step) { return step.kind == Scene::Step::kGenMode; };
    held += std::ranges::any_of(scene.between, setter) && scene.trailer[0] == 0x40 ? 1 : 0;
  }
  testing::internal::GetCapturedStderr();
  // The shares of the roads, for the record.
  std::printf("[roads] %u lists (%u with draws, %u draws; %u with renderer commands, %u not through the pipe)\n"
              "[roads] %u also drawn without their renderer commands, %u called again from the pipe, %u calling\n"
              "        a nested list twice, %u with steps between the call and the trailer\n"
              "[roads] calls on the first road (the pipe's second included): %u forwarded unchanged, %u set up and\n"
              "        forwarded, %u interpreted\n"
              "[roads] calls on the road with the cache kept: %u forwarded unchanged, %u set up and forwarded, %u\n"
              "        interpreted\n",
              kScenes, drawn, draws, commands, pipeless, plain, recalled, nestedAgain, between, first.unchanged,
              first.setUp, first.interpreted, again.unchanged, again.setUp, again.interpreted);
  EXPECT_GT(first.unchanged, 0u);
  EXPECT_GT(first.setUp, 0u);
  EXPECT_GT(first.interpreted, 0u);
  EXPECT_GT(commands, 0u);
  EXPECT_GT(plain, 0u);
  EXPECT_GT(recalled, 0u);
  EXPECT_GT(nestedAgain, 0u);
  EXPECT_GT(between, 0u);
  EXPECT_GT(before, 0u);
  EXPECT_GT(listForms, 0u);
  EXPECT_GT(loads, 0u);
  EXPECT_GT(held, 0u);
}

// A position-only layout, formats 0 and 1 F32 XYZ, through the pipe (the
// renderer's and the shadow's defaults of a format differ, and the game
// programs every format it draws).
PipeBytes PositionLayout(uint32_t descriptor = 1u << 9) {
  return PipeBytes().cp(0x50, descriptor).cp(0x70, 1u | 4u << 1).cp(0x71, 1u | 4u << 1);
}
std::vector<uint8_t> Triangle() {
  PipeBytes p;
  p.draw(0x90, 0, 3);
  for (int i = 0; i < 9; ++i) p.f32(0.5f * i);
  return p.bytes;
}

TEST_F(DisplayListRoadsTest, TheScenesWhereTheSetUpForwardDifferedAgree) {
  using dl_roads::ListAddress;
  struct Case {
    const char* name;
    Scene scene;
  };
  std::vector<Case> cases;
  {
    // The renderer was set up from the layout as the list leaves it, so the
    // draw before the format write was read as S16 components.
    Case c{"a format first written after a draw", {}};
    c.scene.setup = PositionLayout().bytes;
    PipeBytes list;
    list.bytes = Triangle();
    list.cp(0x70, 1u | 3u << 1 | 8u << 4);
    c.scene.lists = {list.bytes};
    PipeBytes trailer;
    trailer.draw(0x90, 0, 3);
    for (int i = 0; i < 9; ++i) trailer.u16(0x100 * i);
    c.scene.trailer = trailer.bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  {
    // The position array was handed over for format 0's 2-byte elements
    // while format 1 reads 12 bytes at index 15.
    Case c{"formats with different element sizes index one array", {}};
    c.scene.setup = PipeBytes().cp(0x50, 2u << 9).cp(0x70, 0).cp(0x71, 1u | 4u << 1)
                        .cp(0xA0, dl_roads::ArrayAddress(9, 0)).cp(0xB0, 12).bytes;
    c.scene.lists = {PipeBytes().draw(0x90, 0, 3).u8(0).u8(1).u8(2).draw(0x90, 1, 3).u8(13).u8(14).u8(15).bytes};
    c.scene.trailer = PipeBytes().draw(0x90, 0, 3).u8(3).u8(4).u8(5).bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  {
    // Setting format 0 up trusted all eight: format 1's position went out
    // from the renderer API's own record, never set, with its colour, and a
    // later draw of format 1 was read as XY U8 positions.
    Case c{"a state list with a descriptor write, then a draw of format 1", {}};
    c.scene.setup = PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1).cp(0x71, 1u | 4u << 1 | 1u << 13 | 5u << 14)
                        .bytes;
    const std::vector<uint8_t> state = PipeBytes().cp(0x50, 1u << 9 | 1u << 13).bytes;
    PipeBytes draw;
    draw.draw(0x90, 1, 3);
    for (int i = 0; i < 3; ++i) draw.f32(i).f32(1).f32(2).u32(0x11223344u * (i + 1));
    PipeBytes list;
    CallPacket(list, ListAddress(1), static_cast<uint32_t>(state.size()));
    CallPacket(list, ListAddress(2), static_cast<uint32_t>(draw.bytes.size()));
    c.scene.lists = {list.bytes, state, draw.bytes};
    c.scene.trailer = draw.bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  {
    // Through the pipe each call takes its own road: an unchanged forward
    // claimed the renderer's descriptor matched the shadow after a pipe
    // descriptor write, and the next set-up sent only what differed, so the
    // API sent its stale matrix-index entry with it.
    Case c{"calls through the pipe around a descriptor write", {}};
    c.scene.setup = PositionLayout(1u | 2u << 9).cp(0xA0, dl_roads::ArrayAddress(9, 0)).cp(0xB0, 12)
                        .cp(0xAC, dl_roads::ArrayAddress(21, 0)).cp(0xBC, 48).bytes;
    const std::vector<uint8_t> load = PipeBytes().u8(0x20).u32(0x0001B000).bytes;
    const std::vector<uint8_t> bp = PipeBytes().bp(0x4000001F).bytes;
    const std::vector<uint8_t> draw = PipeBytes().draw(0x90, 0, 3).u16(1).u16(2).u16(3).bytes;
    PipeBytes list;
    CallPacket(list, ListAddress(1), static_cast<uint32_t>(load.size())).cp(0x50, 3u << 9);
    CallPacket(list, ListAddress(2), static_cast<uint32_t>(bp.size()));
    CallPacket(list, ListAddress(3), static_cast<uint32_t>(draw.size()));
    c.scene.lists = {list.bytes, load, bp, draw};
    c.scene.trailer = PipeBytes().draw(0x90, 0, 3).u16(4).u16(5).u16(6).bp(0x40000017).bytes;
    cases.push_back(c);
  }
  {
    // The pipe's own indexed load handed the matrix array over for element
    // 2 behind the display-list code's back, which then took the array for
    // element 9 to be in place still.
    Case c{"an indexed load through the pipe between two calls of a list", {}};
    c.scene.setup = PositionLayout().cp(0xAC, dl_roads::ArrayAddress(21, 0)).cp(0xBC, 48).bytes;
    const std::vector<uint8_t> load = PipeBytes().u8(0x20).u32(0x0009B000).bytes;
    PipeBytes list;
    CallPacket(list, ListAddress(1), static_cast<uint32_t>(load.size())).u8(0x20).u32(0x0002B00C);
    list.xf(0, std::vector<uint32_t>(12, 0));  // the second call loads matrix 0 again
    CallPacket(list, ListAddress(1), static_cast<uint32_t>(load.size()));
    c.scene.lists = {list.bytes, load};
    PipeBytes trailer{Triangle()};
    c.scene.trailer = trailer.bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  {
    // The scan applied the list's CP writes to the renderer before it was
    // forwarded, so the draw before the matrix-index write was drawn with
    // the matrix after it.
    Case c{"a matrix-index write after a draw", {}};
    c.scene.setup = PositionLayout().cp(0x30, 0).bytes;
    PipeBytes list{Triangle()};
    list.cp(0x30, 3 | 33u << 6);  // position matrix 1, texture matrix 1 for coordinate 0
    c.scene.lists = {list.bytes};
    PipeBytes trailer{Triangle()};
    c.scene.trailer = trailer.bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  {
    // The pipe's stride write reached the renderer's array behind the copy
    // of what the first call handed over, so the second call, its stride
    // written back in the shadow alone, took the array to be in place.
    Case c{"a stride written through the pipe between two calls of a list", {}};
    c.scene.setup = PipeBytes().cp(0x50, 2u << 9).cp(0x70, 1u | 4u << 1).cp(0xA0, dl_roads::ArrayAddress(9, 0))
                        .cp(0xB0, 12).bytes;
    const std::vector<uint8_t> draw = PipeBytes().cp(0xB0, 12).draw(0x90, 0, 3).u8(1).u8(2).u8(3).bytes;
    PipeBytes list;
    CallPacket(list, ListAddress(1), static_cast<uint32_t>(draw.size())).cp(0xB0, 24);
    CallPacket(list, ListAddress(1), static_cast<uint32_t>(draw.size()));
    c.scene.lists = {list.bytes, draw};
    c.scene.trailer = PipeBytes().draw(0x90, 0, 3).u8(4).u8(5).u8(6).bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEveryRoadAgrees(c.scene);
  }
}

// Scenes whose layout the SDK's calls set before the list, where a road
// differed from the others.
TEST_F(DisplayListRoadsTest, TheScenesWhereAnSdkLayoutCallDifferedAgree) {
  using Step = Scene::Step;
  struct Case {
    const char* name;
    Scene scene;
  };
  // Direct F32 XYZ positions and an indexed RGBA8 colour 0: the pipe
  // re-issues such a draw attribute by attribute.
  const std::vector<uint8_t> layout = PipeBytes()
                                          .cp(0x50, 1u << 9 | 2u << 13)
                                          .cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14)
                                          .cp(0xA2, dl_roads::ArrayAddress(11, 0))
                                          .cp(0xB2, 4)
                                          .bytes;
  PipeBytes draw;
  draw.draw(0x90, 0, 3);
  for (int i = 0; i < 3; ++i) draw.f32(0.5f * i).f32(1).f32(2).u8(i + 1);
  std::vector<Case> cases;
  for (uint32_t array = 21; array <= 24; ++array) {
    // The console's descriptor has no field for the matrix and light
    // arrays: a vertex carries nothing for them when set direct, which the
    // pipe's re-issue read a component for.
    Case c{"a matrix or light array set direct", {}};
    c.scene.setup = layout;
    c.scene.before = {Step{Step::kVtxDesc, {}, {}, {array, 1}}};
    if (array == 22) c.scene.before.push_back(Step{Step::kVtxAttrFmt, {}, {}, {0, array, 0, 1, 0}});
    c.scene.lists = {draw.bytes};
    c.scene.trailer = PipeBytes{draw}.bp(0x4000001F).bytes;
    cases.push_back(c);
  }
  // The GX reads a normal's components with a fraction fixed by their type,
  // and the SDK's format call takes one it does not use (games pass 0): the
  // interpretation scaled the normals by it, the renderer by the fixed one.
  for (const uint32_t attr : {10u, 25u}) {
    for (const uint32_t type : {1u, 3u}) {
      for (const uint32_t frac : {0u, 9u}) {
        Case c{"a normal's format set through the SDK with a fraction", {}};
        c.scene.setup = PipeBytes().cp(0x50, 1u << 9 | 1u << 11).cp(0x70, 1u | 4u << 1).bytes;
        c.scene.before = {Step{Step::kVtxAttrFmt, {}, {}, {0, attr, 0, type, frac}}};
        PipeBytes normals;
        normals.draw(0x90, 0, 3);
        for (int i = 0; i < 3; ++i) {
          normals.f32(0.5f * i).f32(1).f32(2);
          for (const uint32_t component : {0x40u, 0x20u, 0xF0u}) {
            type == 1 ? normals.u8(component) : normals.u16(component << 8 | component);
          }
        }
        c.scene.lists = {normals.bytes};
        c.scene.trailer = PipeBytes{normals}.bp(0x4000001F).bytes;
        cases.push_back(c);
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEveryRoadAgrees(c.scene, 2);  // the list's draw and the trailer's
  }
}

// Lists calling each other down to the interpretation's last level, each
// with renderer commands back to back, a layout write after them and a draw
// by that layout, then a call of the next: every road of the chain draws as
// the chain without the commands does. The pipe takes the chain without
// commands; its call of list 1 counts the levels from there, so only it
// would draw a tenth.
TEST_F(DisplayListRoadsTest, AChainOfListsWithRendererCommandsDownToTheLastLevelAgrees) {
  using dl_roads::ListAddress;
  constexpr uint32_t kLevels = 9;  // levels 0 to 8
  const std::vector<uint8_t> commands =
      PipeBytes().u8(0x50).u16(0x0035).u8(0x57).u16(0x0032).u32(0x90000300).u8(0x52).u16(0x0022).u16(1).u8(0x90)
          .bytes;
  Scene scene;
  scene.setup = PositionLayout().cp(0x72, 1u | 4u << 1).bytes;
  scene.lists.resize(kLevels);
  scene.plainLists.resize(kLevels);
  for (uint32_t level = kLevels; level-- > 0;) {
    for (const bool withCommands : {true, false}) {
      // Level n draws format n % 3 after making its position XY or XYZ.
      const uint32_t format = level % 3;
      PipeBytes list;
      if (withCommands) list.bytes = commands;
      list.cp(static_cast<uint8_t>(0x70 + format), (level & 1) | 4u << 1);
      list.draw(0x90, static_cast<uint8_t>(format), 3);
      for (uint32_t i = 0; i < 3 * (2 + (level & 1)); ++i) list.f32(static_cast<float>(level) + 0.25f * i);
      if (withCommands) list.bytes.insert(list.bytes.end(), commands.begin(), commands.end());
      if (level + 1 < kLevels) {
        const auto& next = withCommands ? scene.lists[level + 1] : scene.plainLists[level + 1];
        CallPacket(list, ListAddress(level + 1), static_cast<uint32_t>(next.size()));
      }
      (withCommands ? scene.lists : scene.plainLists)[level] = list.bytes;
    }
  }
  scene.rendererCommands = true;
  scene.trailer = PipeBytes{Triangle()}.bp(0x4000001F).bytes;
  scene.plainTrailer = scene.trailer;
  ExpectEveryRoadAgrees(scene);
}

}  // namespace
}  // namespace dl_test
