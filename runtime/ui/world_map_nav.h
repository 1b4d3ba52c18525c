// Walking the player's character to a tapped level node of a served
// title's world map: the map's points and links, the player's position and
// the map camera are read from guest memory, points are projected into
// layout space (origin at the picture's centre, y up, 456 units high), and
// each hop of a breadth-first route becomes a d-pad press, learning which
// hops cannot be walked.
//
// Guest memory is outside input: every pointer is checked to lie in
// 0x80000000 to 0x817FFFFF and every range to be mapped before it is read;
// a map, player or camera that cannot be read counts as absent.
//
// WalkTo and Cancel may be called from any thread; everything else belongs
// to the thread that calls Buttons (the main thread).
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace WorldMapNav {

// Where the served title keeps its pointers to the world-map object, the
// player object and the world-map camera; they come with the title's
// description. All 0 (this game): no map.
struct GuestAddresses {
  uint32_t worldMap = 0;
  uint32_t player = 0;
  uint32_t camera = 0;
};
void SetGuestAddresses(const GuestAddresses& addresses);

// One slot of the map's point table.
struct Point {
  bool used = false;  // the name's first byte is not 0
  char name[6] = {};  // at most 5 characters, zero-terminated
  std::array<float, 3> position{};
  std::array<int32_t, 6> links{-1, -1, -1, -1, -1, -1};  // point indices, -1 none
};

using BlockedHops = std::set<std::pair<int32_t, int32_t>>;

inline constexpr int32_t kPointCount = 192;

// The d-pad bits of the Wii-remote button word (the remote held sideways)
// that move the character towards the screen's right, left, top, bottom.
inline constexpr uint32_t kButtonScreenRight = 0x4;
inline constexpr uint32_t kButtonScreenLeft = 0x8;
inline constexpr uint32_t kButtonScreenUp = 0x2;
inline constexpr uint32_t kButtonScreenDown = 0x1;

// The level node ("W..." point) nearest a tap in layout space, within 30
// units; -1 when none.
int32_t PointAtTap(float x, float y);
// Starts a walk to that point at the next Buttons call.
void WalkTo(int32_t point);
// Ends the walk at the next Buttons call.
void Cancel();
// Whether the player stands on that point.
bool PlayerOn(int32_t point);
// The button bits for this input frame; `active` tells whether a walk goes on.
uint32_t Buttons(bool& active);
// The map, the player and every used point on standard error.
void Dump();

// Every slot of the point table, empty when the map is absent.
std::vector<Point> ReadPoints();
bool PlayerPos(std::array<float, 3>& position);
// A world position in layout space through the map camera.
bool Project(const std::array<float, 3>& position, float& x, float& y);
// The used point within 6 units of ground distance (x and z), -1 when none.
int32_t PointAt(const std::vector<Point>& points, const std::array<float, 3>& position);
// The first point after `from` on a shortest open route to `to`; -1 when
// there is none.
int32_t FirstHop(const std::vector<Point>& points, int32_t from, int32_t to, const BlockedHops& blocked);

}  // namespace WorldMapNav

namespace WorldMapNavTesting {
// No walk, no pending target or cancel request, no guest addresses.
void Reset();
}  // namespace WorldMapNavTesting
