// World-map navigation over a synthetic map in real guest memory: reading
// points, projecting through the camera, tap targets, routes around blocked
// hops, and the press-and-release walk with its endings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/ui/world_map_nav.h"

namespace {

using WorldMapNav::Point;

// The code under test finds the map, the player and the camera through pointers stored at these
// three addresses, so a test can swap or break an object by rewriting one word.
constexpr uint32_t kMapPointerAt = 0x80001000;
constexpr uint32_t kPlayerPointerAt = 0x80001004;
constexpr uint32_t kCameraPointerAt = 0x80001008;
constexpr uint32_t kMap = 0x80100000;
constexpr uint32_t kPlayer = 0x80200000;
constexpr uint32_t kCamera = 0x80300000;
// A non-zero index makes the tests depend on the distance between the route tables of neighbouring
// maps.
constexpr uint32_t kMapIndex = 1;
// With index 1 this is 0x80100000 + 0x5C7F4 + 0x3F08 = 0x801606FC, the "connect" address that Dump
// prints.
constexpr uint32_t kRoute = kMap + 0x5C7F4 + kMapIndex * 0x3F08;
// The table starts one word into the route data. Its 192 slots of 84 bytes take 0x3F00 of the
// 0x3F08 bytes each map has.
constexpr uint32_t kTable = kRoute + 4;

void Put32(uint32_t address, uint32_t value) { Memory::Write32(address, value); }

// Copies the float's bit pattern into a word, so floats reach guest memory through the same write
// as pointers and integers.
void PutF32(uint32_t address, float value) {
  uint32_t raw = 0;
  std::memcpy(&raw, &value, 4);
  Put32(address, raw);
}

// A map with an overhead camera in guest memory: a world point (x, y, z)
// lies at layout (x, -z).
class WorldMap : public testing::Test {
 protected:
  // Builds a complete readable map with no points set. Some tests call it again inside their case
  // loops, to undo what the previous case overwrote and to drop any walk in progress.
  void SetUp() override {
    // 24 MiB, so guest memory ends just before 0x81800000; the bad pointers in the tests below are
    // chosen around that limit.
    Memory::Init(0x01800000);
    WorldMapNavTesting::Reset();
    WorldMapNav::SetGuestAddresses({kMapPointerAt, kPlayerPointerAt, kCameraPointerAt});
    Put32(kMapPointerAt, kMap);
    Put32(kPlayerPointerAt, kPlayer);
    Put32(kCameraPointerAt, kCamera);
    Put32(kMap + 0x338C, kMapIndex);
    // The rows give x, -z and a constant -228, so a point's height never affects where it lands,
    // and decreasing z moves it up the screen.
    const float view[3][4] = {{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -228}};
    for (uint32_t row = 0; row < 3; ++row) {
      for (uint32_t column = 0; column < 4; ++column) PutF32(kCamera + 248 + 16 * row + 4 * column, view[row][column]);
    }
    // A field of view of 90 degrees and an aspect of 1.5, used when the top bit of the byte at
    // +363 is clear. This fixture sets that bit, so its tests go through the stored matrix unless
    // they change it.
    PutF32(kCamera + 420, 90);
    PutF32(kCamera + 424, 1.5f);
    // The stored projection keeps the numbers exact: w = 228.
    const float projection[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t column = 0; column < 4; ++column) {
        PutF32(kCamera + 296 + 16 * row + 4 * column, projection[row][column]);
      }
    }
    *Memory::GetPointer(kCamera + 363, 1) = 0x80;
  }
  void TearDown() override { WorldMapNavTesting::Reset(); }

