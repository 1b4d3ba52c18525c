// The outputs of the "/dev/sha" device.
#include "runtime/wii/sha1_service.h"

#include <array>
#include <cstring>

#include "runtime/cpu/memory.h"

namespace {

// SHA-1's initial chaining values: the guest sees these whatever has been
// hashed, since the running state stays on the host.
constexpr std::array<uint32_t, 5> kShaInitialValues = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

}  // namespace

bool WriteShaOutputs(const ShaHandle& handle, RuntimeHle::IoVector context, RuntimeHle::IoVector hash) {
  // A copy is finished so the handle's own state can take more data.
  CryptoPP::SHA1 finished(handle.state);
  std::array<uint8_t, kShaDigestSize> digest{};
  finished.Final(digest.data());

  if (hash.address == 0 || hash.length < kShaDigestSize || !Memory::Contains(hash.address, kShaDigestSize)) {
    return false;
  }
  std::memcpy(Memory::GetPointer(hash.address, kShaDigestSize), digest.data(), digest.size());

  if (context.address != 0 && context.length >= kShaContextSize &&
      Memory::Contains(context.address, kShaContextSize)) {
    uint32_t at = context.address;
    for (const uint32_t word : kShaInitialValues) {
      Memory::Write32(at, word);
      at += 4;
    }
    Memory::Write32(at, static_cast<uint32_t>(handle.bytesHashed >> 29));
    Memory::Write32(at + 4, static_cast<uint32_t>(handle.bytesHashed << 3));
  }
  return true;
}
