/*
 * Moves samples and records between host memory and big-endian guest memory for the executor, and
 * holds the AUX exchange and the final output stage. RefreshMixMemoryMap has to run first to set
 * the two windows; until then they are null and each access misses them. The transfer functions
 * share one order of attempts: the window, then, on a worker thread, a report with zeros or a
 * dropped write, and otherwise the general Memory calls. The page lookups at the end read main
 * memory through the same two pointers.
 */
#include "runtime/audio/ax_mix_memory.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory_testing.h"
#include "runtime/cpu/memory.h"

namespace AxDspHle {

uint8_t* g_mixMem1 = nullptr;
uint8_t* g_mixMem2 = nullptr;
thread_local bool t_onMixWorker = false;
std::atomic<uint32_t> g_aramWindowGeneration{0};

namespace {

std::atomic<bool> g_loggedMixAddressOutOfRange{false};

// A window over base..base + size when one guest region maps all of it.
uint8_t* WholeWindow(uint32_t base, uint32_t size) {
  // Either source is enough to show one continuous block: a page entry whose valid bytes reach
  // across size, or a region that contains the range.
  const MemoryInline::PageTableEntry& page = MemoryInline::g_pageTable[base >> MemoryInline::kPageShift];
  bool whole = page.host != nullptr && page.validBytes >= size;
  for (const Memory::RegionConfig& region : Memory::DescribeRegions()) {
    if (region.size != 0 && region.base <= base &&
        static_cast<uint64_t>(region.base) + region.size >= static_cast<uint64_t>(base) + size) {
      whole = true;
    }
  }
  return whole ? Memory::GetPointer(base, size) : nullptr;
}

uint32_t LoadBig32(const uint8_t* p) {
  uint32_t value;
  // memcpy because guest addresses need not be aligned for a host load.
  std::memcpy(&value, p, 4);
  return __builtin_bswap32(value);
}

void StoreBig32(uint8_t* p, uint32_t value) {
  value = __builtin_bswap32(value);
  std::memcpy(p, &value, 4);
}

uint16_t LoadBig16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, 2);
  return __builtin_bswap16(value);
}

void StoreBig16(uint8_t* p, uint16_t value) {
  value = __builtin_bswap16(value);
  std::memcpy(p, &value, 2);
}

}  // namespace

void RefreshMixMemoryMap() {
  g_mixMem1 = WholeWindow(0x80000000, kMixMem1Size);
  g_mixMem2 = WholeWindow(0x90000000, kMixMem2Size);
}

// The top four address bits pick the window and the low 28 are the offset. Address 0x817FFFFE has
// offset 0x17FFFFE: two bytes end exactly at 0x1800000 and hit, four bytes miss.
uint8_t* MixWindowPointer(uint32_t address, uint64_t bytes) {
  const uint32_t offset = address & 0x0FFFFFFF;
  uint8_t* base;
  uint32_t size;
  switch (address >> 28) {
    case 0x0:
    case 0x8:
    case 0xC:
      base = g_mixMem1;
      size = kMixMem1Size;
      break;
    case 0x1:
    case 0x9:
    case 0xD:
      base = g_mixMem2;
      size = kMixMem2Size;
      break;
    default:
      return nullptr;
  }
  if (base == nullptr || offset + bytes > size) return nullptr;
  return base + offset;
}

void ReportMixAddressOutOfRange(uint32_t address, size_t bytes) {
  if (g_loggedMixAddressOutOfRange.exchange(true)) return;
  std::fprintf(stderr, "[audio] worker skipped a guest access outside MEM1/MEM2 at 0x%08X (%zu bytes)\n", address,
               bytes);
  std::fflush(stderr);
}

void ResetMixAddressReportForTesting() { g_loggedMixAddressOutOfRange.store(false); }

