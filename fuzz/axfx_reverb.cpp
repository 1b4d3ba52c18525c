// Any bytes as guest memory for the standard reverb callback: the bus record,
// the effect record with its six delay rings, the optional second input and
// send buses, all from 0x80000000. The callback must refuse or run every
// record without crashing; a guest address that no region maps raises
// Memory::AccessViolation, an expected outcome.
//
// Input: bytes 0-3 the bus record address, 4-7 the effect record address
// (big-endian); the rest is guest memory from 0x80000000.
#include "runtime/audio/axfx_reverb.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/cpu/memory.h"

namespace {

constexpr uint32_t kGuestBase = 0x80000000;
constexpr size_t kGuestBytes = 0x10000;

uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* const guest = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    return Memory::GetPointer(kGuestBase, kGuestBytes);
  }();
  if (size < 8) return 0;
  const size_t bytes = std::min(size - 8, kGuestBytes);
  std::memcpy(guest, data + 8, bytes);
  try {
    AXFXReverbStdExpCallback(Big32(data), Big32(data + 4));
  } catch (const Memory::AccessViolation&) {
    // An unmapped buffer or ring line: the caller's to handle.
  }
  std::memset(guest, 0, kGuestBytes);
  return 0;
}
