// Guest display lists through GX__CallDisplayList: random list bytes under a
// random vertex state, over 4 MiB of real guest memory with vertex and
// matrix arrays, lists calling each other by address, and the GX API on the
// recording services. Each list is called twice (the second call meets the
// scan cache), the second time after its pages were written again. Nothing
// may escape a call, nothing may be undefined behaviour, and the cache stays
// within its bounds.
//
// Input starting with 'G': the rest drives the differential test's list
// generator (tests/video/display_list_roads.h), one choice a byte (two for
// a 16-bit value, zero once the input is used up), and the scene goes
// through every display-list road it takes (the pipe's only without renderer
// commands), and so does the scene without its renderer commands; the roads
// must agree draw by draw.
//
// Other input: a 12-byte header, then up to four lists, each a big-endian
// u16 length and its bytes.
//   0-3  CP 0x50 (vertex descriptor, low)     4-5  CP 0x60 (high)
//   6    vertex format of the VAT A write     7-10 CP 0x70 + format (VAT A)
//   11   array stride (position; the others derive from it)
// List k lies at 0x80100000 + k * 0x10000; a call packet in a list may name
// any of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "easel/gx/gx.h"
#include "easel/gx/services.h"
#include "fuzz/fuzz_reader.h"
#include "fuzz/gx_bridge_fuzz.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_call.h"
#include "runtime/video/gx_guest_write.h"
#include "tests/video/display_list_roads.h"

namespace {

constexpr uint32_t kListBase = 0x80100000;
constexpr uint32_t kListStride = 0x10000;
constexpr uint32_t kArrays = 0x80300000;

void Setup() {
  gx_bridge_fuzz::SetUpBridge(4u * 1024 * 1024);
  uint8_t* arrays = Memory::GetPointer(kArrays, 0x40000);
  for (uint32_t i = 0; i < 0x40000; ++i) arrays[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
  dl_roads::WriteArrays();
}

// The generator's choices from the input.
class InputChoices {
 public:
  InputChoices(const uint8_t* data, size_t size) : reader_(data, size) {}
  uint32_t Below(uint32_t n) {
    const uint32_t value = n <= 256 ? reader_.Byte() : uint32_t{reader_.Byte()} << 8 | reader_.Byte();
    return value % n;
  }

 private:
  FuzzReader reader_;
};

// Every road of the scene, each giving the outcome of the first.
void RunRoads(const dl_roads::Scene& scene, easel::gx::RecordingServices& services,
              std::optional<dl_roads::Outcome>& first) {
  dl_roads::WriteLists(scene);
  for (const dl_roads::Road road : dl_roads::kRoads) {
    if (!dl_roads::Takes(scene, road)) continue;
    const dl_roads::Outcome outcome = dl_roads::Run(scene, road, services);
    if (!first) {
      first = outcome;
    } else if (!(outcome == *first)) {
      std::fprintf(stderr, "the %s road differs from the first:\n%s", dl_roads::Name(road),
                   dl_roads::DescribeDifference(*first, "first", outcome, dl_roads::Name(road)).c_str());
      std::abort();
    }
  }
}

// The scene, then the scene without its renderer commands.
void RunRoads(const uint8_t* data, size_t size) {
  InputChoices choices(data, size);
  const dl_roads::Scene scene = dl_roads::Generator(choices).Make();
  easel::gx::RecordingServices services;
  gx_bridge_fuzz::FreshBridgeState();
  std::optional<dl_roads::Outcome> first;
  RunRoads(scene, services, first);
  if (!scene.plainLists.empty()) RunRoads(dl_roads::Plain(scene), services, first);
}

uint32_t Be(const uint8_t* p, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value = value << 8 | p[i];
  return value;
}

void BumpPages(uint32_t address, uint32_t size) {
  const uint32_t canonical = CanonicalizeGxMainRamAddress(address);
  for (uint32_t page = canonical >> 16; page <= (canonical + size) >> 16; ++page) {
    GxGuestWrite::g_generations[page].fetch_add(1, std::memory_order_relaxed);
  }
}

void CheckCacheBounds() {
  if (DisplayListCallTesting::CacheRecords() > kDlScanCacheMaxRecords) std::abort();
  if (DisplayListCallTesting::CacheBytes() > kDlScanCacheMaxBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size >= 1 && data[0] == 'G') {
    RunRoads(data + 1, size - 1);
    return 0;
  }
  if (size < 12) return 0;
  easel::gx::RecordingServices services;
  gx_bridge_fuzz::FreshBridgeState();
  DisplayListVertexStateTesting::Reset();

  const uint32_t stride = data[11];
  GxCpDecode::ApplyCpRegWrite(0x50, Be(data, 4));
  GxCpDecode::ApplyCpRegWrite(0x60, Be(data + 4, 2));
  GxCpDecode::ApplyCpRegWrite(static_cast<uint8_t>(0x70 + (data[6] & 7)), Be(data + 7, 4));
  for (uint32_t n = 0; n < 16; ++n) {
    GxCpDecode::ApplyCpRegWrite(static_cast<uint8_t>(0xA0 + n), kArrays + n * 0x4000);
    GxCpDecode::ApplyCpRegWrite(static_cast<uint8_t>(0xB0 + n), n < 12 ? stride + 4 * n : 48);
  }

  uint32_t addresses[4] = {};
  uint32_t sizes[4] = {};
  uint32_t lists = 0;
  size_t at = 12;
  while (lists < 4 && at + 2 <= size) {
    const uint32_t length = std::min<uint32_t>(Be(data + at, 2), static_cast<uint32_t>(size - at - 2));
    at += 2;
    addresses[lists] = kListBase + lists * kListStride;
    sizes[lists] = std::min(length, kListStride);
    std::memcpy(Memory::GetPointer(addresses[lists], kListStride), data + at, sizes[lists]);
    BumpPages(addresses[lists], sizes[lists]);
    at += length;
    ++lists;
  }
  for (uint32_t k = 0; k < lists; ++k) {
    GX__CallDisplayList(addresses[k], sizes[k]);
    CheckCacheBounds();
    BumpPages(addresses[k], sizes[k]);
    GX__CallDisplayList(addresses[k], sizes[k]);
    CheckCacheBounds();
  }
  return 0;
}