void ReadGuestS32Buffer(uint32_t address, int32_t* destination, size_t count) {
  if (const uint8_t* host = MixWindowPointer(address, uint64_t{count} * 4)) {
    for (size_t i = 0; i < count; ++i) destination[i] = static_cast<int32_t>(LoadBig32(host + 4 * i));
    return;
  }
  if (t_onMixWorker) {
    ReportMixAddressOutOfRange(address, count * 4);
    std::memset(destination, 0, count * sizeof(int32_t));
    return;
  }
  // A block that crosses the end of a window comes here and is read word by word; if one word is
  // refused, those before it are already stored.
  for (size_t i = 0; i < count; ++i) {
    destination[i] = static_cast<int32_t>(Memory::Read32(static_cast<uint32_t>(address + 4 * i)));
  }
}

void WriteGuestS32Buffer(uint32_t address, const int32_t* source, size_t count) {
  // Must come before the window lookup, which would resolve 0 to the start of MEM1.
  if (address == 0) return;
  if (uint8_t* host = MixWindowPointer(address, uint64_t{count} * 4)) {
    for (size_t i = 0; i < count; ++i) StoreBig32(host + 4 * i, static_cast<uint32_t>(source[i]));
    return;
  }
  if (t_onMixWorker) {
    ReportMixAddressOutOfRange(address, count * 4);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    Memory::Write32(static_cast<uint32_t>(address + 4 * i), static_cast<uint32_t>(source[i]));
  }
}

void MixWrite16(uint32_t address, uint16_t value) {
  if (uint8_t* host = MixWindowPointer(address, 2)) {
    StoreBig16(host, value);
  } else if (t_onMixWorker) {
    ReportMixAddressOutOfRange(address, 2);
  } else {
    Memory::Write16(address, value);
  }
}

uint16_t MixRead16(uint32_t address) {
  if (const uint8_t* host = MixWindowPointer(address, 2)) return LoadBig16(host);
  if (t_onMixWorker) {
    ReportMixAddressOutOfRange(address, 2);
    return 0;
  }
  return Memory::Read16(address);
}

void AXWii::CopyGuestToStruct(uint32_t base, uint32_t offset, uint16_t* destination, size_t destinationOffset,
                              size_t bytes) {
  const uint32_t address = base + offset;
  // Offsets and sizes are in bytes but the pointer counts words, so offset 8 means word 4; an odd
  // last byte is not copied.
  uint16_t* out = destination + destinationOffset / 2;
  const size_t words = bytes / 2;
  if (const uint8_t* host = MixWindowPointer(address, words * 2)) {
    for (size_t i = 0; i < words; ++i) out[i] = LoadBig16(host + 2 * i);
    return;
  }
  for (size_t i = 0; i < words; ++i) out[i] = MixRead16(static_cast<uint32_t>(address + 2 * i));
}

void AXWii::CopyStructToGuest(uint32_t base, uint32_t offset, const uint16_t* source, size_t sourceOffset,
                              size_t bytes) {
  const uint32_t address = base + offset;
  const uint16_t* in = source + sourceOffset / 2;
  const size_t words = bytes / 2;
  if (uint8_t* host = MixWindowPointer(address, words * 2)) {
    for (size_t i = 0; i < words; ++i) StoreBig16(host + 2 * i, in[i]);
    return;
  }
  for (size_t i = 0; i < words; ++i) MixWrite16(static_cast<uint32_t>(address + 2 * i), in[i]);
}

// Above 24576 the excess is bent by tanh: 32767 gives t = 1 and 24576 + 8191 * 0.7616, about
// 30814. As tanh stays within 1, the result never passes 32767 and fits 16 bits; copysign restores
// the sign.
int32_t SoftClipSample(int32_t sample) {
  static constexpr float kSlope = std::bit_cast<float>(0x39000400u);   // 1 / 8191
  static constexpr float kOffset = std::bit_cast<float>(0xC0400600u);  // -24576 / 8191
  const float f = static_cast<float>(sample);
  const float magnitude = std::fabs(f);
  if (magnitude <= 24576.0f) return sample;
  const float t = std::fma(magnitude, kSlope, kOffset);
  const float y = std::fma(std::tanh(t), 8191.0f, 24576.0f);
  return static_cast<int32_t>(std::copysign(y, f));
}

