/*
 * Walks the player across the world map by pressing buttons, with the map's points, the player and
 * the camera read from guest memory. PointAtTap turns a screen position into a point, WalkTo and
 * Cancel leave requests in two atomics, and Buttons takes them up and returns the buttons to hold
 * for that call. Between hops Buttons waits for the player to stand still, finds the point
 * underfoot, asks FirstHop for the next one and uses Project to choose a direction on screen.
 * SetGuestAddresses has to come first, since a read through address 0 fails and a failed read ends
 * the walk.
 */
#include "runtime/ui/world_map_nav.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "runtime/cpu/memory.h"

namespace WorldMapNav {

namespace {

// A pointer outside these 24 MiB counts as no object. The fields behind an accepted pointer are
// range-checked again when read.
constexpr uint32_t kObjectFirst = 0x80000000;
constexpr uint32_t kObjectLast = 0x817FFFFF;

constexpr uint32_t kMapIndexOffset = 0x338C;
constexpr uint32_t kRoutesOffset = 0x5C7F4;
constexpr uint32_t kRouteSize = 0x3F08;
constexpr uint32_t kPointSize = 84;

constexpr uint32_t kPlayerPositionOffset = 172;

constexpr uint32_t kCameraViewOffset = 248;
constexpr uint32_t kCameraProjectionOffset = 296;
constexpr uint32_t kCameraProjectionFlagOffset = 363;
constexpr uint32_t kCameraFovOffset = 420;
constexpr uint32_t kCameraAspectOffset = 424;

constexpr float kHalfLayoutHeight = 228.0f;
// Squared distances, which spare a square root: a tap reaches 30 layout units, and standing on a
// point means within 6 world units.
constexpr float kTapRadiusSquared = 900.0f;
constexpr float kStandRadiusSquared = 36.0f;
// Counts only the calls that get past the hold of a press, so a walk can last for more calls than
// this.
constexpr int32_t kWalkLimit = 3600;
constexpr int32_t kStillCalls = 11;  // more than this many still calls before a hop
constexpr int32_t kHopCycle = 8;     // press for 4 calls, release for 4

GuestAddresses g_addresses;

struct Walk {
  bool active = false;
  int32_t target = -1;
  int32_t frames = 0;
  int32_t still = 0;
  // Starts at the origin, so a walk's first call counts as movement unless the player is there.
  std::array<float, 3> lastPosition{};
  // The last hop pressed, -1 before the first. Being found on hopFrom again means that the press
  // led nowhere.
  int32_t hopFrom = -1;
  int32_t hopTo = -1;
  int32_t repeats = 0;
  uint32_t button = 0;
  int32_t hold = 0;
  BlockedHops blocked;
};

Walk g_walk;
// -1 means no request. Requests go through these two atomics because g_walk has no lock and
// belongs to the thread that calls Buttons.
std::atomic<int32_t> g_pendingTarget{-1};
std::atomic<bool> g_cancel{false};

bool ValidObject(uint32_t pointer) { return pointer >= kObjectFirst && pointer <= kObjectLast; }

// Guest reads that fail instead of faulting: the range is checked first,
// and a read that still faults counts as a failure.
bool Readable(uint32_t address, uint64_t length) { return Memory::Contains(address, length); }

bool ReadU32(uint32_t address, uint32_t& out) {
  if (!Readable(address, 4)) return false;
  try {
    out = Memory::Read32(address);
    return true;
  } catch (const Memory::AccessViolation&) {
    return false;
  }
}

bool ReadF32(uint32_t address, float& out) {
  uint32_t raw = 0;
  if (!ReadU32(address, raw)) return false;
  // Copies the bits; an assignment would convert the integer's value instead.
  std::memcpy(&out, &raw, sizeof out);
  return true;
}

bool ReadU8(uint32_t address, uint8_t& out) {
  if (!Readable(address, 1)) return false;
  try {
    out = Memory::Read8(address);
    return true;
  } catch (const Memory::AccessViolation&) {
    return false;
  }
}

// The object a fixed guest address points at, when it is a valid object.
bool ReadObject(uint32_t where, uint32_t& object) {
  uint32_t pointer = 0;
  if (where == 0 || !ReadU32(where, pointer) || !ValidObject(pointer)) return false;
  object = pointer;
  return true;
}

// The guest address of the current map's route object.
bool ReadRoute(uint32_t& route) {
  uint32_t map = 0;
  uint32_t index = 0;
  // The index is checked before it is used, so a damaged one cannot lead outside the four route
  // records.
  if (!ReadObject(g_addresses.worldMap, map) || !ReadU32(map + kMapIndexOffset, index) || index >= 4) return false;
  // For index 1 this is map + 0x5C7F4 + 0x3F08 = map + 0x606FC.
  route = map + kRoutesOffset + index * kRouteSize;
  return route != 0;
}

float DistanceSquared(float dx, float dy) { return dx * dx + dy * dy; }

const char* NameOf(const std::vector<Point>& points, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < points.size() ? points[static_cast<size_t>(index)].name : "?";
}

void ResetWalk() { g_walk = Walk{}; }

// Ends the walk: nothing more is pressed.
uint32_t Stop(bool& active) {
  ResetWalk();
  active = false;
  return 0;
}

}  // namespace

void SetGuestAddresses(const GuestAddresses& addresses) { g_addresses = addresses; }

// All or nothing: one failed read gives an empty list, which the callers take as no map. A partly
// read list would offer wrong routes.
std::vector<Point> ReadPoints() {
  uint32_t route = 0;
  if (!ReadRoute(route)) return {};
  const uint32_t table = route + 4;
  // Checks the whole table at once, with the product in 64 bits.
  if (!Readable(table, uint64_t{kPointSize} * kPointCount)) return {};
  std::vector<Point> points(kPointCount);
  for (uint32_t k = 0; k < static_cast<uint32_t>(kPointCount); ++k) {
    const uint32_t at = table + k * kPointSize;
    Point& point = points[k];
    for (uint32_t i = 0; i < 5; ++i) {
      uint8_t byte = 0;
      if (!ReadU8(at + 4 + i, byte)) return {};
      if (byte == 0) break;
      point.name[i] = static_cast<char>(byte);
    }
    // A record without a name is unused but keeps its place in the list, because links refer to
    // points by index.
    point.used = point.name[0] != 0;
    for (uint32_t axis = 0; axis < 3; ++axis) {
      if (!ReadF32(at + 12 + 4 * axis, point.position[axis])) return {};
    }
    for (uint32_t link = 0; link < 6; ++link) {
      uint32_t pointer = 0;
      if (!ReadU32(at + 24 + 4 * link, pointer)) return {};
      const uint32_t offset = pointer - table;
      // Links are stored as pointers and become indices only when they hit the start of a record:
      // table + 168 is point 2, while table + 100 is refused because 100 % 84 is 16. The first
      // test is needed because the unsigned subtraction wraps for a pointer below the table. A
      // refused link keeps its initial value.
      if (pointer >= table && offset % kPointSize == 0 && offset / kPointSize < static_cast<uint32_t>(kPointCount)) {
        point.links[link] = static_cast<int32_t>(offset / kPointSize);
      }
    }
  }
  return points;
}

bool PlayerPos(std::array<float, 3>& position) {
  uint32_t player = 0;
  if (!ReadObject(g_addresses.player, player)) return false;
  // Read into a local first, so the caller's position is unchanged when a later axis fails.
  std::array<float, 3> read{};
  for (uint32_t axis = 0; axis < 3; ++axis) {
    if (!ReadF32(player + kPlayerPositionOffset + 4 * axis, read[axis])) return false;
  }
  position = read;
  return true;
}

// World position to layout units, origin at the screen's centre and y up. On failure x and y are
// left as they were.
bool Project(const std::array<float, 3>& position, float& x, float& y) {
  uint32_t camera = 0;
  if (!ReadObject(g_addresses.camera, camera)) return false;
  float view[3][4];
  for (uint32_t row = 0; row < 3; ++row) {
    for (uint32_t column = 0; column < 4; ++column) {
      if (!ReadF32(camera + kCameraViewOffset + 16 * row + 4 * column, view[row][column])) return false;
    }
  }
  float eye[4] = {0, 0, 0, 1};
  for (int row = 0; row < 3; ++row) {
    eye[row] = view[row][0] * position[0] + view[row][1] * position[1] + view[row][2] * position[2] + view[row][3];
  }

  float p[4][4] = {};
  uint8_t flag = 0;
  if (!ReadU8(camera + kCameraProjectionFlagOffset, flag)) return false;
  // The top bit selects a full matrix stored in the camera; otherwise one is built from the field
  // of view and the aspect ratio.
  if (flag & 0x80) {
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t column = 0; column < 4; ++column) {
        if (!ReadF32(camera + kCameraProjectionOffset + 16 * row + 4 * column, p[row][column])) return false;
      }
    }
  } else {
    float fov = 0;
    float aspect = 0;
    if (!ReadF32(camera + kCameraFovOffset, fov) || !ReadF32(camera + kCameraAspectOffset, aspect)) return false;
    // The factor is pi / 360, which halves an angle in degrees and turns it into radians: 90
    // degrees gives tan(0.7854) = 1.
    const float t = std::tan(fov * 0.008726647f);
    if (!(t > 0.0f) || !(aspect > 0.0f)) return false;
    p[0][0] = 1.0f / t / aspect;
    p[1][1] = 1.0f / t;
    // Makes the divisor the distance in front of the camera, which looks along negative z. The
    // depth row stays zero because clip[2] is not used.
    p[3][2] = -1.0f;
  }
  float clip[4];
  for (int row = 0; row < 4; ++row) {
    clip[row] = p[row][0] * eye[0] + p[row][1] * eye[1] + p[row][2] * eye[2] + p[row][3] * eye[3];
  }
  if (!(std::fabs(clip[3]) > 0.00001f) || p[0][0] == 0.0f) return false;
  // Dividing by p[0][0] and multiplying by p[1][1] takes the aspect ratio out, so a unit is as
  // wide as it is high. With a 90 degree view, an eye position of (10, 5, -100) gives x = 22.8 and
  // y = 11.4.
  const float projectedX = p[1][1] * kHalfLayoutHeight * clip[0] / (clip[3] * p[0][0]);
  const float projectedY = kHalfLayoutHeight * clip[1] / clip[3];
  // A damaged camera gives no place rather than a place nowhere.
  if (!std::isfinite(projectedX) || !std::isfinite(projectedY)) return false;
  x = projectedX;
  y = projectedY;
  return true;
}