  // Point k: a name, a position, links by index (-1: none).
  static void SetPoint(uint32_t k, const char* name, float x, float z, std::vector<int> links = {}) {
    // Slot layout as used here: name at +4, position at +12, +16 and +20, and six link pointers
    // from +24. A seventh link would be written beyond the link fields.
    const uint32_t at = kTable + 84 * k;
    // Clearing the slot first turns links that are not given into null pointers, which read back
    // as -1, and removes what an earlier SetPoint left there.
    std::memset(Memory::GetPointer(at, 84), 0, 84);
    // At most five characters are copied, so a longer name fills the field without a terminator
    // inside it.
    std::memcpy(Memory::GetPointer(at + 4, 5), name, std::min<size_t>(std::strlen(name), 5));
    PutF32(at + 12, x);
    // Every point is at height 7 while PutPlayer uses 0, so matching the player to a point has to
    // work despite that difference.
    PutF32(at + 16, 7);
    PutF32(at + 20, z);
    // Guest links are addresses of other slots, not indices; reading the points has to turn them
    // back into indices.
    for (uint32_t i = 0; i < links.size(); ++i) Put32(at + 24 + 4 * i, links[i] < 0 ? 0 : kTable + 84 * links[i]);
  }
  static void PutPlayer(float x, float z) {
    PutF32(kPlayer + 172, x);
    PutF32(kPlayer + 176, 0);
    PutF32(kPlayer + 180, z);
  }
  // The buttons of `calls` input frames.
  static std::vector<uint32_t> Run(int calls, bool* lastActive = nullptr) {
    std::vector<uint32_t> buttons;
    bool active = false;
    // Each call stands for one input frame and overwrites the flag, so lastActive reports the
    // state after the final call only.
    for (int i = 0; i < calls; ++i) buttons.push_back(WorldMapNav::Buttons(active));
    if (lastActive != nullptr) *lastActive = active;
    return buttons;
  }
  // The first non-zero button of a run, 0 when none.
  static uint32_t FirstPress(const std::vector<uint32_t>& buttons) {
    for (uint32_t b : buttons) {
      if (b != 0) return b;
    }
    return 0;
  }
};

TEST_F(WorldMap, PointsAreReadWithTheirLinks) {
  // Slot 1 is never filled, yet the link to it is kept as 1: a link is checked for pointing at a
  // slot, not for that slot being in use.
  SetPoint(0, "W1-toolong", 1, 2, {1, -1, 5});
  SetPoint(5, "P", 3, 4, {0});
  // These three writes replace links 1, 3 and 4 of point 0 with addresses that are not the start
  // of a table slot; each must read as -1.
  Put32(kTable + 24 + 4, kTable + 84 + 1);  // between two slots
  Put32(kTable + 24 + 12, kTable + 84 * 192);  // past the table
  Put32(kTable + 24 + 16, kTable - 84);  // before the table
  const std::vector<Point> points = WorldMapNav::ReadPoints();
  ASSERT_EQ(points.size(), 192u);
  EXPECT_TRUE(points[0].used);
  EXPECT_STREQ(points[0].name, "W1-to");
  EXPECT_EQ(points[0].position, (std::array<float, 3>{1, 7, 2}));
  EXPECT_EQ(points[0].links, (std::array<int32_t, 6>{1, -1, 5, -1, -1, -1}));
  EXPECT_FALSE(points[1].used) << "an empty slot";
  EXPECT_EQ(points[5].links[0], 0);
}

struct AbsentCase {
  const char* name;
  // Guest address of the one word that is overwritten after a good map has been set up.
  uint32_t where;
  uint32_t value;
};

TEST_F(WorldMap, AMapThatCannotBeReadHasNoPoints) {
  SetPoint(0, "W1", 0, 0);
  // The last pointer is itself inside memory, but even with map index 0 its table would run from
  // 0x817FC7F8 to 0x818006F8, past the end at 0x81800000.
  const AbsentCase cases[] = {
      {"map index 4", kMap + 0x338C, 4},
      {"map pointer below guest memory", kMapPointerAt, 0x7FFFFFFC},
      {"map pointer past the object range", kMapPointerAt, 0x81800000},
      {"map pointer null", kMapPointerAt, 0},
      {"a table running past mapped memory", kMapPointerAt, 0x817A0000},
  };
  for (const AbsentCase& c : cases) {
    // Restores the pointers and the map index, so each case fails for its own reason and not
    // because of the one before.
    SetUp();
    SetPoint(0, "W1", 0, 0);
    Put32(c.where, c.value);
    EXPECT_TRUE(WorldMapNav::ReadPoints().empty()) << c.name;
    EXPECT_EQ(WorldMapNav::PointAtTap(0, 0), -1) << c.name;
  }
  WorldMapNav::SetGuestAddresses({});
  EXPECT_TRUE(WorldMapNav::ReadPoints().empty()) << "no addresses: no map";
  std::array<float, 3> position{};
  EXPECT_FALSE(WorldMapNav::PlayerPos(position));
  float x = 0;
  float y = 0;
  EXPECT_FALSE(WorldMapNav::Project({0, 0, 0}, x, y));
  // A fixed address outside guest memory is not read.
  WorldMapNav::SetGuestAddresses({0x90000000, 0x90000000, 0x90000000});
  EXPECT_TRUE(WorldMapNav::ReadPoints().empty());
  EXPECT_FALSE(WorldMapNav::PlayerPos(position));
}

struct ProjectCase {
  const char* name;
  float fov, aspect;
  bool stored;  // use the stored matrix below
  bool ok;
  float x, y;
};