void AXWii::GcMixAUXSamples(uint32_t bus, uint32_t writeAddress, uint32_t readAddress) {
  AxInstance& instance = Instance();
  const size_t first = bus == 0 ? kAuxALeft : kAuxBLeft;
  // Tested here because WriteGuestS32Buffer would skip only the first of the three buffers, whose
  // address is 0; the others would land at 640 and 1280.
  if (writeAddress != 0) {
    for (uint32_t j = 0; j < 3; ++j) {
      WriteGuestS32Buffer(writeAddress + j * kSampleBufferBytes, instance.mixBuffers[first + j], kSamplesPerFrame);
    }
  }
  for (uint32_t j = 0; j < 3; ++j) {
    int32_t scratch[kSamplesPerFrame] = {};
    ReadGuestS32Buffer(readAddress + j * kSampleBufferBytes, scratch, kSamplesPerFrame);
    int32_t* main = instance.mixBuffers[kMainLeft + j];
    for (size_t i = 0; i < kSamplesPerFrame; ++i) {
      main[i] = static_cast<int32_t>(static_cast<uint32_t>(main[i]) + static_cast<uint32_t>(scratch[i]));
    }
  }
}

void AXWii::GcOutputSamples(uint32_t surroundAddress, uint32_t stereoAddress) {
  AxInstance& instance = Instance();
  WriteGuestS32Buffer(surroundAddress, instance.mixBuffers[kMainSurround], kSamplesPerFrame);
  for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
    // Soft clipping happens on the way out, so the mix buffers keep their full 32-bit values; the
    // surround above is sent unclipped.
    MixWrite16(stereoAddress + 4 * i, static_cast<uint16_t>(SoftClipSample(instance.mixBuffers[kMainRight][i])));
    MixWrite16(stereoAddress + 4 * i + 2, static_cast<uint16_t>(SoftClipSample(instance.mixBuffers[kMainLeft][i])));
  }
}

// Maps by bit 28 and the low bits alone, unlike MixWindowPointer, which rejects other top digits.
// Address 0x90012345 gives the page 0x90012000 to 0x90013000 at g_mixMem2 + 0x12000.
bool ResolveAramWindow(uint32_t address, AramWindow& window) {
  uint8_t* host = nullptr;
  if ((address & 0x10000000u) != 0) {
    if (g_mixMem2 != nullptr) host = g_mixMem2 + (address & 0x7FFF000u);
  } else {
    const uint32_t offset = address & 0x1FFF000u;
    // 0x17FF000 is the last whole page of the 24 MiB; the mask alone would allow 32 MiB.
    if (offset <= 0x17FF000u && g_mixMem1 != nullptr) host = g_mixMem1 + offset;
  }
  if (host == nullptr) {
    // An empty range, so no address can match the failed window.
    window.first = 0;
    window.end = 0;
    window.host = nullptr;
    return false;
  }
  window.first = address & 0xFFFFF000u;
  window.end = window.first + 4096;
  window.generation = g_aramWindowGeneration.load();
  window.host = host;
  return true;
}

uint8_t ReadAramByteSlow(uint32_t address) {
  // The mask keeps the offset below 128 MiB, so only MEM1 needs a range check.
  if ((address & 0x10000000u) != 0) return g_mixMem2 != nullptr ? g_mixMem2[address & 0x7FFFFFFu] : 0;
  const uint32_t offset = address & 0x1FFFFFFu;
  return offset < kMixMem1Size && g_mixMem1 != nullptr ? g_mixMem1[offset] : 0;
}

}  // namespace AxDspHle
