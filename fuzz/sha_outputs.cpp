// Any guest request as the "/dev/sha" outputs see it: data pieces hashed
// into one handle, then the context and hash vectors the guest passed
// (addresses near the ends of regions, unmapped or anywhere). Writing the
// outputs must never throw or touch memory outside the two areas; its result
// must be true exactly when the hash area is a usable one.
//
// Input: up to 64 steps of 17 bytes: a byte of data length (hashed from a
// fixed buffer), then the context and the hash vector, each as a big-endian
// address word (see Address) and a big-endian length word (taken mod 64).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_reader.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/sha1_service.h"

namespace {

constexpr uint32_t kArea = 0x80001000;
constexpr uint32_t kAreaBytes = 0x100;
constexpr uint8_t kFill = 0xA5;

// Mostly an address inside the watched area or at the end of a region;
// with the top bits, the raw word (0, unmapped, anywhere).
uint32_t Address(uint32_t word) {
  switch (word >> 30) {
    case 0:
      return kArea + word % kAreaBytes;
    case 1:
      return 0x81800000u - word % 64;  // the end of MEM1
    case 2:
      return word % 2 == 0 ? 0 : 0x94000000u - word % 64;  // none, or the end of MEM2
    default: {
      // Not MEM1's physical alias or uncached mirror: a write there would
      // change the watched area under another address.
      const uint32_t raw = word << 2;
      const bool mem1Alias = raw < 0x01800000u || (raw >= 0xC0000000u && raw < 0xC1800000u);
      return mem1Alias ? 0x70000000u : raw;
    }
  }
}

bool Usable(RuntimeHle::IoVector vector, uint32_t needed) {
  return vector.address != 0 && vector.length >= needed && Memory::Contains(vector.address, needed);
}

// Whether a byte was inside one of the two areas the call may write.
bool Written(uint32_t address, RuntimeHle::IoVector context, RuntimeHle::IoVector hash) {
  return address - hash.address < kShaDigestSize ||
         (Usable(context, kShaContextSize) && address - context.address < kShaContextSize);
}

void Step(FuzzReader& in, ShaHandle& handle) {
  static const std::array<uint8_t, 256> kData = [] {
    std::array<uint8_t, 256> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
  }();
  const uint8_t length = in.Byte();
  handle.state.Update(kData.data(), length);
  handle.bytesHashed += length;
  const RuntimeHle::IoVector context{Address(in.Word()), in.Word() % 64};
  const RuntimeHle::IoVector hash{Address(in.Word()), in.Word() % 64};

  std::memset(Memory::GetPointer(kArea, kAreaBytes), kFill, kAreaBytes);
  const bool wrote = WriteShaOutputs(handle, context, hash);
  if (wrote != Usable(hash, kShaDigestSize)) std::abort();
  const uint8_t* area = Memory::GetPointer(kArea, kAreaBytes);
  for (uint32_t i = 0; i < kAreaBytes; ++i) {
    if (area[i] != kFill && !(wrote && Written(kArea + i, context, hash))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    return true;
  }();
  (void)ready;
  FuzzReader in(data, size);
  ShaHandle handle;
  for (int i = 0; i < 64 && !in.Done(); ++i) Step(in, handle);
  return 0;
}