int32_t PointAtTap(float x, float y) {
  const std::vector<Point> points = ReadPoints();
  int32_t best = -1;
  float bestDistance = kTapRadiusSquared;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& point = points[i];
    // Only points whose name begins with W can be tapped; the others serve as steps on the way.
    if (!point.used || point.name[0] != 'W') continue;
    float px = 0;
    float py = 0;
    if (!Project(point.position, px, py)) continue;
    const float distance = DistanceSquared(px - x, py - y);
    // Strictly less, so a tap exactly 30 units away misses and the lower index wins a tie.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int32_t>(i);
    }
  }
  if (best >= 0) std::fprintf(stderr, "[runtime] map tap: point %d %s\n", best, NameOf(points, best));
  return best;
}

// A later call replaces a request not yet taken up; passing -1 withdraws it.
void WalkTo(int32_t point) { g_pendingTarget.store(point); }

void Cancel() { g_cancel.store(true); }

int32_t PointAt(const std::vector<Point>& points, const std::array<float, 3>& position) {
  int32_t best = -1;
  float bestDistance = kStandRadiusSquared;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& point = points[i];
    if (!point.used) continue;
    // Measured on the ground plane, x and z, so a difference in height does not matter.
    const float distance = DistanceSquared(point.position[0] - position[0], point.position[2] - position[2]);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

bool PlayerOn(int32_t point) {
  const std::vector<Point> points = ReadPoints();
  std::array<float, 3> position{};
  if (points.empty() || !PlayerPos(position)) return false;
  // With point -1 this asks whether the player stands on no point at all.
  return PointAt(points, position) == point;
}

// Breadth-first search, so the way found has the fewest hops, whatever their length. Returns the
// point to go to next, or -1 when there is no way or from and to are the same.
int32_t FirstHop(const std::vector<Point>& points, int32_t from, int32_t to, const BlockedHops& blocked) {
  const auto inside = [&](int32_t index) { return index >= 0 && static_cast<size_t>(index) < points.size(); };
  if (!inside(from) || !inside(to) || from == to) return -1;
  std::vector<bool> visited(points.size(), false);
  std::vector<int32_t> predecessor(points.size(), -1);
  std::deque<int32_t> queue{from};
  visited[static_cast<size_t>(from)] = true;
  while (!queue.empty()) {
    const int32_t taken = queue.front();
    queue.pop_front();
    if (taken == to) break;
    for (const int32_t linked : points[static_cast<size_t>(taken)].links) {
      // A hop is blocked in one direction only; the way back stays open.
      if (!inside(linked) || visited[static_cast<size_t>(linked)] || blocked.contains({taken, linked})) continue;
      visited[static_cast<size_t>(linked)] = true;
      predecessor[static_cast<size_t>(linked)] = taken;
      queue.push_back(linked);
    }
  }
  if (!visited[static_cast<size_t>(to)]) return -1;
  // Follows the predecessors back from the target to the point just after the start. For the way
  // 3, 5, 9 it goes from 9 to 5, whose predecessor is 3, and returns 5. It ends because the target
  // was reached and differs from the start.
  int32_t step = to;
  while (predecessor[static_cast<size_t>(step)] != from) step = predecessor[static_cast<size_t>(step)];
  return step;
}

uint32_t Buttons(bool& active) {
  // Cancelling comes before the new request, so when both are waiting the new walk starts,
  // whichever was called first.
  if (g_cancel.exchange(false)) ResetWalk();
  const int32_t pending = g_pendingTarget.exchange(-1);
  if (pending != -1) {
    // Also forgets the hops blocked during the previous walk.
    ResetWalk();
    g_walk.active = true;
    g_walk.target = pending;
  }
  active = g_walk.active;
  if (!g_walk.active) return 0;

  if (g_walk.hold > 0) {
    const int32_t before = g_walk.hold--;
    // The hop's own call pressed once and left hold at 7. The values 7, 6 and 5 press again and 4
    // to 1 release, which makes four calls of each. Guest memory is not read meanwhile.
    return before >= 5 ? g_walk.button : 0;
  }
  if (g_walk.frames >= kWalkLimit) return Stop(active);
  ++g_walk.frames;

  const std::vector<Point> points = ReadPoints();
  std::array<float, 3> position{};
  if (points.empty() || !PlayerPos(position) || g_walk.target < 0 ||
      static_cast<size_t>(g_walk.target) >= points.size()) {
    return Stop(active);
  }

  const float movement = std::fabs(position[0] - g_walk.lastPosition[0]) +
                         std::fabs(position[1] - g_walk.lastPosition[1]) +
                         std::fabs(position[2] - g_walk.lastPosition[2]);
  g_walk.lastPosition = position;
  if (movement < 0.01f) {
    ++g_walk.still;
  } else {
    g_walk.still = 0;
  }
  // The press is decided on the twelfth still call in a row, so a player still under way between
  // points is left alone.
  if (g_walk.still <= kStillCalls) return 0;
  const int32_t here = PointAt(points, position);
  // Standing off the points presses nothing but keeps the walk, which kWalkLimit ends if this
  // lasts.
  if (here < 0) return 0;

  if (here == g_walk.target) {
    std::fprintf(stderr, "[runtime] map walk: arrived at %s\n", NameOf(points, g_walk.target));
    return Stop(active);
  }
  if (here == g_walk.hopFrom) {
    // Three presses from the same point without leaving it block the last hop tried: repeats goes
    // 0, 1, 2 on the returns, and the third return blocks it. The search below then looks for
    // another way, with a fresh count.
    if (g_walk.repeats++ >= 2) {
      g_walk.blocked.insert({here, g_walk.hopTo});
      g_walk.repeats = 0;
    }
  } else {
    g_walk.repeats = 0;
  }

  // Searched again for each hop, so a player who ended up somewhere unexpected is routed from
  // there.
  const int32_t next = FirstHop(points, here, g_walk.target, g_walk.blocked);
  if (next < 0) {
    std::fprintf(stderr, "[runtime] map walk: no open way from %s to %s\n", NameOf(points, here),
                 NameOf(points, g_walk.target));
    return Stop(active);
  }
  float hereX = 0;
  float hereY = 0;
  float nextX = 0;
  float nextY = 0;
  if (!Project(points[static_cast<size_t>(here)].position, hereX, hereY) ||
      !Project(points[static_cast<size_t>(next)].position, nextX, nextY)) {
    return Stop(active);
  }
  const float dx = nextX - hereX;
  const float dy = nextY - hereY;
  uint32_t button = 0;
  // The larger screen distance picks the axis, and a tie goes sideways. With dx = 40 and dy = -55
  // the button is screen down.
  if (std::fabs(dx) >= std::fabs(dy)) {
    button = dx > 0 ? kButtonScreenRight : kButtonScreenLeft;
  } else {
    button = dy > 0 ? kButtonScreenUp : kButtonScreenDown;
  }
  g_walk.button = button;
  g_walk.hopTo = next;
  g_walk.hold = kHopCycle;
  g_walk.still = 0;
  g_walk.hopFrom = here;
  std::fprintf(stderr, "[runtime] map walk: %s -> %s (towards %s), button 0x%X\n", NameOf(points, here),
               NameOf(points, next), NameOf(points, g_walk.target), button);
  // This call is already the first of the cycle's eight.
  --g_walk.hold;
  return button;
}

// A diagnostic print that goes on when reads fail: what could not be read or projected appears as
// 0, and a player on no point as -1.
void Dump() {
  uint32_t route = 0;
  if (!ReadRoute(route)) route = 0;
  const std::vector<Point> points = ReadPoints();
  std::array<float, 3> player{};
  const bool hasPlayer = PlayerPos(player);
  int32_t at = -1;
  float screenX = 0;
  float screenY = 0;
  if (hasPlayer) {
    at = PointAt(points, player);
    if (!Project(player, screenX, screenY)) screenX = screenY = 0;
  }
  std::fprintf(stderr, "[runtime] wmap: connect 0x%08X player (%.1f %.1f %.1f) at point %d, screen (%.0f %.0f)\n",
               route, static_cast<double>(player[0]), static_cast<double>(player[1]),
               static_cast<double>(player[2]), at, static_cast<double>(screenX), static_cast<double>(screenY));
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& point = points[i];
    if (!point.used) continue;
    float x = 0;
    float y = 0;
    if (!Project(point.position, x, y)) x = y = 0;
    std::fprintf(stderr,
                 "[runtime] wmap: %3d %-5s (%7.1f %6.1f %7.1f) screen (%4.0f %4.0f) links %d %d %d %d %d %d%s\n",
                 static_cast<int>(i), point.name, static_cast<double>(point.position[0]),
                 static_cast<double>(point.position[1]), static_cast<double>(point.position[2]),
                 static_cast<double>(x), static_cast<double>(y), point.links[0], point.links[1], point.links[2],
                 point.links[3], point.links[4], point.links[5], point.name[0] == 'W' ? " stop" : "");
  }
}

}  // namespace WorldMapNav

namespace WorldMapNavTesting {
// Clears the guest addresses too, so a test has to set them again before its next read.
void Reset() {
  WorldMapNav::g_walk = {};
  WorldMapNav::g_pendingTarget.store(-1);
  WorldMapNav::g_cancel.store(false);
  WorldMapNav::g_addresses = {};
}
}  // namespace WorldMapNavTesting
