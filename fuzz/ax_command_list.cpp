// Any bytes as one AX frame: a command list, its voice blocks, update blocks,
// gain tables and sample buffers in guest MEM1, and sample data in ARAM. The
// executor must finish every list without crashing or reading outside guest
// memory and ARAM; a guest address that no region maps raises
// Memory::AccessViolation, an expected outcome.
//
// Input: byte 0 flags (bit 0: the compact-voice microcode, bit 1: a loaded
// coefficient table), bytes 1-2 the list length, bytes 3-4 how many of the
// following bytes are guest memory from 0x80000000, where the list starts
// (both big-endian); the remainder is ARAM from address 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/audio/aram.h"
#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/cpu/memory.h"

namespace {

constexpr uint32_t kGuestBase = 0x80000000;

void Reset(size_t guestBytes, size_t aramBytes) {
  std::memset(Memory::GetPointer(kGuestBase, 0x10000), 0, guestBytes);
  std::memset(GcAramHostBase(), 0, aramBytes);
  AxDspHle::AxInstance& instance = AxDspHle::Instance();
  instance.listLength = 0;
  instance.compressorHoldCounter = 0;
  std::memset(instance.mixBuffers, 0, sizeof instance.mixBuffers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mapped = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    AxDspHle::RefreshMixMemoryMap();
    return true;
  }();
  (void)mapped;
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const uint32_t length = (uint32_t{data[1]} << 8) | data[2];
  const std::span<const uint8_t> rest(data + 5, size - 5);
  const size_t guestBytes = std::min<size_t>((size_t{data[3]} << 8) | data[4], rest.size());
  const size_t aramBytes = std::min<size_t>(rest.size() - guestBytes, kGcAramSize);

  std::memcpy(Memory::GetPointer(kGuestBase, 0x10000), rest.data(), guestBytes);
  std::memcpy(GcAramHostBase(), rest.data() + guestBytes, aramBytes);
  AxDspHle::SetMicrocodeHash((flags & 1) != 0 ? AxDspHle::kCompactPbMicrocodeHash : 0x12345678);
  AxDspHle::AxInstance& instance = AxDspHle::Instance();
  if ((flags & 2) != 0) {
    // Taps of a quarter each: the resampler averages four samples.
    uint16_t table[AxDspHle::kCoefficientCount];
    std::fill(std::begin(table), std::end(table), uint16_t{0x2000});
    AxDspHle::SetCoefficientTable(table);
  } else {
    instance.coefficientsLoaded = false;
  }

  instance.listLength = length;
  try {
    AxDspHle::AXWii::CopyCmdList(kGuestBase, length);
    AxDspHle::AXWii::ExecuteGcCommandList();
  } catch (const Memory::AccessViolation&) {
    // An unmapped guest address in the list: the caller's to handle.
  }
  Reset(guestBytes, aramBytes);
  return 0;
}