TEST_F(WorldMap, ProjectionUsesTheFieldOfViewOrTheStoredMatrix) {
  // The point is x 30, z 40. With the field of view it lands at (30, -40). The stored matrix
  // scales y by 3, giving -120, and x by 4 and then 3/4, giving 90, so its own x scale cancels
  // out. In the last case 30 / 1e-38 exceeds the largest float.
  const ProjectCase cases[] = {
      {"field of view", 90, 1.5f, false, true, 30, -40},
      {"stored matrix", 90, 1.5f, true, true, 3 * 120 / 4.0f, -120},
      {"zero field of view", 0, 1.5f, false, false, 0, 0},
      {"zero aspect", 90, 0, false, false, 0, 0},
      {"not a number", std::nanf(""), 1.5f, false, false, 0, 0},
      {"a place out of float range", 90, 1e-38f, false, false, 0, 0},
  };
  for (const ProjectCase& c : cases) {
    PutF32(kCamera + 420, c.fov);
    PutF32(kCamera + 424, c.aspect);
    // Stored: x scale 4, y scale 3, w = 228 (from the view's Z of -228).
    const float p[4][4] = {{4, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t column = 0; column < 4; ++column) PutF32(kCamera + 296 + 16 * row + 4 * column, p[row][column]);
    }
    *Memory::GetPointer(kCamera + 363, 1) = c.stored ? 0x80 : 0x7F;
    // No successful case yields -1, so finding it afterwards shows that a failed call left the
    // output alone.
    float x = -1;
    float y = -1;
    EXPECT_EQ(WorldMapNav::Project({30, 99, 40}, x, y), c.ok) << c.name;
    if (c.ok) {
      EXPECT_NEAR(x, c.x, 1e-3) << c.name;
      EXPECT_NEAR(y, c.y, 1e-3) << c.name;
    } else {
      EXPECT_EQ(x, -1) << c.name << ": outputs untouched";
    }
  }
  // A stored matrix whose w row is zero gives no place.
  const float zero[4] = {0, 0, 0, 0};
  // Offset 48 is the fourth row of the matrix, the one that yields w; with w zero the division has
  // no result.
  for (uint32_t column = 0; column < 4; ++column) PutF32(kCamera + 296 + 48 + 4 * column, zero[column]);
  *Memory::GetPointer(kCamera + 363, 1) = 0x80;
  float x = 0;
  float y = 0;
  EXPECT_FALSE(WorldMapNav::Project({1, 1, 1}, x, y));
}

TEST_F(WorldMap, ATapTakesTheNearestLevelNodeWithin30Units) {
  SetPoint(0, "P1", 100, 0);  // not a level node, though nearest
  SetPoint(1, "W1", 100, 0);
  SetPoint(2, "W2", 100, 0);  // ties with W1
  SetPoint(3, "W3", -100, 0);
  testing::internal::CaptureStderr();
  // The tap is 29 units from W1 and W2 alike, and the lower index wins. P1 shares their position
  // and differs only in name, so the name decides what counts as a level node.
  EXPECT_EQ(WorldMapNav::PointAtTap(129, 0), 1);
  EXPECT_EQ(WorldMapNav::PointAtTap(130, 0), -1) << "30 units away is too far";
  EXPECT_EQ(WorldMapNav::PointAtTap(-100, 20), 3);
  // The missed tap writes no line; only the two hits are logged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] map tap: point 1 W1\n[runtime] map tap: point 3 W3\n");
}

struct HopCase {
  const char* name;
  int32_t from, to;
  WorldMapNav::BlockedHops blocked;
  int32_t expected;
};

TEST_F(WorldMap, FirstHopFollowsAShortestOpenRoute) {
  // 0 - 1 - 2 - 4 and 0 - 3 - 4; 5 is cut off; 2 links back to 0 one way.
  std::vector<Point> points(6);
  points[0].links = {1, 3, -1, -1, -1, -1};
  points[1].links = {0, 2, -1, -1, -1, -1};
  points[2].links = {1, 4, 0, -1, -1, -1};
  points[3].links = {0, 4, -1, -1, -1, -1};
  points[4].links = {2, 3, -1, -1, -1, -1};
  // From 0 to 4, going by 3 takes two hops and by 1 takes three, so the answer is 3 until hop 0-3
  // is blocked, then 1, and -1 once both are. Index 9 lies beyond the six points.
  const HopCase cases[] = {
      {"next door", 0, 1, {}, 1},
      {"the shorter way", 0, 4, {}, 3},
      {"the first link wins a tie", 1, 3, {}, 0},
      {"around a blocked hop", 0, 4, {{0, 3}}, 1},
      {"blocked one way only", 2, 0, {{0, 1}}, 0},
      {"every way blocked", 0, 4, {{0, 3}, {0, 1}}, -1},
      {"cut off", 0, 5, {}, -1},
      {"outside the table", 0, 9, {}, -1},
  };
  for (const HopCase& c : cases) EXPECT_EQ(WorldMapNav::FirstHop(points, c.from, c.to, c.blocked), c.expected) << c.name;
}

