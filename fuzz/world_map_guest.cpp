// Bytes as the guest side of a world map: the three object pointers (valid
// objects or any word), the map index, the camera's matrices and field of
// view, the player's position and the point table with its link pointers;
// then taps, routes, a walk of a few dozen input frames and a dump over it.
// Nothing may crash or be undefined behaviour, and a first hop must be one
// of the start point's links.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_reader.h"
#include "runtime/cpu/memory.h"
#include "runtime/ui/world_map_nav.h"

namespace {
constexpr uint32_t kMapPointerAt = 0x80001000;
constexpr uint32_t kPlayerPointerAt = 0x80001004;
constexpr uint32_t kCameraPointerAt = 0x80001008;
constexpr uint32_t kMap = 0x80100000;
constexpr uint32_t kPlayer = 0x80200000;
constexpr uint32_t kCamera = 0x80300000;
constexpr uint32_t kCameraBytes = 180;  // offsets 248 to 428
constexpr uint32_t kTableBytes = 84 * 192;

void Fill(FuzzReader& in, uint32_t address, uint32_t length) {
  uint8_t* bytes = Memory::GetPointer(address, length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = in.Byte();
}

void Put32(uint32_t address, uint32_t value) {
  uint8_t* bytes = Memory::GetPointer(address, 4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

float AsFloat(uint32_t raw) {
  float value = 0;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Memory::Init(0x01800000);
    return true;
  }();
  (void)ready;
  FuzzReader in(data, size);
  WorldMapNavTesting::Reset();
  WorldMapNav::SetGuestAddresses({kMapPointerAt, kPlayerPointerAt, kCameraPointerAt});

  const uint8_t flags = in.Byte();
  const uint32_t mapWord = in.Word();
  const uint32_t playerWord = in.Word();
  const uint32_t cameraWord = in.Word();
  Put32(kMapPointerAt, flags & 1 ? kMap : mapWord);
  Put32(kPlayerPointerAt, flags & 2 ? kPlayer : playerWord);
  Put32(kCameraPointerAt, flags & 4 ? kCamera : cameraWord);
  const uint32_t mapIndex = in.Word();
  Put32(kMap + 0x338C, mapIndex);
  const int32_t target = static_cast<int32_t>(in.Word());
  const float tapX = AsFloat(in.Word());
  const float tapY = AsFloat(in.Word());
  Fill(in, kCamera + 248, kCameraBytes);
  Fill(in, kPlayer + 172, 12);
  const uint32_t table = kMap + 0x5C7F4 + (mapIndex & 3) * 0x3F08 + 4;
  Fill(in, table, kTableBytes);

  const std::vector<WorldMapNav::Point> points = WorldMapNav::ReadPoints();
  (void)WorldMapNav::PointAtTap(tapX, tapY);
  (void)WorldMapNav::PlayerOn(target);
  if (!points.empty()) {
    const int32_t from = static_cast<int32_t>(static_cast<uint32_t>(target) % 192);
    const int32_t hop = WorldMapNav::FirstHop(points, from, 0, {});
    const auto& links = points[static_cast<size_t>(from)].links;
    if (hop >= 0 && std::find(links.begin(), links.end(), hop) == links.end()) std::abort();
  }
  WorldMapNav::WalkTo(target);
  bool active = false;
  for (int call = 0; call < 48; ++call) (void)WorldMapNav::Buttons(active);
  WorldMapNav::Cancel();
  (void)WorldMapNav::Buttons(active);
  if (active) std::abort();
  if (flags & 8) WorldMapNav::Dump();
  return 0;
}
