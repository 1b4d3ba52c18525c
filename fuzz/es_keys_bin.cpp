// Any bytes as the NAND root's "keys.bin". Loading must never fail or throw,
// and a dump it accepts must give a device certificate and a signature
// without throwing (an accepted key that no key pair can be made from would
// break every ES request later). Fields of an accepted dump must be the
// file's own bytes, its IDs non-zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "fuzz/scratch_folder.h"
#include "runtime/wii/es_crypto.h"

namespace {

uint32_t WordAt(const uint8_t* bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
         bytes[offset + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& root = fuzz_scratch::ScratchFolder("ferrowick-fuzz-keys-bin-", /*inMemory=*/true);
  {
    std::ofstream out(root / "keys.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::optional<WiiEsCrypto::Identity> identity = WiiEsCrypto::LoadIdentityFromNand(root);
  if (!identity) return 0;
  if (size < WiiEsCrypto::kKeysBinSize || !identity->loadedFromKeyDump) std::abort();
  if (identity->deviceId != WordAt(data, 0x124) || identity->msId != WordAt(data, 0x200) ||
      identity->caId != WordAt(data, 0x204) || identity->keyId != WordAt(data, 0x208)) {
    std::abort();
  }
  if (identity->deviceId == 0 || identity->caId == 0 || identity->msId == 0 || identity->keyId == 0) std::abort();
  if (std::memcmp(identity->privateKey.data(), data + 0x128, 30) != 0 ||
      std::memcmp(identity->signature.data(), data + 0x20C, 60) != 0) {
    std::abort();
  }
  // The two uses of the dump's key: its public point and its signatures.
  const WiiEsCrypto::Certificate device = WiiEsCrypto::GetDeviceCertificate(*identity);
  WiiEsCrypto::SignMessage(identity->privateKey, device.data(), device.size());
  return 0;
}