TEST_F(WorldMap, AWalkPressesOneButtonPerHopAndArrives) {
  SetPoint(0, "W1", 0, 0, {1});
  SetPoint(1, "P1", 50, 0, {0, 2});
  SetPoint(2, "W2", 50, -50, {1});
  PutPlayer(0.5f, 0);
  EXPECT_TRUE(WorldMapNav::PlayerOn(0));
  EXPECT_FALSE(WorldMapNav::PlayerOn(1));
  testing::internal::CaptureStderr();
  WorldMapNav::WalkTo(2);
  bool active = false;
  // One call for the movement, twelve still, four pressed and three of the four released make 19,
  // with the walk still under way.
  std::vector<uint32_t> buttons = Run(19, &active);
  EXPECT_TRUE(active);
  // The first call sees the player move from the origin; after 12 still
  // calls, 4 calls pressed and 4 released.
  const std::vector<uint32_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 0, 0, 0};
  EXPECT_EQ(buttons, expected);
  PutPlayer(50, 0.5f);  // the character walked right
  // Twenty calls cover the last released call, the one that sees the move and the twelve still
  // ones, with room left for the next press.
  buttons = Run(20);
  EXPECT_EQ(FirstPress(buttons), WorldMapNav::kButtonScreenUp);
  // One unit off W2 still counts as standing on it, so the walk ends without another press.
  PutPlayer(51, -50);
  buttons = Run(20, &active);
  EXPECT_EQ(FirstPress(buttons), 0u);
  EXPECT_FALSE(active);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] map walk: W1 -> P1 (towards W2), button 0x4\n"
            "[runtime] map walk: P1 -> W2 (towards W2), button 0x2\n"
            "[runtime] map walk: arrived at W2\n");
}

struct DirectionCase {
  const char* name;
  float x, z;
  uint32_t button;
};

TEST_F(WorldMap, EachHopPressesTheButtonOfItsLargerScreenDirection) {
  // Moving towards negative z is up on the screen. In the diagonal case both distances are 50, and
  // the tie goes to the horizontal button.
  const DirectionCase cases[] = {
      {"right", 50, 0, 0x4},     {"left", -50, 0, 0x8},         {"up", 0, -50, 0x2},
      {"down", 0, 50, 0x1},      {"diagonal goes across", 50, -50, 0x4}, {"mostly up", 10, -50, 0x2},
  };
  for (const DirectionCase& c : cases) {
    SetUp();
    SetPoint(0, "W1", 0, 0, {1});
    SetPoint(1, "W2", c.x, c.z, {0});
    PutPlayer(0, 0);
    WorldMapNav::WalkTo(1);
    testing::internal::CaptureStderr();
    // The player stands at the origin, where the first call already counts as still, so the press
    // comes on call 12 and not 13 as in the walk above.
    const std::vector<uint32_t> buttons = Run(12);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(buttons.back(), c.button) << c.name;
    EXPECT_EQ(FirstPress(buttons), c.button) << c.name << ": pressed on the twelfth still call";
  }
}

TEST_F(WorldMap, AHopThatLeadsNowhereIsBlockedAfterThreeReturns) {
  // 0 -> 1 -> 2 is shorter than 0 -> 3 -> 4 -> 2, but the character never
  // leaves point 0 when sent towards 1.
  SetPoint(0, "W1", 0, 0, {1, 3});
  SetPoint(1, "P1", 50, 0, {2});
  SetPoint(2, "W2", 100, 0, {});
  SetPoint(3, "P2", 0, -50, {4});
  SetPoint(4, "P3", 50, -50, {2});
  PutPlayer(0, 0);
  testing::internal::CaptureStderr();
  WorldMapNav::WalkTo(2);
  std::vector<uint32_t> presses;
  bool active = false;
  for (int call = 0; call < 200 && presses.size() < 4; ++call) {
    const uint32_t button = WorldMapNav::Buttons(active);
    if (button == 0) continue;
    presses.push_back(button);
    // One pressed call has been consumed, and seven more complete the eight-call cycle. Without
    // this the same press would be counted four times.
    Run(7);  // the rest of this hop's press-and-release cycle
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // Three attempts to the right end back at W1; the hop to P1 is then blocked, and the route over
  // P2 starts with up.
  EXPECT_EQ(presses, (std::vector<uint32_t>{0x4, 0x4, 0x4, 0x2}));
  EXPECT_NE(log.find("W1 -> P2 (towards W2), button 0x2"), std::string::npos) << log;
  EXPECT_TRUE(active);
}

TEST_F(WorldMap, WalksEnd) {
  SetPoint(0, "W1", 0, 0, {1});
  SetPoint(1, "W2", 50, 0, {});  // no way back
  SetPoint(2, "W3", 90, 0, {});
  PutPlayer(0, 0);
  bool active = true;

  // On the target already: arrived after twelve still calls, no button.
  testing::internal::CaptureStderr();
  WorldMapNav::WalkTo(0);
  // Standing on the target is not enough by itself: the walk stays active through eleven still
  // calls and is settled on the twelfth.
  EXPECT_EQ(FirstPress(Run(11, &active)), 0u);
  EXPECT_TRUE(active);
  Run(1, &active);
  EXPECT_FALSE(active);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] map walk: arrived at W1\n");

  // No way to the target.
  testing::internal::CaptureStderr();
  // W1 leads only to W2, W2 has no links and nothing links to W3, so the route search finds no
  // first hop.
  WorldMapNav::WalkTo(2);
  Run(12, &active);
  EXPECT_FALSE(active);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] map walk: no open way from W1 to W3\n");

  // A target outside the table, or none at all, ends the walk at once.
  for (const int32_t target : {192, 500, -7}) {
    // 192 is the first index past the table.
    WorldMapNav::WalkTo(target);
    Run(1, &active);
    EXPECT_FALSE(active) << target;
  }

  // Cancel is taken at the next call.
  WorldMapNav::WalkTo(1);
  Run(3, &active);
  EXPECT_TRUE(active);
  WorldMapNav::Cancel();
  EXPECT_EQ(Run(1, &active).back(), 0u);
  EXPECT_FALSE(active);

  // A lost map ends the walk.
  WorldMapNav::WalkTo(1);
  Run(3, &active);
  // An unreadable map index makes the map vanish in the middle of a walk, which ends on the next
  // call without waiting for twelve still ones.
  Put32(kMap + 0x338C, 7);
  Run(1, &active);
  EXPECT_FALSE(active);
}

TEST_F(WorldMap, AWalkGivesUpSilentlyAfter3600Calls) {
  SetPoint(0, "W1", 0, 0, {1});
  SetPoint(1, "W2", 50, 0, {0});
  testing::internal::CaptureStderr();
  WorldMapNav::WalkTo(1);
  bool active = false;
  // The character keeps moving, so no hop is ever decided.
  for (int call = 0; call < 3600; ++call) {
    // Alternating between x 0 and 1 keeps the player next to W1 but resets the count of still
    // calls each time, so it never reaches twelve.
    PutPlayer(static_cast<float>(call % 2), 0);
    EXPECT_EQ(WorldMapNav::Buttons(active), 0u);
  }
  EXPECT_TRUE(active);
  // Call 3601 is the one that ends the walk, and unlike an arrival or a missing route it logs
  // nothing.
  EXPECT_EQ(WorldMapNav::Buttons(active), 0u);
  EXPECT_FALSE(active);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(WorldMap, DumpListsThePlayerAndEveryUsedPoint) {
  SetPoint(0, "W1", 0, 0, {1});
  SetPoint(3, "P1", 50.25f, -10, {0, -1, 3});
  // The player is about 2.4 units from point 3 across the map and is still reported as being on
  // it.
  PutPlayer(49, -12);
  testing::internal::CaptureStderr();
  WorldMapNav::Dump();
  // Slots 1 and 2 are unused and left out, while point 3 keeps its table index. Only W1, the level
  // node, is marked "stop". The x of 50.25 lies exactly halfway and prints as 50.2.
  const std::string expected =
      "[runtime] wmap: connect 0x801606FC player (49.0 0.0 -12.0) at point 3, screen (49 12)\n"
      "[runtime] wmap:   0 W1    (    0.0    7.0     0.0) screen (   0    0) links 1 -1 -1 -1 -1 -1 stop\n"
      "[runtime] wmap:   3 P1    (   50.2    7.0   -10.0) screen (  50   10) links 0 -1 3 -1 -1 -1\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

  // Without addresses the dump still prints its first line, with zeros and point -1, and lists no
  // points.
  WorldMapNav::SetGuestAddresses({});
  testing::internal::CaptureStderr();
  WorldMapNav::Dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] wmap: connect 0x00000000 player (0.0 0.0 0.0) at point -1, screen (0 0)\n");
}

}  // namespace
